// The frame pacer and the live pacing, driven by a hand-held clock: where each picture falls in
// time.
#include "media/live_pacing.h"
#include "media/pacing.h"
#include "pipeline/conduit.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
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

using Pacing = vlnet::DecodeRules::Pacing;
using Refill = vlnet::DecodeRules::Refill;

// Every pacing kind with the rebuffering its decoder has (libavcodec, OpenH264, XviD, TurboJPEG).
struct Kind {
    const char *name;
    Pacing pacing;
    Refill refill;
    bool catchUpWhenQueued;
};
constexpr Kind kKinds[] = {{"Pacer", Pacing::Pacer, Refill::Level, true},
                           {"SleepOnCatchUp", Pacing::SleepOnCatchUp, Refill::LevelUpTo50, true},
                           {"Schedule", Pacing::Schedule, Refill::Over50, false},
                           {"AfterShow", Pacing::AfterShow, Refill::None, false}};

// One live decode loop's pacing at 25 frames a second, its pictures driven as the loop does.
struct LiveLoop {
    explicit LiveLoop(const Kind &kind, uint32_t start = 5000) {
        clock.now = start;
        rules.pacing = kind.pacing;
        rules.refill = kind.refill;
        rules.catchUpWhenQueued = kind.catchUpWhenQueued;
        stream.frameRate = 25;
        pacing.Begin(true);
    }

    // A picture decoded `workMs` after the previous one went out, whose read left `framesLeft`
    // queued: how long it was held (before and after it is shown).
    uint32_t Picture(uint32_t workMs, int32_t framesLeft) {
        EXPECT_TRUE(pacing.Rebuffer(lastLeft));
        lastLeft = framesLeft;
        clock.now += workMs;
        const uint32_t before = clock.now;
        pacing.BeforeShow(framesLeft);
        pacing.Shown();
        pacing.AfterShow(false, 0, framesLeft);
        return clock.now - before;
    }

    HandClock clock;
    vlnet::DecodeRules rules{};
    CBufferConduit conduit;
    vlnet::StreamDescription stream;
    vlnet::ViewState view;
    vlnet::PlaybackCommands playback;
    vlnet::ClientStatistics stats;
    vlnet::LivePacing pacing{rules, conduit, stream, view, playback, stats, clock};
    int32_t lastLeft = 0;
};

struct Step {
    uint32_t workMs;
    int32_t framesLeft;
    uint32_t held;
};

// With the mode off every kind paces as it always has; with it on, every kind shows at once
// unless more than one frame waits.
TEST(LivePacing, DefaultPacingPerKindAndLowDelay) {
    struct Case {
        const char *kind;
        bool lowDelay;
        std::vector<uint32_t> held; // per picture of `steps`
    };
    // Decoding takes 5 ms; the fourth read leaves two frames queued.
    const std::pair<uint32_t, int32_t> steps[] = {{5, 0}, {5, 0}, {5, 0}, {5, 2}, {5, 0}};
    const Case cases[] = {
        // The pacer at 24 a second (its first wait a whole interval: the speed step was unset);
        // a queue of two restarts it at the next picture.
        {"Pacer", false, {0, 41, 37, 37, 0}},
        // The pacer was never given a rate: only a millisecond at each catch-up.
        {"SleepOnCatchUp", false, {1, 0, 0, 0, 1}},
        // Its own schedule at the 40 ms interval; no catch-up for a queue.
        {"Schedule", false, {0, 35, 35, 35, 35}},
        // Paced after showing: at 24 a second, twice that while more than one frame waits.
        {"AfterShow", false, {41, 37, 37, 20, 41}},
        // Low delay: the picture with two frames behind it comes 20 ms after the previous one.
        {"Pacer", true, {0, 0, 0, 15, 0}},
        {"SleepOnCatchUp", true, {0, 0, 0, 15, 0}},
        {"Schedule", true, {0, 0, 0, 15, 0}},
        {"AfterShow", true, {0, 0, 0, 15, 0}},
    };
    for (const Case &c : cases) {
        const Kind *kind = nullptr;
        for (const Kind &k : kKinds) {
            kind = std::string_view(k.name) == c.kind ? &k : kind;
        }
        ASSERT_NE(kind, nullptr) << c.kind;
        LiveLoop loop(*kind);
        loop.view.lowDelay = c.lowDelay ? 1 : 0;
        for (size_t i = 0; i < std::size(steps); ++i) {
            EXPECT_EQ(loop.Picture(steps[i].first, steps[i].second), c.held[i])
                << c.kind << (c.lowDelay ? " low delay" : "") << " picture " << i;
        }
    }
}

