#include "video_decoder.h"

#include "avcodec_h264_decoder.h"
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
        return CreateAvcodecH264Decoder(module);
    }
    return CreateOpenH264Decoder();
}

std::unique_ptr<VideoDecoder> CreateVideoDecoder(uint8_t videoCodec, uint32_t &streamWidth,
                                                 uint32_t &streamHeight, uint32_t bitRate) {
    switch (videoCodec) {
    case VLNET_VIDEO_H264:
        return CreateH264Decoder(streamWidth, streamHeight, bitRate, nullptr);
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
