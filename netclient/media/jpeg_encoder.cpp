// Baseline JPEG encoding of one picture, block by block: each minimum coded unit (one Y, one Cb,
// one Cr block) is read straight from the caller's planes, transformed with the floating-point
// Arai-Agui-Nakajima DCT, quantised and Huffman-coded before the next one, so no full-size
// working planes are built. The transform runs four lanes at a time with SSE2 where it exists;
// every lane does the single-precision operations of the plain path in the same order, so both
// write the same bytes.
#include "media/jpeg_encoder.h"

#include "bitstream/jpeg_tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VLNET_JPEG_SSE2 1
#endif

namespace vlnet {
namespace {

// ---- Constant tables (ITU-T T.81 Annex K) ------------------------------------------------------

// A Huffman table as a DHT segment carries it: code counts per length 1..16, then the symbols.
struct HuffTable {
    std::array<uint8_t, 16> counts;
    const uint8_t *symbols;
    size_t symbolCount;
};

// Order as in the file: DC 0 (K.3), DC 1 (K.4), AC 0, AC 1.
const std::array<HuffTable, 4> kHuffTables = {{
    {jpeg::kLumaDcBits, jpeg::kDcValues.data(), jpeg::kDcValues.size()},
    {jpeg::kChromaDcBits, jpeg::kDcValues.data(), jpeg::kDcValues.size()},
    {jpeg::kLumaAcBits, jpeg::kLumaAcValues.data(), jpeg::kLumaAcValues.size()},
    {jpeg::kChromaAcBits, jpeg::kChromaAcValues.data(), jpeg::kChromaAcValues.size()},
}};

// s(k) = sqrt(2) cos(k pi / 16), s(0) = 1: the output scale of the AAN transform.
constexpr std::array<double, 8> kAanScale = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                             1.0, 0.785694958, 0.5411961,   0.275899379};

constexpr size_t kHeaderSize = 623;
constexpr size_t kSofDimensions = 163; // height then width, big-endian, inside SOF0 at 158

// Room kept free before each unit: per block at most a 22-bit DC code, 63 AC codes of 16 + 10
// bits, three ZRLs and an EOB (1709 bits), doubled for stuffing, is 1284 bytes for three blocks;
// the writer's held bits, the padding and FF D9 fit in the rest.
constexpr size_t kMaxUnitBytes = 2048;

using jpeg::kZigzag;

struct HuffCodes {
    std::array<uint16_t, 256> code;
    std::array<uint8_t, 256> length; // 0: symbol not in the table
};

struct Tables {
    std::array<std::array<float, 64>, 2> reciprocal; // natural order; 0 luminance, 1 chrominance
    std::array<HuffCodes, 4> huff;                   // DC 0, DC 1, AC 0, AC 1
    std::array<uint8_t, kHeaderSize> header;         // image size bytes left 0
};

// Canonical codes of T.81 Annex C: consecutive values within a length, doubled at each length.
HuffCodes BuildCodes(const HuffTable &source) {
    HuffCodes codes{};
    unsigned code = 0;
    size_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < source.counts[length - 1]; ++i) {
            const uint8_t symbol = source.symbols[next++];
            codes.code[symbol] = static_cast<uint16_t>(code++);
            codes.length[symbol] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
    return codes;
}

std::array<uint8_t, 64> ScaledQuant(const std::array<uint8_t, 64> &base) {
    std::array<uint8_t, 64> q{};
    for (size_t i = 0; i < 64; ++i) {
        q[i] = static_cast<uint8_t>(std::clamp((30 * base[i] + 50) / 100, 1, 255));
    }
    return q;
}

class HeaderWriter {
public:
    explicit HeaderWriter(std::array<uint8_t, kHeaderSize> &bytes) : bytes_(bytes) {}
    void Put(std::initializer_list<uint8_t> values) {
        for (const uint8_t value : values) {
            bytes_[at_++] = value;
        }
    }
    void Put(const uint8_t *values, size_t count) {
        std::memcpy(bytes_.data() + at_, values, count);
        at_ += count;
    }
    size_t At() const { return at_; }

private:
    std::array<uint8_t, kHeaderSize> &bytes_;
    size_t at_ = 0;
};

Tables BuildTables() {
    Tables tables{};
    const std::array<std::array<uint8_t, 64>, 2> quant = {ScaledQuant(jpeg::kLuminanceQuant),
                                                          ScaledQuant(jpeg::kChrominanceQuant)};
    for (size_t t = 0; t < 2; ++t) {
        for (size_t i = 0; i < 64; ++i) {
            const double divisor = quant[t][i] * kAanScale[i / 8] * kAanScale[i % 8] * 8.0;
            tables.reciprocal[t][i] = static_cast<float>(1.0 / divisor);
        }
    }
    for (size_t t = 0; t < 4; ++t) {
        tables.huff[t] = BuildCodes(kHuffTables[t]);
    }

    HeaderWriter out(tables.header);
    out.Put({0xFF, 0xD8});
    out.Put({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
             0x01, 0x00, 0x00});
    for (uint8_t t = 0; t < 2; ++t) {
        out.Put({0xFF, 0xDB, 0x00, 0x43, t});
        for (const uint8_t natural : kZigzag) {
            out.Put({quant[t][natural]});
        }
    }
    out.Put({0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 0, 0, 0, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01,
             0x03, 0x11, 0x01});
    const std::array<uint8_t, 4> classAndId = {0x00, 0x01, 0x10, 0x11};
    for (size_t t = 0; t < 4; ++t) {
        const HuffTable &source = kHuffTables[t];
        const size_t length = 2 + 1 + 16 + source.symbolCount;
        out.Put({0xFF, 0xC4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                 classAndId[t]});
        out.Put(source.counts.data(), source.counts.size());
        out.Put(source.symbols, source.symbolCount);
    }
    out.Put({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    return tables;
}

const Tables &GetTables() {
    static const Tables tables = BuildTables();
    return tables;
}

// ---- Transform and quantisation ----------------------------------------------------------------

// The 8-point AAN forward DCT on p[0..7], in place. T is float for the plain path and four float
// lanes for the vector path: the same operations in the same order, so both give the same bits.
template <typename T> inline void Aan8(T *p) {
    const T tmp0 = p[0] + p[7];
    const T tmp7 = p[0] - p[7];
    const T tmp1 = p[1] + p[6];
    const T tmp6 = p[1] - p[6];
    const T tmp2 = p[2] + p[5];
    const T tmp5 = p[2] - p[5];
    const T tmp3 = p[3] + p[4];
    const T tmp4 = p[3] - p[4];

    // Even half.
    const T even0 = tmp0 + tmp3;
    const T even3 = tmp0 - tmp3;
    const T even1 = tmp1 + tmp2;
    const T even2 = tmp1 - tmp2;
    p[0] = even0 + even1;
    p[4] = even0 - even1;
    const T rot = (even2 + even3) * T(0.707106781F);
    p[2] = even3 + rot;
    p[6] = even3 - rot;

    // Odd half.
    const T odd0 = tmp4 + tmp5;
    const T odd1 = tmp5 + tmp6;
    const T odd2 = tmp6 + tmp7;
    const T z5 = (odd0 - odd2) * T(0.382683433F);
    const T z2 = T(0.5411961F) * odd0 + z5;
    const T z4 = T(1.306562965F) * odd2 + z5;
    const T z3 = odd1 * T(0.707106781F);
    const T z11 = tmp7 + z3;
    const T z13 = tmp7 - z3;
    p[5] = z13 + z2;
    p[3] = z13 - z2;
    p[1] = z11 + z4;
    p[7] = z11 - z4;
}

// x + 16384.5 - 16384 in double is x + 0.5 exactly for every float x that matters, and the
// conversion truncates toward zero.
inline int16_t Quantise(float value, float reciprocal) {
    const float x = value * reciprocal;
    return static_cast<int16_t>(std::trunc(static_cast<double>(x) + 0.5));
}

// One block's samples: eight row pointers, each to eight samples, or with `halved` to four
// samples that each cover two columns (4:2:0 chroma at full resolution).
struct BlockRows {
    const uint8_t *row[8];
    bool halved;
};

// Transforms and quantises one block: `coef` receives the values in zigzag order, and the result
// has bit k set when zigzag coefficient k (1..63) is nonzero.
uint64_t TransformBlockPlain(const BlockRows &src, const float *reciprocal, int16_t *coef) {
    float block[64];
    for (size_t r = 0; r < 8; ++r) {
        for (size_t c = 0; c < 8; ++c) {
            const uint8_t sample = src.row[r][src.halved ? c / 2 : c];
            block[r * 8 + c] = static_cast<float>(sample) - 128.0F;
        }
    }
    for (size_t r = 0; r < 8; ++r) {
        Aan8(block + r * 8);
    }
    for (size_t c = 0; c < 8; ++c) {
        float column[8];
        for (size_t k = 0; k < 8; ++k) {
            column[k] = block[k * 8 + c];
        }
        Aan8(column);
        for (size_t k = 0; k < 8; ++k) {
            block[k * 8 + c] = column[k];
        }
    }
    uint64_t nonzero = 0;
    for (size_t k = 0; k < 64; ++k) {
        const int natural = kZigzag[k];
        coef[k] = Quantise(block[natural], reciprocal[natural]);
        nonzero |= static_cast<uint64_t>(k != 0 && coef[k] != 0) << k;
    }
    return nonzero;
}

#if VLNET_JPEG_SSE2

// Four float lanes with the arithmetic Aan8 needs.
struct F4 {
    __m128 v;
    F4() = default;
    F4(__m128 value) : v(value) {}
    F4(float value) : v(_mm_set1_ps(value)) {}
};
inline F4 operator+(F4 a, F4 b) {
    return _mm_add_ps(a.v, b.v);
}
inline F4 operator-(F4 a, F4 b) {
    return _mm_sub_ps(a.v, b.v);
}
inline F4 operator*(F4 a, F4 b) {
    return _mm_mul_ps(a.v, b.v);
}

inline void Transpose4(F4 &a, F4 &b, F4 &c, F4 &d) {
    const __m128 ab01 = _mm_unpacklo_ps(a.v, b.v);
    const __m128 cd01 = _mm_unpacklo_ps(c.v, d.v);
    const __m128 ab23 = _mm_unpackhi_ps(a.v, b.v);
    const __m128 cd23 = _mm_unpackhi_ps(c.v, d.v);
    a = _mm_movelh_ps(ab01, cd01);
    b = _mm_movehl_ps(cd01, ab01);
    c = _mm_movelh_ps(ab23, cd23);
    d = _mm_movehl_ps(cd23, ab23);
}

// Eight samples as two vectors of floats minus 128.
inline void LoadRow(const uint8_t *at, bool halved, F4 &left, F4 &right) {
    const __m128i zero = _mm_setzero_si128();
    __m128i bytes;
    if (halved) {
        uint32_t four = 0;
        std::memcpy(&four, at, sizeof four);
        bytes = _mm_cvtsi32_si128(static_cast<int>(four));
        bytes = _mm_unpacklo_epi8(bytes, bytes);
    } else {
        bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
    }
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    const __m128 bias = _mm_set1_ps(128.0F);
    left = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), bias);
    right = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)), bias);
}

