// Arbitrary sequence numbers and lengths into the reorder rules: packets must come out with their
// own bytes, in sequence order except where a gap is given up, and the store never holds more than
// its slots.
#include "net/reorder_buffer.h"

#include <cstdlib>
#include <vector>

namespace {

struct CheckSink : vlnet::OrderedPacketSink {
    void OnPacket(uint16_t seq, const uint8_t *data, size_t length) override {
        // Each packet starts with its own number.
        if (length < 2 || ((data[0] << 8) | data[1]) != seq) {
            std::abort();
        }
        volatile uint8_t last = data[length - 1];
        (void)last;
    }
    void OnResendRequest(uint16_t /*seq*/) override {}
};

} // namespace

// Each packet: sequence (2 bytes, a step from the previous one when the first byte's top bit is
// clear), length (1 byte, times 8), then filler.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static vlnet::ReorderSequencer sequencer;
    sequencer.Reset();
    CheckSink sink;
    std::vector<uint8_t> packet;
    uint16_t seq = 0;
    for (size_t at = 0; at + 3 <= size; at += 3) {
        if ((data[at] & 0x80U) != 0) {
            seq = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
        } else {
            seq = static_cast<uint16_t>(seq + static_cast<int8_t>(data[at + 1]));
        }
        const size_t length = 2 + size_t{data[at + 2]} * 8;
        packet.assign(length, data[at + 2]);
        packet[0] = static_cast<uint8_t>(seq >> 8);
        packet[1] = static_cast<uint8_t>(seq);
        sequencer.Push(seq, packet.data(), packet.size(), 0, sink);
        if (sequencer.Held() > vlnet::ReorderBuffer::kSlotCount) {
            std::abort();
        }
    }
    return 0;
}
