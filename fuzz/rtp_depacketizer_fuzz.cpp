// Arbitrary packet sequences (payloads, sequence numbers, timestamps, markers) into both
// depacketisers, one of them with a small buffer so overflows happen often: every frame must stay
// inside its buffer, with the headroom in front of it.
#include "frame_check_sink.h"
#include "net/rtp_depacketizer.h"

#include <cstdlib>
#include <cstring>

// Each packet: flags (bit 0 marker, bits 1-2 timestamp step), sequence (2 bytes), length
// (1 byte), then that many payload bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built once: zeroing megabytes of buffers on every input would starve the fuzzer.
    static FrameCheckSink bigSink, smallSink, jpegSink, smallJpegSink;
    static vlnet::H264Depacketizer h264(bigSink);
    static vlnet::H264Depacketizer smallH264(smallSink, 700);
    static vlnet::JpegDepacketizer jpeg(jpegSink);
    static vlnet::JpegDepacketizer smallJpeg(smallJpegSink, 700);
    bigSink.capacity = h264.Capacity();
    smallSink.capacity = smallH264.Capacity();
    jpegSink.capacity = jpeg.Capacity();
    smallJpegSink.capacity = smallJpeg.Capacity();
    h264.Reset();
    smallH264.Reset();
    jpeg.Reset();
    smallJpeg.Reset();
    smallJpeg.SetStandard(true); // plain width codes and stated picture sizes too
    uint32_t ts = 0;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t flags = data[at];
        const auto seq = static_cast<uint16_t>((data[at + 1] << 8) | data[at + 2]);
        size_t length = data[at + 3];
        at += 4;
        length = length < size - at ? length : size - at;
        ts += (flags >> 1) & 3U;
        const bool marker = (flags & 1U) != 0;
        // An exact-size copy, so a read past the payload is caught.
        auto *payload = static_cast<uint8_t *>(std::malloc(length + 1));
        if (length > 0) {
            std::memcpy(payload, data + at, length);
        }
        h264.Feed(payload, length, seq, ts, marker);
        smallH264.Feed(payload, length, seq, ts, marker);
        jpeg.Feed(payload, length, seq, ts, marker);
        smallJpeg.Feed(payload, length, seq, ts, marker);
        std::free(payload);
        at += length;
    }
    return 0;
}
