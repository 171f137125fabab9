// Which files and pictures a range export takes, and where they go on its time line: a table of
// segment layouts against the pieces and gaps they give, the starting key frame among a file's
// index points, and the time line across pieces.
#include "tools/export_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vlnet::tools;

constexpr int64_t kS = 1'000'000; // a second in microseconds

int64_t Us(double seconds) {
    return std::llround(seconds * kS);
}

RecordSegment Normal(const char *path, double start, double end, const char *camera = "cam") {
    return {path, camera, Us(start), Us(end), SegmentKind::Continuous};
}
RecordSegment Event(const char *path, double start, double end) {
    return {path, "cam", Us(start), Us(end), SegmentKind::Event};
}

ExportPiece Piece(const char *path, double start, int64_t fromMs, StartAt at,
                  std::optional<int64_t> toMs, bool joined) {
    return {path, Us(start), fromMs, at, toMs, joined};
}

constexpr auto kBefore = StartAt::KeyAtOrBefore;
constexpr auto kAfter = StartAt::KeyAtOrAfter;

TEST(ExportPlan, PiecesAndGapsOfEachLayout) {
    const struct {
        const char *name;
        std::vector<RecordSegment> segments;
        double from;
        double to;
        std::vector<ExportPiece> pieces;
        std::vector<RecordingGap> gaps;
    } cases[] = {
        {"three consecutive segments, the range from inside the first to inside the third",
         {Normal("c", 4, 5.96), Normal("a", 0, 1.96), Normal("b", 2, 3.96)},
         1.5,
         4.5,
         {Piece("a", 0, 1500, kBefore, {}, false), Piece("b", 2, 0, kAfter, {}, true),
          Piece("c", 4, 0, kAfter, 500, true)},
         {}},
        {"inside one file",
         {Normal("a", 0, 1.96), Normal("b", 2, 3.96), Normal("c", 4, 5.96)},
         2.5,
         3.5,
         {Piece("b", 2, 500, kBefore, 1500, false)},
         {}},
        {"a gap between two segments is kept and said",
         {Normal("a", 0, 1.96), Normal("b", 10, 11.96)},
         0,
         12,
         {Piece("a", 0, 0, kBefore, {}, false), Piece("b", 10, 0, kAfter, {}, false)},
         {{Us(1.96), 10 * kS}}},
        {"names to the second: a start before the last one's end still follows it",
         {Normal("a", 0, 2.4), Normal("b", 2, 4)},
         0,
         4,
         {Piece("a", 0, 0, kBefore, {}, false), Piece("b", 2, 0, kAfter, {}, true)},
         {}},
        {"an event recording fills a hole from where the continuous one stopped",
         {Normal("a", 0, 10), Normal("b", 20, 30), Event("e", 7, 25)},
         0,
         30,
         {Piece("a", 0, 0, kBefore, {}, false), Piece("e", 7, 3000, kAfter, 13000, false),
          Piece("b", 20, 0, kAfter, {}, true)},
         {}},
        {"an event recording inside a hole, gaps on both sides",
         {Normal("a", 0, 10), Event("e", 14, 17), Normal("b", 20, 30)},
         0,
         30,
         {Piece("a", 0, 0, kBefore, {}, false), Piece("e", 14, 0, kAfter, {}, false),
          Piece("b", 20, 0, kAfter, {}, false)},
         {{10 * kS, 14 * kS}, {17 * kS, 20 * kS}}},
        {"continuous recordings come first where both cover",
         {Event("e", 0, 30), Normal("a", 5, 30)},
         10,
         20,
         {Piece("a", 5, 5000, kBefore, 15000, false)},
         {}},
        {"a range that begins before the recording: from its first key frame",
         {Normal("a", 5, 10)},
         0,
         8,
         {Piece("a", 5, -5000, kBefore, 3000, false)},
         {{0, 5 * kS}}},
        {"a segment of one picture is taken too",
         {Normal("a", 0, 2), Normal("b", 2, 2), Normal("c", 2.04, 4)},
         0,
         4,
         {Piece("a", 0, 0, kBefore, {}, false), Piece("b", 2, 0, kAfter, {}, true),
          Piece("c", 2.04, 0, kAfter, {}, true)},
         {}},
        {"another camera's segments are no part of it",
         {Normal("x", 0, 10, "other"), Normal("a", 10, 20)},
         0,
         20,
         {Piece("a", 10, -10000, kBefore, {}, false)},
         {{0, 10 * kS}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto plan = PlanExport(c.segments, "cam", Us(c.from), Us(c.to), why);
        ASSERT_TRUE(plan) << why;
        EXPECT_EQ(plan->pieces, c.pieces);
        EXPECT_EQ(plan->gaps, c.gaps);
    }
}

TEST(ExportPlan, NamedStartsFollowTheFileBefore) {
    // Names to the second: a file that began in the second the one before ended is moved to
    // that end; one that began later, or another kind's, is left where its name says.
    std::vector<RecordSegment> segments = {
        Normal("a", 0, 1.4),    Normal("b", 1, 1.3), Normal("c", 1, 1.2), Normal("d", 5, 6),
        Normal("e", 6, 7, "x"), Event("f", 1, 3),    Event("g", 3, 4),
    };
    FollowNamedStarts(segments);
    const struct {
        double start;
        double end;
    } expected[] = {{0, 1.4}, {1.4, 1.7}, {1.7, 1.9}, {5, 6}, {6, 7}, {1, 3}, {3, 4}};
    ASSERT_EQ(segments.size(), std::size(expected));
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].startUs, Us(expected[i].start)) << i;
        EXPECT_EQ(segments[i].endUs, Us(expected[i].end)) << i;
    }
}

