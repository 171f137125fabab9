// The snapshot JPEG encoder, checked against libjpeg-turbo: the fixed segment layout, the tables
// (the same bytes libjpeg-turbo writes at quality 85, whose scale factor is exactly 30 %), the
// quantised coefficients libjpeg-turbo reads back against an exact double-precision DCT, a few
// hand-worked entropy-coded units, decoding of real and random pictures, the vector and plain
// transforms writing the same bytes, and argument checks.
#include "media/jpeg_encoder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using vlnet::EncodeJpeg;

// ---- Pictures ---------------------------------------------------------------------------------

// A 4:2:0 picture laid out as EncodeJpeg reads it; each plane is allocated to its exact size so
// that the sanitizer sees any read beyond it.
struct Planes {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> y, u, v;

    Planes() = default;
    Planes(int32_t w, int32_t h, int32_t s)
        : width(w), height(h), stride(s), y(static_cast<size_t>(s) * h),
          u(static_cast<size_t>(s / 2) * ((h + 1) / 2)), v(u.size()) {}

    size_t ChromaStride() const { return static_cast<size_t>(stride / 2); }
    // The full-resolution chroma sample at (row, col), the picture extended by its last row and
    // column beyond its size.
    uint8_t Chroma(const std::vector<uint8_t> &plane, int32_t row, int32_t col) const {
        row = std::min(row, height - 1);
        col = std::min(col, width - 1);
        return plane[static_cast<size_t>(row / 2) * ChromaStride() + static_cast<size_t>(col / 2)];
    }
    uint8_t Luma(int32_t row, int32_t col) const {
        row = std::min(row, height - 1);
        col = std::min(col, width - 1);
        return y[static_cast<size_t>(row) * stride + static_cast<size_t>(col)];
    }
    std::vector<uint8_t> Encode() const {
        std::vector<uint8_t> jpeg;
        EXPECT_EQ(EncodeJpeg(stride, y.data(), u.data(), v.data(), width, height, jpeg), 0);
        return jpeg;
    }
};

// One frame of ffmpeg's test pattern, converted to yuv420p by ffmpeg itself.
Planes FfmpegPicture(int32_t width, int32_t height) {
    const testsupport::TempDir dir;
    const std::string path = dir.File("frame.yuv");
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "testsrc=size=" +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " -frames:v 1 -pix_fmt yuv420p -f rawvideo " + path;
    Planes picture(width, height, width);
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << command;
        return picture;
    }
    const std::vector<uint8_t> raw = testsupport::ReadFile(path);
    const size_t chroma = picture.u.size();
    if (raw.size() != picture.y.size() + 2 * chroma) {
        ADD_FAILURE() << "ffmpeg made " << raw.size() << " bytes";
        return picture;
    }
    const auto at = raw.begin();
    const auto lumaEnd = at + static_cast<std::ptrdiff_t>(picture.y.size());
    const auto uEnd = lumaEnd + static_cast<std::ptrdiff_t>(chroma);
    std::copy(at, lumaEnd, picture.y.begin());
    std::copy(lumaEnd, uEnd, picture.u.begin());
    std::copy(uEnd, raw.end(), picture.v.begin());
    return picture;
}