// Zigzag positions 8 Row .. 8 Row + 7 as one vector.
template <size_t Row, size_t... Lane>
inline __m128i ZigzagRow(const int16_t *natural, std::index_sequence<Lane...> /*lanes*/) {
    __m128i row = _mm_setzero_si128();
    ((row = _mm_insert_epi16(row, natural[kZigzag[Row * 8 + Lane]], Lane)), ...);
    return row;
}
constexpr std::make_index_sequence<8> kLanes{};

// The same results as TransformBlockPlain, four lanes at a time.
uint64_t TransformBlockSse2(const BlockRows &src, const float *reciprocal, int16_t *coef) {
    // rows[r][h]: row r, columns 4h..4h+3.
    F4 rows[8][2];
    for (size_t r = 0; r < 8; ++r) {
        LoadRow(src.row[r], src.halved, rows[r][0], rows[r][1]);
    }
    // cols[g][c]: column c, rows 4g..4g+3; a transform over c is then the row transform.
    F4 cols[2][8];
    for (size_t g = 0; g < 2; ++g) {
        for (size_t h = 0; h < 2; ++h) {
            F4 *out = &cols[g][4 * h];
            out[0] = rows[4 * g][h];
            out[1] = rows[4 * g + 1][h];
            out[2] = rows[4 * g + 2][h];
            out[3] = rows[4 * g + 3][h];
            Transpose4(out[0], out[1], out[2], out[3]);
        }
        Aan8(cols[g]);
    }
    // freq[h][r]: row r, horizontal frequencies 4h..4h+3; a transform over r is the column one.
    F4 freq[2][8];
    for (size_t h = 0; h < 2; ++h) {
        for (size_t g = 0; g < 2; ++g) {
            F4 *out = &freq[h][4 * g];
            out[0] = cols[g][4 * h];
            out[1] = cols[g][4 * h + 1];
            out[2] = cols[g][4 * h + 2];
            out[3] = cols[g][4 * h + 3];
            Transpose4(out[0], out[1], out[2], out[3]);
        }
        Aan8(freq[h]);
    }

    // In single precision x + 0.5 is exact for every float x except the largest one below 0.5,
    // where it rounds up to 1; that lane is put back to 0, and the result equals Quantise's
    // (checked over every float of magnitude up to 4096; ours stay below 2048).
    alignas(16) int16_t natural[64];
    const __m128 half = _mm_set1_ps(0.5F);
    const __m128 belowHalf = _mm_set1_ps(0.49999997F);
    for (size_t v = 0; v < 8; ++v) {
        __m128i quads[2];
        for (size_t h = 0; h < 2; ++h) {
            const __m128 x = _mm_mul_ps(freq[h][v].v, _mm_loadu_ps(reciprocal + v * 8 + 4 * h));
            quads[h] = _mm_add_epi32(_mm_cvttps_epi32(_mm_add_ps(x, half)),
                                     _mm_castps_si128(_mm_cmpeq_ps(x, belowHalf)));
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(natural + v * 8),
                        _mm_packs_epi32(quads[0], quads[1]));
    }
    // Gathering the zigzag order into registers (rather than with scalar stores read back as
    // vectors) keeps the loads below clear of store-forwarding stalls.
    const __m128i zigzag[8] = {ZigzagRow<0>(natural, kLanes), ZigzagRow<1>(natural, kLanes),
                               ZigzagRow<2>(natural, kLanes), ZigzagRow<3>(natural, kLanes),
                               ZigzagRow<4>(natural, kLanes), ZigzagRow<5>(natural, kLanes),
                               ZigzagRow<6>(natural, kLanes), ZigzagRow<7>(natural, kLanes)};
    uint64_t zero = 0;
    for (size_t k = 0; k < 8; k += 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * k), zigzag[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * k + 8), zigzag[k + 1]);
        const __m128i isZero = _mm_packs_epi16(_mm_cmpeq_epi16(zigzag[k], _mm_setzero_si128()),
                                               _mm_cmpeq_epi16(zigzag[k + 1], _mm_setzero_si128()));
        zero |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isZero))) << (8 * k);
    }
    return ~zero & ~uint64_t{1};
}

