// The host's frame callback (VLNET_SetFrameCallback): a live source hands it each frame it has
// completed, video as received and sound decoded, beside the display and the recordings; a file
// client's decode thread hands it each coded frame as the transport plays it (so pause, step,
// speed and seek reach the host as they reach the window), and its sound through FileSound.
//
// Threads: the host sets and clears the callback on its own threads; the source's receiving
// threads (video and audio receivers over UDP, the source's thread otherwise), or a file
// client's decode thread, deliver. A
// client's deliveries are serialised by `callLock`, held while the host's callback runs, so that
// clearing the callback from a host thread waits for a call in progress. From a library thread
// (a callback) the change is made without that wait, which would wait for itself.
#pragma once

#include "vlnet.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vlnet {

class FrameTap {
public:
    explicit FrameTap(VLNET_HANDLE client = nullptr) : handle(client) {}
    FrameTap(const FrameTap &) = delete;
    FrameTap &operator=(const FrameTap &) = delete;

    void Set(VLNET_FrameCallback callback, void *userData);
    // Cheap enough to ask per packet: whether a callback is set.
    bool Wanted() const;

    struct VideoFrame {
        const uint8_t *data = nullptr;
        size_t length = 0;
        uint8_t codec = 0;
        bool keyPoint = false;
        uint32_t width = 0;
        uint32_t height = 0;
        // The RTP time stamp (90 kHz) when `hasTimestamp`, else the frame's time is its arrival.
        uint32_t rtpTimestamp = 0;
        bool hasTimestamp = false;
        // A recording's frame knows its place: microseconds from the file's start, used as is.
        int64_t fileTimeUs = -1;
    };
    void Video(const VideoFrame &frame);
    // One piece of a frame that comes in pieces (the proprietary UDP stream): joined here, and
    // only while a callback is set, so a stream nobody taps costs nothing.
    void VideoPiece(const VideoFrame &piece, bool opens, bool closes);
    // 16-bit PCM at 8 kHz; `rtpTimestamp` (8 kHz) as for video.
    void Sound(const int16_t *samples, size_t count, uint32_t rtpTimestamp, bool hasTimestamp);
    // A recording's sound, at its place: microseconds from the file's start.
    void SoundAt(const int16_t *samples, size_t count, int64_t fileTimeUs);

private:
    void DeliverSound(const int16_t *samples, size_t count, uint32_t stamp, bool hasStamp,
                      int64_t fileTimeUs);
    // A stream's time stamps brought to microseconds from the first one, across wraps.
    struct Clock {
        bool started = false;
        uint32_t last = 0;
        int64_t ticks = 0;
        int64_t Advance(uint32_t stamp, bool hasStamp, uint32_t arrivalMs, uint32_t rate);
    };

    // With `callLock` held: the frame's time (a file's own, else from its stamp), then the
    // host's callback.
    void Deliver(VLNET_FRAME &frame, uint32_t stamp, bool hasStamp, int64_t fileTimeUs);

    VLNET_HANDLE handle;
    mutable std::mutex setLock; // the callback and its data
    VLNET_FrameCallback callback = nullptr;
    void *userData = nullptr;
    uint32_t generation = 0; // a new callback's clocks start again
    std::mutex callLock;     // one delivery at a time; also guards what follows
    uint32_t clockGeneration = 0;
    Clock videoClock;
    Clock soundClock;
    std::vector<uint8_t> joined; // the UDP stream's frame being joined
    bool joining = false;
};

} // namespace vlnet
