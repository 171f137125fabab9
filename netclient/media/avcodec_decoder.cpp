#include "avcodec_decoder.h"

#include "media/codec_library.h"
#include "platform/debug_output.h"
#include "platform/shared_module.h"


extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cerrno>
#include <climits>
#include <mutex>

namespace vlnet {
namespace {

// libavcodec's entry points of the version whose headers we build against. av_frame_alloc,
// av_frame_free and av_frame_unref belong to libavutil: looking them up through libavcodec's
// handle finds them among its dependencies, so one module serves both.
struct AvcodecApi {
    decltype(&avcodec_find_decoder) findDecoder = nullptr;
    decltype(&avcodec_alloc_context3) allocContext = nullptr;
    decltype(&avcodec_open2) open = nullptr;
    decltype(&avcodec_free_context) freeContext = nullptr;
    decltype(&avcodec_send_packet) sendPacket = nullptr;
    decltype(&avcodec_receive_frame) receiveFrame = nullptr;
    decltype(&avcodec_flush_buffers) flushBuffers = nullptr; // optional: without it, no flush
    decltype(&av_packet_alloc) packetAlloc = nullptr;
    decltype(&av_packet_free) packetFree = nullptr;
    decltype(&av_frame_alloc) frameAlloc = nullptr;
    decltype(&av_frame_free) frameFree = nullptr;
    decltype(&av_frame_unref) frameUnref = nullptr;
    decltype(&av_frame_clone) frameClone = nullptr; // optional: pictures are then copied
};

template <typename Function> bool Resolve(void *module, const char *name, Function &function) {
    function = reinterpret_cast<Function>(SharedModuleSymbol(module, name));
    return function != nullptr;
}

template <typename Function>
bool ResolveRequired(void *module, const char *name, Function &function) {
    if (Resolve(module, name, function)) {
        return true;
    }
    DebugOutput("libavcodec: %s is missing\n", name);
    return false;
}

bool ResolveApi(void *module, AvcodecApi &api) {
    Resolve(module, "avcodec_flush_buffers", api.flushBuffers);
    Resolve(module, "av_frame_clone", api.frameClone);
    return ResolveRequired(module, "avcodec_find_decoder", api.findDecoder) &&
           ResolveRequired(module, "avcodec_alloc_context3", api.allocContext) &&
           ResolveRequired(module, "avcodec_open2", api.open) &&
           ResolveRequired(module, "avcodec_free_context", api.freeContext) &&
           ResolveRequired(module, "avcodec_send_packet", api.sendPacket) &&
           ResolveRequired(module, "avcodec_receive_frame", api.receiveFrame) &&
           ResolveRequired(module, "av_packet_alloc", api.packetAlloc) &&
           ResolveRequired(module, "av_packet_free", api.packetFree) &&
           ResolveRequired(module, "av_frame_alloc", api.frameAlloc) &&
           ResolveRequired(module, "av_frame_free", api.frameFree) &&
           ResolveRequired(module, "av_frame_unref", api.frameUnref);
}

class AvcodecDecoder final : public VideoDecoder {
public:
    AvcodecDecoder(const AvcodecApi &api, AVCodecID id, const DecodeRules &rules)
        : api_(api), id_(id), rules_(rules) {}
    ~AvcodecDecoder() override;

    bool Open();
    DecodeStatus Decode(const uint8_t *data, size_t length, PictureSink &sink) override;
    void Flush() override;
    void Drain(PictureSink &sink) override;
    const DecodeRules &Rules() const override { return rules_; }

private:
    // Hands every frame that the decoder has ready to the sink; returns how many it handed on.
    // The last frame stays referenced so that its planes outlive the call.
    int ReceiveAll(PictureSink &sink);

