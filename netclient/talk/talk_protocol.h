// The talk channel's bytes as pure code: which voice codec a device takes, the uplink packet
// (PC to device) and the downlink framing (device to PC). Nothing here touches a socket.
//
// Uplink packet (little-endian): a 32-bit word whose bits 0 to 9 hold L, the length of the
// voice frame that follows (the other bits 0); the sender's millisecond tick; the voice frame
// (0x0100, the payload length n in 16-bit words, 2n bytes; L = 2n + 4).
// Downlink: voice frames back to back, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vlnet {

// The voice codec a device takes: G.711 µ-law for the V200R001 firmware (its banner was seen),
// G.726 at 32 kbit/s otherwise; `requestValue` names it in the talk request.
struct TalkCodec {
    int requestValue;
    int voiceCodec;
};
TalkCodec TalkCodecFor(bool makerBanner);

inline constexpr size_t kUplinkHeaderSize = 8;
inline constexpr size_t kTalkFrameSamples = 160; // 20 ms

// Writes the uplink packet for `voiceFrame` into `out` (room for kUplinkHeaderSize + 1023
// bytes); its length, or 0 when the frame is not a voice frame of at most 1023 bytes.
size_t BuildUplinkPacket(std::span<const uint8_t> voiceFrame, uint32_t tick, uint8_t *out);

// The devices' test of a voice frame's header: its first byte 00 or its second 01 (either will
// do), and the length word a signed 16-bit count of words that is not negative. On fewer than 4
// bytes, the tag alone.
bool PassesVoiceHeaderTest(std::span<const uint8_t> bytes);

// A talk reply and what came right behind it in the same receive: a device that talks back may
// send its first voice frames at once. When the bytes after the reply's second line begin like
// a voice frame, the reply is those two lines and the rest is voice; otherwise the reply is
// everything received (so that a reply of three lines stays one).
struct TalkReplyParts {
    std::string_view reply;
    std::span<const uint8_t> voice;
};
TalkReplyParts SplitTalkReply(std::string_view received);

// Cuts the downlink byte stream into voice frames. A header that fails the devices' test (its
// first byte 00 or its second 01, and a length word that is not negative) is passed over a byte
// at a time until one passes, so a stream that got out of step finds its frames again. Memory
// is allocated at construction.
class DownlinkFramer {
public:
    static constexpr size_t kMaxFrame = 4 + 2 * 32767;

    DownlinkFramer();
    // Forgets every byte held, as for a new connection.
    void Reset() {
        held_ = 0;
        start_ = 0;
        skipped_ = 0;
    }
    // Room for the next receive, and where it goes.
    size_t Room() const { return buffer_.size() - held_; }
    uint8_t *Tail() { return buffer_.data() + held_; }
    // Takes `n` received bytes.
    void Received(size_t n);
    // The next whole voice frame, valid until the next call; empty when more bytes are needed.
    std::span<const uint8_t> Next();
    // Bytes passed over to find a frame again.
    uint64_t Skipped() const { return skipped_; }

private:
    std::vector<uint8_t> buffer_;
    size_t held_ = 0;  // bytes in the buffer
    size_t start_ = 0; // where the next frame begins
    uint64_t skipped_ = 0;
};

} // namespace vlnet
