/*
 * Computes when playback should go on, from a start tick and either a picture count or a record's
 * time stamp. Due times are measured from that fixed start instead of from the previous picture,
 * so rounding and oversleeping do not add up. PaceFrame sleeps by itself, while StampWait returns
 * the remaining time and leaves the sleeping to its caller.
 */
#include "pacing.h"

#include "platform/shared_field.h"
#include "platform/ticks.h"

#include <cmath>

namespace vlnet {
namespace {

class TickClock final : public PaceClock {
public:
    uint32_t Now() override { return GetTickCountMs(); }
    void Sleep(uint32_t ms) override { SleepMs(ms); }
};

// The speed steps -4 to 4 give 16 to 1/16 times the normal duration.
double SpeedFactor(int32_t speed) {
    // Step 2 gives 0.25, a quarter of the normal duration, and step -2 gives 4.
    return speed >= 0 ? std::pow(0.5, speed) : std::pow(2.0, -speed);
}

// A jump this far between two records is a seek, not a pause of the source.
constexpr int32_t kStampJumpMs = 5000;

} // namespace

PaceClock &SystemPaceClock() {
    static TickClock clock;
    return clock;
}

void ResetPacer(FramePacer &pacer, uint32_t rate, PaceClock &clock) {
    Store(pacer.rate, rate);
    Store(pacer.startMs, clock.Now());
    Store(pacer.count, 0);
    // A first picture at another speed than -1 restarts the schedule, so the time between the
    // reset and that picture does not count.
    Store(pacer.speed, -1);
}

void RestartPacer(FramePacer &pacer, PaceClock &clock) {
    Store(pacer.count, 0);
    Store(pacer.startMs, clock.Now());
}

void PaceFrame(FramePacer &pacer, int32_t speed, PaceClock &clock) {
    const uint32_t rate = Load(pacer.rate);
    if (rate == 0) {
        return;
    }
    if (speed != Load(pacer.speed)) {
        Store(pacer.speed, speed);
        RestartPacer(pacer, clock);
    }
    const uint32_t count = Load(pacer.count) + 1;
    Store(pacer.count, count);
    const double factor = SpeedFactor(speed);
    // At rate 25 and speed step 1, picture 10 is due 0.5 * 10 * 1000 / 25 = 200 ms after the
    // start.
    const auto due = static_cast<int64_t>(factor * (static_cast<double>(count) * 1000.0 /
                                                    static_cast<double>(rate)));
    // Elapsed time as a signed 32-bit difference, so the tick wrap does not matter.
    const auto elapsed = static_cast<int32_t>(clock.Now() - Load(pacer.startMs));
    const int64_t wait = due - elapsed;
    // A late picture is not held, so playback catches up until the next restart drops what lag is
    // left.
    if (wait > 0) {
        clock.Sleep(static_cast<uint32_t>(wait));
    }
    if (count > 199) {
        RestartPacer(pacer, clock);
    }
}

void Anchor(StampPacer &pacer, uint32_t stamp, int32_t speed, PaceClock &clock) {
    pacer = {true, clock.Now(), stamp, speed};
}

uint32_t StampWait(StampPacer &pacer, uint32_t stamp, int32_t speed, PaceClock &clock) {
    // The signed difference survives a wrap of the stamps and turns negative when they step back.
    const auto ahead = static_cast<int32_t>(stamp - pacer.anchorStamp);
    if (!pacer.anchored || speed != pacer.speed || ahead < 0 || ahead > kStampJumpMs) {
        Anchor(pacer, stamp, speed, clock);
        return 0;
    }
    const auto due = static_cast<int64_t>(SpeedFactor(speed) * ahead);
    const auto elapsed = static_cast<int32_t>(clock.Now() - pacer.anchorTick);
    // A record 2000 ms past the anchor at speed step 1 is due after 1000 ms; with 400 ms gone, 600
    // remain.
    return due > elapsed ? static_cast<uint32_t>(due - elapsed) : 0;
}

} // namespace vlnet
