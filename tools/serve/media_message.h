// The binary WebSocket message that carries one frame to the page: a 32-byte header, then the
// frame's bytes as the library handed them over (video coded as received, sound as 16-bit PCM).
// Little-endian:
//   0 u8  version (1)          1 u8  kind (0 video, 1 sound)    2 u16 the camera (0xffff: playback)
//   4 u8  codec (VLNET_VIDEO_*, 0 for PCM)   5 u8 flags (1: key frame, 2: the camera's wall
//                                                    stream, 0: its main one)
//   6 u16 width                8 u16 height                    10 u16 0
//  12 u32 sample rate (sound)
//  16 i64 the stream's time in microseconds
//  24 f64 when the frame's last packet reached the server, ms since 1970 (for the page's latency)
// The page sends its microphone in the same layout, kind 2 (talk): the camera it talks to, codec
// 0, its sample rate, then 16-bit mono PCM; the other fields are 0. Only the server reads it.
#pragma once

#include "tools/serve/viewer_queue.h"
#include "vlnet.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vlnet::serve {

inline constexpr size_t kMediaHeaderSize = 32;
inline constexpr uint8_t kMediaVersion = 1;
inline constexpr uint8_t kMediaKindTalk = 2;

SharedMessage MakeMediaMessage(uint16_t view, const VLNET_FRAME &frame, double arrivalEpochMs,
                               bool wallStream = false);
// The wall clock in milliseconds since 1970, as the header's arrival is counted.
double EpochMs();

struct MediaHeader {
    uint8_t kind = 0;
    uint16_t view = 0;
    uint8_t codec = 0;
    bool key = false;
    bool wallStream = false;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t sampleRate = 0;
    int64_t timeUs = 0;
    double arrivalEpochMs = 0;
};
// Nothing for a message too short or of another version (the tests read back what was sent).
std::optional<MediaHeader> ReadMediaHeader(std::span<const uint8_t> message);

} // namespace vlnet::serve