    AvcodecApi api_;
    AVCodecID id_;
    const DecodeRules &rules_;
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
};

AvcodecDecoder::~AvcodecDecoder() {
    if (context_ != nullptr) {
        const std::lock_guard<std::recursive_mutex> guard(Codecs().h264Lock);
        api_.freeContext(&context_);
    }
    if (frame_ != nullptr) {
        api_.frameFree(&frame_);
    }
    if (packet_ != nullptr) {
        api_.packetFree(&packet_);
    }
}

bool AvcodecDecoder::Open() {
    const AVCodec *codec = api_.findDecoder(id_);
    if (codec == nullptr) {
        DebugOutput("libavcodec: no decoder for codec %d\n", static_cast<int>(id_));
        return false;
    }
    context_ = api_.allocContext(codec);
    if (context_ != nullptr) {
        // A stream joined between recovery points (intra refresh, no IDR ever) is decoded from
        // the first picture, so that the refresh builds up the references. Which of those
        // pictures are shown is decided with the frame (kFrameRecovering, from the recovery
        // point's recovery_frame_cnt: bitstream/h264_recovery.h), for every decoder alike.
        context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    }
    frame_ = api_.frameAlloc();
    packet_ = api_.packetAlloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        return false;
    }
    const std::lock_guard<std::recursive_mutex> guard(Codecs().h264Lock);
    return api_.open(context_, codec, nullptr) == 0;
}

DecodeStatus AvcodecDecoder::Decode(const uint8_t *data, size_t length, PictureSink &sink) {
    // An empty packet would put the decoder into draining, which ends the stream.
    if (data == nullptr || length == 0 || length > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        return DecodeStatus::NoPicture;
    }
    // Not reference-counted, so libavcodec copies the bytes into a padded buffer of its own.
    packet_->data = const_cast<uint8_t *>(data);
    packet_->size = static_cast<int>(length);
    const int sent = api_.sendPacket(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent == AVERROR_EOF) {
        return DecodeStatus::Broken; // drained and never flushed: it takes no more input
    }
    if (sent < 0) {
        DebugOutput("libavcodec: frame of %zu bytes refused (%d)\n", length, sent);
        return DecodeStatus::NoPicture;
    }
    return ReceiveAll(sink) > 0 ? DecodeStatus::Ok : DecodeStatus::NoPicture;
}

void AvcodecDecoder::Flush() {
    api_.frameUnref(frame_);
    if (api_.flushBuffers != nullptr) {
        api_.flushBuffers(context_);
    }
}

void AvcodecDecoder::Drain(PictureSink &sink) {
    const int sent = api_.sendPacket(context_, nullptr);
    if (sent == 0) {
        ReceiveAll(sink);
    }
    // A drained decoder refuses input until it is flushed; the frame handed out last stays valid.
    if (api_.flushBuffers != nullptr) {
        api_.flushBuffers(context_);
    }
}

int AvcodecDecoder::ReceiveAll(PictureSink &sink) {
    int pictures = 0;
    for (;;) {
        const int received = api_.receiveFrame(context_, frame_);
        if (received < 0) {
            if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
                DebugOutput("libavcodec: decoding failed (%d)\n", received);
            }
            return pictures;
        }
        if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
            DebugOutput("libavcodec: picture format %d is not shown\n", frame_->format);
            continue;
        }
        // Limited range unless the stream says otherwise (H.264 and H.265 default to it).
        const bool fullRange = frame_->format == AV_PIX_FMT_YUVJ420P ||
                               frame_->color_range == AVCOL_RANGE_JPEG;
        Picture picture{frame_->data[0],    frame_->data[1], frame_->data[2],
                        frame_->width,      frame_->height,  frame_->linesize[0],
                        frame_->linesize[1], fullRange};
        // A second reference to the same buffers, not a copy: the presenter may keep it.
        if (AVFrame *held = api_.frameClone != nullptr ? api_.frameClone(frame_) : nullptr) {
            picture.keep.reset(held, [free = api_.frameFree](const void *kept) {
                auto *frame = static_cast<AVFrame *>(const_cast<void *>(kept));
                free(&frame);
            });
        }
        sink.OnPicture(picture);
        ++pictures;
    }
}

} // namespace

std::unique_ptr<VideoDecoder> CreateAvcodecDecoder(void *module, AvcodecVideo codec) {
    // H.264 and H.265: kept through a view that is off and flushed where decoding restarts;
    // paced by the pacer at the stream's rate less one. MPEG-4 keeps its own rules.
    static constexpr DecodeRules kNalRules{1048576, true, true, true, true, true, true, false,
                                           20, DecodeRules::Refill::Level,
                                           DecodeRules::Pacing::Pacer};
    AvcodecApi api;
    if (module == nullptr || !ResolveApi(module, api)) {
        return nullptr;
    }
    const AVCodecID id = codec == AvcodecVideo::H265   ? AV_CODEC_ID_HEVC
                         : codec == AvcodecVideo::Mpeg4 ? AV_CODEC_ID_MPEG4
                                                        : AV_CODEC_ID_H264;
    auto decoder = std::make_unique<AvcodecDecoder>(
        api, id, codec == AvcodecVideo::Mpeg4 ? kMpeg4Rules : kNalRules);
    if (!decoder->Open()) {
        DebugOutput("libavcodec: decoder not opened\n");
        return nullptr;
    }
    return decoder;
}

} // namespace vlnet
