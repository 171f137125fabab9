// The frame pacer, driven by a hand-held clock: where each picture falls in time.
#include "media/pacing.h"

#include <gtest/gtest.h>

#include <vector>

using vlnet::FramePacer;

namespace {

// Time moves only when the pacer sleeps or the test says so.
class HandClock final : public vlnet::PaceClock {
public:
    uint32_t Now() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
    uint32_t now = 5000;
};

// The clock value at which each of n pictures is released.
std::vector<uint32_t> ReleaseTimes(FramePacer &pacer, HandClock &clock, int32_t speed, int n) {
    std::vector<uint32_t> times;
    for (int i = 0; i < n; ++i) {
        vlnet::PaceFrame(pacer, speed, clock);
        times.push_back(clock.now);
    }
    return times;
}

TEST(PaceFrame, SpeedStepsScaleTheFrameInterval) {
    struct Case {
        int32_t speed;
        double interval; // ms between pictures at 25 frames per second
    };
    const Case cases[] = {{0, 40}, {1, 20}, {2, 10}, {4, 2.5}, {-1, 80}, {-2, 160}, {-4, 640}};
    for (const Case &c : cases) {
        HandClock clock;
        const uint32_t start = clock.now;
        FramePacer pacer{};
        vlnet::ResetPacer(pacer, 25, clock);
        const auto times = ReleaseTimes(pacer, clock, c.speed, 20);
        for (size_t i = 0; i < times.size(); ++i) {
            // Picture i is due (i + 1) intervals after the start, whole milliseconds.
            const auto due = static_cast<uint32_t>(c.interval * static_cast<double>(i + 1));
            EXPECT_EQ(times[i] - start, due) << "speed " << c.speed << " #" << i;
        }
    }
}

TEST(PaceFrame, LateSchedulesCatchUpWithoutSleeping) {
    HandClock clock;
    FramePacer pacer{};
    vlnet::ResetPacer(pacer, 25, clock);
    ReleaseTimes(pacer, clock, 0, 3); // 3 pictures: the schedule stands at 120 ms
    clock.now += 500;                 // decoding took long
    const uint32_t before = clock.now;
    vlnet::PaceFrame(pacer, 0, clock);
    EXPECT_EQ(clock.now, before); // already late: no wait
}

TEST(PaceFrame, ScheduleRestartsOnSpeedChangeAndEvery200Pictures) {
    HandClock clock;
    FramePacer pacer{};
    vlnet::ResetPacer(pacer, 25, clock);
    ReleaseTimes(pacer, clock, 0, 5);
    EXPECT_EQ(pacer.count, 5u);
    clock.now += 1000;
    const uint32_t before = clock.now;
    vlnet::PaceFrame(pacer, 1, clock); // new speed: count from here
    EXPECT_EQ(pacer.speed, 1);
    EXPECT_EQ(pacer.count, 1u);
    EXPECT_EQ(clock.now, before + 20);

    for (int i = 0; i < 198; ++i) {
        vlnet::PaceFrame(pacer, 1, clock);
    }
    EXPECT_EQ(pacer.count, 199u);
    vlnet::PaceFrame(pacer, 1, clock); // the 200th re-anchors the schedule
    EXPECT_EQ(pacer.count, 0u);
    EXPECT_EQ(pacer.startMs, clock.now);
}

TEST(PaceFrame, RateZeroDoesNotPace) {
    HandClock clock;
    FramePacer pacer{};
    const uint32_t before = clock.now;
    ReleaseTimes(pacer, clock, 0, 10);
    EXPECT_EQ(clock.now, before);
    EXPECT_EQ(pacer.count, 0u);
}

TEST(PaceFrame, TickWrapDoesNotStallTheSchedule) {
    HandClock clock;
    clock.now = 0xFFFFFFF0;
    FramePacer pacer{};
    vlnet::ResetPacer(pacer, 25, clock);
    const auto times = ReleaseTimes(pacer, clock, 0, 3);
    EXPECT_EQ(times[0], 0xFFFFFFF0u + 40);
    EXPECT_EQ(times[2] - times[1], 40u);
}

} // namespace
