// One decoder behind a vl_h264_dec handle: libavcodec's H.264 parser splits the caller's bytes
// into access units, its H.264 decoder (one thread) turns them into pictures, and a picture that
// is not 8-bit 4:2:0 is converted by libswscale into planes the instance keeps.
//
// Called by the exports only, on the caller's thread; one thread at a time per instance.
#pragma once

#include "include/vl_h264_dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vlh264 {

class H264DecoderInstance {
public:
    H264DecoderInstance() = default;
    ~H264DecoderInstance();
    H264DecoderInstance(const H264DecoderInstance &) = delete;
    H264DecoderInstance &operator=(const H264DecoderInstance &) = delete;

    // Opens the decoder, its parser and the records between them. `codec` is libavcodec's H.264
    // decoder (null when the library lacks it). False leaves the instance unprepared: every
    // Decode then gives VL_H264_DEC_NO_PICTURE.
    bool Prepare(const AVCodec *codec);

    // Takes the caller's bytes and writes the next picture, as VL_H264_DEC_DecFrame.
    int Decode(const uint8_t *data, size_t length, H264DecodedFrame &output);

    // Bytes taken from callers but not yet split; at most this many wait (a caller that feeds
    // far more than it takes out is refused new data until it has drained some).
    static constexpr size_t kMaxWaiting = 32u << 20;

private:
    void Release();
    bool Take(const uint8_t *data, size_t length);
    // Splits waiting bytes until one access unit is whole; false when they run out first.
    bool SplitNextUnit();
    int Deliver(H264DecodedFrame &output);
    bool ConvertToYuv420(const AVFrame &picture);

    AVCodecContext *decoder_ = nullptr;
    AVCodecParserContext *splitter_ = nullptr;
    AVPacket *input_ = nullptr;  // one access unit on its way to the decoder
    bool inputWaiting_ = false;  // input_ holds a unit the decoder has not taken yet
    AVFrame *picture_ = nullptr; // the decoder's latest picture
    AVFrame *output_ = nullptr;  // the planes the caller was given last
    SwsContext *converter_ = nullptr;
    AVFrame *converted_ = nullptr; // 4:2:0 planes for pictures that come in another format
    // Caller's bytes not yet given to the parser, from waitingStart_ to waitingEnd_; zero
    // padding follows them, as the parser reads a little past the end.
    std::vector<uint8_t> waiting_;
    size_t waitingStart_ = 0;
    size_t waitingEnd_ = 0;
};

} // namespace vlh264
