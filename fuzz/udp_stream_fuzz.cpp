// Datagrams of the proprietary UDP stream, well-formed and not, into the header checks and the
// sequencing: a stream starts only at a key datagram, its datagrams come out one number after
// another with their own payload, and no more than half of the reorder slots are ever held.
#include "net/udp_stream.h"

#include <cstdlib>
#include <vector>

namespace {

struct CheckSink final : vlnet::UdpStreamSink {
    bool OnStreamStart(const vlnet::UdpDatagramHeader &header) override {
        if (header.frameType != vlnet::kUdpKeyFrame) {
            std::abort();
        }
        if (refuseNext) {
            refuseNext = false;
            return false;
        }
        started = true;
        fresh = true;
        streamId = header.streamId;
        return true;
    }
    void OnDatagram(const vlnet::UdpDatagramHeader &header, const uint8_t *payload,
                    size_t length) override {
        if (!started || header.streamId != streamId || length != header.payloadLength ||
            (!fresh && header.number != last + 1) || (fresh && header.frameType != 7)) {
            std::abort();
        }
        // Built datagrams carry their number's low byte in their payload (raw ones have codec 0).
        if (header.videoCodec == 0xB6 && payload[0] != static_cast<uint8_t>(header.number)) {
            std::abort();
        }
        volatile uint8_t end = payload[length - 1];
        (void)end;
        fresh = false;
        last = header.number;
    }
    bool started = false;
    bool fresh = false;
    bool refuseNext = false;
    uint32_t streamId = 0;
    uint32_t last = 0;
};

} // namespace

// Each datagram starts with a control byte. Top bit set: raw bytes, the next byte times 4 of
// them as they are. Otherwise a built datagram: bits 0-1 the stream identifier, bit 2 a key
// frame, bit 3 a refused start, bits 4-6 the position; then the number's step (signed byte) and
// the payload length (byte, times 12, at least 1).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static vlnet::UdpStreamSequencer sequencer;
    sequencer.Reset();
    CheckSink sink;
    std::vector<uint8_t> datagram;
    uint32_t number = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        if ((control & 0x80U) != 0) {
            const size_t length = std::min<size_t>(size_t{data[at + 1]} * 4, size - at - 2);
            datagram.assign(data + at + 2, data + at + 2 + length);
            if (datagram.size() > 17) {
                datagram[17] = 0; // not the built datagrams' codec mark
            }
            at += 2 + length;
        } else {
            number += static_cast<uint32_t>(static_cast<int8_t>(data[at + 1]));
            const size_t payload = std::max<size_t>(1, size_t{data[at + 2]} * 12);
            vlnet::UdpDatagramHeader header;
            header.streamId = control & 3U;
            header.number = number;
            header.frameType = (control & 4U) != 0 ? vlnet::kUdpKeyFrame : 1;
            header.position = static_cast<uint8_t>((control >> 4) & 7U);
            header.videoCodec = 0xB6;
            header.packetType = 0;
            header.payloadLength = static_cast<uint32_t>(payload);
            datagram.assign(vlnet::kUdpHeaderSize + payload, static_cast<uint8_t>(number));
            vlnet::WriteUdpHeader(header, datagram.data());
            sink.refuseNext = (control & 8U) != 0;
            at += 3;
        }
        sequencer.Push(datagram.data(), datagram.size(), sink);
        if (sequencer.Held() > vlnet::UdpStreamSequencer::kGiveUpHeld) {
            std::abort();
        }
    }
    return 0;
}
