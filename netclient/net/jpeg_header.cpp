/*
 * Writes the marker segments that precede JPEG scan data and computes scaled quantisation tables
 * for streams that bring none. BuildJpegHeader drives a small appending writer through the
 * segments in a fixed order; the tables from JpegTablesForQ have the layout it expects. Nothing is
 * kept between calls.
 */
#include "net/jpeg_header.h"

#include "bitstream/jpeg_tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace vlnet {
namespace {

using jpeg::kChromaAcBits;
using jpeg::kChromaAcValues;
using jpeg::kChromaDcBits;
using jpeg::kDcValues;
using jpeg::kLumaAcBits;
using jpeg::kLumaAcValues;
using jpeg::kLumaDcBits;

// The 16 entries count the codes of each length, so their sum is the number of values a decoder
// reads after them; a mismatch with the value array would misplace the next segment.
template <size_t N> constexpr size_t CodeCount(const std::array<uint8_t, N> &bits) {
    return std::accumulate(bits.begin(), bits.end(), size_t{0});
}
static_assert(CodeCount(kLumaDcBits) == kDcValues.size());
static_assert(CodeCount(kChromaDcBits) == kDcValues.size());
static_assert(CodeCount(kLumaAcBits) == kLumaAcValues.size());
static_assert(CodeCount(kChromaAcBits) == kChromaAcValues.size());

// Appends big-endian without a bounds check: the caller's buffer must hold the whole header.
class Writer {
public:
    explicit Writer(uint8_t *out) : out_(out) {}
    void Byte(unsigned value) { out_[at_++] = static_cast<uint8_t>(value); }
    void Word(unsigned value) {
        Byte(value >> 8);
        Byte(value);
    }
    void Bytes(const uint8_t *data, size_t length) {
        std::memcpy(out_ + at_, data, length);
        at_ += length;
    }
    size_t Length() const { return at_; }

private:
    uint8_t *out_;
    size_t at_ = 0;
};

void WriteQuantTable(Writer &w, unsigned id, const uint8_t *table) {
    w.Word(0xffdb);
    // A segment length counts its own two bytes but not the marker: 2 + 1 + 64 = 67.
    w.Word(2 + 1 + 64);
    w.Byte(id);
    w.Bytes(table, 64);
}

template <size_t N>
void WriteHuffmanTable(Writer &w, unsigned classAndId, const std::array<uint8_t, 16> &bits,
                       const std::array<uint8_t, N> &values) {
    w.Word(0xffc4);
    w.Word(static_cast<unsigned>(2 + 1 + bits.size() + N));
    w.Byte(classAndId);
    w.Bytes(bits.data(), bits.size());
    w.Bytes(values.data(), N);
}

} // namespace

size_t BuildJpegHeader(uint8_t *out, int type, int widthCode, int heightCode,
                       const uint8_t *lumaTable, const uint8_t *chromaTable,
                       uint16_t restartInterval) {
    Writer w(out);
    w.Word(0xffd8);
    WriteQuantTable(w, 0, lumaTable);
    WriteQuantTable(w, 1, chromaTable);
    if (restartInterval != 0) {
        w.Word(0xffdd);
        w.Word(4);
        w.Word(restartInterval);
    }
    w.Word(0xffc0);
    w.Word(17);
    w.Byte(8);
    w.Word(static_cast<unsigned>(heightCode * 8));
    w.Word(static_cast<unsigned>(widthCode * 8));
    w.Byte(3);
    w.Byte(0);
    // Horizontal factor in the high four bits, vertical in the low: 0x21 halves chroma across
    // only, 0x22 both ways.
    w.Byte(type == 0 ? 0x21 : 0x22);
    w.Byte(0);
    w.Byte(1);
    w.Byte(0x11);
    w.Byte(1);
    w.Byte(2);
    w.Byte(0x11);
    w.Byte(1);
    WriteHuffmanTable(w, 0x00, kLumaDcBits, kDcValues);
    WriteHuffmanTable(w, 0x10, kLumaAcBits, kLumaAcValues);
    WriteHuffmanTable(w, 0x01, kChromaDcBits, kDcValues);
    WriteHuffmanTable(w, 0x11, kChromaAcBits, kChromaAcValues);
    w.Word(0xffda);
    w.Word(12);
    w.Byte(3);
    w.Word(0x0000);
    // Component 1 with DC table 1 and AC table 1, matching the ids 0x01 and 0x11 written above.
    w.Word(0x0111);
    w.Word(0x0211);
    w.Byte(0x00);
    w.Byte(0x3f);
    w.Byte(0x00);
    return w.Length();
}

void JpegTablesForQ(int q, uint8_t *lumaTable, uint8_t *chromaTable) {
    // The lower bound also keeps the division below from meeting zero.
    const int factor = std::clamp(q, 1, 99);
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (size_t k = 0; k < 64; ++k) {
        const size_t natural = jpeg::kZigzag[k];
        // An entry of 16 becomes 32 at Q 25 (scale 200) and 8 at Q 75 (scale 50); at Q 99 it
        // rounds to 0 and is raised to 1, as a divisor of zero is not allowed.
        lumaTable[k] =
            static_cast<uint8_t>(std::clamp((jpeg::kLuminanceQuant[natural] * scale + 50) / 100, 1, 255));
        chromaTable[k] = static_cast<uint8_t>(
            std::clamp((jpeg::kChrominanceQuant[natural] * scale + 50) / 100, 1, 255));
    }
}

} // namespace vlnet
