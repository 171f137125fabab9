// A recording server's decisions, fed clocks alone: when a segment is cut, an event
// recording's window and its pieces, a segment's place on the wall clock across clock steps, the
// steps themselves, and the next segment's name.
#include "archive/recording_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vlnet::archive;
using Action = EventWindow::Action;

constexpr int64_t kS = 1000000;

TEST(RecordingRules, ModesAreReadByTheirWords) {
    EXPECT_EQ(ParseRecordMode("continuous"), RecordMode::Continuous);
    EXPECT_EQ(ParseRecordMode("events"), RecordMode::Events);
    EXPECT_EQ(ParseRecordMode("off"), RecordMode::Off);
    for (const char *bad : {"", "on", "Continuous", "event", "continuous "}) {
        EXPECT_FALSE(ParseRecordMode(bad)) << bad;
    }
    for (const RecordMode mode : {RecordMode::Off, RecordMode::Continuous, RecordMode::Events}) {
        EXPECT_EQ(ParseRecordMode(RecordModeName(mode)), mode);
    }
}

TEST(RecordingRules, SegmentsAreCutOnceEachOnTheRecordingsGrid) {
    SegmentCutter cutter(10);
    EXPECT_FALSE(cutter.AskNow(100 * kS)); // nothing began yet
    cutter.Began(100 * kS);
    const struct {
        int64_t at;
        bool ask;
    } steps[] = {{100 * kS, false}, {109 * kS, false}, {110 * kS - 1, false},
                 {110 * kS, true},  {111 * kS, false}, {200 * kS, false}};
    for (const auto &step : steps) {
        EXPECT_EQ(cutter.AskNow(step.at), step.ask) << step.at;
    }
    EXPECT_TRUE(cutter.Asked());
    // The next segment began at the key frame after the ask; its cut is still due on the grid,
    // so that the segments are 10 s long on average.
    const struct {
        int64_t began, due;
    } segments[] = {
        {110 * kS + 400000, 120 * kS},
        {120 * kS + 900000, 130 * kS},
        {133 * kS, 140 * kS},  // a key frame that came late: the next due time, not 143
        {150 * kS, 160 * kS},  // a key frame exactly on a due time: the one after it
        {165 * kS, 170 * kS},
    };
    for (const auto &segment : segments) {
        SCOPED_TRACE(segment.began);
        cutter.Began(segment.began);
        EXPECT_FALSE(cutter.Asked());
        EXPECT_FALSE(cutter.AskNow(segment.due - 1));
        EXPECT_TRUE(cutter.AskNow(segment.due));
        EXPECT_FALSE(cutter.AskNow(segment.due + 1));
    }
    // A new recording sets a new grid from its own first segment.
    cutter.NewRecording();
    EXPECT_FALSE(cutter.AskNow(500 * kS));
    cutter.Began(503 * kS);
    EXPECT_FALSE(cutter.AskNow(510 * kS));
    EXPECT_TRUE(cutter.AskNow(513 * kS));
}

