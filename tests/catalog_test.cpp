// The catalog in SQLite: rows in and out, ranges that overlap their ends, events, deletion in its
// steps, reopening, a child killed while it adds and deletes, and files that are no catalog.
#include "archive/catalog.h"

#include "support/basics.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vlnet::archive {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in Span's own
// namespace and not in the unnamed one below. Times are printed in milliseconds from the same
// moment as kBase, so a failure reads "gate 0-180000 ms, 3" instead of two sixteen-digit numbers.
void PrintTo(const Span &span, std::ostream *out) {
    *out << span.camera << (span.type == SegmentType::Event ? " event " : " ")
         << (span.startUs - 1'800'000'000LL * 1000 * 1000) / 1000 << "-"
         << (span.endUs - 1'800'000'000LL * 1000 * 1000) / 1000 << " ms, " << span.segments;
}
} // namespace vlnet::archive

namespace {

using vlnet::archive::Catalog;
using vlnet::archive::EventRow;
using vlnet::archive::SegmentRow;
using vlnet::archive::SegmentType;

// Counted in microseconds, the unit of the Us fields. The 64-bit type keeps products such as kBase
// from overflowing an int.
constexpr int64_t kSecond = 1000 * 1000;
constexpr int64_t kBase = 1'800'000'000LL * kSecond; // a moment in 2027

// Builds a row from seconds relative to kBase, so the tests can speak of 0, 60 or -3600. The
// fields that the tests do not vary get fixed values.
SegmentRow Row(const std::string &camera, int64_t startS, int64_t endS,
               SegmentType type = SegmentType::Continuous) {
    SegmentRow row;
    row.camera = camera;
    row.disk = "/rec";
    // The path depends on camera, start and type alone. Two rows that share all three clash on the
    // catalog's unique path, which one test uses on purpose; the event suffix lets an event
    // recording begin together with a continuous one.
    row.path = "/rec/VL_Record/Normal/2027-01-15/" + camera + "_" + std::to_string(startS) +
               (type == SegmentType::Event ? "_event" : "") + ".h264";
    row.startUs = kBase + startS * kSecond;
    row.endUs = kBase + endS * kSecond;
    row.bytes = 1000 + static_cast<uint64_t>(startS);
    row.frames = 250;
    row.voiceFrames = 400;
    row.videoCodec = 96;
    row.audioCodec = 1;
    row.width = 1920;
    row.height = 1080;
    row.type = type;
    return row;
}

// A failed open is recorded here with its reason but does not stop the test, so callers assert on
// the pointer before they use it. Called without keeping the result, it creates the file and
// closes it again at once.
std::unique_ptr<Catalog> MustOpen(const std::string &file) {
    std::string why;
    auto catalog = Catalog::Open(file, why);
    EXPECT_TRUE(catalog) << why;
    return catalog;
}

// Turns rows back into the seconds Row was given. The order is kept, so comparing the result also
// checks the order in which the catalog returned the rows.
std::vector<int64_t> Starts(const std::vector<SegmentRow> &rows) {
    std::vector<int64_t> starts;
    for (const SegmentRow &row : rows) {
        starts.push_back((row.startUs - kBase) / kSecond);
    }
    return starts;
}

TEST(Catalog, ARowComesBackAsItWentIn) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->Id().size(), 32U);
    std::string why;
    SegmentRow row = Row("gate", 0, 60, SegmentType::Event);
    row.id = 12345; // the catalog gives the id; this one is not taken
    const int64_t id = catalog->AddSegment(row, why);
    ASSERT_GT(id, 0) << why;
    // With the given id filled in, the comparison below covers every field that SegmentRow's
    // equality looks at, while the id of 12345 must have been ignored.
    row.id = id;
    EXPECT_EQ(catalog->SegmentById(id), row);
    // One row was added, so the next id belongs to nothing and the lookup comes back empty.
    EXPECT_FALSE(catalog->SegmentById(id + 1));
    EXPECT_EQ(catalog->SegmentCount(), 1U);
    EXPECT_TRUE(catalog->HasSegmentsOn("/rec"));
    EXPECT_FALSE(catalog->HasSegmentsOn("/other"));
}