// Waves and a ramp with uniform noise of +-noise on top; 255 is noise alone in effect. The whole
// stride is filled, as a decoder's padding would be.
Planes RandomPicture(std::mt19937 &random, int32_t width, int32_t height, int32_t stride,
                     int noise) {
    Planes picture(width, height, stride);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    const double fx = std::uniform_real_distribution<double>(0.01, 0.3)(random);
    const double fy = std::uniform_real_distribution<double>(0.01, 0.3)(random);
    // The waves are separable: one table per axis (and per plane's phase) keeps this quick.
    std::array<std::vector<double>, 3> across;
    for (int phase = 0; phase < 3; ++phase) {
        across[phase].resize(static_cast<size_t>(stride));
        for (int32_t col = 0; col < stride; ++col) {
            across[phase][col] = 60 * std::sin(col * fx + phase);
        }
    }
    std::vector<double> down(static_cast<size_t>(height));
    for (int32_t row = 0; row < height; ++row) {
        down[row] = std::cos(row * fy);
    }
    const auto level = [&](int32_t row, int32_t col, int phase) {
        const double smooth =
            128 + across[phase][col] * down[row] + 40.0 * (col - row) / (width + height);
        return static_cast<uint8_t>(std::clamp(smooth + jitter(random), 0.0, 255.0));
    };
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t col = 0; col < stride; ++col) {
            picture.y[static_cast<size_t>(row) * stride + col] = level(row, col, 0);
        }
    }
    const int32_t chromaStride = stride / 2;
    for (int32_t row = 0; row < (height + 1) / 2; ++row) {
        for (int32_t col = 0; col < chromaStride; ++col) {
            const size_t at = static_cast<size_t>(row) * chromaStride + col;
            picture.u[at] = level(2 * row, 2 * col, 1);
            picture.v[at] = level(2 * row, 2 * col, 2);
        }
    }
    return picture;
}

// ---- libjpeg-turbo ----------------------------------------------------------------------------

struct TjDeleter {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// The three component planes of a decoded file, without colour conversion.
struct Decoded {
    int width = 0;
    int height = 0;
    std::array<std::vector<uint8_t>, 3> planes;

    uint8_t At(int plane, int32_t row, int32_t col) const {
        return planes[plane][static_cast<size_t>(row) * width + static_cast<size_t>(col)];
    }
};

// Decodes strictly: any warning (corrupt data, a premature end) counts as a failure.
::testing::AssertionResult Decode(const std::vector<uint8_t> &jpeg, Decoded &decoded) {
    const TjHandle handle(tjInitDecompress());
    int subsampling = -1;
    int colorspace = -1;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &decoded.width, &decoded.height,
                            &subsampling, &colorspace) != 0) {
        return ::testing::AssertionFailure() << "header: " << tjGetErrorStr2(handle.get());
    }
    if (subsampling != TJSAMP_444 || colorspace != TJCS_YCbCr) {
        return ::testing::AssertionFailure()
               << "subsampling " << subsampling << ", colorspace " << colorspace;
    }
    std::array<unsigned char *, 3> pointers{};
    std::array<int, 3> strides{};
    for (size_t i = 0; i < 3; ++i) {
        decoded.planes[i].assign(static_cast<size_t>(decoded.width) * decoded.height, 0);
        pointers[i] = decoded.planes[i].data();
        strides[i] = decoded.width;
    }
    if (tjDecompressToYUVPlanes(handle.get(), jpeg.data(), jpeg.size(), pointers.data(),
                                decoded.width, strides.data(), decoded.height,
                                TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT) != 0) {
        return ::testing::AssertionFailure() << "decode: " << tjGetErrorStr2(handle.get());
    }
    return ::testing::AssertionSuccess();
}

// PSNR of the decoded plane against the source over rows [row0, height) and columns
// [col0, width); plane 0 is Y, 1 and 2 the chroma planes against the source's upsampled ones.
double Psnr(const Planes &source, const Decoded &decoded, int plane, int32_t row0 = 0,
            int32_t col0 = 0) {
    double squared = 0;
    size_t count = 0;
    for (int32_t row = row0; row < source.height; ++row) {
        for (int32_t col = col0; col < source.width; ++col) {
            const int expected = plane == 0   ? source.Luma(row, col)
                                 : plane == 1 ? source.Chroma(source.u, row, col)
                                              : source.Chroma(source.v, row, col);
            const double diff = expected - decoded.At(plane, row, col);
            squared += diff * diff;
            ++count;
        }
    }
    if (squared == 0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squared);
}

