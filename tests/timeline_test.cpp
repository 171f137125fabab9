// The timeline from the catalog's spans: spans merged at the resolution, gaps where nothing was
// recorded (never past now), event marks, cameras in the configuration's order, and a month of
// one-minute segments brought down to a few pieces.
#include "archive/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using vlnet::archive::BuildTimeline;
using vlnet::archive::EventRow;
using vlnet::archive::FitResolution;
using vlnet::archive::SegmentRow;
using vlnet::archive::SegmentType;
using vlnet::archive::Span;
using vlnet::archive::TimelineGap;
using vlnet::archive::TimelineMark;
using vlnet::archive::TimelineRange;
using vlnet::archive::TimelineSpan;

// Times here are in microseconds, so a bare literal such as 400'000 in the tables below means 400
// ms.
constexpr int64_t kSecond = 1000 * 1000;
constexpr int64_t kMinute = 60 * kSecond;
// The tables hold offsets from this moment, which the helpers add. The product is 1.8e15, far
// beyond 32 bits, hence the LL and int64_t.
constexpr int64_t kT0 = 1'800'000'000LL * kSecond;
constexpr auto kC = SegmentType::Continuous;
constexpr auto kE = SegmentType::Event;

// A segment as the catalog's Spans gives it when it joins nothing.
Span Seg(const char *camera, int64_t start, int64_t end, SegmentType type = kC) {
    // The trailing 1 is how many segments the span stands for. Merging adds these counts up, as
    // the case with counts 3 and 2 giving 5 shows.
    return {camera, kT0 + start, kT0 + end, type, 1};
}

// An expected span, in offsets from kT0 like Seg's, so that a case's input and result can be read
// side by side. The count is the number of segments merged into the piece.
TimelineSpan Drawn(int64_t start, int64_t end, size_t count, SegmentType type = kC) {
    return {kT0 + start, kT0 + end, type, count};
}

// A gap has no type, because a recording of either type closes it.
TimelineGap Gap(int64_t start, int64_t end) {
    return {kT0 + start, kT0 + end};
}