TEST(Catalog, ARangeFindsEverySegmentThatOverlapsIt) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::string why;
    // Three gate segments end to end, one yard segment across two of them, and a yard event from
    // an hour before the base to two hours after it, which overlaps nearly every range asked for
    // below.
    for (const SegmentRow &row : {Row("gate", 0, 60), Row("gate", 60, 120), Row("gate", 120, 180),
                                  Row("yard", 30, 90), Row("yard", -3600, 7200, SegmentType::Event)}) {
        ASSERT_GT(catalog->AddSegment(row, why), 0) << why;
    }
    const auto at = [](int64_t s) { return kBase + s * kSecond; };
    // A range's ends: a segment that ends at its start or begins at its end is outside it.
    EXPECT_EQ(Starts(catalog->Segments("gate", at(60), at(120))), (std::vector<int64_t>{60}));
    // One second wider on each side is enough to bring in both neighbours: 0-60 ends after 59, and
    // 120-180 begins before 121.
    EXPECT_EQ(Starts(catalog->Segments("gate", at(59), at(121))),
              (std::vector<int64_t>{0, 60, 120}));
    EXPECT_EQ(Starts(catalog->Segments("gate", at(30), at(90))), (std::vector<int64_t>{0, 60}));
    EXPECT_TRUE(catalog->Segments("gate", at(180), at(240)).empty());
    // A range of no length finds nothing, even though 90 lies inside the segment 60-120.
    EXPECT_TRUE(catalog->Segments("gate", at(90), at(90)).empty());
    // A segment that began long before the range's start still reaches into it.
    EXPECT_EQ(Starts(catalog->Segments("yard", at(5000), at(5001))),
              (std::vector<int64_t>{-3600}));
    // Every camera, by start.
    EXPECT_EQ(Starts(catalog->Segments("", at(0), at(100))),
              (std::vector<int64_t>{-3600, 0, 30, 60}));
    // The extreme bounds ask for everything, and all five rows come back.
    EXPECT_EQ(catalog->Segments("", INT64_MIN, INT64_MAX).size(), 5U);
}

TEST(Catalog, SegmentsThatFollowEachOtherAreOneSpan) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::string why;
    // gate: 0-60, 60-120 and 121-180 (a second's gap), then a gap, 300-360; an event recording
    // beside them; yard: 30-90.
    for (const SegmentRow &row :
         {Row("gate", 0, 60), Row("gate", 60, 120), Row("gate", 121, 180), Row("gate", 300, 360),
          Row("gate", 100, 130, SegmentType::Event), Row("yard", 30, 90)}) {
        ASSERT_GT(catalog->AddSegment(row, why), 0) << why;
    }
    const auto at = [](int64_t s) { return kBase + s * kSecond; };
    using vlnet::archive::Span;
    // Three segments become one span: 60 follows 60 directly, and the second between 120 and 121
    // is within the join. The count tells how many segments went in.
    const Span joined{"gate", at(0), at(180), SegmentType::Continuous, 3};
    // The event lies wholly inside the joined span's time yet stays on its own, because spans of
    // different types are not merged.
    const Span event{"gate", at(100), at(130), SegmentType::Event, 1};
    const Span late{"gate", at(300), at(360), SegmentType::Continuous, 1};
    const Span yard{"yard", at(30), at(90), SegmentType::Continuous, 1};
    EXPECT_EQ(catalog->Spans("gate", at(0), at(400), kSecond),
              (std::vector<Span>{joined, event, late}));
    // The order is by camera first and by start within it: yard's span at 30 comes after gate's at
    // 300.
    EXPECT_EQ(catalog->Spans("", at(0), at(400), kSecond),
              (std::vector<Span>{joined, event, late, yard}));
    // A wider join merges across the gap of two minutes; a narrower one than two seconds is two
    // seconds still.
    EXPECT_EQ(catalog->Spans("gate", at(0), at(400), 200 * kSecond).size(), 2U);
    EXPECT_EQ(catalog->Spans("gate", at(0), at(400), 0), catalog->Spans("gate", at(0), at(400),
                                                                        kSecond));
    // A range cuts nothing: the spans it touches come whole.
    EXPECT_EQ(catalog->Spans("gate", at(350), at(351), kSecond), (std::vector<Span>{late}));
    // The range touches only the third segment, but the answer is the whole span from 0 to 180
    // with its count of 3.
    EXPECT_EQ(catalog->Spans("gate", at(170), at(171), kSecond), (std::vector<Span>{joined}));
    // Ends are exclusive for spans as they are for segments: a span that ends at 360 is outside a
    // range that starts there.
    EXPECT_TRUE(catalog->Spans("gate", at(360), at(361), kSecond).empty());
    EXPECT_EQ(catalog->Cameras(), (std::vector<std::string>{"gate", "yard"}));
}

