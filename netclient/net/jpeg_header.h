// The JPEG header that turns RFC 2435 scan data back into a JFIF-less baseline JPEG: SOI, the two
// quantisation tables, DRI, SOF0, the T.81 Annex K.3 Huffman tables and SOS. Pure code, called by
// the JPEG depacketiser on the video receiver's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlnet {

// Longest header: with DRI and all four Huffman tables.
inline constexpr size_t kJpegHeaderMaxLength = 611;

// Writes the header into `out` (at least kJpegHeaderMaxLength bytes) and returns its length.
// `widthCode` and `heightCode` are the picture size in 8-pixel units; type 0 is 4:2:2 sampling,
// every other type 4:2:0. The tables are 64 bytes each, in zig-zag order.
size_t BuildJpegHeader(uint8_t *out, int type, int widthCode, int heightCode,
                       const uint8_t *lumaTable, const uint8_t *chromaTable,
                       uint16_t restartInterval);

// The quantisation tables that an RFC 2435 stream with Q from 1 to 127 does not carry: the
// Annex K tables scaled by the quality Q (values of 100 and more count as 99), in zig-zag order.
void JpegTablesForQ(int q, uint8_t *lumaTable, uint8_t *chromaTable);

} // namespace vlnet
