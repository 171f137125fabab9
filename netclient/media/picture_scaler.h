// PictureScaler: libswscale's conversion of planar 4:2:0 pictures into one packed RGB image of
// another size, in one pass: BT.601, limited or full range as each picture says, upside down by
// reading the planes with negative strides. The presenters' RGB paths (X11's shared-memory sink,
// the Windows presenter) write their images through it.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

struct SwsContext;

namespace vlnet {

// A picture's three planes (Y, U, V) and their strides.
struct PicturePlanes {
    const uint8_t *planes[3] = {};
    int strides[3] = {};
};

class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler &) = delete;
    PictureScaler &operator=(const PictureScaler &) = delete;

    // A scaler from pictures of the first size to images of the second in `format`, replacing
    // the one before; false when libswscale has none.
    bool Make(int fromWidth, int fromHeight, int toWidth, int toHeight, AVPixelFormat format);
    // Converts `height` rows of the picture into the image at `out`.
    void Scale(PicturePlanes picture, int height, bool fullRange, bool flip, uint8_t *out,
               int outStride);

private:
    void FollowRange(bool fullRange);

    SwsContext *context = nullptr;
    bool contextFullRange = false; // the range the scaler reads its input as
};

} // namespace vlnet