#endif

// ---- Entropy coding ----------------------------------------------------------------------------

// Writes bits most significant first with 0xFF stuffing. The caller guarantees room for what it
// writes (kMaxUnitBytes per unit).
class BitWriter {
public:
    explicit BitWriter(uint8_t *at) : at_(at) {}

    // Up to 27 bits (a 16-bit code and an 11-bit value).
    void Put(uint32_t bits, int count) {
        acc_ = (acc_ << count) | bits;
        count_ += count;
        if (count_ >= 32) {
            count_ -= 32;
            EmitWord(static_cast<uint32_t>(acc_ >> count_));
        }
    }

    // Fills the last byte with 1-bits and writes out everything held.
    uint8_t *Finish() {
        const int pad = (8 - count_ % 8) % 8;
        Put((1U << pad) - 1, pad);
        while (count_ >= 8) {
            count_ -= 8;
            EmitByte(static_cast<uint8_t>(acc_ >> count_));
        }
        return at_;
    }

    uint8_t *Position() const { return at_; }
    void Rebase(uint8_t *at) { at_ = at; }

private:
    void EmitByte(uint8_t byte) {
        *at_++ = byte;
        if (byte == 0xFF) {
            *at_++ = 0x00;
        }
    }

    void EmitWord(uint32_t word) {
        // A byte of the word is 0xFF exactly when the complement has a zero byte there.
        const uint32_t inverted = ~word;
        if (((inverted - 0x01010101U) & ~inverted & 0x80808080U) == 0) {
            at_[0] = static_cast<uint8_t>(word >> 24);
            at_[1] = static_cast<uint8_t>(word >> 16);
            at_[2] = static_cast<uint8_t>(word >> 8);
            at_[3] = static_cast<uint8_t>(word);
            at_ += 4;
        } else {
            EmitByte(static_cast<uint8_t>(word >> 24));
            EmitByte(static_cast<uint8_t>(word >> 16));
            EmitByte(static_cast<uint8_t>(word >> 8));
            EmitByte(static_cast<uint8_t>(word));
        }
    }

