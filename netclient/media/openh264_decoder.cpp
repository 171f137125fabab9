#include "openh264_decoder.h"

#include "media/codec_library.h"
#include "platform/debug_output.h"

#include <wels/codec_api.h>

#include <climits>
#include <mutex>

namespace vlnet {
namespace {

// Pictures held back for reordering never exceed the DPB size of 16; the bound only guards
// against a decoder that keeps answering.
constexpr int kMaxDrainedPictures = 32;

void TraceToDebugOutput(void * /*context*/, int /*level*/, const char *message) {
    DebugOutput("openh264: %s\n", message);
}

class OpenH264Decoder final : public VideoDecoder {
public:
    OpenH264Decoder() = default;
    ~OpenH264Decoder() override;

    bool Create();
    DecodeStatus Decode(const uint8_t *data, size_t length, PictureSink &sink) override;
    void Flush() override;
    void Drain(PictureSink &sink) override;
    // Destroyed while the view is off; the pacer runs at whatever rate it was left with.
    const DecodeRules &Rules() const override {
        static constexpr DecodeRules kRules{1048576, false, true, false, true, true, false, false,
                                            20, DecodeRules::Refill::LevelUpTo50,
                                            DecodeRules::Pacing::SleepOnCatchUp};
        return kRules;
    }

private:
    bool Initialize();
    void Destroy();
    // True when the call left a picture, which then goes to the sink.
    static bool HandOn(unsigned char *const planes[3], const SBufferInfo &info, PictureSink &sink);

    ISVCDecoder *decoder_ = nullptr;
};

OpenH264Decoder::~OpenH264Decoder() {
    Destroy();
}

bool OpenH264Decoder::Create() {
    const std::lock_guard<std::recursive_mutex> guard(Codecs().h264Lock);
    if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
        decoder_ = nullptr;
        return false;
    }
    WelsTraceCallback trace = &TraceToDebugOutput;
    int32_t traceLevel = WELS_LOG_WARNING;
    decoder_->SetOption(DECODER_OPTION_TRACE_CALLBACK, reinterpret_cast<void *>(&trace));
    decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &traceLevel);
    if (!Initialize()) {
        WelsDestroyDecoder(decoder_);
        decoder_ = nullptr;
        return false;
    }
    return true;
}

bool OpenH264Decoder::Initialize() {
    SDecodingParam param{};
    // A damaged picture is dropped rather than patched from its neighbours.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.size = sizeof param.sVideoProperty;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    return decoder_->Initialize(&param) == 0;
}

void OpenH264Decoder::Destroy() {
    if (decoder_ == nullptr) {
        return;
    }
    const std::lock_guard<std::recursive_mutex> guard(Codecs().h264Lock);
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
}

DecodeStatus OpenH264Decoder::Decode(const uint8_t *data, size_t length, PictureSink &sink) {
    if (decoder_ == nullptr) {
        return DecodeStatus::Broken;
    }
    if (data == nullptr || length == 0 || length > INT_MAX) {
        return DecodeStatus::NoPicture;
    }
    unsigned char *planes[3] = {};
    SBufferInfo info{};
    const DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(data, static_cast<int>(length), planes, &info);
    const bool picture = HandOn(planes, info, sink);
    if ((state & (dsOutOfMemory | dsInitialOptExpected)) != 0) {
        DebugOutput("openh264: decoder cannot continue (0x%x)\n", static_cast<unsigned>(state));
        return DecodeStatus::Broken;
    }
    return picture ? DecodeStatus::Ok : DecodeStatus::NoPicture;
}

void OpenH264Decoder::Flush() {
    if (decoder_ == nullptr) {
        return;
    }
    // Starting afresh also drops the pictures held back for reordering.
    const std::lock_guard<std::recursive_mutex> guard(Codecs().h264Lock);
    decoder_->Uninitialize();
    if (!Initialize()) {
        DebugOutput("openh264: decoder not restarted\n");
        Destroy();
    }
}

void OpenH264Decoder::Drain(PictureSink &sink) {
    if (decoder_ == nullptr) {
        return;
    }
    // Decoding empty input hands out nothing here; FlushFrame gives one held picture per call.
    int32_t endOfStream = 1;
    decoder_->SetOption(DECODER_OPTION_END_OF_STREAM, &endOfStream);
    for (int i = 0; i < kMaxDrainedPictures; ++i) {
        unsigned char *planes[3] = {};
        SBufferInfo info{};
        decoder_->FlushFrame(planes, &info);
        if (!HandOn(planes, info, sink)) {
            break;
        }
    }
    endOfStream = 0;
    decoder_->SetOption(DECODER_OPTION_END_OF_STREAM, &endOfStream);
}

bool OpenH264Decoder::HandOn(unsigned char *const planes[3], const SBufferInfo &info,
                             PictureSink &sink) {
    if (info.iBufferStatus != 1) {
        return false;
    }
    const SSysMEMBuffer &buffer = info.UsrData.sSystemBuffer;
    if (buffer.iFormat != videoFormatI420) {
        DebugOutput("openh264: picture format %d is not shown\n", buffer.iFormat);
        return false;
    }
    const Picture picture{planes[0],      planes[1],         planes[2],        buffer.iWidth,
                          buffer.iHeight, buffer.iStride[0], buffer.iStride[1]};
    sink.OnPicture(picture);
    return true;
}

} // namespace

std::unique_ptr<VideoDecoder> CreateOpenH264Decoder() {
    auto decoder = std::make_unique<OpenH264Decoder>();
    if (!decoder->Create()) {
        DebugOutput("openh264: decoder not created\n");
        return nullptr;
    }
    return decoder;
}

} // namespace vlnet