TEST(ExportPlan, NothingToTakeIsAnError) {
    const std::vector<RecordSegment> segments = {Normal("a", 0, 10), Normal("x", 20, 30, "other")};
    const struct {
        double from;
        double to;
        const char *reason;
    } cases[] = {
        {20, 30, "nothing of cam is recorded"},
        {12, 18, "nothing of cam is recorded"},
        {5, 5, "not after its start"},
        {6, 5, "not after its start"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(PlanExport(segments, "cam", Us(c.from), Us(c.to), why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(ExportPlan, TheStartingKeyFrame) {
    const std::vector<int64_t> keys = {0, 1000, 2000};
    // A key frame recorded packet by packet has an index point per packet: the first is taken.
    const std::vector<int64_t> packets = {0, 0, 1000, 1000, 1000, 2000};
    const struct {
        const std::vector<int64_t> *keys;
        int64_t fromMs;
        StartAt at;
        std::optional<int64_t> toMs;
        std::optional<size_t> key;
    } cases[] = {
        {&keys, 1500, kBefore, {}, 1},   {&keys, 1000, kBefore, {}, 1},
        {&keys, 2500, kBefore, {}, 2},   {&keys, -5000, kBefore, {}, 0},
        {&keys, 0, kAfter, {}, 0},       {&keys, 1, kAfter, {}, 1},
        {&keys, 2500, kAfter, {}, {}},   {&keys, 500, kAfter, 900, {}},
        {&keys, 500, kAfter, 1001, 1},   {&packets, 1500, kBefore, {}, 2},
        {&packets, 999, kBefore, {}, 0}, {&packets, 1, kAfter, 3000, 2},
    };
    for (const auto &c : cases) {
        const ExportPiece piece = Piece("f", 0, c.fromMs, c.at, c.toMs, false);
        EXPECT_EQ(StartingKey(*c.keys, piece), c.key) << c.fromMs << " of " << c.keys->size();
    }
    EXPECT_EQ(StartingKey({}, Piece("f", 0, 0, kAfter, {}, false)), std::nullopt);
}

TEST(ExportPlan, OneTimeLineAcrossThePieces) {
    ExportTimeLine line;
    // The range's first picture, a second into its file, is the MP4's time 0.
    line.BeginPiece(Piece("a", 100, 1000, kBefore, {}, false), 1000, 40);
    EXPECT_EQ(line.At(1000), 0);
    EXPECT_EQ(line.At(1040), 40);
    EXPECT_EQ(line.At(1040), 41) << "a time that does not move on still moves";
    EXPECT_EQ(line.At(1080), 80);
    // Joined: one step after the last picture, whatever the file's own clock says.
    line.BeginPiece(Piece("b", 200, 0, kAfter, {}, true), 7000000, 40);
    EXPECT_EQ(line.PieceStart(), 120);
    EXPECT_EQ(line.At(7000000), 120);
    EXPECT_EQ(line.At(7000040), 160);
    // After a gap: where its wall time says, 20 s after the first picture's 101 s.
    line.BeginPiece(Piece("c", 121, 0, kAfter, {}, false), 0, 40);
    EXPECT_EQ(line.At(0), 20000);
    // A wall time earlier than the last picture (a clock set back) is never earlier.
    line.BeginPiece(Piece("d", 50, 0, kAfter, {}, false), 0, 40);
    EXPECT_EQ(line.At(0), 20040);
    // A piece of one picture shows no step: the next file's own is taken.
    line.BeginPiece(Piece("e", 0, 0, kAfter, {}, true), 0, 100);
    EXPECT_EQ(line.At(0), 20140);
}

} // namespace
