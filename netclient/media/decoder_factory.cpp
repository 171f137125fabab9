/*
 * Picks and builds the video decoder for a stream. CreateVideoDecoder asks an installed factory
 * first, and otherwise looks the codec up in kDecoders and runs that row's make function;
 * CanDecode reads the same table through its available function. Building an H.264 or H.265
 * decoder may load libavcodec, and H.264 falls back on OpenH264 when that cannot be loaded.
 */
#include "media/video_decoder.h"

#include "avcodec_decoder.h"
#include "media/codec_library.h"
#include "openh264_decoder.h"
#include "vlnet.h"

#include <mutex>

namespace vlnet {

namespace {
bool Always() { return true; }
// The test itself loads libavcodec when it is not loaded yet, and after a failure each call tries
// again.
bool WithLibavcodec() { return LoadedLibavcodec() != nullptr; }

std::unique_ptr<VideoDecoder> MakeH264(uint32_t &width, uint32_t &height, uint32_t bitRate) {
    return CreateH264Decoder(width, height, bitRate, nullptr);
}
std::unique_ptr<VideoDecoder> MakeH265(uint32_t &, uint32_t &, uint32_t) {
    return CreateH265Decoder();
}
std::unique_ptr<VideoDecoder> MakeMjpeg(uint32_t &width, uint32_t &height, uint32_t) {
    return CreateMjpegDecoder(width, height);
}
// XviD needs a size up front; a stream that has not said one gets 720p until it does.
std::unique_ptr<VideoDecoder> MakeMpeg4(uint32_t &width, uint32_t &height, uint32_t) {
    // Written through the references, so the caller's stream size changes as well; one missing
    // side, such as 640 by 0, replaces both.
    if (width == 0 || height == 0) {
        width = 1280;
        height = 720;
    }
    return CreateMpeg4Decoder(width, height);
}

// The one choice by codec: whether the library can decode it, and with what.
struct DecoderEntry {
    uint8_t codec;
    bool (*available)();
    std::unique_ptr<VideoDecoder> (*make)(uint32_t &width, uint32_t &height, uint32_t bitRate);
};
constexpr DecoderEntry kDecoders[] = {
    {VLNET_VIDEO_H264, Always, MakeH264},
    {VLNET_VIDEO_H265, WithLibavcodec, MakeH265},
    {VLNET_VIDEO_MJPEG, Always, MakeMjpeg},
    {VLNET_VIDEO_MPEG4, Mpeg4DecoderAvailable, MakeMpeg4},
};

const DecoderEntry *DecoderFor(uint8_t codec) {
    for (const DecoderEntry &entry : kDecoders) {
        if (entry.codec == codec) {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace

// Both backends take their picture size and reference count from the stream itself.
std::unique_ptr<VideoDecoder> CreateH264Decoder(uint32_t /*streamWidth*/, uint32_t /*streamHeight*/,
                                                uint32_t /*bitRate*/, H264Backend *backend) {
    void *module = LoadedLibavcodec();
    if (backend != nullptr) {
        *backend = module != nullptr ? H264Backend::Libavcodec : H264Backend::OpenH264;
    }
    // The module alone decides: when it is loaded but its decoder cannot be opened, the result is
    // null and OpenH264 is not tried.
    if (module != nullptr) {
        return CreateAvcodecDecoder(module, AvcodecVideo::H264);
    }
    return CreateOpenH264Decoder();
}

std::unique_ptr<VideoDecoder> CreateH265Decoder() {
    void *module = LoadedLibavcodec();
    return module != nullptr ? CreateAvcodecDecoder(module, AvcodecVideo::H265) : nullptr;
}

// Answers from the built-in table only; a factory set with SetVideoDecoderFactory is not asked.
bool CanDecode(uint8_t videoCodec) {
    const DecoderEntry *entry = DecoderFor(videoCodec);
    return entry != nullptr && entry->available();
}

namespace {

std::mutex factoryLock;
VideoDecoderFactory &Factory() {
    static VideoDecoderFactory factory; // guarded by factoryLock
    return factory;
}

} // namespace

void SetVideoDecoderFactory(VideoDecoderFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock);
    Factory() = std::move(factory);
}

std::unique_ptr<VideoDecoder> CreateVideoDecoder(uint8_t videoCodec, uint32_t &streamWidth,
                                                 uint32_t &streamHeight, uint32_t bitRate) {
    {
        const std::lock_guard<std::mutex> guard(factoryLock);
        // The factory runs with factoryLock held, so it must not call CreateVideoDecoder or
        // SetVideoDecoderFactory: the mutex is not recursive. Its result is final, null included.
        if (Factory()) {
            return Factory()(videoCodec);
        }
    }
    const DecoderEntry *entry = DecoderFor(videoCodec);
    return entry != nullptr ? entry->make(streamWidth, streamHeight, bitRate) : nullptr;
}

} // namespace vlnet
