/*
 * Turns H.264 bytes that arrive in pieces of any size into at most one picture per call. Decode
 * queues the bytes in waiting_ and asks the decoder for a picture first; only when that answers
 * EAGAIN does SplitNextUnit cut another access unit, so pictures left from earlier calls come out
 * before more input is used. Deliver hands out pointers into output_ or converted_, which the
 * instance goes on owning. A null decoder_ marks an instance that Prepare did not open, and Decode
 * then returns at once.
 */
#include "decoder_instance.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

namespace vlh264 {

namespace {
// Raises every message of the decoder above the most verbose level: the library writes nothing,
// and the host's own libav logging is left as the host set it.
constexpr int kSilenced = 64;
constexpr size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;
// Damaged units in a row after which a call gives up (each one is dropped by the decoder).
constexpr int kMaxErrorsPerCall = 64;
} // namespace

H264DecoderInstance::~H264DecoderInstance() {
    Release();
}

// Also cleans up after a Prepare that failed halfway, so members may still be null here. The libav
// calls that take a pointer's address null it themselves; the parser and the scaler are passed by
// value and are nulled by hand, or a second Release would free them twice.
void H264DecoderInstance::Release() {
    avcodec_free_context(&decoder_);
    if (splitter_ != nullptr) {
        av_parser_close(splitter_);
        splitter_ = nullptr;
    }
    av_packet_free(&input_);
    av_frame_free(&picture_);
    av_frame_free(&output_);
    sws_freeContext(converter_);
    converter_ = nullptr;
    av_frame_free(&converted_);
    inputWaiting_ = false;
}

bool H264DecoderInstance::Prepare(const AVCodec *codec) {
    if (codec == nullptr) {
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    splitter_ = av_parser_init(AV_CODEC_ID_H264);
    input_ = av_packet_alloc();
    picture_ = av_frame_alloc();
    output_ = av_frame_alloc();
    converted_ = av_frame_alloc();
    if (decoder_ == nullptr || splitter_ == nullptr || input_ == nullptr || picture_ == nullptr ||
        output_ == nullptr || converted_ == nullptr) {
        Release();
        return false;
    }
    // Set before avcodec_open2, which reads it: with frame threading the decoder would also hold
    // pictures back by the number of its threads.
    decoder_->thread_count = 1;
    decoder_->log_level_offset = kSilenced;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) {
        Release();
        return false;
    }
    return true;
}

bool H264DecoderInstance::Take(const uint8_t *data, size_t length) {
    const size_t kept = waitingEnd_ - waitingStart_;
    // Written as a subtraction so that no sum can overflow, with std::min keeping the difference
    // from wrapping below zero. With 30 MiB kept, 2 MiB more are taken and one byte beyond that
    // refuses the whole piece.
    if (length > kMaxWaiting - std::min(kept, kMaxWaiting)) {
        return false;
    }
    if (waitingStart_ > 0) {
        std::memmove(waiting_.data(), waiting_.data() + waitingStart_, kept);
        waitingStart_ = 0;
    }
    // The new bytes overwrite the old padding and fresh padding follows them: with 100 bytes kept
    // and 50 new ones, data fills 100 to 149 and zeros start at 150. waitingEnd_ leaves the
    // padding out.
    waiting_.resize(kept + length + kPadding);
    std::memcpy(waiting_.data() + kept, data, length);
    std::memset(waiting_.data() + kept + length, 0, kPadding);
    waitingEnd_ = kept + length;
    return true;
}

bool H264DecoderInstance::SplitNextUnit() {
    while (waitingStart_ < waitingEnd_) {
        uint8_t *unit = nullptr;
        int unitSize = 0;
        // The parser counts in int. It also keeps the start of an unfinished unit itself, so
        // consumed bytes can leave waiting_ before their unit is whole.
        const int offered =
            static_cast<int>(std::min<size_t>(waitingEnd_ - waitingStart_, INT_MAX));
        const int used =
            av_parser_parse2(splitter_, decoder_, &unit, &unitSize, waiting_.data() + waitingStart_,
                             offered, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            waitingStart_ = waitingEnd_;
            break;
        }
        waitingStart_ += static_cast<size_t>(used);
        // Looked at before the test for used == 0, because a unit may come out of a call that
        // consumed nothing, when its end was found in bytes the parser already had.
        if (unitSize > 0) {
            // The parser's buffer changes with its next call; the unit gets its own copy.
            av_packet_unref(input_);
            if (av_new_packet(input_, unitSize) < 0) {
                return false;
            }
            std::memcpy(input_->data, unit, static_cast<size_t>(unitSize));
            inputWaiting_ = true;
            return true;
        }
        if (used == 0) {
            break;
        }
    }
    if (waitingStart_ >= waitingEnd_) {
        waitingStart_ = waitingEnd_ = 0;
    }
    return false;
}

int H264DecoderInstance::Decode(const uint8_t *data, size_t length, H264DecodedFrame &output) {
    if (decoder_ == nullptr) {
        return VL_H264_DEC_NO_PICTURE;
    }
    // Ends the life of the planes given out by the previous call, even if this one brings no
    // picture.
    av_frame_unref(output_);
    if (length > 0 && !Take(data, length)) {
        return VL_H264_DEC_NO_PICTURE;
    }
    int errors = 0;
    for (;;) {
        const int received = avcodec_receive_frame(decoder_, picture_);
        if (received == 0) {
            return Deliver(output);
        }
        if (received == AVERROR_EOF) {
            return VL_H264_DEC_NO_PICTURE;
        }
        if (received != AVERROR(EAGAIN)) {
            // A damaged unit: the decoder dropped it; the stream goes on.
            if (++errors > kMaxErrorsPerCall) {
                return VL_H264_DEC_NO_PICTURE;
            }
            continue;
        }
        if (!inputWaiting_ && !SplitNextUnit()) {
            return VL_H264_DEC_NO_PICTURE;
        }
        const int sent = avcodec_send_packet(decoder_, input_);
        if (sent == AVERROR(EAGAIN)) {
            // Cannot happen right after the decoder asked for input; do not spin on it.
            return VL_H264_DEC_NO_PICTURE;
        }
        // Taken, or refused as damaged: either way the unit is done with.
        inputWaiting_ = false;
        av_packet_unref(input_);
        // Refused units and failed receives share one count, which starts again with each call: 64
        // are passed over and the 65th ends the call. Bytes still in waiting_ stay there for the
        // next one.
        if (sent < 0 && ++errors > kMaxErrorsPerCall) {
            return VL_H264_DEC_NO_PICTURE;
        }
    }
}

bool H264DecoderInstance::ConvertToYuv420(const AVFrame &picture) {
    // The planes are allocated again only when the size changes. av_frame_unref also resets the
    // frame's fields, so format, width and height must be set after it and before
    // av_frame_get_buffer, which computes the planes from them.
    if (converted_->width != picture.width || converted_->height != picture.height ||
        converted_->data[0] == nullptr) {
        av_frame_unref(converted_);
        converted_->format = AV_PIX_FMT_YUV420P;
        converted_->width = picture.width;
        converted_->height = picture.height;
        if (av_frame_get_buffer(converted_, 16) < 0) {
            return false;
        }
    }
    // Gives back the same context while size and format stay the same; otherwise it frees the old
    // one, so the result must replace converter_.
    converter_ = sws_getCachedContext(converter_, picture.width, picture.height,
                                      static_cast<AVPixelFormat>(picture.format), picture.width,
                                      picture.height, AV_PIX_FMT_YUV420P,
                                      SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (converter_ == nullptr) {
        return false;
    }
    sws_scale(converter_, picture.data, picture.linesize, 0, picture.height, converted_->data,
              converted_->linesize);
    return true;
}

int H264DecoderInstance::Deliver(H264DecodedFrame &output) {
    if (picture_->width <= 0 || picture_->height <= 0) {
        av_frame_unref(picture_);
        return VL_H264_DEC_NO_STREAM_INFO;
    }
    const AVFrame *planes = nullptr;
    // The two formats share one plane layout and differ only in the range of the sample values, so
    // neither needs converting.
    if (picture_->format == AV_PIX_FMT_YUV420P || picture_->format == AV_PIX_FMT_YUVJ420P) {
        // Hands over the reference without copying pixels and leaves picture_ empty for the next
        // avcodec_receive_frame.
        av_frame_move_ref(output_, picture_);
        planes = output_;
    } else {
        // High 4:2:2, 4:4:4 or more than 8 bits: the record describes 8-bit 4:2:0 only.
        const bool converted = ConvertToYuv420(*picture_);
        av_frame_unref(picture_);
        if (!converted) {
            return VL_H264_DEC_NO_STREAM_INFO;
        }
        planes = converted_;
    }
    if (planes->data[0] == nullptr) {
        return VL_H264_DEC_NO_PLANES;
    }
    output.y = planes->data[0];
    output.u = planes->data[1];
    output.v = planes->data[2];
    output.width = planes->width;
    output.height = planes->height;
    output.yStride = planes->linesize[0];
    output.uvStride = planes->data[1] != nullptr ? planes->linesize[1] : 0;
    return VL_H264_DEC_OK;
}

} // namespace vlh264
