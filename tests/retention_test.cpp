// Retention, from a listing alone: byte amounts as the configuration writes them, deletion by
// age, by space (the oldest continuous segments first, event recordings after them), the
// projection of what the cameras will write, and what never goes.
#include "archive/retention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vlnet::archive::ByteAmount;
using vlnet::archive::CameraRules;
using vlnet::archive::Deletion;
using vlnet::archive::DiskState;
using vlnet::archive::ParseByteAmount;
using vlnet::archive::PlanRetention;
using vlnet::archive::RetentionInput;
using vlnet::archive::Segment;
using vlnet::archive::SegmentType;
using Reason = Deletion::Reason;

constexpr int64_t kHour = 3600LL * 1000 * 1000;
constexpr int64_t kDay = 24 * kHour;
constexpr uint64_t kMiB = 1ULL << 20U;
constexpr int64_t kNow = 400 * kDay; // some day in 1971

TEST(ByteAmount, UnitsAndSharesAreReadAndEverythingElseRefused) {
    const struct {
        const char *text;
        uint64_t bytes;
        double percent;
    } good[] = {
        {"0", 0, -1},
        {"123", 123, -1},
        {"500M", 500 * kMiB, -1},
        {"500m", 500 * kMiB, -1},
        {"20G", 20ULL << 30U, -1},
        {"1.5T", 3ULL << 39U, -1},
        {"4K", 4096, -1},
        {"10%", 0, 10},
        {"2.5%", 0, 2.5},
        {"100%", 0, 100},
    };
    for (const auto &c : good) {
        const auto amount = ParseByteAmount(c.text);
        ASSERT_TRUE(amount) << c.text;
        EXPECT_EQ(amount->bytes, c.bytes) << c.text;
        EXPECT_EQ(amount->percent, c.percent) << c.text;
    }
    for (const char *bad : {"", "M", "-5M", "5X", "5MB", "5 M", "101%", "5.", ".5G", "1%%",
                            "8388608T", "99999999999999999999"}) {
        EXPECT_FALSE(ParseByteAmount(bad)) << bad;
    }
    EXPECT_EQ(ParseByteAmount("10%")->Of(1000), 100U);
    EXPECT_EQ(ParseByteAmount("7M")->Of(1000), 7 * kMiB); // bytes are bytes, whatever the disk
}

Segment Seg(int64_t id, const char *camera, int64_t startUs, uint64_t bytes,
            SegmentType type = SegmentType::Continuous, size_t disk = 0, bool open = false) {
    return {id, camera, disk, startUs, startUs + kHour, bytes, type, open};
}

std::vector<Deletion> Plan(const RetentionInput &input) {
    return PlanRetention(input).deletions;
}

TEST(Retention, AgeGoesByEachCamerasDaysForEachKindWhateverTheSpace) {
    const Segment segments[] = {
        Seg(1, "front", kNow - 3 * kDay, kMiB),                     // older than 2 days
        Seg(2, "front", kNow - 1 * kDay, kMiB),                     // within them
        Seg(3, "front", kNow - 5 * kDay, kMiB, SegmentType::Event), // within 7 event days
        Seg(4, "front", kNow - 8 * kDay, kMiB, SegmentType::Event), // beyond them
        Seg(5, "back", kNow - 30 * kDay, kMiB),                     // no limit for back
        Seg(6, "gate", kNow - 9 * kDay, kMiB),                      // no rules at all
        Seg(7, "front", kNow - 2 * kDay - kHour - 1, kMiB),         // ended just past 2 days
        Seg(8, "front", kNow - 2 * kDay - kHour, kMiB),             // ended at exactly 2 days
    };
    RetentionInput input;
    input.nowUs = kNow;
    input.disks = {DiskState{1000 * kMiB, 900 * kMiB, {}, {}, true}};
    input.cameras = {{"front", CameraRules{2, 7, 0}}, {"back", CameraRules{}}};
    input.segments = segments;
    EXPECT_EQ(Plan(input),
              (std::vector<Deletion>{{4, Reason::Age}, {1, Reason::Age}, {7, Reason::Age}}));
}