// Intervals by start merged where one begins at most `joinUs` after those before it ended.
std::vector<vlnet::archive::Span> Merge(const std::vector<vlnet::archive::Span> &sorted,
                                        int64_t joinUs) {
    // The input must be in order of start, since each interval is compared with the last merged
    // one alone.
    std::vector<vlnet::archive::Span> merged;
    for (const auto &span : sorted) {
        // For an overlap the difference is negative, so it joins under any join of zero or more.
        if (!merged.empty() && span.startUs - merged.back().endUs <= joinUs) {
            // The later start may have the earlier end: 0-100 followed by 10-20 must stay 0-100,
            // hence the maximum.
            merged.back().endUs = std::max(merged.back().endUs, span.endUs);
            // Counts are added rather than raised by one, so that merging runs that were merged
            // before still gives the number of segments.
            merged.back().segments += span.segments;
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// The spans as the segments themselves give them: the runs (segments two seconds apart at most)
// that reach into the range, merged by the join.
std::vector<vlnet::archive::Span> SpansOfRows(const std::vector<SegmentRow> &all,
                                              const std::string &camera, int64_t fromUs,
                                              int64_t toUs, int64_t joinUs) {
    std::vector<vlnet::archive::Span> spans;
    // Each type is merged by itself, so an event recording neither joins nor bridges continuous
    // ones.
    for (const SegmentType type : {SegmentType::Continuous, SegmentType::Event}) {
        std::vector<vlnet::archive::Span> segments;
        for (const SegmentRow &row : all) { // by start
            if (row.camera == camera && row.type == type) {
                segments.push_back({camera, row.startUs, row.endUs, type, 1});
            }
        }
        std::vector<vlnet::archive::Span> reaching;
        // The order of the steps matters. Runs are built from all segments before the range is
        // applied, so a run that reaches into the range comes whole.
        for (const auto &run : Merge(segments, vlnet::archive::kSpanJoinUs)) {
            if (run.endUs > fromUs && run.startUs < toUs) {
                reaching.push_back(run);
            }
        }
        // The wider join works only on the runs that reach into the range; a run outside it is not
        // drawn in, however near it lies.
        const auto merged = Merge(reaching, joinUs);
        spans.insert(spans.end(), merged.begin(), merged.end());
    }
    // Of two spans with the same start, the continuous one stays first, since it was inserted
    // first and the sort is stable. The comparison with the catalog's answer relies on that order.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto &a, const auto &b) { return a.startUs < b.startUs; });
    return spans;
}

// Runs a long random mix of additions and deletions, then compares the catalog's spans with those
// SpansOfRows computes afresh from the remaining segments. Errors in keeping the spans up to date,
// such as a run not split after a deletion in its middle, would show as a difference.
TEST(Catalog, SpansStayTheSegmentsOwnThroughAddingAndDeleting) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    // The fixed seed repeats the same sequence of steps on each run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    std::string why;
    std::vector<int64_t> ids;
    int64_t at[2] = {0, 0}; // each camera's clock, in milliseconds
    for (int step = 0; step < 400; ++step) {
        const int camera = step % 2;
        const std::string name = camera == 0 ? "gate" : "yard";
        // Every seventh step deletes instead of adding. These steps alternate between even and
        // odd, so MarkGarbage and DropSegments take turns: step 6 marks one id, step 13 drops two,
        // step 20 marks three.
        if (step % 7 == 6 && !ids.empty()) {
            // Out of the middle, the oldest, or several at once; into the garbage or dropped.
            const size_t first = std::uniform_int_distribution<size_t>(0, ids.size() - 1)(random);
            // Cut to the ids that remain from the chosen position, so the block never runs past
            // the end of the list.
            const size_t count = std::min<size_t>(ids.size() - first, 1 + step % 3);
            const std::vector<int64_t> doomed(ids.begin() + static_cast<long>(first),
                                              ids.begin() + static_cast<long>(first + count));
            ids.erase(ids.begin() + static_cast<long>(first),
                      ids.begin() + static_cast<long>(first + count));
            ASSERT_TRUE(step % 2 == 0 ? catalog->MarkGarbage(doomed, why)
                                      : catalog->DropSegments(doomed, why))
                << why;
            continue;
        }
        // Gaps of none, a frame, a second, three seconds, a minute; now and then an overlap
        // (a clock set back) and an event recording; now and then a file from long ago.
        const int64_t gaps[] = {0, 40, 1000, 3000, 60000, -5000};
        // The clock stands at the end of the camera's latest segment, so a gap of -5000 makes the
        // new one start five seconds before that end.
        at[camera] += gaps[std::uniform_int_distribution<size_t>(0, 5)(random)];
        const int64_t length = std::uniform_int_distribution<int64_t>(500, 20000)(random);
        SegmentRow row = Row(name, 0, 0, step % 5 == 0 ? SegmentType::Event : SegmentType::Continuous);
        // At step 10, 21 and so on the start goes back to a third of the camera's clock, which
        // puts the new segment among much older ones instead of at the end.
        const int64_t startMs = step % 11 == 10 ? at[camera] / 3 : at[camera];
        row.startUs = kBase + startMs * 1000;
        row.endUs = row.startUs + length * 1000;
        // Row was called with start 0 each time, so its paths would repeat; the step number makes
        // each one unique.
        row.path += std::to_string(step);
        // The maximum keeps a file from long ago from turning the camera's clock back.
        at[camera] = std::max(at[camera], startMs + length);
        const int64_t id = catalog->AddSegment(row, why);
        ASSERT_GT(id, 0) << why;
        ids.push_back(id);
    }
    // The expected spans are computed from the rows the catalog itself returns, already in order
    // of start as SpansOfRows needs them. What is under test is therefore how spans follow from
    // segments, not which segments are stored.
    const auto all = catalog->Segments("", INT64_MIN, INT64_MAX);
    const int64_t end = kBase + std::max(at[0], at[1]) * 1000;
    for (const std::string camera : {"gate", "yard"}) {
        // The smallest join is the one runs are built with; the wider two must merge across the
        // three-second and then the one-minute gaps.
        for (const int64_t join : {vlnet::archive::kSpanJoinUs, 5 * kSecond, 90 * kSecond}) {
            // One range takes in everything. The other starts a third of the way in and stops a
            // second before the latest end, so its ends can fall inside runs.
            for (const auto &[from, to] : {std::pair(INT64_MIN, INT64_MAX),
                                           std::pair(kBase + (end - kBase) / 3, end - kSecond)}) {
                EXPECT_EQ(catalog->Spans(camera, from, to, join),
                          SpansOfRows(all, camera, from, to, join))
                    << camera << " join " << join;
            }
        }
    }
}

TEST(Catalog, ACatalogWithoutItsRunsGetsThemWhenOpened) {
    testsupport::TempDir dir;
    const std::string file = dir.File("c.db");
    std::string why;
    {
        auto catalog = MustOpen(file);
        ASSERT_TRUE(catalog);
        for (const SegmentRow &row : {Row("gate", 0, 60), Row("gate", 60, 120),
                                      Row("gate", 300, 360), Row("yard", 0, 10)}) {
            ASSERT_GT(catalog->AddSegment(row, why), 0) << why;
        }
    }
    sqlite3 *db = nullptr; // as the first schema made it
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Without the runs table and with the schema number back at 1, the next open has to rebuild
    // the runs from the segments. The block above has closed the catalog first, so nothing else
    // holds the file.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE runs; UPDATE meta SET value = '1' WHERE key = 'schema'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto catalog = MustOpen(file);
    ASSERT_TRUE(catalog);
    const auto spans = catalog->Spans("", INT64_MIN, INT64_MAX, 0);
    // Rebuilt from four segments: gate 0-120 out of two, gate 300-360 and yard 0-10.
    ASSERT_EQ(spans.size(), 3U);
    EXPECT_EQ(spans[0].segments, 2U);
    EXPECT_EQ(spans[1].startUs, kBase + 300 * kSecond);
    EXPECT_EQ(spans[2].camera, "yard");
    // The new segment starts exactly where the rebuilt run ends, so the run must grow from two
    // segments to three. This shows that rebuilt runs are kept up by later additions too.
    ASSERT_GT(catalog->AddSegment(Row("gate", 120, 180), why), 0) << why;
    EXPECT_EQ(catalog->Spans("gate", INT64_MIN, INT64_MAX, 0)[0].segments, 3U);
}

TEST(Catalog, TheRangeSearchUsesTheIndexes) {
    testsupport::TempDir dir;
    const std::string file = dir.File("c.db");
    // Creates the catalog with its tables and indexes, then closes it, so that the plans below are
    // made against the real schema.
    ASSERT_TRUE(MustOpen(file));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Collects what SQLite says it would do for a statement, without running the statement itself.
    // Column 3 of each EXPLAIN QUERY PLAN row holds the readable description.
    const auto plan = [db](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
        std::string text;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            text += reinterpret_cast<const char *>(sqlite3_column_text(statement, 3));
            text += "; ";
        }
        sqlite3_finalize(statement);
        return text;
    };
    // The statement is written out here, so this checks that the schema's indexes can serve such a
    // search, not the text the catalog sends. If the catalog's own query changes, this one has to
    // be changed with it.
    const std::string one = plan("EXPLAIN QUERY PLAN SELECT * FROM segments WHERE camera = 'a' "
                                 "AND start_us >= 1 AND start_us < 2 AND end_us > 1 ORDER BY "
                                 "start_us, id");
    // The index has to begin with the camera and go on with the start, so that both bounds on
    // start_us limit the rows read. The text compared is SQLite's own wording, spaces included.
    EXPECT_NE(one.find("USING INDEX segments_by_camera (camera=? AND start_us>? AND start_us<?)"),
              std::string::npos)
        << one;
    EXPECT_EQ(one.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << one; // no whole sort
    const std::string all = plan("EXPLAIN QUERY PLAN SELECT * FROM segments WHERE start_us >= 1 "
                                 "AND start_us < 2 AND end_us > 1 ORDER BY start_us, id");
    // Without a camera the first index cannot narrow by start, so a second one that begins with
    // start_us is needed.
    EXPECT_NE(all.find("USING INDEX segments_by_start (start_us>? AND start_us<?)"),
              std::string::npos)
        << all;
    sqlite3_close(db);
}

TEST(Catalog, EventsAreFoundByCameraAndTime) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::string why;
    // Event times here are single microseconds after the base, not seconds, which makes the range
    // checks below exact to the smallest unit.
    const EventRow motion{0, "gate", kBase + 10, "motion", 0x5, ""};
    // An event without a camera and with a negative value; both must come back unchanged.
    const EventRow step{0, "", kBase + 20, "clock-step", -3600 * kSecond, ""};
    const EventRow alarm{0, "yard", kBase + 30, "alarm", 1, "input 1"};
    std::vector<EventRow> added;
    // Each event is copied so that its new id can be filled in; the copies are then what the
    // catalog is expected to return.
    for (EventRow row : {motion, step, alarm}) {
        row.id = catalog->AddEvent(row, why);
        ASSERT_GT(row.id, 0) << why;
        added.push_back(row);
    }
    EXPECT_EQ(catalog->Events("", kBase, kBase + 31), added);
    // Asking for one camera leaves out the event that has none.
    EXPECT_EQ(catalog->Events("gate", kBase, kBase + 31), (std::vector<EventRow>{added[0]}));
    // The start is included and the end is not: the range from 11 to 30 misses the event at 10 and
    // also the one at exactly 30.
    EXPECT_EQ(catalog->Events("", kBase + 11, kBase + 30), (std::vector<EventRow>{added[1]}));
}

TEST(Catalog, DeletionGoesThroughTheGarbage) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::string why;
    const int64_t first = catalog->AddSegment(Row("gate", 0, 60), why);
    const int64_t second = catalog->AddSegment(Row("gate", 60, 120), why);
    const int64_t third = catalog->AddSegment(Row("gate", 120, 180), why);
    ASSERT_GT(third, 0) << why;
    const std::vector<int64_t> doomed{first, second};
    // Marked segments disappear from counts and lookups at once, but their rows live on as
    // garbage.
    ASSERT_TRUE(catalog->MarkGarbage(doomed, why)) << why;
    EXPECT_EQ(catalog->SegmentCount(), 1U);
    EXPECT_FALSE(catalog->SegmentById(first));
    const auto garbage = catalog->Garbage();
    ASSERT_EQ(garbage.size(), 2U);
    EXPECT_EQ(garbage[0].id, first);
    // The garbage row still carries the path, so the file can be found and deleted after the
    // segment has left the searches.
    EXPECT_EQ(garbage[0].path, Row("gate", 0, 60).path);
    EXPECT_EQ(garbage[1].id, second);
    ASSERT_TRUE(catalog->DropGarbage(doomed, why)) << why;
    EXPECT_TRUE(catalog->Garbage().empty());
    // An id is never given again, so a thumbnail or a late garbage row names one segment only.
    const int64_t fourth = catalog->AddSegment(Row("gate", 180, 240), why);
    EXPECT_GT(fourth, third);
    const std::vector<int64_t> gone{third};
    // DropSegments takes the id of a live segment directly, without MarkGarbage before it. After
    // that only the segment at 180 is left.
    ASSERT_TRUE(catalog->DropSegments(gone, why)) << why;
    EXPECT_EQ(Starts(catalog->Segments("gate", kBase, kBase + 1000 * kSecond)),
              (std::vector<int64_t>{180}));
}

