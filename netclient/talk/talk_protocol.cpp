#include "talk_protocol.h"

#include <cstring>

namespace vlnet {

TalkCodec TalkCodecFor(bool makerBanner) {
    return makerBanner ? TalkCodec{2, 2} : TalkCodec{16, 6};
}

size_t BuildUplinkPacket(std::span<const uint8_t> voiceFrame, uint32_t tick, uint8_t *out) {
    if (voiceFrame.size() < 4 || voiceFrame[0] != 0x00 || voiceFrame[1] != 0x01) {
        return 0;
    }
    const size_t words = static_cast<size_t>(voiceFrame[2]) | static_cast<size_t>(voiceFrame[3]) << 8;
    const size_t length = 2 * words + 4;
    if (length > 1023 || length > voiceFrame.size()) {
        return 0; // ten bits of length
    }
    const auto word = static_cast<uint32_t>(length); // bits 10 to 31 stay 0
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(word >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(tick >> (8 * i));
    }
    std::memcpy(out + kUplinkHeaderSize, voiceFrame.data(), length);
    return kUplinkHeaderSize + length;
}

DownlinkFramer::DownlinkFramer() : buffer_(2 * kMaxFrame) {}

void DownlinkFramer::Received(size_t n) { held_ += n; }

std::span<const uint8_t> DownlinkFramer::Next() {
    while (held_ - start_ >= 4) {
        const uint8_t *at = buffer_.data() + start_;
        // The devices' test of a voice frame's header: its tag bytes 00 01 (either will do),
        // and the length word a signed 16-bit count of words.
        const auto words = static_cast<int16_t>(at[2] | at[3] << 8);
        if ((at[0] != 0x00 && at[1] != 0x01) || words < 0) {
            ++start_;
            ++skipped_;
            continue;
        }
        const size_t length = 4 + 2 * static_cast<size_t>(words);
        if (held_ - start_ < length) {
            break;
        }
        start_ += length;
        return {at, length};
    }
    // Keep the unread rest at the front so the next receive has room.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, held_ - start_);
        held_ -= start_;
        start_ = 0;
    }
    return {};
}

} // namespace vlnet
