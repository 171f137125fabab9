// KeptPicture: the last picture a presenter showed, kept so that a refresh can show it again at
// another size. Free of any window system, so that every presenter can hold one.
#pragma once

#include "media/video_decoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vlnet {

// The decoder's own buffers while `keep` holds them, else a copy.
struct KeptPicture {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uvStride = 0;
    bool fullRange = false;
    uint64_t serial = 0; // counts the pictures kept: 0 while none
    std::shared_ptr<const void> keep;
    std::vector<uint8_t> copyY, copyU, copyV;

    void Keep(const Picture &picture);
};

} // namespace vlnet
