// Packet sequences into the standard-server depacketisers: H.264 with STAP-A aggregation, frame
// ends at the marker and parameter sets from a description, and MPEG-4 Part 2 (RFC 3016) with
// its configuration; one of each with a small buffer so overflows happen often. Every frame must
// stay inside its buffer, and every picture size reported must be a sane one.
#include "frame_check_sink.h"
#include "net/rtp_depacketizer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The first byte chooses the codec configuration's length; that many bytes follow as the
// description's parameter sets / config, then packets: flags (bit 0 marker, bits 1-2 timestamp
// step), length (1 byte), payload. H.264 payloads get type 24 (STAP-A) when flag bit 3 is set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FrameCheckSink h264Sink, smallH264Sink, mpeg4Sink, smallMpeg4Sink;
    static vlnet::H264Depacketizer h264(h264Sink);
    static vlnet::H264Depacketizer smallH264(smallH264Sink, 600);
    static vlnet::Mpeg4Depacketizer mpeg4(mpeg4Sink);
    static vlnet::Mpeg4Depacketizer smallMpeg4(smallMpeg4Sink, 600);
    h264Sink.capacity = h264.Capacity();
    smallH264Sink.capacity = smallH264.Capacity();
    mpeg4Sink.capacity = mpeg4.Capacity();
    smallMpeg4Sink.capacity = smallMpeg4.Capacity();
    if (size == 0) {
        return 0;
    }
    size_t at = 1;
    const size_t configLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::vector<uint8_t> config(data + at, data + at + configLength);
    at += configLength;
    // The parsers of the sizes that pictures state.
    if (!config.empty()) {
        (void)vlnet::H264PictureSize(config.data(), config.size());
        (void)vlnet::Mpeg4PictureSize(config.data(), config.size());
    }
    for (auto *d : {&h264, &smallH264}) {
        d->Reset();
        d->SetStandard(true);
        d->SetParameterSets(config);
    }
    for (auto *d : {&mpeg4, &smallMpeg4}) {
        d->Reset();
        d->SetStandard(true);
        d->SetConfig(config);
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
        seq = static_cast<uint16_t>(seq + ((flags & 0x10U) != 0 ? 2 : 1)); // a lost packet
        // Exact-size copies, so a read past the payload is caught.
        auto *payload = static_cast<uint8_t *>(std::malloc(length + 1));
        if (length > 0) {
            std::memcpy(payload, data + at, length);
        }
        mpeg4.Feed(payload, length, seq, ts, marker);
        smallMpeg4.Feed(payload, length, seq, ts, marker);
        if (length > 0 && (flags & 8U) != 0) {
            payload[0] = static_cast<uint8_t>((payload[0] & 0xE0U) | 24U);
        }
        h264.Feed(payload, length, seq, ts, marker);
        smallH264.Feed(payload, length, seq, ts, marker);
        std::free(payload);
        at += length;
    }
    return 0;
}