// Spans merge only with spans of their own type, while gaps are what no type covers. So an event
// recording from minute 1 to 2 inside a continuous one stays a piece of its own, yet one from
// minute 3 to 4 splits the gap around it.
TEST(Timeline, SpansMergeAcrossGapsUpToTheResolutionAndGapsFillTheRest) {
    const struct {
        const char *what;
        std::vector<Span> rows;
        // Zero asks for the finest resolution the range allows, 300 ms for these ten minutes. That
        // is why a 200 ms hole vanishes and a 400 ms one shows.
        int64_t resolution;
        std::vector<TimelineSpan> spans;
        std::vector<TimelineGap> gaps;
    } cases[] = {
        {"nothing recorded: all gap", {}, 0, {}, {Gap(0, 10 * kMinute)}},
        {"back to back",
         {Seg("a", 0, kMinute), Seg("a", kMinute, 2 * kMinute)},
         0,
         {Drawn(0, 2 * kMinute, 2)},
         {Gap(2 * kMinute, 10 * kMinute)}},
        {"a 400 ms hole at a 500 ms resolution is not shown",
         {Seg("a", 0, kMinute), Seg("a", kMinute + 400'000, 2 * kMinute)},
         500'000,
         {Drawn(0, 2 * kMinute, 2)},
         {Gap(2 * kMinute, 10 * kMinute)}},
        {"a 400 ms hole at the finest resolution is (10 minutes / 2000: 300 ms)",
         {Seg("a", 0, kMinute), Seg("a", kMinute + 400'000, 2 * kMinute)},
         0,
         {Drawn(0, kMinute, 1), Drawn(kMinute + 400'000, 2 * kMinute, 1)},
         {Gap(kMinute, kMinute + 400'000), Gap(2 * kMinute, 10 * kMinute)}},
        {"a 200 ms hole is finer than the finest",
         {Seg("a", 0, kMinute), Seg("a", kMinute + 200'000, 2 * kMinute)},
         0,
         {Drawn(0, 2 * kMinute, 2)},
         {Gap(2 * kMinute, 10 * kMinute)}},
        {"clipped to the range, given out of order",
         {Seg("a", 9 * kMinute, 11 * kMinute), Seg("a", -kMinute, kMinute)},
         0,
         {Drawn(0, kMinute, 1), Drawn(9 * kMinute, 10 * kMinute, 1)},
         {Gap(kMinute, 9 * kMinute)}},
        {"outside the range: passed over",
         {Seg("a", -2 * kMinute, -kMinute), Seg("a", 10 * kMinute, 11 * kMinute)},
         0,
         {},
         {Gap(0, 10 * kMinute)}},
        {"an event recording inside a continuous one: both spans, no gap",
         {Seg("a", 0, 5 * kMinute), Seg("a", kMinute, 2 * kMinute, kE),
          Seg("a", 5 * kMinute, 10 * kMinute)},
         0,
         {Drawn(0, 10 * kMinute, 2), Drawn(kMinute, 2 * kMinute, 1, kE)},
         {}},
        {"an event recording in a gap closes it there",
         {Seg("a", 0, kMinute), Seg("a", 3 * kMinute, 4 * kMinute, kE)},
         0,
         {Drawn(0, kMinute, 1), Drawn(3 * kMinute, 4 * kMinute, 1, kE)},
         {Gap(kMinute, 3 * kMinute), Gap(4 * kMinute, 10 * kMinute)}},
        {"spans the catalog merged already keep their counts",
         {{"a", kT0, kT0 + kMinute, kC, 3}, {"a", kT0 + kMinute, kT0 + 3 * kMinute, kC, 2}},
         0,
         {Drawn(0, 3 * kMinute, 5)},
         {Gap(3 * kMinute, 10 * kMinute)}},
        {"a camera's spans are its own",
         {Seg("b", 0, 10 * kMinute), Seg("a", 0, kMinute)},
         0,
         {Drawn(0, kMinute, 1)},
         {Gap(kMinute, 10 * kMinute)}},
    };
    const std::vector<std::string> cameras{"a"};
    for (const auto &c : cases) {
        // Now lies ten minutes past the range's end, so the range alone limits the gaps in these
        // cases.
        const TimelineRange range{kT0, kT0 + 10 * kMinute, c.resolution, kT0 + 20 * kMinute};
        const auto timeline = BuildTimeline(c.rows, {}, cameras, range);
        // An assertion, since the next lines index the first camera. It asks for at least one
        // because a camera found only in the rows, like "b" in the last case, gets a line too.
        ASSERT_GE(timeline.cameras.size(), 1U) << c.what;
        EXPECT_EQ(timeline.cameras[0].camera, "a");
        // The whole lists are compared, so the order counts as well: pieces come by start, even
        // where the rows were given the other way round.
        EXPECT_EQ(timeline.cameras[0].spans, c.spans) << c.what;
        EXPECT_EQ(timeline.cameras[0].gaps, c.gaps) << c.what;
    }
}

// The gap after the only segment ends at now or at the range's end, whichever is earlier: minute 5
// for now at 5, minute 10 for now at 30.
TEST(Timeline, NoGapIsDrawnPastNow) {
    const std::vector<Span> rows{Seg("a", 0, kMinute)};
    const std::vector<std::string> cameras{"a"};
    const struct {
        int64_t now;
        std::vector<TimelineGap> gaps;
    } cases[] = {
        {5 * kMinute, {Gap(kMinute, 5 * kMinute)}},
        {kMinute / 2, {}}, // now inside the segment: nothing after it yet
        {-kMinute, {}},    // the whole range ahead of now
        {30 * kMinute, {Gap(kMinute, 10 * kMinute)}},
    };
    for (const auto &c : cases) {
        const auto timeline =
            BuildTimeline(rows, {}, cameras, {kT0, kT0 + 10 * kMinute, 0, kT0 + c.now});
        EXPECT_EQ(timeline.cameras[0].gaps, c.gaps) << c.now;
        // Now cuts gaps only. The span is still drawn to its full minute when now is at its middle
        // or before the range.
        EXPECT_EQ(timeline.cameras[0].spans, std::vector{Drawn(0, kMinute, 1)});
    }
}

// "gate" has no rows and still gets its line, first and empty, because it is configured. "alpha",
// "old" and "zeta" are not configured, so they follow sorted by name, whatever order their rows
// came in.
TEST(Timeline, CamerasComeInTheConfiguredOrderThenTheOthersByName) {
    const std::vector<Span> rows{Seg("zeta", 0, kMinute), Seg("old", 0, kMinute),
                                 Seg("front", 0, kMinute), Seg("alpha", 0, kMinute)};
    const std::vector<std::string> cameras{"gate", "front"};
    const auto timeline = BuildTimeline(rows, {}, cameras, {kT0, kT0 + kMinute, 0, kT0});
    std::vector<std::string> names;
    for (const auto &line : timeline.cameras) {
        names.push_back(line.camera);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"gate", "front", "alpha", "old", "zeta"}));
    EXPECT_TRUE(timeline.cameras[0].spans.empty());
    EXPECT_EQ(timeline.cameras[1].spans.size(), 1U);
}

// Closeness is measured from the previous event of the same kind, not from the mark's start, so a
// chain can grow longer than the resolution. Motion at 0, 1.5 and 3 s makes one mark of 3 s at a 2
// s resolution; the next, 6 s later, starts another.
TEST(Timeline, EventsOfAKindCloserThanTheResolutionAreOneMark) {
    const auto event = [](const char *camera, int64_t at, const char *kind) {
        EventRow row;
        row.camera = camera;
        row.timeUs = kT0 + at;
        row.kind = kind;
        return row;
    };
    // Given out of order on purpose. The motion at -1 s would stretch the first mark if it were
    // not dropped, and the one at exactly 10 minutes shows that the range's end is exclusive.
    const std::vector<EventRow> events{
        event("a", 1'500'000, "motion"),   event("a", 0, "motion"),
        event("a", 1 * kSecond, "alarm"),  event("a", 3 * kSecond, "motion"),
        event("a", 9 * kSecond, "motion"), event("", 2 * kSecond, "clock-step"),
        event("a", -kSecond, "motion"),    event("a", 10 * kMinute, "motion"),
    };
    const std::vector<std::string> cameras{"a"};
    const auto timeline =
        BuildTimeline({}, events, cameras, {kT0, kT0 + 10 * kMinute, 2 * kSecond, kT0});
    // The alarm at 1 s falls between two motion events without breaking their mark, and marks of
    // different kinds are listed together by their start.
    const std::vector<TimelineMark> marks{
        {kT0, kT0 + 3 * kSecond, "motion", 3}, // each within 2 s of the one before
        {kT0 + kSecond, kT0 + kSecond, "alarm", 1},
        {kT0 + 9 * kSecond, kT0 + 9 * kSecond, "motion", 1},
    };
    EXPECT_EQ(timeline.cameras[0].events, marks);
    // An event with an empty camera name belongs to no camera's line and is listed here instead.
    EXPECT_EQ(timeline.serverEvents,
              (std::vector<TimelineMark>{{kT0 + 2 * kSecond, kT0 + 2 * kSecond, "clock-step", 1}}));
}

// Thirty days in 2000 pieces is 1296 s, or 21.6 minutes, each. The 30 ms holes disappear at that
// resolution and the missing hour remains.
TEST(Timeline, AMonthOfMinuteSegmentsIsAFewPiecesAtAFittedResolution) {
    constexpr int64_t kDay = 24 * 60 * kMinute;
    std::vector<Span> rows;
    for (int64_t m = 0; m < 30 * 24 * 60; ++m) {
        // a 30 ms hole between segments, and an hour missing on day 10
        if (m / 60 != 10 * 24) {
            // Hour 240 is skipped, which is minutes 14400 to 14459, leaving 43140 of 43200
            // segments.
            rows.push_back(Seg("a", m * kMinute, (m + 1) * kMinute - 30'000));
        }
    }
    const std::vector<std::string> cameras{"a"};
    const TimelineRange range{kT0, kT0 + 30 * kDay, 0, kT0 + 30 * kDay};
    const auto timeline = BuildTimeline(rows, {}, cameras, range);
    // The range asked for 0; the timeline reports the resolution it really used.
    EXPECT_EQ(timeline.resolutionUs, 30 * kDay / vlnet::archive::kTimelineMostPieces);
    // The counts add up to the rows put in: 14400 before the missing hour and 28740 after it.
    EXPECT_EQ(
        timeline.cameras[0].spans,
        (std::vector{Drawn(0, 10 * kDay - 30'000, 10 * 24 * 60),
                     Drawn(10 * kDay + 60 * kMinute, 30 * kDay - 30'000, 20 * 24 * 60 - 60)}));
    // The gap starts 30 ms before day 10, where the last segment ended. The 30 ms left at the end
    // of the range is finer than the resolution and gives no gap.
    EXPECT_EQ(timeline.cameras[0].gaps,
              std::vector{Gap(10 * kDay - 30'000, 10 * kDay + 60 * kMinute)});
}

// The floor is the range's length divided by 2000, here 1 s, and a request below it, zero or
// negative included, is raised to it. An empty range has a floor of 0, so even -7 comes out as 0.
TEST(Timeline, FitResolutionKeepsWhatIsAskedUnlessItIsTooFine) {
    EXPECT_EQ(FitResolution(0, 2000 * kSecond, 5 * kSecond), 5 * kSecond);
    EXPECT_EQ(FitResolution(0, 2000 * kSecond, 0), kSecond);
    EXPECT_EQ(FitResolution(0, 2000 * kSecond, -7), kSecond);
    EXPECT_EQ(FitResolution(5, 5, -7), 0);
}

SegmentRow Row(int64_t id, int64_t start, int64_t end, SegmentType type = kC) {
    SegmentRow row;
    row.id = id;
    row.camera = "a";
    row.startUs = kT0 + start;
    row.endUs = kT0 + end;
    row.type = type;
    return row;
}

// The rows are shuffled, so neither function may count on their order. A segment holds its start
// but not its end: minute 1 exactly belongs to segment 2.
TEST(Timeline, PlayingFromAMomentAndOnFromSegmentToSegment) {
    // Continuous minutes 0-1 and 1-2, an event recording at 1:30-2:30, a hole, then 3-4, an
    // event recording that begins just before 4:00 ends, and after a hole an event recording at
    // 7:00 and continuous minutes from 9:00.

    const std::vector<SegmentRow> rows{Row(4, 3 * kMinute, 4 * kMinute),
                                       Row(3, 90 * kSecond, 150 * kSecond, kE),
                                       Row(2, kMinute, 2 * kMinute),
                                       Row(1, 0, kMinute),
                                       Row(5, 4 * kMinute - 500'000, 5 * kMinute, kE),
                                       Row(7, 9 * kMinute, 10 * kMinute),
                                       Row(6, 7 * kMinute, 7 * kMinute + 5 * kSecond, kE)};
    // Ids start at 1, which leaves 0 free to stand for no segment.
    const struct {
        int64_t at;
        int64_t id; // 0: nothing
    } from[] = {
        {0, 1},             // the first moment of a segment
        {kMinute - 1, 1},   // its last
        {kMinute, 2},       // the next's first
        {100 * kSecond, 2}, // the continuous one over the event recording
        {130 * kSecond, 3}, // only the event recording holds it
        {160 * kSecond, 4}, // in the hole: the next to begin
        {-kMinute, 1},      // before everything
        {5 * kMinute, 6},   // an event recording that begins before a later continuous one
        {8 * kMinute, 7},   // and after it the continuous one
        {10 * kMinute, 0},  // after everything
    };
    for (const auto &c : from) {
        const auto chosen = vlnet::archive::SegmentToPlay(rows, kT0 + c.at);
        EXPECT_EQ(chosen ? chosen->id : 0, c.id) << c.at;
    }
    // The join is the furthest the next segment's start may lie from the current one's end, before
    // or after it. Segment 3 ends at 2:30 and 4 begins at 3:00, so a join of 1 s finds nothing and
    // one of a minute finds 4. Segment 5 ends at 5:00, two minutes before 6 begins, too far for a
    // minute's join.
    const struct {
        int64_t current;
        int64_t join;
        int64_t next;
    } on[] = {
        {1, kSecond, 2}, // back to back
        {2, kSecond, 0}, // the event recording running on began 30 s before the end
        {3, kSecond, 0}, // 30 s of hole is more than the join
        {3, kMinute, 4}, // and less than this one
        {4, kSecond, 5}, // begun half a second before the end
        {5, kMinute, 0}, // the last
    };
    for (const auto &c : on) {
        // The iterator found is dereferenced straight away, so a case's current must be the id of
        // one of the rows.
        const auto current = std::find_if(rows.begin(), rows.end(),
                                          [&](const auto &r) { return r.id == c.current; });
        const auto next = vlnet::archive::NextSegment(rows, *current, c.join);
        EXPECT_EQ(next ? next->id : 0, c.next) << c.current;
    }
}

} // namespace