// The marker segments of a file before its entropy-coded data, keyed by marker and, for tables,
// the table's class/id byte; each value is the whole segment from its FF.
std::map<std::pair<int, int>, std::vector<uint8_t>> Segments(const std::vector<uint8_t> &jpeg) {
    std::map<std::pair<int, int>, std::vector<uint8_t>> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
        const int id = marker == 0xDB || marker == 0xC4 ? jpeg[at + 4] : 0;
        const auto begin = jpeg.begin() + static_cast<std::ptrdiff_t>(at);
        segments[{marker, id}] =
            std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(2 + length));
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return segments;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t at, size_t count) {
    if (at + count > bytes.size()) {
        return {};
    }
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

// ---- Layout and tables ------------------------------------------------------------------------

TEST(JpegEncoderLayout, SegmentsSitAtTheirFixedOffsets) {
    const Planes picture = FfmpegPicture(352, 288);
    const std::vector<uint8_t> jpeg = picture.Encode();
    ASSERT_GT(jpeg.size(), 625U);

    // SOI, then APP0: "JFIF" 00, version 1.01, no units, density 1 x 1, no thumbnail.
    EXPECT_EQ(Slice(jpeg, 0, 20),
              (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                    0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
    // DQT luminance (id 0) at 20 and chrominance (id 1) at 89; the first value of each is the DC
    // step: 30 % of 16 and of 17, rounded, is 5.
    EXPECT_EQ(Slice(jpeg, 20, 6), (std::vector<uint8_t>{0xFF, 0xDB, 0x00, 0x43, 0x00, 5}));
    EXPECT_EQ(Slice(jpeg, 89, 6), (std::vector<uint8_t>{0xFF, 0xDB, 0x00, 0x43, 0x01, 5}));
    // SOF0 at 158: precision 8, height 288 (01 20), width 352 (01 60), three components sampled
    // 1 x 1, Y on table 0 and Cb, Cr on table 1.
    EXPECT_EQ(Slice(jpeg, 158, 19),
              (std::vector<uint8_t>{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x20, 0x01, 0x60, 0x03,
                                    0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
    // DHT: DC 0, DC 1 (length 31), AC 0, AC 1 (length 181).
    const std::array<std::pair<size_t, std::vector<uint8_t>>, 4> tables = {{
        {177, {0xFF, 0xC4, 0x00, 0x1F, 0x00}},
        {210, {0xFF, 0xC4, 0x00, 0x1F, 0x01}},
        {243, {0xFF, 0xC4, 0x00, 0xB5, 0x10}},
        {426, {0xFF, 0xC4, 0x00, 0xB5, 0x11}},
    }};
    for (const auto &[offset, expected] : tables) {
        EXPECT_EQ(Slice(jpeg, offset, expected.size()), expected) << "DHT at " << offset;
    }
    // SOS at 609: Y on tables 0/0, Cb and Cr on 1/1, coefficients 0..63, no approximation.
    EXPECT_EQ(Slice(jpeg, 609, 14),
              (std::vector<uint8_t>{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03,
                                    0x11, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(Slice(jpeg, jpeg.size() - 2, 2), (std::vector<uint8_t>{0xFF, 0xD9}));
    // No marker inside the entropy-coded data: every FF there is stuffed.
    for (size_t i = 623; i + 2 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF) {
            ASSERT_EQ(jpeg[i + 1], 0x00) << "at " << i;
        }
    }
}

// libjpeg-turbo scales the Annex K tables by (200 - 2 x quality) % at quality 50 and above, so at
// 85 its DQT segments are exactly ours; with 4:4:4 and default settings its DHT, APP0, SOF0 and
// SOS segments carry the same bytes too, only in a different order.
TEST(JpegEncoderLayout, HeaderSegmentsAreTheOnesLibjpegTurboWritesAtQuality85) {
    const Planes picture = FfmpegPicture(352, 288);
    const std::vector<uint8_t> ours = picture.Encode();

    std::vector<uint8_t> rgb(static_cast<size_t>(352) * 288 * 3, 0x80);
    const TjHandle handle(tjInitCompress());
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle.get(), rgb.data(), 352, 0, 288, TJPF_RGB, &buffer, &size,
                          TJSAMP_444, 85, 0),
              0)
        << tjGetErrorStr2(handle.get());
    const std::vector<uint8_t> theirs(buffer, buffer + size);
    tjFree(buffer);

    const auto ourSegments = Segments(ours);
    const auto theirSegments = Segments(theirs);
    const std::array<std::pair<int, int>, 9> wanted = {{{0xE0, 0},
                                                        {0xDB, 0},
                                                        {0xDB, 1},
                                                        {0xC0, 0},
                                                        {0xC4, 0x00},
                                                        {0xC4, 0x01},
                                                        {0xC4, 0x10},
                                                        {0xC4, 0x11},
                                                        {0xDA, 0}}};
    for (const auto &key : wanted) {
        ASSERT_TRUE(theirSegments.contains(key)) << "libjpeg-turbo lacks " << key.first;
        ASSERT_TRUE(ourSegments.contains(key))
            << "missing marker " << key.first << "/" << key.second;
        EXPECT_EQ(ourSegments.at(key), theirSegments.at(key))
            << "marker " << key.first << "/" << key.second;
    }
}

// ---- Coefficients -----------------------------------------------------------------------------

// Collects the quantised coefficients libjpeg-turbo reads from a file, per component, as
// blocks in raster order with their 64 values in natural order.
struct Coefficients {
    std::array<std::vector<int16_t>, 3> blocks;
    std::array<int, 3> blocksWide{};

    static int Collect(short *coeffs, tjregion arrayRegion, tjregion planeRegion, int component,
                       int /*transformIndex*/, tjtransform *transform) {
        auto *self = static_cast<Coefficients *>(transform->data);
        const int wide = planeRegion.w / 8;
        self->blocksWide[component] = wide;
        std::vector<int16_t> &all = self->blocks[component];
        all.resize(static_cast<size_t>(wide) * (planeRegion.h / 8) * 64);
        const int arrayWide = arrayRegion.w / 8;
        for (int by = 0; by < arrayRegion.h / 8; ++by) {
            for (int bx = 0; bx < arrayWide; ++bx) {
                const short *from = coeffs + static_cast<std::ptrdiff_t>(by * arrayWide + bx) * 64;
                const size_t block = static_cast<size_t>(arrayRegion.y / 8 + by) * wide +
                                     static_cast<size_t>(arrayRegion.x / 8 + bx);
                std::copy(from, from + 64, all.begin() + static_cast<ptrdiff_t>(block * 64));
            }
        }
        return 0;
    }
};

// The quantisation step of each natural position, read from the file's DQT (zigzag order).
std::array<int, 64> QuantSteps(const std::vector<uint8_t> &jpeg, size_t dqtOffset) {
    std::array<int, 64> steps{};
    int k = 0;
    for (int sum = 0; sum < 15; ++sum) {
        for (int i = 0; i <= sum; ++i) {
            const int row = sum % 2 == 0 ? sum - i : i;
            const int col = sum - row;
            if (row < 8 && col < 8) {
                steps[row * 8 + col] = jpeg[dqtOffset + 5 + k++];
            }
        }
    }
    return steps;
}

// Every coefficient of a picture whose size is not a multiple of 8 equals the exact DCT of its
// block (the picture extended by repeating its last row and column), divided by the step, plus
// 0.5 and truncated toward zero; only values within float rounding of a step boundary are left
// out. This pins the transform's scale, the quantisation rule (x = -1.3 gives 0, not -1), the
// zigzag order, DC prediction and the edge extension.
TEST(JpegEncoderCoefficients, MatchAnExactDctOfTheEdgeExtendedPicture) {
    const Planes picture = FfmpegPicture(100, 60);
    const std::vector<uint8_t> jpeg = picture.Encode();

    Coefficients read;
    tjtransform transform{};
    transform.op = TJXOP_NONE;
    transform.options = TJXOPT_NOOUTPUT;
    transform.data = &read;
    transform.customFilter = &Coefficients::Collect;
    unsigned char *dst = nullptr;
    unsigned long dstSize = 0;
    const TjHandle handle(tjInitTransform());
    ASSERT_EQ(tjTransform(handle.get(), jpeg.data(), jpeg.size(), 1, &dst, &dstSize, &transform,
                          TJFLAG_STOPONWARNING),
              0)
        << tjGetErrorStr2(handle.get());
    tjFree(dst);

    std::array<std::array<double, 8>, 8> basis{}; // basis[u][x] = C(u) cos((2x + 1) u pi / 16)
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            basis[u][x] = (u == 0 ? std::numbers::sqrt2 / 2 : 1.0) *
                          std::cos((2 * x + 1) * u * std::numbers::pi / 16);
        }
    }
    const std::array<std::array<int, 64>, 2> steps = {QuantSteps(jpeg, 20), QuantSteps(jpeg, 89)};
    const int blocksWide = (picture.width + 7) / 8;
    const int blocksHigh = (picture.height + 7) / 8;
    int checked = 0;
    int nearBoundary = 0;
    int negativeTowardZero = 0;
    for (int component = 0; component < 3; ++component) {
        ASSERT_EQ(read.blocksWide[component], blocksWide);
        ASSERT_EQ(read.blocks[component].size(), static_cast<size_t>(blocksWide) * blocksHigh * 64);
        const auto sample = [&](int32_t row, int32_t col) -> double {
            const uint8_t value = component == 0   ? picture.Luma(row, col)
                                  : component == 1 ? picture.Chroma(picture.u, row, col)
                                                   : picture.Chroma(picture.v, row, col);
            return value - 128.0;
        };
        for (int by = 0; by < blocksHigh; ++by) {
            for (int bx = 0; bx < blocksWide; ++bx) {
                const int16_t *got =
                    &read.blocks[component][(static_cast<size_t>(by) * blocksWide + bx) * 64];
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        double sum = 0;
                        for (int y = 0; y < 8; ++y) {
                            for (int x = 0; x < 8; ++x) {
                                sum += sample(by * 8 + y, bx * 8 + x) * basis[u][x] * basis[v][y];
                            }
                        }
                        const double x = sum / 4 / steps[component == 0 ? 0 : 1][v * 8 + u];
                        const double shifted = x + 0.5;
                        if (std::abs(shifted - std::round(shifted)) < 2e-3) {
                            ++nearBoundary;
                            continue;
                        }
                        ++checked;
                        if (x < -0.5 && x > -1.5) {
                            ++negativeTowardZero;
                        }
                        ASSERT_EQ(got[v * 8 + u], static_cast<int>(std::trunc(shifted)))
                            << "component " << component << " block " << bx << "," << by
                            << " coefficient " << v << "," << u << " x " << x;
                    }
                }
            }
        }
    }
    EXPECT_LT(nearBoundary, checked / 100);
    EXPECT_GT(negativeTowardZero, 0); // the picture exercises the truncation rule
}

// ---- Entropy-coded data, worked by hand -------------------------------------------------------

// Flat blocks transform exactly (only the DC term, 64 x (sample - 128)), so the whole
// entropy-coded data can be worked out by hand from the Annex K codes:
//   DC Y: cat 0 "00", cat 5 "110"; DC C: cat 0 "00", cat 4 "1110", cat 8 "11111110",
//   cat 9 "111111110"; EOB Y "1010", EOB C "00". DC = trunc(1.6 (sample - 128) + 0.5).
struct HandCase {
    const char *name;
    int32_t width, height, stride;
    // Levels of the left and right 8 x 8 block of each plane.
    std::array<uint8_t, 2> y, u, v;
    std::vector<uint8_t> entropy; // between SOS and FF D9
};

TEST(JpegEncoderEntropy, FlatBlocksGiveTheHandWorkedBits) {
    const std::vector<HandCase> cases = {
        // Y 138: DC 16 -> 110 10000, EOB 1010; Cb, Cr 128: 00 00 each; 20 bits, 4 bits of
        // 1-padding: 11010000 10100000 00001111.
        {"one unit", 8, 8, 8, {138, 138}, {128, 128}, {128, 128}, {0xD0, 0xA0, 0x0F}},
        // The same unit from a 5 x 3 picture: the edge repeats, so the block is flat again.
        {"partial unit", 5, 3, 6, {138, 138}, {128, 128}, {128, 128}, {0xD0, 0xA0, 0x0F}},
        // Second Y block 118: DC trunc(-16 + 0.5) = -15, difference -31 -> 110 00000; 40 bits,
        // no padding.
        {"DC prediction",
         16,
         8,
         16,
         {138, 118},
         {128, 128},
         {128, 128},
         {0xD0, 0xA0, 0x0C, 0x0A, 0x00}},
        // Y 128 | 128: 00 1010 twice. Cb 0 | 255: DC -204 -> 11111110 00110011 00, then 203,
        // difference 407 -> 111111110 110010111 00. Cr 133 | 133: DC 8 -> 1110 1000 00, then
        // 00 00. The cat-9 code starts at bit 40, so byte 5 is FF and gets a 00 after it.
        {"stuffing",
         16,
         8,
         16,
         {128, 128},
         {0, 255},
         {133, 133},
         {0x2B, 0xF8, 0xCC, 0xE8, 0x0A, 0xFF, 0x00, 0x65, 0xC0}},
    };
    for (const HandCase &c : cases) {
        SCOPED_TRACE(c.name);
        Planes picture(c.width, c.height, c.stride);
        for (int32_t row = 0; row < c.height; ++row) {
            for (int32_t col = 0; col < c.stride; ++col) {
                picture.y[static_cast<size_t>(row) * c.stride + col] = c.y[col / 8 % 2];
            }
        }
        for (size_t i = 0; i < picture.u.size(); ++i) {
            const size_t col = i % picture.ChromaStride();
            picture.u[i] = c.u[col / 4 % 2];
            picture.v[i] = c.v[col / 4 % 2];
        }
        const std::vector<uint8_t> jpeg = picture.Encode();
        ASSERT_EQ(jpeg.size(), 623 + c.entropy.size() + 2);
        EXPECT_EQ(Slice(jpeg, 163, 4), (std::vector<uint8_t>{0, static_cast<uint8_t>(c.height), 0,
                                                             static_cast<uint8_t>(c.width)}));
        EXPECT_EQ(Slice(jpeg, 623, c.entropy.size()), c.entropy);
        EXPECT_EQ(Slice(jpeg, jpeg.size() - 2, 2), (std::vector<uint8_t>{0xFF, 0xD9}));
    }
}

// ---- Decoding ---------------------------------------------------------------------------------

// Real pictures decode to their true size and look like the source, including the last partial
// block column and row, which exist only through the edge extension. The small picture is almost
// all fine detail (the pattern's digits and colour ramps), hence its lower bounds.
TEST(JpegEncoderDecode, RealPicturesDecodeCloseToTheSource) {
    struct Case {
        int32_t width, height;
        double whole, edges; // dB
    };
    const std::array<Case, 2> cases = {{{352, 288, 32.0, 32.0}, {100, 60, 31.0, 29.0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Planes picture = FfmpegPicture(c.width, c.height);
        Decoded decoded;
        ASSERT_TRUE(Decode(picture.Encode(), decoded));
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        const int32_t edgeCol = c.width % 8 != 0 ? c.width - c.width % 8 : c.width - 8;
        const int32_t edgeRow = c.height % 8 != 0 ? c.height - c.height % 8 : c.height - 8;
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_GE(Psnr(picture, decoded, plane), c.whole) << "plane " << plane;
            EXPECT_GE(Psnr(picture, decoded, plane, 0, edgeCol), c.edges) << "right " << plane;
            EXPECT_GE(Psnr(picture, decoded, plane, edgeRow, 0), c.edges) << "bottom " << plane;
        }
    }
}

// Random sizes, strides and content, from smooth to pure noise (the largest output, with many FF
// bytes to stuff): every file decodes without a warning at its size and resembles its source.
TEST(JpegEncoderDecode, RandomPicturesDecodeAtTheirSize) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 50; ++round) {
        const int32_t width = 2 * std::uniform_int_distribution<int32_t>(1, 960)(random);
        const int32_t height = 2 * std::uniform_int_distribution<int32_t>(1, 544)(random);
        const bool padded = std::bernoulli_distribution(0.5)(random);
        const int32_t stride =
            width + (padded ? std::uniform_int_distribution<int32_t>(1, 70)(random) : 0);
        // Noise amplitude and the PSNR it still reaches (measured 35, 33.6, 27.1 and 25.1 dB at
        // worst); a stride or offset mix-up falls far below.
        const std::array<std::pair<int, double>, 4> levels = {
            {{0, 33.0}, {8, 32.0}, {40, 25.0}, {255, 23.0}}};
        const int noise = levels[round % 4].first;
        const double minPsnr = levels[round % 4].second;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " stride " +
                     std::to_string(stride) + " noise " + std::to_string(noise));

        const Planes picture = RandomPicture(random, width, height, stride, noise);
        Decoded decoded;
        ASSERT_TRUE(Decode(picture.Encode(), decoded));
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_GE(Psnr(picture, decoded, plane), minPsnr) << "plane " << plane;
        }
    }
}