TEST(RecordingRules, AnEventWindowOpensExtendsIsCutAndEnds) {
    // Post-roll 10 s, pieces of at most 30 s. Each row: what happens at that time, and what the
    // window says.
    enum Kind { Ev, Tick, HoldOn, HoldOff };
    const struct {
        Kind kind;
        int64_t at;
        Action action;
        bool open;
    } steps[] = {
        {Tick, 0, Action::None, false},
        {Ev, 1 * kS, Action::Start, true},  // opens: the recording begins with the pre-roll
        {Tick, 5 * kS, Action::None, true},
        {Ev, 8 * kS, Action::None, true},    // extends to 18 s
        {Tick, 17 * kS, Action::None, true}, // the first event's end (11 s) is passed
        {Tick, 18 * kS, Action::Stop, false},
        {Tick, 19 * kS, Action::None, false},
        // An endless alarm: an event every 5 s; cut every 30 s of piece, never stopped.
        {Ev, 40 * kS, Action::Start, true},
        {Ev, 45 * kS, Action::None, true},
        {Ev, 50 * kS, Action::None, true},
        {Ev, 55 * kS, Action::None, true},
        {Ev, 60 * kS, Action::None, true},
        {Ev, 65 * kS, Action::None, true},
        {Tick, 69 * kS, Action::None, true},
        {Tick, 70 * kS, Action::Cut, true},
        {Ev, 75 * kS, Action::None, true},
        {Tick, 80 * kS, Action::None, true},
        {Tick, 85 * kS, Action::Stop, false}, // 10 s after the last event
        // A hold keeps it open past every post-roll; its release ends it at once when no
        // event is recent, and at the post-roll of one that is.
        {HoldOn, 100 * kS, Action::Start, true},
        {Tick, 125 * kS, Action::None, true},
        {Tick, 130 * kS, Action::Cut, true},
        {HoldOff, 131 * kS, Action::None, true},
        {Tick, 131 * kS, Action::Stop, false},
        {Ev, 200 * kS, Action::Start, true},
        {HoldOn, 201 * kS, Action::None, true},
        {HoldOff, 202 * kS, Action::None, true},
        {Tick, 209 * kS, Action::None, true},
        {Tick, 210 * kS, Action::Stop, false},
    };
    EventWindow window(10, 30);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.at / kS);
        Action action = Action::None;
        switch (step.kind) {
        case Ev:
            action = window.Event(step.at);
            break;
        case Tick:
            action = window.Tick(step.at);
            break;
        case HoldOn:
            action = window.Hold(true, step.at);
            break;
        case HoldOff:
            action = window.Hold(false, step.at);
            break;
        }
        EXPECT_EQ(action, step.action);
        EXPECT_EQ(window.IsOpen(), step.open);
    }
    // A recording that could not start closes the window; the next event opens it again.
    EXPECT_EQ(window.Event(300 * kS), Action::Start);
    window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(window.Event(301 * kS), Action::Start);
}

