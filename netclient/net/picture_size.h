// Picture sizes as the streams state them: H.264 and H.265 sequence parameter sets and MPEG-4
// Part 2 object layer headers. Pure code over the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vlnet {

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

// The picture size in an H.264 sequence parameter set (NAL header included, emulation
// prevention bytes in place), after cropping; nothing when it cannot be read.
std::optional<PictureSize> H264PictureSize(const uint8_t *nal, size_t length);
// The same for an H.265 sequence parameter set (NAL type 33, layer 0; the 2-byte NAL header
// included, emulation prevention bytes in place: they are removed here), after the conformance
// window; nothing when it cannot be read.
std::optional<PictureSize> H265PictureSize(const uint8_t *nal, size_t length);
// The picture size in MPEG-4 Part 2 configuration bytes (the first video object layer header
// found); nothing when there is none or it is not rectangular.
std::optional<PictureSize> Mpeg4PictureSize(const uint8_t *data, size_t length);

} // namespace vlnet
