/*
 * Wraps one libswscale context that converts planar 4:2:0 pictures to packed RGB. Make has to
 * succeed before Scale is called, since Scale uses the context unchecked. The context is kept from
 * picture to picture, and its colour settings are touched only when the input range changes.
 */
#include "picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstddef>

namespace vlnet {

PictureScaler::~PictureScaler() { sws_freeContext(context); }

bool PictureScaler::Make(int fromWidth, int fromHeight, int toWidth, int toHeight,
                         AVPixelFormat format) {
    // Freeing a null context does nothing, so the first call needs no special case. If creation
    // then fails, the context is null and the old scaler is gone.
    sws_freeContext(context);
    contextFullRange = false; // a new context reads limited range until told otherwise
    context = sws_getContext(fromWidth, fromHeight, AV_PIX_FMT_YUV420P, toWidth, toHeight, format,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    return context != nullptr;
}

void PictureScaler::FollowRange(bool fullRange) {
    if (contextFullRange == fullRange) {
        return;
    }
    // Motion JPEG is full range; the coded video formats are limited range.
    const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // The output is full range in both cases; brightness stays 0, and 1 << 16 is 1.0 in the 16.16
    // fixed point used for contrast and saturation.
    sws_setColorspaceDetails(context, bt601, fullRange ? 1 : 0, bt601, 1, 0, 1 << 16, 1 << 16);
    contextFullRange = fullRange;
}

// The height has to be the source height given to Make, because the whole picture is passed as a
// single slice.
void PictureScaler::Scale(PicturePlanes picture, int height, bool fullRange, bool flip,
                          uint8_t *out, int outStride) {
    const uint8_t *planes[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
    int strides[4] = {picture.strides[0], picture.strides[1], picture.strides[2], 0};
    if (flip) {
        // Reading every plane from its last row upwards turns the picture upside down.
        const int chromaHeight = height / 2;
        planes[0] += static_cast<ptrdiff_t>(strides[0]) * (height - 1);
        planes[1] += static_cast<ptrdiff_t>(strides[1]) * (chromaHeight - 1);
        planes[2] += static_cast<ptrdiff_t>(strides[2]) * (chromaHeight - 1);
        strides[0] = -strides[0];
        strides[1] = -strides[1];
        strides[2] = -strides[2];
    }
    uint8_t *image[4] = {out, nullptr, nullptr, nullptr};
    const int imageStrides[4] = {outStride, 0, 0, 0};
    FollowRange(fullRange);
    sws_scale(context, planes, strides, 0, height, image, imageStrides);
}

} // namespace vlnet