TEST(Catalog, APathIsEnteredOnceAndABatchIsAllOrNothing) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::string why;
    ASSERT_GT(catalog->AddSegment(Row("gate", 0, 60), why), 0) << why;
    // The same arguments give the same path, so the second row is refused with an id of 0. The
    // reason carries SQLite's own word for the broken constraint.
    EXPECT_EQ(catalog->AddSegment(Row("gate", 0, 60), why), 0);
    EXPECT_NE(why.find("UNIQUE"), std::string::npos) << why;
    std::vector<int64_t> ids;
    // The first row is good and the second repeats a path already entered. A batch that kept its
    // good part would leave two segments and one id.
    const std::vector<SegmentRow> batch{Row("gate", 60, 120), Row("gate", 0, 60)};
    EXPECT_FALSE(catalog->AddSegments(batch, ids, why));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(catalog->SegmentCount(), 1U);
    // The row 60-120 from the refused batch goes in now. Had any of it stayed behind, its path
    // would clash here.
    const std::vector<SegmentRow> good{Row("gate", 60, 120), Row("gate", 120, 180)};
    ASSERT_TRUE(catalog->AddSegments(good, ids, why)) << why;
    EXPECT_EQ(ids.size(), 2U);
    EXPECT_EQ(catalog->SegmentCount(), 3U);
    // No segment of negative length.
    EXPECT_EQ(catalog->AddSegment(Row("gate", 300, 200), why), 0);
}

