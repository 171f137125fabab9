// The parse step of the RTP video depacketisers: one payload in, what it carries out, or nothing
// when it is malformed. Pure and stateless: what the units mean for the frame being put together
// is the assembler's business (rtp_depacketizer.*).
#pragma once

#include "net/picture_size.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vlnet {

// What a NAL unit codec's payload format says about its units: H.264 (RFC 6184) and H.265
// (RFC 7798) differ only in these facts.
struct NalTraits {
    // Bytes of a NAL header: 1 (H.264) or 2 (H.265).
    size_t headerLength;
    // The type is (first byte >> typeShift) & typeMask.
    unsigned typeShift;
    unsigned typeMask;
    // The types a NAL unit may have; those above are the payload format's own packets.
    unsigned firstUnit;
    unsigned lastUnit;
    // STAP-A, AP; FU-A, FU.
    unsigned aggregation;
    unsigned fragmentation;
    // Slices are firstUnit to lastSlice; those of a picture where decoding may start (IDR, IRAP)
    // keyFirst to keyLast; at a plain slice the maker's devices end a frame.
    unsigned lastSlice;
    unsigned keyFirst;
    unsigned keyLast;
    unsigned plainSlice;
    // The parameter set that states the picture size; it and videoSet (H.265's VPS; H.264 has
    // none: the SPS again) open the key gate.
    unsigned sequenceSet;
    unsigned videoSet;
    unsigned sei;
    // Filler data: a constant bit rate encoder's padding, no part of any picture.
    unsigned filler;
    // H.264: recovery point SEIs make key points, and the recovery tracker judges each frame.
    bool recoveryPoints;
    // H.264 reports a frame as its last unit's type (the record format's frame type); H.265 as
    // a key frame or not.
    bool reportsLastType;
    std::optional<PictureSize> (*pictureSize)(const uint8_t *nal, size_t length);

    unsigned Type(const uint8_t *nal) const { return (nal[0] >> typeShift) & typeMask; }
    bool IsUnit(unsigned type) const { return type >= firstUnit && type <= lastUnit; }
    bool IsSlice(unsigned type) const { return type >= firstUnit && type <= lastSlice; }
    bool IsKey(unsigned type) const { return type >= keyFirst && type <= keyLast; }
    bool OpensKeyGate(unsigned type) const { return type == sequenceSet || type == videoSet; }
};

inline constexpr NalTraits kH264Nal{.headerLength = 1,
                                    .typeShift = 0,
                                    .typeMask = 0x1f,
                                    .firstUnit = 1,
                                    .lastUnit = 23,
                                    .aggregation = 24,
                                    .fragmentation = 28,
                                    .lastSlice = 5,
                                    .keyFirst = 5,
                                    .keyLast = 5,
                                    .plainSlice = 1,
                                    .sequenceSet = 7,
                                    .videoSet = 7,
                                    .sei = 6,
                                    .filler = 12,
                                    .recoveryPoints = true,
                                    .reportsLastType = true,
                                    .pictureSize = &H264PictureSize};
inline constexpr NalTraits kH265Nal{.headerLength = 2,
                                    .typeShift = 1,
                                    .typeMask = 0x3f,
                                    .firstUnit = 0,
                                    .lastUnit = 47,
                                    .aggregation = 48,
                                    .fragmentation = 49,
                                    .lastSlice = 31,
                                    .keyFirst = 16, // BLA_W_LP
                                    .keyLast = 21,  // CRA_NUT
                                    .plainSlice = 1,
                                    .sequenceSet = 33,
                                    .videoSet = 32,
                                    .sei = 39, // prefix SEI
                                    .filler = 38,
                                    .recoveryPoints = false,
                                    .reportsLastType = false,
                                    .pictureSize = &H265PictureSize};

// One RTP payload of a NAL unit codec.
struct NalPayload {
    enum class Kind : uint8_t { Single, Aggregate, Fragment };
    Kind kind = Kind::Single;
    // Single: the NAL unit. Aggregate: its units, each behind its 16-bit size, every one well
    // formed. Fragment: the fragment's bytes.
    const uint8_t *data = nullptr;
    size_t length = 0;
    // Fragment only: the fragmented unit's type and NAL header, and which fragment this is.
    unsigned type = 0;
    std::array<uint8_t, 2> header{};
    bool first = false;
    bool last = false;

    // A whole unit, an aggregate or a first fragment begins a unit.
    bool StartsUnit() const { return kind != Kind::Fragment || first; }
};

// Nothing for an empty or truncated payload, a type the format does not define, an aggregate
// without a well-formed unit (those after a malformed one are left out), a fragment with start
// and end at once or of a type that cannot be fragmented.
std::optional<NalPayload> ParseNalPayload(const NalTraits &traits, const uint8_t *payload,
                                          size_t length);

struct NalUnit {
    const uint8_t *data;
    size_t length;
};
// An aggregate's next unit from `at` (which moves past it); nothing after the last.
std::optional<NalUnit> NextAggregated(const NalTraits &traits, const uint8_t *units, size_t length,
                                      size_t &at);

// One RTP payload of JPEG (RFC 2435).
struct JpegPayload {
    uint32_t offset = 0; // of the scan bytes in the frame's scan
    unsigned type = 0;
    unsigned q = 0;
    unsigned widthCode = 0; // the header's, in 8-pixel units
    unsigned heightCode = 0;
    uint16_t restartInterval = 0;
    // The first fragment's quantisation tables (luma, then chroma, 64 bytes each); null when
    // they come from Q.
    const uint8_t *tables = nullptr;
    const uint8_t *scan = nullptr;
    size_t scanLength = 0;
};

// `tablesInBand`: the first fragment carries its tables whatever Q says (the maker's devices);
// otherwise only Q of 128 and more brings them. Nothing for a payload shorter than its headers,
// or a first fragment without its tables (it cannot give a decodable frame).
std::optional<JpegPayload> ParseJpegPayload(const uint8_t *payload, size_t length,
                                            bool tablesInBand);

// One RTP payload of MPEG-4 Part 2 (RFC 3016).
struct Mpeg4Payload {
    const uint8_t *data = nullptr;
    size_t length = 0;
    bool startCode = false; // it begins with a start code: it may begin a frame
    // It begins with a visual object sequence, visual object or object layer header: the frame
    // carries its own configuration.
    bool config = false;
};
// Nothing for an empty payload.
std::optional<Mpeg4Payload> ParseMpeg4Payload(const uint8_t *payload, size_t length);
// Whether the first VOP header in `data` is an I-VOP; nothing when there is none.
std::optional<bool> FirstVopIsIntra(const uint8_t *data, size_t length);

} // namespace vlnet