    uint8_t *at_;
    uint64_t acc_ = 0; // the low count_ bits are pending; higher bits are already written
    int count_ = 0;    // below 32 between calls
};

// Size category and extra bits of a coefficient: the value itself when positive, value +
// 2^size - 1 when negative. DC differences stay within +-410 and AC values within +-310 with
// these tables, well inside the 11 and 10 bits baseline allows.
inline void Categorise(int32_t value, int &size, uint32_t &bits) {
    const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    size = std::bit_width(magnitude);
    bits = static_cast<uint32_t>(value - (value < 0 ? 1 : 0)) & ((1U << size) - 1);
}

void EncodeBlock(BitWriter &writer, const int16_t *coef, uint64_t nonzero, int32_t &predictor,
                 const HuffCodes &dc, const HuffCodes &ac) {
    int size = 0;
    uint32_t bits = 0;
    Categorise(coef[0] - predictor, size, bits);
    predictor = coef[0];
    writer.Put((static_cast<uint32_t>(dc.code[size]) << size) | bits, dc.length[size] + size);

    int last = 0;
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run >= 16) {
            writer.Put(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        Categorise(coef[k], size, bits);
        const int symbol = run * 16 + size;
        writer.Put((static_cast<uint32_t>(ac.code[symbol]) << size) | bits,
                   ac.length[symbol] + size);
        last = k;
    }
    if (last != 63) {
        writer.Put(ac.code[0x00], ac.length[0x00]);
    }
}

