#include "frame_tap.h"

#include "platform/jthread.h"
#include "platform/ticks.h"

#include <cstring>

namespace vlnet {

namespace {
constexpr uint32_t kVideoClockRate = 90000;
constexpr uint32_t kSoundClockRate = 8000;
constexpr uint32_t kArrivalClockRate = 1000;
// Joined pieces beyond this are a stream gone wrong, not a frame: the frame is dropped.
constexpr size_t kLongestJoinedFrame = 8U << 20U;
} // namespace

void FrameTap::Set(VLNET_FrameCallback newCallback, void *newUserData) {
    {
        const std::lock_guard<std::mutex> lock(setLock);
        callback = newCallback;
        userData = newUserData;
        ++generation;
    }
    if (!IsLibraryThread()) {
        // A call that took the old callback ends before the host may free its data.
        const std::lock_guard<std::mutex> wait(callLock);
    }
}

bool FrameTap::Wanted() const {
    const std::lock_guard<std::mutex> lock(setLock);
    return callback != nullptr;
}

int64_t FrameTap::Clock::Advance(uint32_t stamp, bool hasStamp, uint32_t arrivalMs,
                                 uint32_t rate) {
    if (!hasStamp) {
        stamp = arrivalMs;
        rate = kArrivalClockRate;
    }
    if (!started) {
        started = true;
        ticks = 0;
    } else {
        // Signed, so a wrap counts forwards and a frame a little out of order backwards.
        ticks += static_cast<int32_t>(stamp - last);
    }
    last = stamp;
    return ticks * 1000000 / rate;
}

void FrameTap::Deliver(VLNET_FRAME &frame, uint32_t stamp, bool hasStamp, int64_t fileTimeUs) {
    VLNET_FrameCallback call = nullptr;
    void *data = nullptr;
    uint32_t current = 0;
    {
        const std::lock_guard<std::mutex> lock(setLock);
        call = callback;
        data = userData;
        current = generation;
    }
    if (call == nullptr) {
        return;
    }
    if (current != clockGeneration) {
        clockGeneration = current;
        videoClock = {};
        soundClock = {};
    }
    const bool video = frame.kind == VLNET_FRAME_VIDEO;
    frame.timeUs = fileTimeUs >= 0 ? fileTimeUs
                                   : (video ? videoClock : soundClock)
                                         .Advance(stamp, hasStamp, frame.arrivalMs,
                                                  video ? kVideoClockRate : kSoundClockRate);
    call(handle, &frame, data);
}

namespace {

VLNET_FRAME VideoBlock(const FrameTap::VideoFrame &video) {
    VLNET_FRAME frame{};
    frame.size = sizeof frame;
    frame.kind = VLNET_FRAME_VIDEO;
    frame.codec = video.codec;
    frame.keyPoint = video.keyPoint ? 1 : 0;
    frame.width = static_cast<int32_t>(video.width);
    frame.height = static_cast<int32_t>(video.height);
    frame.length = static_cast<int32_t>(video.length);
    frame.data = video.data;
    frame.arrivalMs = GetTickCountMs();
    return frame;
}

} // namespace

void FrameTap::Video(const VideoFrame &video) {
    if (!Wanted()) {
        return;
    }
    VLNET_FRAME frame = VideoBlock(video);
    const std::lock_guard<std::mutex> lock(callLock);
    Deliver(frame, video.rtpTimestamp, video.hasTimestamp, video.fileTimeUs);
}

void FrameTap::VideoPiece(const VideoFrame &piece, bool opens, bool closes) {
    const bool wanted = Wanted();
    const std::lock_guard<std::mutex> lock(callLock);
    if (!wanted) {
        joining = false;
        return;
    }
    if (opens) {
        joined.clear();
        joining = true;
    }
    if (!joining) {
        return; // set in the middle of a frame: its start is missing
    }
    if (joined.size() + piece.length > kLongestJoinedFrame) {
        joining = false;
        return;
    }
    joined.insert(joined.end(), piece.data, piece.data + piece.length);
    if (!closes) {
        return;
    }
    joining = false;
    VideoFrame whole = piece;
    whole.data = joined.data();
    whole.length = joined.size();
    VLNET_FRAME frame = VideoBlock(whole);
    Deliver(frame, whole.rtpTimestamp, whole.hasTimestamp, -1);
}

void FrameTap::Sound(const int16_t *samples, size_t count, uint32_t rtpTimestamp,
                     bool hasTimestamp) {
    DeliverSound(samples, count, rtpTimestamp, hasTimestamp, -1);
}

void FrameTap::SoundAt(const int16_t *samples, size_t count, int64_t fileTimeUs) {
    DeliverSound(samples, count, 0, false, fileTimeUs);
}

void FrameTap::DeliverSound(const int16_t *samples, size_t count, uint32_t stamp, bool hasStamp,
                            int64_t fileTimeUs) {
    if (!Wanted()) {
        return;
    }
    VLNET_FRAME frame{};
    frame.size = sizeof frame;
    frame.kind = VLNET_FRAME_SOUND;
    frame.keyPoint = 1;
    frame.sampleRate = static_cast<int32_t>(kSoundClockRate);
    frame.length = static_cast<int32_t>(count * sizeof(int16_t));
    frame.data = reinterpret_cast<const uint8_t *>(samples);
    frame.arrivalMs = GetTickCountMs();
    const std::lock_guard<std::mutex> lock(callLock);
    Deliver(frame, stamp, hasStamp, fileTimeUs);
}

} // namespace vlnet
