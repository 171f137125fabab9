#include "kept_picture.h"

#include <cstring>

namespace vlnet {

void KeptPicture::Keep(const Picture &picture) {
    ++serial;
    width = picture.width;
    height = picture.height;
    fullRange = picture.fullRange;
    if (picture.keep) {
        keep = picture.keep; // the decoder's buffers stay ours until the next picture
        y = picture.y;
        u = picture.u;
        v = picture.v;
        yStride = picture.yStride;
        uvStride = picture.uvStride;
        return;
    }
    keep.reset();
    const auto w = static_cast<size_t>(picture.width);
    const auto h = static_cast<size_t>(picture.height);
    copyY.resize(w * h);
    copyU.resize((w / 2) * (h / 2));
    copyV.resize((w / 2) * (h / 2));
    for (size_t row = 0; row < h; ++row) {
        std::memcpy(copyY.data() + row * w, picture.y + row * static_cast<size_t>(picture.yStride),
                    w);
    }
    for (size_t row = 0; row < h / 2; ++row) {
        const size_t from = row * static_cast<size_t>(picture.uvStride);
        std::memcpy(copyU.data() + row * (w / 2), picture.u + from, w / 2);
        std::memcpy(copyV.data() + row * (w / 2), picture.v + from, w / 2);
    }
    y = copyY.data();
    u = copyU.data();
    v = copyV.data();
    yStride = static_cast<int>(w);
    uvStride = static_cast<int>(w / 2);
}

} // namespace vlnet
