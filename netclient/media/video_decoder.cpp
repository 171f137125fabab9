#include "video_decoder.h"

#include "avcodec_decoder.h"
#include "media/codec_library.h"
#include "openh264_decoder.h"
#include "vlnet.h"

#include <mutex>

namespace vlnet {

// Both backends take their picture size and reference count from the stream itself.
std::unique_ptr<VideoDecoder> CreateH264Decoder(uint32_t /*streamWidth*/, uint32_t /*streamHeight*/,
                                                uint32_t /*bitRate*/, H264Backend *backend) {
    void *module = nullptr;
    {
        auto &lib = Codecs();
        const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
        if (LoadLibavcodec()) {
            module = lib.codecModule;
        }
    }
    if (backend != nullptr) {
        *backend = module != nullptr ? H264Backend::Libavcodec : H264Backend::OpenH264;
    }
    if (module != nullptr) {
        return CreateAvcodecDecoder(module, AvcodecVideo::H264);
    }
    return CreateOpenH264Decoder();
}

namespace {
void *LoadedLibavcodec() {
    auto &lib = Codecs();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    return LoadLibavcodec() ? lib.codecModule : nullptr;
}
} // namespace

std::unique_ptr<VideoDecoder> CreateH265Decoder() {
    void *module = LoadedLibavcodec();
    return module != nullptr ? CreateAvcodecDecoder(module, AvcodecVideo::H265) : nullptr;
}

bool CanDecode(uint8_t videoCodec) {
    switch (videoCodec) {
    case VLNET_VIDEO_H264:
    case VLNET_VIDEO_MJPEG:
    case VLNET_VIDEO_MPEG4:
        return true;
    case VLNET_VIDEO_H265:
        return LoadedLibavcodec() != nullptr;
    default:
        return false;
    }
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
        if (Factory()) {
            return Factory()(videoCodec);
        }
    }
    switch (videoCodec) {
    case VLNET_VIDEO_H264:
        return CreateH264Decoder(streamWidth, streamHeight, bitRate, nullptr);
    case VLNET_VIDEO_H265:
        return CreateH265Decoder();
    case VLNET_VIDEO_MJPEG:
        return CreateMjpegDecoder(streamWidth, streamHeight);
    case VLNET_VIDEO_MPEG4:
        if (streamWidth == 0 || streamHeight == 0) {
            streamWidth = 1280;
            streamHeight = 720;
        }
        return CreateMpeg4Decoder(streamWidth, streamHeight);
    default:
        return nullptr;
    }
}

} // namespace vlnet
