/*
 * Separates the headers of one RTP video payload from the bytes to decode. For the NAL codecs,
 * ParseNalPayload reads the type and either returns the unit whole or passes an aggregate or
 * fragment to its own parser, with the traits supplying what differs between H.264 and H.265.
 * Every result points into the caller's payload, so that buffer must outlive it.
 */
#include "net/rtp_payload.h"

namespace vlnet {
namespace {

constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// RFC 2435 main JPEG header, then the restart marker header for types 64 to 127, then (first
// fragment, tables in band) the quantisation table header and two 8-bit tables.
constexpr size_t kJpegMainHeader = 8;
constexpr size_t kRestartHeader = 4;
constexpr size_t kQuantHeader = 4;
constexpr size_t kQuantTables = size_t{2} * 64;
constexpr unsigned kJpegFirstRestartType = 64;
constexpr unsigned kJpegFirstInBandQ = 128;

constexpr uint8_t kVopStart = 0xB6;
constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kLastLayerHeader = 0x2F; // visual objects 00-1F, object layers 20-2F

// Reads three bytes without a length check, so the callers make sure they are there.
bool StartCodeAt(const uint8_t *data) {
    return data[0] == 0 && data[1] == 0 && data[2] == 1;
}

std::optional<NalPayload> ParseAggregate(const NalTraits &traits, const uint8_t *payload,
                                         size_t length) {
    NalPayload parsed;
    parsed.kind = NalPayload::Kind::Aggregate;
    parsed.data = payload + traits.headerLength;
    // Cannot wrap: ParseNalPayload has already rejected a payload shorter than the NAL header.
    const size_t rest = length - traits.headerLength;
    size_t at = 0;
    // A dry run that only finds where the well-formed units end. Units of 10 and 5 bytes give 2 +
    // 10 + 2 + 5 = 19, and a malformed third leaves the length at 19.
    while (NextAggregated(traits, parsed.data, rest, at)) {
        parsed.length = at; // the units up to a malformed one
    }
    if (parsed.length == 0) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<NalPayload> ParseFragment(const NalTraits &traits, const uint8_t *payload,
                                        size_t length) {
    if (length <= traits.headerLength) {
        return std::nullopt; // no FU header
    }
    const uint8_t fuHeader = payload[traits.headerLength];
    NalPayload parsed;
    parsed.kind = NalPayload::Kind::Fragment;
    parsed.type = fuHeader & traits.typeMask;
    parsed.first = (fuHeader & kFuStart) != 0;
    parsed.last = (fuHeader & kFuEnd) != 0;
    // Start and end in one fragment, or a type that cannot be fragmented, is malformed.
    if ((parsed.first && parsed.last) || !traits.IsUnit(parsed.type)) {
        return std::nullopt;
    }
    // The NAL header: the payload header's with the fragmented unit's type.
    for (size_t i = 0; i < traits.headerLength; ++i) {
        parsed.header[i] = payload[i];
    }
    // Only the type bits are replaced; the other header bits stay. In H.264, payload header 0x7C
    // with fragment type 5 gives (0x7C & 0xE0) | 5 = 0x65.
    const auto typeBits = static_cast<uint8_t>(traits.typeMask << traits.typeShift);
    parsed.header[0] =
        static_cast<uint8_t>((payload[0] & ~typeBits) | (parsed.type << traits.typeShift));
    parsed.data = payload + traits.headerLength + 1;
    parsed.length = length - traits.headerLength - 1;
    return parsed;
}

} // namespace

std::optional<NalPayload> ParseNalPayload(const NalTraits &traits, const uint8_t *payload,
                                          size_t length) {
    if (length < traits.headerLength || length == 0) {
        return std::nullopt;
    }
    const unsigned type = traits.Type(payload);
    if (traits.IsUnit(type)) {
        NalPayload parsed;
        parsed.data = payload;
        parsed.length = length;
        return parsed;
    }
    if (type == traits.aggregation) {
        return ParseAggregate(traits, payload, length);
    }
    if (type == traits.fragmentation) {
        return ParseFragment(traits, payload, length);
    }
    return std::nullopt;
}

std::optional<NalUnit> NextAggregated(const NalTraits &traits, const uint8_t *units, size_t length,
                                      size_t &at) {
    // There must be a 16-bit size and at least one byte behind it.
    if (at + 2 >= length) {
        return std::nullopt;
    }
    const size_t size = static_cast<size_t>(units[at] << 8 | units[at + 1]);
    // A size that cannot hold a NAL header or runs past the end ends the aggregate.
    if (size < traits.headerLength || size > length - at - 2) {
        return std::nullopt;
    }
    const NalUnit unit{units + at + 2, size};
    // Moves only on success, so after a failure the position still marks the end of the last good
    // unit.
    at += 2 + size;
    return unit;
}

std::optional<JpegPayload> ParseJpegPayload(const uint8_t *payload, size_t length,
                                            bool tablesInBand) {
    if (length < kJpegMainHeader) {
        return std::nullopt;
    }
    JpegPayload parsed;
    parsed.offset = (uint32_t{payload[1]} << 16) | (uint32_t{payload[2]} << 8) | payload[3];
    parsed.type = payload[4];
    parsed.q = payload[5];
    parsed.widthCode = payload[6];
    parsed.heightCode = payload[7];
    size_t at = kJpegMainHeader;
    if (parsed.type >= kJpegFirstRestartType) {
        if (length < at + kRestartHeader) {
            return std::nullopt;
        }
        parsed.restartInterval = static_cast<uint16_t>((payload[8] << 8) | payload[9]);
        at += kRestartHeader;
    }
    // Only the fragment at offset 0 can carry tables; later ones go straight on to scan bytes.
    if (parsed.offset == 0 && (tablesInBand || parsed.q >= kJpegFirstInBandQ)) {
        if (length < at + kQuantHeader + kQuantTables) {
            return std::nullopt;
        }
        parsed.tables = payload + at + kQuantHeader;
        // With restart header and tables, the scan starts at 8 + 4 + 4 + 128 = 144.
        at += kQuantHeader + kQuantTables;
    }
    parsed.scan = payload + at;
    parsed.scanLength = length - at;
    return parsed;
}

std::optional<Mpeg4Payload> ParseMpeg4Payload(const uint8_t *payload, size_t length) {
    if (length == 0) {
        return std::nullopt;
    }
    Mpeg4Payload parsed;
    parsed.data = payload;
    parsed.length = length;
    // The length test comes first because StartCodeAt reads three bytes; the next test needs a
    // fourth for the code's value.
    parsed.startCode = length >= 3 && StartCodeAt(payload);
    parsed.config = length >= 4 && parsed.startCode &&
                    (payload[3] == kVisualObjectSequence || payload[3] <= kLastLayerHeader);
    return parsed;
}

std::optional<bool> FirstVopIsIntra(const uint8_t *data, size_t length) {
    // The bound leaves room for the four-byte start code and the byte after it, so a VOP code at
    // the very end is not judged.
    for (size_t i = 0; i + 4 < length; ++i) {
        if (StartCodeAt(data + i) && data[i + 3] == kVopStart) {
            // The top two bits are the VOP coding type, 0 being intra: 0x10 gives 0 (I-VOP), 0x56
            // gives 1 (P-VOP).
            return (data[i + 4] >> 6) == 0;
        }
    }
    return std::nullopt;
}

} // namespace vlnet