TEST(LivePacing, LowDelayWhichPictureWaitsAndHowLong) {
    struct Case {
        const char *what;
        int32_t restoreFrame;
        uint32_t frameRate;
        bool withoutRefill; // only for the kind without rebuffering, else only for the others
        uint32_t start;
        std::vector<Step> steps;
    };
    const std::vector<Step> burst = {
        {5, 0, 0}, {500, 5, 0}, {2, 4, 18}, {2, 3, 18}, {2, 2, 18}, {2, 1, 0}, {2, 0, 0}};
    const Case cases[] = {
        {"nothing or one frame behind: at once", 0, 25, false, 5000,
         {{5, 0, 0}, {5, 1, 0}, {5, 1, 0}, {40, 0, 0}, {5, 1, 0}}},
        {"a burst after a stall drains at twice the rate, the first at once", 0, 25, false, 5000,
         burst},
        {"the same without rebuffering", 0, 25, true, 5000, burst},
        {"decoding slower than the gap adds no wait", 0, 25, false, 5000,
         {{5, 0, 0}, {30, 3, 0}, {15, 3, 5}, {25, 2, 0}}},
        {"a stream without a rate is not paced", 0, 0, false, 5000,
         {{5, 0, 0}, {2, 5, 0}, {2, 4, 0}}},
        {"the rebuffering level's frames go at the stream's rate", 3, 25, false, 5000,
         {{5, 0, 0}, {500, 6, 0}, {2, 5, 18}, {2, 4, 18}, {2, 3, 38}, {2, 2, 38}, {2, 1, 0}}},
        {"a rebuffering level means nothing to a kind without rebuffering", 3, 25, true, 5000,
         {{5, 0, 0}, {500, 6, 0}, {2, 5, 18}, {2, 4, 18}, {2, 3, 18}, {2, 2, 18}, {2, 1, 0}}},
        {"across the tick wrap", 0, 25, false, 0xFFFFFFF0, {{5, 0, 0}, {2, 3, 18}, {2, 2, 18}}},
    };
    for (const Case &c : cases) {
        for (const Kind &kind : kKinds) {
            if ((kind.refill == Refill::None) != c.withoutRefill) {
                continue;
            }
            LiveLoop loop(kind, c.start);
            loop.view.lowDelay = 1;
            loop.view.restoreFrame = c.restoreFrame;
            loop.stream.frameRate = c.frameRate;
            for (size_t i = 0; i < c.steps.size(); ++i) {
                // Straight to the picture: the rebuffering's own waits are not what is tested.
                const Step &step = c.steps[i];
                loop.clock.now += step.workMs;
                const uint32_t before = loop.clock.now;
                loop.pacing.BeforeShow(step.framesLeft);
                loop.pacing.Shown();
                loop.pacing.AfterShow(false, 0, step.framesLeft);
                EXPECT_EQ(loop.clock.now - before, step.held)
                    << c.what << ", " << kind.name << ", picture " << i;
            }
        }
    }
}

// Switched on and off while playing: off again, the default pacing starts afresh from the
// picture, as after a new decoder, instead of following a schedule that went stale meanwhile.
TEST(LivePacing, LowDelaySwitchedWhilePlaying) {
    struct Case {
        const char *kind;
        std::vector<uint32_t> held; // off, off, on, on, off, off
    };
    const Case cases[] = {{"Pacer", {0, 41, 0, 0, 0, 36}},
                          {"SleepOnCatchUp", {1, 0, 0, 0, 1, 0}},
                          {"Schedule", {0, 35, 0, 0, 20, 35}},
                          {"AfterShow", {41, 37, 0, 0, 41, 37}}};
    const bool modes[] = {false, false, true, true, false, false};
    for (const Case &c : cases) {
        for (const Kind &kind : kKinds) {
            if (std::string_view(kind.name) != c.kind) {
                continue;
            }
            LiveLoop loop(kind);
            for (size_t i = 0; i < std::size(modes); ++i) {
                loop.view.lowDelay = modes[i] ? 1 : 0;
                EXPECT_EQ(loop.Picture(5, 0), c.held[i]) << c.kind << " picture " << i;
            }
        }
    }
}

} // namespace
