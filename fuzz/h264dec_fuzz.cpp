// Arbitrary bytes into VL_H264_DEC_DecFrame, cut into pieces of a size the input chooses: no
// crash, and every picture the decoder gives is described by a record whose planes are there
// to their last byte.
#include "vl_h264_dec.h"

#include <algorithm>
#include <cstdlib>

namespace {

void Touch(const unsigned char *plane, int stride, int width, int height) {
    if (plane == nullptr || stride < width) {
        std::abort();
    }
    volatile unsigned char last = plane[size_t(height - 1) * size_t(stride) + size_t(width - 1)];
    volatile unsigned char first = plane[0];
    (void)last;
    (void)first;
}

void Check(const H264DecodedFrame &frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        std::abort();
    }
    Touch(frame.y, frame.yStride, frame.width, frame.height);
    Touch(frame.u, frame.uvStride, (frame.width + 1) / 2, (frame.height + 1) / 2);
    Touch(frame.v, frame.uvStride, (frame.width + 1) / 2, (frame.height + 1) / 2);
}

} // namespace

// The first two bytes set the piece size (1 to 65536 bytes); the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int initialised = VL_H264_DEC_InitalLib();
    (void)initialised;
    if (size < 2) {
        return 0;
    }
    const size_t piece = (size_t{data[0]} << 8 | data[1]) + 1;
    void *decoder = VL_H264_DEC_Create();
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        H264DecodedFrame frame{};
        int result = VL_H264_DEC_DecFrame(decoder, data + at, int32_t(n), &frame, 0);
        while (result == VL_H264_DEC_OK) {
            Check(frame);
            result = VL_H264_DEC_DecFrame(decoder, nullptr, 0, &frame, 0);
        }
        if (result != VL_H264_DEC_NO_PICTURE && result != VL_H264_DEC_NO_STREAM_INFO &&
            result != VL_H264_DEC_NO_PLANES) {
            std::abort();
        }
    }
    VL_H264_DEC_Release(decoder);
    return 0;
}
