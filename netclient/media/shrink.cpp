#include "shrink.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vlnet {
namespace {

// Two rows into one, two samples into one: the common case. Each pair of samples is read as one
// 16-bit word and its two bytes added inside it, which both GCC and Clang vectorise without byte
// shuffles (a quarter faster here than indexing the bytes, where Clang's code was four times
// slower). The order of the two bytes does not matter to their sum.
void Halve(const uint8_t *from, int fromStride, uint8_t *to, int toStride, int width,
           int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t *a = from + static_cast<std::ptrdiff_t>(2) * row * fromStride;
        const uint8_t *b = a + fromStride;
        uint8_t *out = to + static_cast<std::ptrdiff_t>(row) * toStride;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(2) * x;
            uint16_t top = 0;
            uint16_t bottom = 0;
            std::memcpy(&top, a + at, sizeof top);
            std::memcpy(&bottom, b + at, sizeof bottom);
            const unsigned sum = (top & 0xffU) + (top >> 8U) + (bottom & 0xffU) + (bottom >> 8U);
            out[x] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
}

// K rows summed column by column first (plain additions the compiler vectorises), then K
// neighbouring column sums; division by the block's area as a multiplication: with sums below
// 2^14 and a shift of 20, the rounded-up reciprocal gives the exact quotient for every area up to
// 64.
template <int K>
void Shrink(const uint8_t *from, int fromStride, uint8_t *to, int toStride, int width,
            int height) {
    constexpr uint32_t kArea = K * K;
    constexpr uint32_t kReciprocal = ((1u << 20) + kArea - 1) / kArea;
    constexpr int kChunk = 256; // output samples per pass, so the column sums stay on the stack
    uint16_t columns[kChunk * K];
    for (int row = 0; row < height; ++row) {
        const uint8_t *top = from + static_cast<std::ptrdiff_t>(K) * row * fromStride;
        uint8_t *out = to + static_cast<std::ptrdiff_t>(row) * toStride;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = std::min(kChunk, width - x0);
            const uint8_t *in = top + static_cast<std::ptrdiff_t>(K) * x0;
            for (int i = 0; i < n * K; ++i) {
                columns[i] = in[i];
            }
            for (int dy = 1; dy < K; ++dy) {
                const uint8_t *line = in + static_cast<std::ptrdiff_t>(dy) * fromStride;
                for (int i = 0; i < n * K; ++i) {
                    columns[i] = static_cast<uint16_t>(columns[i] + line[i]);
                }
            }
            for (int x = 0; x < n; ++x) {
                uint32_t sum = kArea / 2;
                for (int dx = 0; dx < K; ++dx) {
                    sum += columns[x * K + dx];
                }
                out[x0 + x] = static_cast<uint8_t>((sum * kReciprocal) >> 20);
            }
        }
    }
}

} // namespace

int WholeShrinkFactor(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0 || windowWidth % 2 != 0 || windowHeight % 2 != 0 ||
        pictureWidth % windowWidth != 0) {
        return 1;
    }
    const int k = pictureWidth / windowWidth;
    return k >= 2 && k <= kLargestShrinkFactor && pictureHeight == k * windowHeight ? k : 1;
}

void ShrinkPlane(const uint8_t *from, int fromStride, uint8_t *to, int toStride, int width,
                 int height, int factor) {
    switch (factor) {
    case 2:
        Halve(from, fromStride, to, toStride, width, height);
        break;
    case 3:
        Shrink<3>(from, fromStride, to, toStride, width, height);
        break;
    case 4:
        Shrink<4>(from, fromStride, to, toStride, width, height);
        break;
    default:
        break;
    }
}

} // namespace vlnet
