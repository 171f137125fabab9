/*
 * Imitates a sound device with nothing but the millisecond clock: output frames count as played,
 * and input frames as captured, at kAudioRate per second of elapsed time. Output keeps a bounded
 * queue whose fill is worked out from the clock at each call, and input hands out silence once
 * enough time has passed. Open sets the queue size or the capture clock, so it comes before the
 * other calls.
 */
#include "audio_device.h"

#include "platform/ticks.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vlnet {
namespace {
constexpr uint32_t kNullSliceMs = 20;
} // namespace

bool NullAudioOutput::Open(int periodFrames, int periods) {
    if (periodFrames <= 0 || periods <= 0) {
        return false;
    }
    capacity_ = periodFrames * periods;
    played_ = 0;
    running_ = false;
    return true;
}

// Unsigned subtraction keeps the elapsed time right when the tick counter wraps. 20 ms gives 160
// frames, capped at what was written.
uint64_t NullAudioOutput::Drained(uint32_t now) const {
    if (!running_) {
        return startFrame_;
    }
    const uint64_t elapsed = now - startMs_;
    return std::min(played_, startFrame_ + elapsed * kAudioRate / 1000);
}

AudioOutput::WriteResult NullAudioOutput::Write(const int16_t *, int frames,
                                                const std::atomic<bool> &stop) {
    while (frames > 0) {
        const uint32_t now = GetTickCountMs();
        const uint64_t drained = Drained(now);
        // Without this restart, idle time would count as playing time and the next frames would
        // drain at once.
        if (running_ && drained >= played_) {
            running_ = false; // ran dry: the clock starts again with the next frames
            startFrame_ = played_;
        }
        const uint64_t queued = played_ - drained;
        const auto room = static_cast<int>(static_cast<uint64_t>(capacity_) - queued);
        if (room > 0) {
            const int take = std::min(room, frames);
            if (!running_) {
                running_ = true;
                startFrame_ = played_;
                startMs_ = now;
            }
            played_ += static_cast<uint64_t>(take);
            frames -= take;
            continue;
        }
        // Looked at only when the queue is full, so frames that fit are taken even after a stop.
        if (stop.load()) {
            return WriteResult::Stopped;
        }
        SleepMs(kNullSliceMs);
    }
    return WriteResult::Done;
}

int NullAudioOutput::Room() {
    const uint64_t queued = played_ - Drained(GetTickCountMs());
    return capacity_ - static_cast<int>(queued);
}

bool NullAudioInput::Open(int periodFrames, int periods) {
    delivered_ = 0;
    startMs_ = GetTickCountMs();
    return periodFrames > 0 && periods > 0;
}

int NullAudioInput::Read(int16_t *pcm, int frames, int timeoutMs) {
    const uint32_t started = GetTickCountMs();
    while (true) {
        // Counted from Open, so a late reader gets the backlog without waiting: 100 ms in with 160
        // delivered leaves 640.
        const uint64_t available =
            static_cast<uint64_t>(GetTickCountMs() - startMs_) * kAudioRate / 1000 - delivered_;
        if (available >= static_cast<uint64_t>(frames)) {
            std::fill_n(pcm, frames, int16_t{0});
            delivered_ += static_cast<uint64_t>(frames);
            return frames;
        }
        const uint32_t waited = GetTickCountMs() - started;
        if (waited >= static_cast<uint32_t>(timeoutMs)) {
            return 0;
        }
        // The last sleep is cut to the time left: a 50 ms time-out sleeps about 20, 20 and 10.
        SleepMs(std::min<uint32_t>(kNullSliceMs, static_cast<uint32_t>(timeoutMs) - waited));
    }
}

} // namespace vlnet