TEST(Catalog, ReopenedItHoldsWhatWasCommitted) {
    testsupport::TempDir dir;
    const std::string file = dir.File("c.db");
    std::string id;
    std::string why;
    {
        // The inner block closes the catalog at its end, so what is read afterwards comes from the
        // file and not from an open object.
        auto catalog = MustOpen(file);
        ASSERT_TRUE(catalog);
        id = catalog->Id();
        ASSERT_GT(catalog->AddSegment(Row("gate", 0, 60), why), 0) << why;
        ASSERT_GT(catalog->AddEvent({0, "gate", kBase, "motion", 1, ""}, why), 0) << why;
        const std::vector<int64_t> none;
        // An empty list is a valid request and succeeds without changing anything.
        ASSERT_TRUE(catalog->MarkGarbage(none, why)) << why;
    }
    auto again = Catalog::OpenExisting(file, why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->Id(), id);
    EXPECT_EQ(again->SegmentCount(), 1U);
    EXPECT_EQ(again->Events("", kBase, kBase + 1).size(), 1U);
    ASSERT_TRUE(again->SetId("0123456789abcdef0123456789abcdef", why)) << why;
    // Closed before the next open, so that the new id is read back from the file.
    again.reset();
    EXPECT_EQ(MustOpen(file)->Id(), "0123456789abcdef0123456789abcdef");
    // Unlike Open, OpenExisting does not create what it cannot find: it fails, and no file is left
    // behind.
    EXPECT_FALSE(Catalog::OpenExisting(dir.File("none.db"), why));
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.db")));
}

