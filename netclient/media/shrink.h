// Shrinking a picture by a whole factor, for windows that are a half, a third, ... of the
// picture (a wall of cameras: 720p, 1080p or 1440p in 640 x 360). The mean of each k x k block is the
// area filter, as sharp as a scaler's and a fraction of its cost; the colour conversion after it
// then runs at the window's size without scaling.
#pragma once

#include <cstdint>

namespace vlnet {

constexpr int kLargestShrinkFactor = 4;

// k (2 to kLargestShrinkFactor) when the picture is exactly k times the window on both sides and
// the window's sides are even (so that 4:2:0 chroma shrinks by k as well); 1 otherwise.
int WholeShrinkFactor(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight);

// to (width x height) = the rounded mean of each factor x factor block of from; factor is one
// WholeShrinkFactor gives (2 to kLargestShrinkFactor), others write nothing.
void ShrinkPlane(const uint8_t *from, int fromStride, uint8_t *to, int toStride, int width,
                 int height, int factor);

} // namespace vlnet
