#include "net/picture_size.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace vlnet {
namespace {

constexpr unsigned kHevcSps = 33;

// Reads bits most significant first; reading past the end yields zeros and clears `ok`.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t length) : data_(data), bits_(length * 8) {}
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value <<= 1;
            if (at_ < bits_) {
                value |= (data_[at_ / 8] >> (7 - at_ % 8)) & 1U;
            } else {
                ok = false;
            }
            ++at_;
        }
        return value;
    }
    // Exp-Golomb codes of the parameter sets.
    uint32_t Ue() {
        int zeros = 0;
        while (Bits(1) == 0 && ok && zeros < 32) {
            ++zeros;
        }
        if (zeros >= 32) {
            ok = false;
            return 0;
        }
        return (1U << zeros) - 1 + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        return (code & 1U) != 0 ? static_cast<int32_t>((code + 1) / 2)
                                : -static_cast<int32_t>(code / 2);
    }
    bool ok = true;

private:
    const uint8_t *data_;
    size_t bits_;
    size_t at_ = 0;
};

bool SaneSize(uint32_t width, uint32_t height) {
    return width >= 16 && height >= 16 && width <= 8192 && height <= 8192;
}

// The payload of a NAL unit from `skip` on, without emulation prevention bytes (00 00 03 ->
// 00 00), as far as `out` holds it; returns the bytes written.
template <size_t N>
size_t Unescape(const uint8_t *nal, size_t length, size_t skip, std::array<uint8_t, N> &out) {
    size_t used = 0;
    for (size_t i = skip; i < length && used + 2 <= out.size(); ++i) {
        if (i + 2 < length && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            out[used++] = 0;
            out[used++] = 0;
            i += 2;
            continue;
        }
        out[used++] = nal[i];
    }
    return used;
}

// The chroma format and scaling lists that high profiles put before the frame number; returns
// the chroma format (0 when the colour planes are coded apart: nothing to crop by).
uint32_t SkipHighProfileFields(BitReader &bits) {
    uint32_t chroma = bits.Ue();
    if (chroma == 3 && bits.Bits(1) == 1) {
        chroma = 0;
    }
    bits.Ue(); // luma bit depth
    bits.Ue(); // chroma bit depth
    bits.Bits(1);
    if (bits.Bits(1) == 0) { // no scaling matrices
        return chroma;
    }
    const int lists = chroma == 3 ? 12 : 8;
    for (int i = 0; i < lists && bits.ok; ++i) {
        if (bits.Bits(1) == 0) {
            continue;
        }
        int last = 8;
        int next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && bits.ok; ++j) {
            if (next != 0) {
                const int64_t delta = bits.Se(); // -128..127 when well formed
                next = static_cast<int>(((last + delta) % 256 + 256) % 256);
            }
            last = next == 0 ? last : next;
        }
    }
    return chroma;
}

void SkipPictureOrderFields(BitReader &bits) {
    bits.Ue(); // log2 of the largest frame number, less 4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bits(1);
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        for (uint32_t i = 0; i < cycle && i < 256 && bits.ok; ++i) {
            bits.Se();
        }
    }
}

} // namespace

std::optional<PictureSize> H264PictureSize(const uint8_t *nal, size_t length) {
    // The payload without emulation prevention bytes (00 00 03 -> 00 00); 256 bytes hold every
    // field up to the cropping, scaling lists included.
    std::array<uint8_t, 256> rbsp{};
    const size_t used = Unescape(nal, length, 1, rbsp);
    BitReader bits(rbsp.data(), used);
    const uint32_t profile = bits.Bits(8);
    bits.Bits(16); // constraint flags and level
    bits.Ue();     // parameter set id
    uint32_t chroma = 1;
    static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138,
                                                 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
        std::end(kHighProfiles)) {
        chroma = SkipHighProfileFields(bits);
    }
    SkipPictureOrderFields(bits);
    bits.Ue();    // reference frames
    bits.Bits(1); // gaps allowed
    const uint32_t widthMbs = bits.Ue() + 1;
    const uint32_t heightMaps = bits.Ue() + 1;
    const uint32_t frameMbsOnly = bits.Bits(1);
    if (frameMbsOnly == 0) {
        bits.Bits(1);
    }
    bits.Bits(1); // direct 8x8 inference
    uint32_t crop[4] = {};
    if (bits.Bits(1) == 1) {
        for (uint32_t &edge : crop) {
            edge = bits.Ue();
        }
    }
    if (!bits.ok || widthMbs > 1024 || heightMaps > 1024) {
        return std::nullopt;
    }
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint32_t fullWidth = widthMbs * 16;
    const uint32_t fullHeight = (2 - frameMbsOnly) * heightMaps * 16;
    const uint64_t cropX = uint64_t{unitX} * (uint64_t{crop[0]} + crop[1]);
    const uint64_t cropY = uint64_t{unitY} * (uint64_t{crop[2]} + crop[3]);
    if (cropX >= fullWidth || cropY >= fullHeight) {
        return std::nullopt;
    }
    const PictureSize size{fullWidth - static_cast<uint32_t>(cropX),
                           fullHeight - static_cast<uint32_t>(cropY)};
    return SaneSize(size.width, size.height) ? std::optional(size) : std::nullopt;
}