TEST(Catalog, WhatIsNoCatalogIsRefusedAndLeftAsItIs) {
    testsupport::TempDir dir;
    std::string why;
    const std::string text = dir.File("notes.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the catalog looks at it.
    std::ofstream(text) << "not a database at all, just some words that fill a page\n";
    EXPECT_FALSE(Catalog::Open(text, why));
    EXPECT_NE(why.find("not a vlnet catalog"), std::string::npos) << why;

    const std::string other = dir.File("other.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    // A real SQLite database of another program. It opens without error as a database, so the
    // catalog has to tell by the contents that it is not one of its own.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Kept to prove that the refusal wrote nothing: the bytes must be equal afterwards, and no
    // write-ahead log may appear beside the file.
    const auto before = testsupport::ReadFile(other);
    EXPECT_FALSE(Catalog::Open(other, why));
    EXPECT_NE(why.find("not a vlnet catalog"), std::string::npos) << why;
    EXPECT_EQ(testsupport::ReadFile(other), before);
    EXPECT_FALSE(std::filesystem::exists(other + "-wal"));

    const std::string newer = dir.File("newer.db");
    ASSERT_TRUE(MustOpen(newer));
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    // Stands for a catalog written by a later program. The number must stay above the schema the
    // code itself writes, or the refusal below would no longer happen.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value = '7' WHERE key = 'schema'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(Catalog::Open(newer, why));
    EXPECT_NE(why.find("newer"), std::string::npos) << why;
}

TEST(Catalog, ANewFileReplacesTheOldOneWholeAndNotWhileItIsOpen) {
    testsupport::TempDir dir;
    const std::string file = dir.File("c.db");
    const std::string fresh = dir.File("c.db.new");
    std::string why;
    auto old = MustOpen(file);
    ASSERT_TRUE(old);
    ASSERT_GT(old->AddSegment(Row("old", 0, 60), why), 0) << why;
    {
        // The new catalog is closed at the end of this block, before it is moved into place.
        auto made = MustOpen(fresh);
        ASSERT_GT(made->AddSegment(Row("new", 0, 60), why), 0) << why;
    }
    // The old catalog is still open through `old`, so the replacement must be refused; once it is
    // released, the same call succeeds.
    EXPECT_FALSE(vlnet::archive::ReplaceCatalogFile(fresh, file, why));
    EXPECT_NE(why.find("in use"), std::string::npos) << why;
    old.reset();
    ASSERT_TRUE(vlnet::archive::ReplaceCatalogFile(fresh, file, why)) << why;
    EXPECT_FALSE(std::filesystem::exists(fresh));
    auto now = MustOpen(file);
    ASSERT_TRUE(now);
    const auto rows = now->Segments("", INT64_MIN, INT64_MAX);
    ASSERT_EQ(rows.size(), 1U);
    // One row from the new file and none from the old: the file is replaced, not merged.
    EXPECT_EQ(rows[0].camera, "new");
}

TEST(Catalog, PathsBesideIt) {
    EXPECT_EQ(vlnet::archive::CatalogPath("/mnt/rec1"), "/mnt/rec1/vlnet-catalog.db");
    // The thumbnail is named by the segment's id alone, which is why an id must not be given twice
    // on one disk.
    EXPECT_EQ(vlnet::archive::ThumbnailPath("/mnt/rec1", 42), "/mnt/rec1/vlnet-thumbnails/42.jpg");
}

TEST(Catalog, ThreadsShareOneCatalog) {
    testsupport::TempDir dir;
    auto catalog = MustOpen(dir.File("c.db"));
    ASSERT_TRUE(catalog);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Each writer has a camera of its own, so their paths cannot clash although both count through
    // the same starts.
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&catalog, writer] {
            std::string why;
            for (int n = 0; n < 50; ++n) {
                const int64_t id = catalog->AddSegment(
                    Row("cam" + std::to_string(writer), n * 10, n * 10 + 10), why);
                EXPECT_GT(id, 0) << why;
                // Every fifth segment is taken out again through both garbage steps, ten per
                // writer. Of 2 x 50 added, 2 x 40 remain, which is the 80 checked at the end.
                if (n % 5 == 4) {
                    const std::vector<int64_t> ids{id};
                    EXPECT_TRUE(catalog->MarkGarbage(ids, why)) << why;
                    EXPECT_TRUE(catalog->DropGarbage(ids, why)) << why;
                }
            }
        });
    }
    std::thread reader([&catalog, &done] {
        while (!done) {
            // Reads while the writers change the spans. How many there are depends on timing, so
            // the check is one that holds for any consistent state.
            for (const auto &span : catalog->Spans("", INT64_MIN, INT64_MAX, 0)) {
                EXPECT_GE(span.endUs, span.startUs);
            }
            catalog->Segments("cam0", INT64_MIN, INT64_MAX);
        }
    });
    for (auto &thread : threads) {
        thread.join();
    }
    // Set after the writers have been joined, so the reader keeps reading for as long as anything
    // is written.
    done = true;
    reader.join();
    EXPECT_EQ(catalog->SegmentCount(), 80U);
}