bool ArgumentsValid(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                    int32_t width, int32_t height) {
    if (y == nullptr || u == nullptr || v == nullptr) {
        return false;
    }
    if (width <= 0 || width > 65535 || height <= 0 || height > 65535 || yStride < width) {
        return false;
    }
    // Chroma column (width - 1) / 2 must lie inside a chroma row.
    return yStride / 2 >= (width + 1) / 2;
}

using TransformFn = uint64_t (*)(const BlockRows &, const float *, int16_t *);

// Points the three blocks of the unit at column x0 into the band's rows; the last block column
// of a width that is not a multiple of 8 is copied into `edge` with its last column repeated.
inline void PointBlocks(const uint8_t *const (&planeRows)[3][8], uint32_t x0, uint32_t w,
                        uint8_t (&edge)[3][64], BlockRows (&blocks)[3]) {
    if (x0 + 8 <= w) {
        for (uint32_t r = 0; r < 8; ++r) {
            blocks[0].row[r] = planeRows[0][r] + x0;
            blocks[1].row[r] = planeRows[1][r] + x0 / 2;
            blocks[2].row[r] = planeRows[2][r] + x0 / 2;
        }
        blocks[0].halved = false;
        blocks[1].halved = true;
        blocks[2].halved = true;
        return;
    }
    for (uint32_t c = 0; c < 8; ++c) {
        const uint32_t col = std::min(x0 + c, w - 1);
        for (uint32_t r = 0; r < 8; ++r) {
            edge[0][r * 8 + c] = planeRows[0][r][col];
            edge[1][r * 8 + c] = planeRows[1][r][col / 2];
            edge[2][r * 8 + c] = planeRows[2][r][col / 2];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (uint32_t r = 0; r < 8; ++r) {
            blocks[p].row[r] = edge[p] + static_cast<size_t>(r) * 8;
        }
        blocks[p].halved = false;
    }
}

template <TransformFn Transform>
void Encode(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width,
            int32_t height, std::vector<uint8_t> &out) {
    const Tables &tables = GetTables();
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    const size_t lumaStride = static_cast<size_t>(yStride);
    const size_t chromaStride = lumaStride / 2;
    const uint32_t blocksWide = (w + 7) / 8;
    const uint32_t blocksHigh = (h + 7) / 8;

    // A first guess of two bits per pixel; grown whenever a unit might not fit.
    out.resize(kHeaderSize + static_cast<size_t>(w) * h / 4 + kMaxUnitBytes);
    std::memcpy(out.data(), tables.header.data(), kHeaderSize);
    out[kSofDimensions] = static_cast<uint8_t>(h >> 8);
    out[kSofDimensions + 1] = static_cast<uint8_t>(h);
    out[kSofDimensions + 2] = static_cast<uint8_t>(w >> 8);
    out[kSofDimensions + 3] = static_cast<uint8_t>(w);

    BitWriter writer(out.data() + kHeaderSize);
    uint8_t *end = out.data() + out.size();
    int32_t predictor[3] = {0, 0, 0};
    alignas(16) int16_t coef[64];
    // Row pointers of the current band: rows past the bottom repeat the last one.
    const uint8_t *planeRows[3][8];
    // The last block column when the width is not a multiple of 8, its last column repeated.
    alignas(16) uint8_t edge[3][64];
    BlockRows blocks[3]{};

    for (uint32_t by = 0; by < blocksHigh; ++by) {
        for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t row = std::min(by * 8 + r, h - 1);
            planeRows[0][r] = y + row * lumaStride;
            planeRows[1][r] = u + (row / 2) * chromaStride;
            planeRows[2][r] = v + (row / 2) * chromaStride;
        }
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            PointBlocks(planeRows, bx * 8, w, edge, blocks);
            if (static_cast<size_t>(end - writer.Position()) < kMaxUnitBytes) {
                const size_t used = static_cast<size_t>(writer.Position() - out.data());
                out.resize(out.size() * 2);
                writer.Rebase(out.data() + used);
                end = out.data() + out.size();
            }
            for (int p = 0; p < 3; ++p) {
                const int table = p == 0 ? 0 : 1;
                const uint64_t nonzero =
                    Transform(blocks[p], tables.reciprocal[table].data(), coef);
                EncodeBlock(writer, coef, nonzero, predictor[p], tables.huff[table],
                            tables.huff[2 + table]);
            }
        }
    }

    uint8_t *at = writer.Finish();
    *at++ = 0xFF;
    *at++ = 0xD9;
    out.resize(static_cast<size_t>(at - out.data()));
}

template <TransformFn Transform>
int EncodeChecked(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                  int32_t width, int32_t height, std::vector<uint8_t> &out) {
    out.clear();
    if (!ArgumentsValid(yStride, y, u, v, width, height)) {
        return -1;
    }
    try {
        Encode<Transform>(yStride, y, u, v, width, height, out);
    } catch (const std::bad_alloc &) {
        out.clear();
        out.shrink_to_fit();
        return -2;
    }
    return 0;
}

} // namespace

int EncodeJpeg(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width,
               int32_t height, std::vector<uint8_t> &out) {
#if VLNET_JPEG_SSE2
    return EncodeChecked<TransformBlockSse2>(yStride, y, u, v, width, height, out);
#else
    return EncodeChecked<TransformBlockPlain>(yStride, y, u, v, width, height, out);
#endif
}

int EncodeJpegPlain(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                    int32_t width, int32_t height, std::vector<uint8_t> &out) {
    return EncodeChecked<TransformBlockPlain>(yStride, y, u, v, width, height, out);
}

} // namespace vlnet