TEST(RecordingRules, SegmentsNeverOverlapNorRunBackwardsAcrossClockSteps) {
    const struct {
        const char *what;
        int64_t startWall, lead, duration;
        std::optional<int64_t> previousEnd;
        SegmentPlace place;
    } cases[] = {
        {"the first", 1000 * kS, 0, 10 * kS, std::nullopt, {1000 * kS, 1010 * kS}},
        {"the next, just after", 1010 * kS + 30000, 0, 10 * kS, 1010 * kS,
         {1010 * kS + 30000, 1020 * kS + 30000}},
        // The notice came a little early against the stream's own end of the previous one.
        {"a notice's jitter", 1010 * kS - 20000, 0, 10 * kS, 1010 * kS, {1010 * kS, 1020 * kS}},
        {"set back an hour", 1020 * kS - 3600 * kS, 0, 10 * kS, 1020 * kS,
         {1020 * kS, 1030 * kS}},
        {"set forward an hour: a gap", 1030 * kS + 3600 * kS, 0, 10 * kS, 1030 * kS,
         {4630 * kS, 4640 * kS}},
        {"an event recording's pre-roll", 2000 * kS, 6 * kS, 16 * kS, std::nullopt,
         {1994 * kS, 2010 * kS}},
        {"pre-roll reaching into the previous piece", 2000 * kS, 6 * kS, 16 * kS, 1997 * kS,
         {1997 * kS, 2013 * kS}},
        {"a negative duration", 3000 * kS, 0, -5 * kS, std::nullopt, {3000 * kS, 3000 * kS}},
        {"a negative lead", 3000 * kS, -2 * kS, 1 * kS, std::nullopt, {3000 * kS, 3001 * kS}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SegmentPlace place = PlaceSegment(c.startWall, c.lead, c.duration, c.previousEnd);
        EXPECT_EQ(place, c.place);
        EXPECT_GE(place.endUs, place.startUs);
        if (c.previousEnd) {
            EXPECT_GE(place.startUs, *c.previousEnd);
        }
    }
}

TEST(RecordingRules, ClockStepsAreSeenAndSlewIsNot) {
    ClockWatch watch(2 * kS);
    const struct {
        int64_t wall, steady;
        std::optional<int64_t> step;
    } looks[] = {
        {10000 * kS, 50 * kS, std::nullopt},                  // the first look: nothing to compare
        {10001 * kS, 51 * kS, std::nullopt},                  // both moved a second
        {10002 * kS + 500000, 52 * kS, std::nullopt},         // slew within the tolerance
        {10003 * kS + 900000, 53 * kS, std::nullopt},         // again: never adds up
        {10004 * kS - 3600 * kS, 54 * kS, -3600 * kS - 900000}, // set back an hour
        {10005 * kS - 3600 * kS, 55 * kS, std::nullopt},
        {10006 * kS, 56 * kS, 3600 * kS},                     // and forward again
        {10010 * kS, 57 * kS, 3 * kS},                        // 4 s on the wall in 1 s
    };
    for (const auto &look : looks) {
        EXPECT_EQ(watch.Look(look.wall, look.steady), look.step) << look.steady / kS;
    }
}

TEST(RecordingRules, NextSegmentPathIsUniqueWithinASecond) {
    const CameraIdentity camera{"front", "rtsp://u:p@192.168.1.20:554/live", 2};
    const vlsearch::Moment start{2027, 1, 3, 21, 30, 5};
    std::set<std::string> taken;
    const auto isTaken = [&](const std::string &path) { return taken.count(path) != 0; };
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string path =
            NextSegmentPath(camera, SegmentType::Continuous, "/srv/a", start, isTaken);
        ASSERT_FALSE(path.empty());
        taken.insert(path);
        names.push_back(path);
    }
    EXPECT_EQ(names[0], "/srv/a/VL_Record/Normal/2027-01-03/front(192.168.1.20_554)_2_20270103213005.h264");
    EXPECT_EQ(names[1], "/srv/a/VL_Record/Normal/2027-01-03/front(192.168.1.20_554)_2_20270103213005_2.h264");
    EXPECT_EQ(names[2], "/srv/a/VL_Record/Normal/2027-01-03/front(192.168.1.20_554)_2_20270103213005_3.h264");
    // Each reads back as the camera's, of that second.
    for (const std::string &path : names) {
        const auto name = vlsearch::ParseRecordFilePath(path);
        ASSERT_TRUE(name) << path;
        EXPECT_EQ(name->camera, "front");
        EXPECT_EQ(name->channel, 2);
        EXPECT_EQ(name->start, start);
    }
    EXPECT_EQ(NextSegmentPath(camera, SegmentType::Event, "/srv/a", start, isTaken),
              "/srv/a/VL_Record/Alarm/2027-01-03/front(192.168.1.20_554)_2_20270103213005.h264");
    EXPECT_EQ(NextSegmentPath(camera, SegmentType::Event, "/srv/a", start,
                              [](const std::string &) { return true; }),
              "");
}

TEST(RecordingRules, BytesPerHourComeFromTheLatestSegments) {
    const Segment segments[] = {
        {1, "a", 0, 0 * kS, 10 * kS, 1000},     // older than the window
        {2, "a", 0, 3600 * kS, 3610 * kS, 500}, // 10 s, 500 bytes
        {3, "a", 0, 3610 * kS, 3620 * kS, 1500},
        {4, "a", 0, 3620 * kS, 3620 * kS, 9999}, // no length: left out
    };
    EXPECT_DOUBLE_EQ(MeasuredBytesPerHour(segments, 3700 * kS), 2000.0 * 3600 / 20);
    EXPECT_DOUBLE_EQ(MeasuredBytesPerHour({}, 3700 * kS), 0);
}

} // namespace