TEST(Retention, SpaceTakesTheOldestContinuousFirstAndEventsOnlyAfterThem) {
    const Segment segments[] = {
        Seg(1, "front", 5 * kHour, 10 * kMiB),
        Seg(2, "back", 2 * kHour, 10 * kMiB),
        Seg(3, "front", 1 * kHour, 10 * kMiB, SegmentType::Event), // oldest of all, yet an event
        Seg(4, "back", 9 * kHour, 10 * kMiB),
        Seg(5, "front", 6 * kHour, 10 * kMiB, SegmentType::Continuous, 0, true), // being written
        Seg(6, "back", 3 * kHour, 10 * kMiB, SegmentType::Continuous, 1),        // other disk
    };
    RetentionInput input;
    input.nowUs = kNow;
    input.segments = segments;
    const struct {
        uint64_t freeMiB;
        std::vector<Deletion> want;
        uint64_t shortByMiB;
    } cases[] = {
        {100, {}, 0},                                      // keep-free holds
        {95, {{2, Reason::Space}}, 0},                     // one is enough
        {81, {{2, Reason::Space}, {1, Reason::Space}}, 0}, // the next oldest, either camera
        {75, {{2, Reason::Space}, {1, Reason::Space}, {4, Reason::Space}}, 0},
        // Continuous ones all gone: the event recording goes, never the open segment.
        {62, {{2, Reason::Space}, {1, Reason::Space}, {4, Reason::Space}, {3, Reason::Space}}, 0},
        {50, {{2, Reason::Space}, {1, Reason::Space}, {4, Reason::Space}, {3, Reason::Space}}, 10},
    };
    for (const auto &c : cases) {
        input.disks = {DiskState{1000 * kMiB, c.freeMiB * kMiB, *ParseByteAmount("10%"), {}, true},
                       DiskState{1000 * kMiB, 0, *ParseByteAmount("10%"), {}, false}};
        const auto plan = PlanRetention(input);
        EXPECT_EQ(plan.deletions, c.want) << c.freeMiB << " MiB free";
        EXPECT_EQ(plan.shortBy[0], c.shortByMiB * kMiB) << c.freeMiB << " MiB free";
        EXPECT_EQ(plan.shortBy[1], 0U) << "a disk that is away is not planned for";
    }
}

TEST(Retention, TheCamerasComingBytesAndMaxBytesCountAndAgeFreesSpaceFirst) {
    const Segment segments[] = {
        Seg(1, "front", kNow - 10 * kDay, 30 * kMiB), // goes for its age
        Seg(2, "front", kNow - 5 * kHour, 30 * kMiB),
        Seg(3, "front", kNow - 4 * kHour, 30 * kMiB),
        Seg(4, "front", kNow - 3 * kHour, 30 * kMiB),
        Seg(5, "front", kNow - kHour, 1 * kMiB, SegmentType::Continuous, 0, true),
    };
    RetentionInput input;
    input.nowUs = kNow;
    input.segments = segments;
    input.headroomUs = kHour / 2;
    // 120 MiB an hour: 60 MiB in the half hour ahead.
    input.cameras = {{"front", CameraRules{7, {}, 120.0 * kMiB}}};
    // 100 free + 30 by age = 130; 50 kept free + 60 coming = 110: enough without more.
    input.disks = {DiskState{1000 * kMiB, 100 * kMiB, *ParseByteAmount("50M"), {}, true}};
    EXPECT_EQ(Plan(input), (std::vector<Deletion>{{1, Reason::Age}}));
    // 70 free + 30 = 100 against 110: the oldest left goes too.
    input.disks[0].freeBytes = 70 * kMiB;
    EXPECT_EQ(Plan(input), (std::vector<Deletion>{{1, Reason::Age}, {2, Reason::Space}}));
    // A cap on what the disk holds: 91 MiB left after the age rule, at most 100 - 60 coming.
    input.disks[0] = DiskState{1000 * kMiB, 900 * kMiB, {}, *ParseByteAmount("100M"), true};
    EXPECT_EQ(Plan(input),
              (std::vector<Deletion>{{1, Reason::Age}, {2, Reason::Space}, {3, Reason::Space}}));
}

} // namespace
