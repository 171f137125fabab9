// The snapshot encoder: a planar 4:2:0 picture becomes a baseline JPEG file (ITU-T T.81) with
// three components sampled 1 x 1, the Annex K quantisation tables scaled to 30 %, and the
// Annex K example Huffman tables. The file's layout is fixed: SOF0 at byte 158, the four DHT
// segments at 177, 210, 243 and 426, SOS at 609 and the entropy-coded data from 623.
//
// Threads: called by a client's decode thread when it writes a snapshot, and by tests and
// benchmarks. It keeps no state of its own between calls (its constant tables are built once,
// thread-safely), so any thread may call it at any time.
#pragma once

#include <cstdint>
#include <vector>

namespace vlnet {

// Encodes the picture and leaves the whole file image in `out` (its previous content is replaced).
// y holds `height` rows of yStride bytes; u and v hold (height + 1) / 2 rows of yStride / 2 bytes,
// each sample covering 2 x 2 luma samples. A size that is not a multiple of 8 is completed to
// whole blocks by repeating the last column and the last row; the frame header keeps the true
// size. Returns 0 on success; -1 for bad arguments (a null plane, width or height outside
// 1..65535, yStride < width, or chroma rows too short for (width + 1) / 2 samples); -2 when
// memory runs out. On failure `out` is left empty.
int EncodeJpeg(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width,
               int32_t height, std::vector<uint8_t> &out);

// The same encoder with its transform in plain C++, as built where SSE2 is missing; EncodeJpeg
// uses vector instructions where it can. Both write the same bytes; tests compare them.
int EncodeJpegPlain(int32_t yStride, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                    int32_t width, int32_t height, std::vector<uint8_t> &out);

} // namespace vlnet