// The child adds segments and deletes every other one in the garbage's steps, saying on a pipe
// what each call that returned did; it never stops by itself.
[[noreturn]] void AddAndDeleteForever(const std::string &file, int64_t first, int out) {
    std::string why;
    auto catalog = Catalog::Open(file, why);
    if (!catalog) {
        // _exit leaves without running the exit handlers and buffers inherited from the parent's
        // test program. Each failure has its own code, which ReadUntilKilled shows in the status.
        _exit(2);
    }
    // Reports one finished step as a letter and an id: A for added, G for marked as garbage, D for
    // dropped. It is called after the step has returned, so a line that arrives means the step
    // must survive the kill.
    const auto say = [out](char what, int64_t id) {
        const std::string line = std::string(1, what) + " " + std::to_string(id) + "\n";
        if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            _exit(3);
        }
    };
    for (int64_t n = first;; ++n) {
        const int64_t id = catalog->AddSegment(Row("cam" + std::to_string(n % 4), n, n + 1), why);
        if (id == 0) {
            _exit(4);
        }
        say('A', id);
        // Rows with an odd number go through the whole deletion and those with an even number
        // stay, so a kill can fall into any of the three steps.
        if (n % 2 == 1) {
            const std::vector<int64_t> ids{id};
            if (!catalog->MarkGarbage(ids, why)) {
                _exit(5);
            }
            say('G', id);
            if (!catalog->DropGarbage(ids, why)) {
                _exit(6);
            }
            say('D', id);
        }
    }
}