// The vector transform must give exactly the plain one's bytes: real and random pictures, from
// smooth to pure noise (every coefficient size), with partial blocks and padded strides.
TEST(JpegEncoderDecode, VectorAndPlainTransformsWriteTheSameBytes) {
    std::vector<Planes> pictures = {FfmpegPicture(352, 288), FfmpegPicture(100, 60)};
    std::mt19937 random(77);
    const std::array<int, 4> noises = {0, 8, 40, 255};
    for (int round = 0; round < 12; ++round) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 400)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 300)(random);
        const int32_t stride = width + 1 + std::uniform_int_distribution<int32_t>(0, 20)(random);
        pictures.push_back(RandomPicture(random, width, height, stride, noises[round % 4]));
    }
    for (const Planes &picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                     " stride " + std::to_string(picture.stride));
        std::vector<uint8_t> plain;
        ASSERT_EQ(vlnet::EncodeJpegPlain(picture.stride, picture.y.data(), picture.u.data(),
                                         picture.v.data(), picture.width, picture.height, plain),
                  0);
        ASSERT_EQ(picture.Encode(), plain);
    }
}

// ---- Arguments --------------------------------------------------------------------------------

TEST(JpegEncoderArguments, BadArgumentsFailAndLeaveTheOutputEmpty) {
    const std::vector<uint8_t> plane(4096, 0x80);
    const uint8_t *p = plane.data();
    struct Case {
        const char *name;
        int32_t stride;
        const uint8_t *y, *u, *v;
        int32_t width, height;
    };
    const std::vector<Case> cases = {
        {"null Y", 16, nullptr, p, p, 16, 16},
        {"null U", 16, p, nullptr, p, 16, 16},
        {"null V", 16, p, p, nullptr, 16, 16},
        {"zero width", 16, p, p, p, 0, 16},
        {"negative width", 16, p, p, p, -16, 16},
        {"width over 65535", 65536, p, p, p, 65536, 1},
        {"zero height", 16, p, p, p, 16, 0},
        {"negative height", 16, p, p, p, 16, -2},
        {"height over 65535", 16, p, p, p, 16, 65536},
        {"stride below width", 15, p, p, p, 16, 16},
        {"negative stride", -16, p, p, p, 16, 16},
        // A chroma row of 15 / 2 = 7 bytes cannot hold the 8 samples of 15 columns.
        {"odd width, chroma row too short", 15, p, p, p, 15, 16},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(100, 0xAA);
        EXPECT_NE(EncodeJpeg(c.stride, c.y, c.u, c.v, c.width, c.height, out), 0) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

// The largest sizes the frame header can carry are accepted and written as they are.
TEST(JpegEncoderArguments, LargestSidesAreAccepted) {
    const std::array<std::pair<int32_t, int32_t>, 2> sizes = {{{65535, 2}, {2, 65535}}};
    for (const auto &[width, height] : sizes) {
        const int32_t stride = width + 1;
        Planes picture(width, height, stride);
        const std::vector<uint8_t> jpeg = picture.Encode();
        EXPECT_EQ(
            Slice(jpeg, 163, 4),
            (std::vector<uint8_t>{static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)}));
        EXPECT_EQ(Slice(jpeg, jpeg.size() - 2, 2), (std::vector<uint8_t>{0xFF, 0xD9}));
    }
}

} // namespace