std::optional<PictureSize> H265PictureSize(const uint8_t *nal, size_t length) {
    // Layer 0 only: other layers' sequence parameter sets are laid out otherwise.
    if (length < 3 || ((nal[0] >> 1) & 0x3fU) != kHevcSps || (nal[0] & 1U) != 0 ||
        (nal[1] & 0xf8U) != 0) {
        return std::nullopt;
    }
    // 256 bytes hold every field up to the conformance window (the profile, tier and level of
    // seven sub-layers take 84).
    std::array<uint8_t, 256> rbsp{};
    const size_t used = Unescape(nal, length, 2, rbsp);
    BitReader bits(rbsp.data(), used);
    bits.Bits(4);                            // video parameter set id
    const uint32_t subLayers = bits.Bits(3); // less 1
    bits.Bits(1);                            // temporal id nesting
    if (subLayers > 6) {
        return std::nullopt;
    }
    // profile_tier_level: the general profile (88 bits) and level (8 bits), then per sub-layer
    // whether its profile and level are present, padded to eight entries, then those present.
    bits.Bits(32);
    bits.Bits(32);
    bits.Bits(32);
    bool profilePresent[7] = {};
    bool levelPresent[7] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bits(1) == 1;
        levelPresent[i] = bits.Bits(1) == 1;
    }
    if (subLayers > 0) {
        for (uint32_t i = subLayers; i < 8; ++i) {
            bits.Bits(2);
        }
    }
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            bits.Bits(32);
            bits.Bits(32);
            bits.Bits(24);
        }
        if (levelPresent[i]) {
            bits.Bits(8);
        }
    }
    bits.Ue(); // sequence parameter set id
    uint32_t chroma = bits.Ue();
    if (chroma > 3) {
        return std::nullopt;
    }
    if (chroma == 3 && bits.Bits(1) == 1) {
        chroma = 0; // colour planes coded apart: no chroma subsampling to crop by
    }
    const uint32_t fullWidth = bits.Ue();
    const uint32_t fullHeight = bits.Ue();
    uint32_t window[4] = {}; // left, right, top, bottom in chroma units
    if (bits.Bits(1) == 1) {
        for (uint32_t &edge : window) {
            edge = bits.Ue();
        }
    }
    if (!bits.ok || fullWidth > 16384 || fullHeight > 16384) {
        return std::nullopt;
    }
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t unitY = chroma == 1 ? 2 : 1;
    const uint64_t cropX = uint64_t{unitX} * (uint64_t{window[0]} + window[1]);
    const uint64_t cropY = uint64_t{unitY} * (uint64_t{window[2]} + window[3]);
    if (cropX >= fullWidth || cropY >= fullHeight) {
        return std::nullopt;
    }
    const PictureSize size{fullWidth - static_cast<uint32_t>(cropX),
                           fullHeight - static_cast<uint32_t>(cropY)};
    return SaneSize(size.width, size.height) ? std::optional(size) : std::nullopt;
}

std::optional<PictureSize> Mpeg4PictureSize(const uint8_t *data, size_t length) {
    for (size_t i = 0; i + 4 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) {
            continue;
        }
        BitReader bits(data + i + 4, length - i - 4);
        bits.Bits(1); // random accessible
        bits.Bits(8); // object type
        uint32_t verid = 1;
        if (bits.Bits(1) == 1) {
            verid = bits.Bits(4);
            bits.Bits(3);
        }
        if (bits.Bits(4) == 15) { // extended pixel aspect ratio
            bits.Bits(16);
        }
        if (bits.Bits(1) == 1) { // control parameters
            bits.Bits(3);
            if (bits.Bits(1) == 1) {
                bits.Bits(79); // buffer parameters
            }
        }
        const uint32_t shape = bits.Bits(2);
        if (shape == 3 && verid != 1) {
            bits.Bits(4);
        }
        bits.Bits(1);
        const uint32_t resolution = bits.Bits(16);
        bits.Bits(1);
        if (bits.Bits(1) == 1) { // fixed rate: the increment's width follows the resolution
            int width = 1;
            while (width < 16 && (1U << width) < resolution) {
                ++width;
            }
            bits.Bits(width);
        }
        if (shape != 0) {
            return std::nullopt;
        }
        bits.Bits(1);
        const uint32_t width = bits.Bits(13);
        bits.Bits(1);
        const uint32_t height = bits.Bits(13);
        if (!bits.ok || !SaneSize(width, height)) {
            return std::nullopt;
        }
        return PictureSize{width, height};
    }
    return std::nullopt;
}

} // namespace vlnet
