/*
 * Lays out a library frame as one contiguous message and reads such a header back.
 * MakeMediaMessage and ReadMediaHeader use the same fixed offsets, so a change to one needs the
 * same change in the other and in the page.
 */
#include "tools/serve/media_message.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace vlnet::serve {

namespace {

// Copies bytes because an offset in the string need not be aligned for T. The caller names T,
// which fixes the width on the wire, and makes sure the value fits in `out`.
template <typename T> void Put(std::string &out, size_t at, T value) {
    static_assert(std::endian::native == std::endian::little, "the page reads little-endian");
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T> T Get(std::span<const uint8_t> in, size_t at) {
    T value{};
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// Out of range sticks to the nearest end: -1 gives 0 and 70000 gives 65535, where a plain cast
// would wrap to 4464.
uint16_t Clamp16(int32_t value) {
    return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 0xffff));
}

} // namespace

double EpochMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

SharedMessage MakeMediaMessage(uint16_t view, const VLNET_FRAME &frame, double arrivalEpochMs,
                               bool wallStream) {
    auto message = std::make_shared<OutMessage>();
    const bool video = frame.kind == VLNET_FRAME_VIDEO;
    message->kind = video ? OutMessage::Kind::Video : OutMessage::Kind::Sound;
    message->key = video && frame.keyPoint != 0;
    const auto length = static_cast<size_t>(std::max(frame.length, 0));
    std::string &out = message->bytes;
    // The zero fill matters: bytes 10 and 11 are not written below and must be 0.
    out.assign(kMediaHeaderSize + length, '\0');
    Put<uint8_t>(out, 0, kMediaVersion);
    Put<uint8_t>(out, 1, video ? 0 : 1);
    Put<uint16_t>(out, 2, view);
    Put<uint8_t>(out, 4, static_cast<uint8_t>(frame.codec));
    // A key frame of the wall stream gives 1 | 2 = 3.
    Put<uint8_t>(out, 5, (message->key ? 1 : 0) | (wallStream ? 2 : 0));
    Put<uint16_t>(out, 6, Clamp16(frame.width));
    Put<uint16_t>(out, 8, Clamp16(frame.height));
    Put<uint32_t>(out, 12, static_cast<uint32_t>(std::max(frame.sampleRate, 0)));
    Put<int64_t>(out, 16, frame.timeUs);
    Put<double>(out, 24, arrivalEpochMs);
    if (length > 0) {
        std::memcpy(out.data() + kMediaHeaderSize, frame.data, length);
    }
    return message;
}

// The size check covers every read below, the last being bytes 24 to 31. The kind is passed on
// unchecked.
std::optional<MediaHeader> ReadMediaHeader(std::span<const uint8_t> message) {
    if (message.size() < kMediaHeaderSize || message[0] != kMediaVersion) {
        return std::nullopt;
    }
    MediaHeader header;
    header.kind = message[1];
    header.view = Get<uint16_t>(message, 2);
    header.codec = message[4];
    header.key = (message[5] & 1U) != 0;
    header.wallStream = (message[5] & 2U) != 0;
    header.width = Get<uint16_t>(message, 6);
    header.height = Get<uint16_t>(message, 8);
    header.sampleRate = Get<uint32_t>(message, 12);
    header.timeUs = Get<int64_t>(message, 16);
    header.arrivalEpochMs = Get<double>(message, 24);
    return header;
}

} // namespace vlnet::serve
