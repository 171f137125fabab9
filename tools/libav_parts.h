// What the tools that call libavcodec share: the codec a record file's video number names, and
// owners that free libavcodec's objects with their scope.
#pragma once

#include "vlnet.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>

namespace vlnet::tools {

// AV_CODEC_ID_NONE for a number that names no video codec.
inline AVCodecID AvCodecIdFor(uint8_t videoCodec) {
    switch (videoCodec) {
    case VLNET_VIDEO_H264:
        return AV_CODEC_ID_H264;
    case VLNET_VIDEO_H265:
        return AV_CODEC_ID_HEVC;
    case VLNET_VIDEO_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case VLNET_VIDEO_MJPEG:
        return AV_CODEC_ID_MJPEG;
    default:
        return AV_CODEC_ID_NONE;
    }
}

struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

} // namespace vlnet::tools