// What the child said it did before it was killed, in order.
std::vector<std::pair<char, int64_t>> ReadUntilKilled(pid_t child, int in, int afterMs) {
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait is 5 ms at most, so the deadline is noticed even when the child is silent.
        // Reading all along also keeps the pipe from filling up, which would block the child in
        // its write.
        pollfd ready{in, POLLIN, 0};
        if (poll(&ready, 1, 5) > 0) {
            const ssize_t got = read(in, buffer, sizeof buffer);
            // The end of the pipe before the deadline means the child has gone; the status check
            // below then reports it.
            if (got <= 0) {
                break;
            }
            said.append(buffer, static_cast<size_t>(got));
        }
    }
    // SIGKILL cannot be caught, so the child gets no chance to finish a step or close the
    // database.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
    // What the child wrote before it died is still in the pipe and counts as reported. This loop
    // ends only because the caller has closed its own copy of the writing end.
    for (ssize_t got = 0; (got = read(in, buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(got));
    }
    std::vector<std::pair<char, int64_t>> steps;
    std::istringstream lines(said);
    char what = 0;
    int64_t id = 0;
    while (lines >> what >> id) {
        steps.emplace_back(what, id);
    }
    return steps;
}

TEST(Catalog, AKillWhileAddingAndDeletingLosesNoCommittedRow) {
    testsupport::TempDir dir;
    const std::string file = dir.File("c.db");
    // The catalog is made before the first fork, so the children find a complete file and are not
    // killed while creating it.
    ASSERT_TRUE(MustOpen(file));
    std::mt19937 random(20270103);
    std::map<int64_t, char> last; // every id's last reported step, over all rounds
    for (int round = 0; round < 8; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            // Each round starts a million seconds further on, for example at 3,000,000 in round 3,
            // so paths do not repeat those of earlier rounds. The call does not return, so the
            // child never runs the code below.
            AddAndDeleteForever(file, round * 1'000'000LL, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        // A different time in each round lets the kill fall at different points of the child's
        // work.
        const auto steps = ReadUntilKilled(child, pipeEnds[0],
                                           std::uniform_int_distribution(30, 250)(random));
        close(pipeEnds[0]);
        // A child that reported nothing would leave the round with nothing to check.
        ASSERT_FALSE(steps.empty()) << "round " << round;
        for (const auto &[what, id] : steps) {
            // Steps come in order, so the last one reported for an id wins. Ids of earlier rounds
            // stay in the map and are checked again after each further kill.
            last[id] = what;
        }
        std::string why;
        auto catalog = Catalog::Open(file, why);
        ASSERT_TRUE(catalog) << why;
        std::set<int64_t> rows;
        for (const SegmentRow &row : catalog->Segments("", INT64_MIN, INT64_MAX)) {
            rows.insert(row.id);
        }
        std::set<int64_t> garbage;
        for (const auto &row : catalog->Garbage()) {
            garbage.insert(row.id);
        }
        // Each reported step is in the database; only the one step under way when the child was
        // killed may be there or not.
        int unreported = 0;
        for (const auto &[id, what] : last) {
            const bool inRows = rows.count(id) != 0;
            const bool inGarbage = garbage.count(id) != 0;
            // Marking moves a row in one go: whatever the moment of the kill, an id is never both
            // a segment and garbage.
            ASSERT_FALSE(inRows && inGarbage) << id;
            const bool asSaid = (what == 'A' && inRows) || (what == 'G' && inGarbage) ||
                                (what == 'D' && !inRows && !inGarbage);
            if (!asSaid) {
                ++unreported;
                // From here on the database's state is taken as the truth, so that the same step
                // is not counted again in the next round. The key exists already, so the map can
                // be written to while it is being walked.
                last[id] = inRows ? 'A' : inGarbage ? 'G' : 'D';
            }
        }
        for (const int64_t id : rows) {
            if (last.count(id) == 0) {
                ++unreported; // added, killed before it was said
                last[id] = 'A';
            }
        }
        // The child makes one call at a time and reports it before the next, so one step at most
        // can be finished but unsaid.
        EXPECT_LE(unreported, 1) << "round " << round;
        // Finish what the kill interrupted, as the start-up does.
        const std::vector<int64_t> left(garbage.begin(), garbage.end());
        ASSERT_TRUE(catalog->DropGarbage(left, why)) << why;
        for (const int64_t id : left) {
            // Recorded as dropped, so the next round expects these ids to be gone from both lists.
            last[id] = 'D';
        }
    }
}

} // namespace
