/*
 * Builds the uplink packets and finds voice frames in received bytes. SplitTalkReply applies the
 * header test once, to part a reply from voice that came with it; DownlinkFramer applies it at
 * each place where a frame may begin. The framer's caller receives into Tail, reports the count
 * through Received, then calls Next until it returns nothing.
 */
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
    // 160 samples of G.711 make 80 words, so the length is 164 and the whole packet 172 bytes.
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

bool PassesVoiceHeaderTest(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return false;
    }
    const bool tagged = bytes[0] == 0x00 || (bytes.size() >= 2 && bytes[1] == 0x01);
    if (!tagged) {
        return false;
    }
    return bytes.size() < 4 || static_cast<int16_t>(bytes[2] | bytes[3] << 8) >= 0;
}

TalkReplyParts SplitTalkReply(std::string_view received) {
    const size_t first = received.find('\n');
    const size_t second = first == std::string_view::npos ? first : received.find('\n', first + 1);
    if (second == std::string_view::npos || second + 1 == received.size()) {
        return {received, {}};
    }
    const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t *>(received.data()) +
                                            second + 1,
                                        received.size() - second - 1);
    if (!PassesVoiceHeaderTest(rest)) {
        return {received, {}};
    }
    // Both parts are views into the received bytes and last only as long as those do.
    return {received.substr(0, second + 1), rest};
}

// Once Next has returned empty, less than one whole frame is held, so there is room for more than
// kMaxFrame further bytes.
DownlinkFramer::DownlinkFramer() : buffer_(2 * kMaxFrame) {}

void DownlinkFramer::Received(size_t n) { held_ += n; }

std::span<const uint8_t> DownlinkFramer::Next() {
    while (held_ - start_ >= 4) {
        const uint8_t *at = buffer_.data() + start_;
        // In 7F 00 01 50 00 the first position fails; the next one passes and gives 0x0050 = 80
        // words.
        if (!PassesVoiceHeaderTest({at, 4})) {
            ++start_;
            ++skipped_;
            continue;
        }
        const auto words = static_cast<int16_t>(at[2] | at[3] << 8);
        const size_t length = 4 + 2 * static_cast<size_t>(words);
        if (held_ - start_ < length) {
            break;
        }
        // The returned bytes stay in place until the next call, which may move the rest over them.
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
