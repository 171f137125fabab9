// The conduit: a fixed-size ring that carries bytes from one producer thread to one consumer
// thread of a client, optionally with a queue of frame descriptors so that the consumer takes
// whole frames. Writes never wait for space: a write that does not fit is refused whole, and the
// producer decides whether to retry or drop.
//
// Threads: one producer (Write, EndFrame), one consumer (Read or ReadFrame), and the controlling
// thread (Clear, Abort). Every field below the lock is guarded by it.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace vlnet {
// What a video frame's `extra` says: the producer's flags, decided where the frame was made.
inline constexpr uint32_t kFrameKeyPoint = 1; // a decoder may start (again) at this frame
// Part of an incomplete H.264 recovery (intra refresh): decode it, but neither show nor snap
// its picture (bitstream/h264_recovery.h).
inline constexpr uint32_t kFrameRecovering = 2;
// A file's first frame after a seek: the sound queued before it belongs to the place left.
inline constexpr uint32_t kFrameSeekPoint = 4;
} // namespace vlnet

// The descriptor of one queued frame.
struct ConduitFrameInfo {
    const uint8_t *start; // the frame's first byte in the ring when it was written
    int32_t length;
    uint32_t timestamp; // given by the producer
    uint32_t extra;     // given by the producer
};

class CBufferConduit final {
public:
    CBufferConduit() = default;
    CBufferConduit(const CBufferConduit &) = delete;
    CBufferConduit &operator=(const CBufferConduit &) = delete;
    ~CBufferConduit() = default;

    // A ring of `size` bytes; with `frames`, writes are queued as whole frames for ReadFrame.
    // Fails when already initialised. Returns whether a ring exists (size 0 makes none).
    bool Init(int32_t size, bool frames);
    // Releases the ring and forgets every byte and frame.
    void Free();
    // Empties the conduit and lifts an Abort: a cleared conduit accepts data again.
    void Clear();
    // Byte-stream read of exactly length bytes, or 0 with nothing consumed.
    int32_t Read(void *buffer, int32_t length, int32_t *remaining, int32_t timeoutMs);
    // All or nothing; a frame is never split by a refusal. endOfFrame 1 closes the frame.
    bool Write(const void *data, int32_t length, int32_t endOfFrame, uint32_t timestamp,
               uint32_t extra);
    int32_t GetDataSize();
    int32_t GetFrameCount();
    // Closes the frame written so far (if any bytes were written since the last one).
    void EndFrame(uint32_t timestamp, uint32_t extra);
    // Takes the oldest whole frame; 0 at once when none is queued, or when it is longer than
    // bufferSize (it then stays queued). A consumer waits with WaitForData.
    int32_t ReadFrame(void *buffer, int32_t bufferSize, int32_t *framesLeft, ConduitFrameInfo *info);
    // Wakes every waiter and makes every later call return at once, until Clear.
    void Abort();
    // Drops the oldest queued frame with its bytes; for a frame no consumer buffer can take.
    // False when no frame is queued.
    bool DiscardFrame();
    // Drops every queued frame; with nothing left, a later WaitForData waits for a new write.
    void DropFrames();
    // Waits up to timeoutMs for something to be written (or the conduit to be aborted), so an
    // idle consumer sleeps until there is work rather than polling.
    void WaitForData(int32_t timeoutMs);
    // Wakes a consumer waiting for data without giving it any (it finds nothing and looks at
    // its stop flag): stop paths use it instead of waiting out a read's time-out.
    void Wake();

private:
    void CopyIn(const uint8_t *data, int32_t length);
    void CopyOut(uint8_t *buffer, int32_t length);
    void DropOldest(); // under lock_, with a frame queued
    void QueueFrame(uint32_t timestamp, uint32_t extra);

    std::mutex lock_;
    bool initialised_ = false;
    std::unique_ptr<vlnet::Event> dataEvent_; // manual reset: set by writes, reset by starved readers
    int32_t capacity_ = 0;
    int32_t held_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    const uint8_t *frameStart_ = nullptr;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    std::atomic<bool> aborted_{false};
    std::deque<ConduitFrameInfo> frames_;
    int32_t pendingLen_ = 0;
    std::atomic<int32_t> frameCount_{0}; // read without the lock
    bool frameMode_ = false;
};
