// Packet sequences into the H.265 depacketiser (RFC 7798): single NAL unit packets, aggregation
// packets and fragmentation units, frames ending at the marker or a new timestamp, lost packets,
// and parameter sets from a description; one with a small buffer so overflows happen often.
// Every frame must stay inside its buffer with its headroom in front, its type and key point
// must agree, and every picture size stated must be a sane one.
#include "frame_check_sink.h"
#include "net/rtp_depacketizer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The first byte chooses the description's parameter sets' length; that many bytes follow, then
// packets: flags (bit 0 marker, bits 1-2 timestamp step, bit 3 the payload header made an
// aggregation packet's, bit 5 a fragmentation unit's, bit 4 a lost packet before it, bit 6 a
// Reset before it), length (1 byte), payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built once: zeroing megabytes of buffers on every input would starve the fuzzer.
    static FrameCheckSink sink, smallSink;
    static vlnet::H265Depacketizer h265(sink);
    static vlnet::H265Depacketizer smallH265(smallSink, 600);
    sink.capacity = h265.Capacity();
    smallSink.capacity = smallH265.Capacity();
    if (size == 0) {
        return 0;
    }
    size_t at = 1;
    const size_t setsLength = data[0] < size - 1 ? data[0] : size - 1;
    // An exact-size copy, so a read past the sets is caught.
    const std::vector<uint8_t> sets(data + at, data + at + setsLength);
    at += setsLength;
    if (!sets.empty()) {
        (void)vlnet::H265PictureSize(sets.data(), sets.size());
    }
    for (auto *d : {&h265, &smallH265}) {
        d->Reset();
        d->SetParameterSets(sets);
        d->AnnounceConfiguredSize();
    }
    uint32_t ts = 0;
    uint16_t seq = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        size_t length = data[at + 1];
        at += 2;
        length = length < size - at ? length : size - at;
        ts += (flags >> 1) & 3U;
        const bool marker = (flags & 1U) != 0;
        seq = static_cast<uint16_t>(seq + ((flags & 0x10U) != 0 ? 2 : 1));
        auto *payload = static_cast<uint8_t *>(std::malloc(length + 1));
        if (length > 0) {
            std::memcpy(payload, data + at, length);
            if ((flags & 0x28U) != 0) {
                const unsigned type = (flags & 0x20U) != 0 ? 49 : 48;
                payload[0] = static_cast<uint8_t>((payload[0] & 0x81U) | (type << 1));
            }
        }
        for (auto *d : {&h265, &smallH265}) {
            if ((flags & 0x40U) != 0) {
                d->Reset();
            }
            d->Feed(payload, length, seq, ts, marker);
        }
        std::free(payload);
        at += length;
    }
    return 0;
}
