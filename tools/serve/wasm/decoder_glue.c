// The page's software decoder for what the browser's own cannot decode (H.265 where WebCodecs
// has none, MPEG-4 Part 2 always): libavcodec built with emscripten, driven through a handful
// of calls that the worker (web/decoder_worker.js) makes. One access unit in, at most a few
// pictures out; the picture's planes stay in the module's memory until the next call.

#include <emscripten/emscripten.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>

#include <stdint.h>
#include <stdlib.h>

typedef struct Decoder {
    AVCodecContext *context;
    AVPacket *packet;
    AVFrame *frame;
    AVFrame *narrow;      // a 10-bit picture in 8 bits, for the page's I420
    const AVFrame *shown; // the picture the calls below read: `frame` or `narrow`
} Decoder;

// The wire's codec numbers (VLNET_VIDEO_*): 98 H.265, 99 MPEG-4 Part 2.
static enum AVCodecID CodecOf(int wire) {
    switch (wire) {
    case 98:
        return AV_CODEC_ID_HEVC;
    case 99:
        return AV_CODEC_ID_MPEG4;
    default:
        return AV_CODEC_ID_NONE;
    }
}

EMSCRIPTEN_KEEPALIVE void vd_close(Decoder *decoder) {
    if (!decoder) {
        return;
    }
    avcodec_free_context(&decoder->context);
    av_packet_free(&decoder->packet);
    av_frame_free(&decoder->frame);
    av_frame_free(&decoder->narrow);
    free(decoder);
}

// Null when the codec is not one of the two or the decoder cannot be made.
EMSCRIPTEN_KEEPALIVE Decoder *vd_open(int wire) {
    const AVCodec *codec = avcodec_find_decoder(CodecOf(wire));
    if (!codec) {
        return NULL;
    }
    Decoder *decoder = calloc(1, sizeof(Decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->context = avcodec_alloc_context3(codec);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    decoder->narrow = av_frame_alloc();
    decoder->shown = decoder->frame;
    if (!decoder->context || !decoder->packet || !decoder->frame || !decoder->narrow) {
        vd_close(decoder);
        return NULL;
    }
    // The worker is the thread; the pictures come in decoding order's time, as the camera sent.
    decoder->context->thread_count = 1;
    if (avcodec_open2(decoder->context, codec, NULL) < 0) {
        vd_close(decoder);
        return NULL;
    }
    return decoder;
}

// Hands one access unit to the decoder (size 0: no more, give back what is held). 0 when taken,
// 1 when the pictures waiting must be received first, or libavcodec's negative error.
EMSCRIPTEN_KEEPALIVE int vd_send(Decoder *decoder, const uint8_t *data, int size, double time) {
    AVPacket *packet = NULL;
    if (size > 0) {
        packet = decoder->packet;
        av_packet_unref(packet);
        packet->data = (uint8_t *)data;
        packet->size = size;
        packet->pts = (int64_t)time;
    }
    const int sent = avcodec_send_packet(decoder->context, packet);
    if (packet) {
        packet->data = NULL;
        packet->size = 0;
    }
    return sent == AVERROR(EAGAIN) ? 1 : sent;
}

// H.265 Main 10 as 8-bit 4:2:0, rounded: the page's pictures are I420.
static int Narrow(Decoder *decoder) {
    const AVFrame *wide = decoder->frame;
    AVFrame *narrow = decoder->narrow;
    if (narrow->width != wide->width || narrow->height != wide->height) {
        av_frame_unref(narrow);
        narrow->format = AV_PIX_FMT_YUV420P;
        narrow->width = wide->width;
        narrow->height = wide->height;
        if (av_frame_get_buffer(narrow, 0) < 0) {
            av_frame_unref(narrow);
            return AVERROR(ENOMEM);
        }
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? wide->width : (wide->width + 1) / 2;
        const int height = plane == 0 ? wide->height : (wide->height + 1) / 2;
        for (int y = 0; y < height; ++y) {
            const uint16_t *from =
                (const uint16_t *)(wide->data[plane] + y * wide->linesize[plane]);
            uint8_t *to = narrow->data[plane] + y * narrow->linesize[plane];
            for (int x = 0; x < width; ++x) {
                const int value = (from[x] + 2) >> 2;
                to[x] = (uint8_t)(value > 255 ? 255 : value);
            }
        }
    }
    av_frame_copy_props(narrow, wide);
    decoder->shown = narrow;
    return 1;
}

// 1 when a picture is ready (read it with the calls below), 0 when none is, a negative error
// otherwise: -1 for a picture of a layout the page does not take (4:2:0 in 8 or 10 bits only).
EMSCRIPTEN_KEEPALIVE int vd_receive(Decoder *decoder) {
    av_frame_unref(decoder->frame);
    const int got = avcodec_receive_frame(decoder->context, decoder->frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
        return 0;
    }
    if (got < 0) {
        return got;
    }
    const enum AVPixelFormat format = (enum AVPixelFormat)decoder->frame->format;
    decoder->shown = decoder->frame;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        return 1;
    }
    if (format == AV_PIX_FMT_YUV420P10LE) {
        return Narrow(decoder);
    }
    av_frame_unref(decoder->frame);
    return -1;
}

// Forgets what the decoder holds, as after a seek; after the end of a stream, takes a new one.
EMSCRIPTEN_KEEPALIVE void vd_flush(Decoder *decoder) {
    avcodec_flush_buffers(decoder->context);
}

EMSCRIPTEN_KEEPALIVE int vd_width(const Decoder *decoder) {
    return decoder->shown->width;
}
EMSCRIPTEN_KEEPALIVE int vd_height(const Decoder *decoder) {
    return decoder->shown->height;
}
EMSCRIPTEN_KEEPALIVE double vd_time(const Decoder *decoder) {
    const int64_t time = decoder->shown->best_effort_timestamp;
    return (double)(time == AV_NOPTS_VALUE ? decoder->shown->pts : time);
}
// Plane 0 is Y, 1 is U, 2 is V.
EMSCRIPTEN_KEEPALIVE const uint8_t *vd_plane(const Decoder *decoder, int plane) {
    return decoder->shown->data[plane];
}
EMSCRIPTEN_KEEPALIVE int vd_stride(const Decoder *decoder, int plane) {
    return decoder->shown->linesize[plane];
}
// How the picture's colours are coded: 1 for BT.709's matrix (0: BT.601's, also when unsaid),
// and 1 for full-range samples.
EMSCRIPTEN_KEEPALIVE int vd_bt709(const Decoder *decoder) {
    return decoder->shown->colorspace == AVCOL_SPC_BT709;
}
EMSCRIPTEN_KEEPALIVE int vd_full_range(const Decoder *decoder) {
    return decoder->shown->color_range == AVCOL_RANGE_JPEG ||
           decoder->shown->format == AV_PIX_FMT_YUVJ420P;
}
// A decoder's error as text, for the page's message.
EMSCRIPTEN_KEEPALIVE const char *vd_error_text(int error) {
    static char text[AV_ERROR_MAX_STRING_SIZE];
    return av_make_error_string(text, sizeof text, error);
}
