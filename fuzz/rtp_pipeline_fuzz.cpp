// The whole receive path of RTP video over UDP with arbitrary datagrams and arrival times: the
// reorder rules (gaps given up by count and by time), the RTP header, then the H.264 and JPEG
// depacketisers. Every packet must come out with its own bytes, the store never holds more than
// its slots, and every frame must lie within the depacketiser's buffer.
#include "frame_check_sink.h"
#include "net/reorder_buffer.h"
#include "net/rtp_depacketizer.h"
#include "net/rtp_packet.h"

#include <cstdlib>
#include <vector>

namespace {

struct Pipeline : vlnet::OrderedPacketSink {
    FrameCheckSink h264Sink;
    FrameCheckSink jpegSink;
    vlnet::H264Depacketizer h264{h264Sink, 4096};
    vlnet::JpegDepacketizer jpeg{jpegSink, 8192};

    void OnPacket(uint16_t seq, const uint8_t *data, size_t length) override {
        vlnet::RtpPacket packet{};
        if (!vlnet::ParseRtp(data, length, packet)) {
            return;
        }
        // The payload lies within the datagram, and its number is the one it was ordered by.
        if (packet.payload < data || packet.payload + packet.length > data + length ||
            packet.sequence != seq) {
            std::abort();
        }
        h264.Feed(packet.payload, packet.length, packet.sequence, packet.timestamp, packet.marker);
        jpeg.Feed(packet.payload, packet.length, packet.sequence, packet.timestamp, packet.marker);
    }
    void OnResendRequest(uint16_t /*seq*/) override {}
};

} // namespace

// Each datagram: a time step in ms (1 byte), a length (1 byte), then that many bytes (an RTP
// datagram; its sequence number is what orders it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Pipeline pipeline;
    static vlnet::ReorderSequencer sequencer;
    pipeline.h264Sink.capacity = pipeline.h264.Capacity();
    pipeline.jpegSink.capacity = pipeline.jpeg.Capacity();
    pipeline.h264.Reset();
    pipeline.jpeg.Reset();
    pipeline.jpeg.SetStandard(true);
    sequencer.Reset();
    uint32_t tick = 0xFFFFFF00U; // the counter wraps during the input
    std::vector<uint8_t> datagram;
    for (size_t at = 0; at + 2 <= size;) {
        tick += data[at];
        size_t length = data[at + 1];
        at += 2;
        length = length < size - at ? length : size - at;
        // An exact-size copy, so a read past the datagram is caught.
        datagram.assign(data + at, data + at + length);
        datagram.shrink_to_fit();
        at += length;
        if (length < 4) {
            continue;
        }
        const auto seq = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
        sequencer.Push(seq, datagram.data(), datagram.size(), tick, pipeline);
        if (sequencer.Held() > vlnet::ReorderBuffer::kSlotCount) {
            std::abort();
        }
    }
    return 0;
}
