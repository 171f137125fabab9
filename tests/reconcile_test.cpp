// The reconcile of the catalog with the disks: the plan from listings alone, as tables, and the
// start-up's shell on real folders with a scanner that reads nothing but the name.
#include "archive/reconcile.h"
#include "archive/startup_reconcile.h"

#include "support/basics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using vlnet::archive::Catalog;
using vlnet::archive::DiskListing;
using vlnet::archive::FileToEnter;
using vlnet::archive::GarbageRow;
using vlnet::archive::ListedFile;
using vlnet::archive::PlanReconcile;
using vlnet::archive::ReconcileDisk;
using vlnet::archive::SegmentRow;

vlnet::archive::SegmentFile FileAt(int64_t id, const std::string &path, uint64_t bytes = 100) {
    return {id, path, bytes};
}

SegmentRow RowAt(int64_t id, const std::string &path, uint64_t bytes = 100) {
    SegmentRow row;
    row.id = id;
    row.camera = "gate";
    row.disk = path.substr(0, path.find("/VL_Record"));
    row.path = path;
    row.bytes = bytes;
    return row;
}

const std::string kA = "/mnt/a/VL_Record/Normal/2027-01-03/";
const std::string kB = "/mnt/b/VL_Record/Normal/2027-01-03/";

TEST(Reconcile, EachCaseOfRowFileAndGarbage) {
    const std::vector<vlnet::archive::SegmentFile> rows{
        FileAt(1, kA + "kept.h264"),       // file there
        FileAt(2, kA + "gone.h264"),       // file gone from an available disk: dropped
        FileAt(3, kB + "away.h264"),       // on a disk not available: kept
        FileAt(4, kA + "grown.h264", 100), // there with another size: reported
        FileAt(5, "/mnt/c/VL_Record/Normal/2027-01-03/unknown.h264"), // no such disk: kept
    };
    const std::vector<GarbageRow> garbage{
        {6, kA + "doomed.h264"},     // still there: unlinked, then dropped
        {7, kA + "unlinked.h264"},   // already gone: dropped
        {8, kB + "doomed-away.h264"}, // disk away: kept
    };
    const std::vector<DiskListing> disks{
        {"/mnt/a/", true,
         {{kA + "kept.h264", 100}, {kA + "grown.h264", 150}, {kA + "doomed.h264", 9},
          {kA + "new.h264", 50}, {"/mnt/a//VL_Record/Normal/2027-01-03/new.h264", 50}}},
        {"/mnt/b", false, {{kB + "never-looked-at.h264", 1}}},
    };
    const auto plan = PlanReconcile(rows, garbage, disks);
    ASSERT_EQ(plan.unlink.size(), 1U);
    EXPECT_EQ(plan.unlink[0].id, 6);
    EXPECT_EQ(plan.dropGarbage, (std::vector<int64_t>{7}));
    EXPECT_EQ(plan.dropRows, (std::vector<int64_t>{2}));
    EXPECT_EQ(plan.sizeChanged, (std::vector<int64_t>{4}));
    // The same file listed twice (two spellings of one path) is entered once.
    EXPECT_EQ(plan.enter, (std::vector<FileToEnter>{{"/mnt/a/", {kA + "new.h264", 50}}}));
    EXPECT_EQ(plan.keptAway, 3U);
}

TEST(Reconcile, NestedDisksAndLookalikeNames) {
    // /mnt/a2 is not inside /mnt/a; /mnt/a/inner is its own disk, and it is away.
    const std::vector<vlnet::archive::SegmentFile> rows{
        FileAt(1, "/mnt/a2/VL_Record/Normal/2027-01-03/x.h264"),
        FileAt(2, "/mnt/a/inner/VL_Record/Normal/2027-01-03/y.h264"),
        FileAt(3, "/mnt/a/VL_Record/Normal/2027-01-03/z.h264"),
    };
    const std::vector<DiskListing> disks{{"/mnt/a", true, {}}, {"/mnt/a/inner", false, {}}};
    const auto plan = PlanReconcile(rows, {}, disks);
    EXPECT_EQ(plan.dropRows, (std::vector<int64_t>{3}));
    EXPECT_EQ(plan.keptAway, 2U);
}

TEST(Reconcile, NothingToDoWhenTheyAgree) {
    const std::vector<vlnet::archive::SegmentFile> rows{FileAt(1, kA + "one.h264"), FileAt(2, kA + "two.h264")};
    const std::vector<DiskListing> disks{
        {"/mnt/a", true, {{kA + "one.h264", 100}, {kA + "two.h264", 100}}}};
    const auto plan = PlanReconcile(rows, {}, disks);
    EXPECT_TRUE(plan.unlink.empty());
    EXPECT_TRUE(plan.dropGarbage.empty());
    EXPECT_TRUE(plan.dropRows.empty());
    EXPECT_TRUE(plan.enter.empty());
    EXPECT_TRUE(plan.sizeChanged.empty());
    EXPECT_EQ(plan.keptAway, 0U);
}

void Touch(const std::filesystem::path &path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(StartupReconcile, FinishesGarbageDropsGoneRowsAndEntersNewFiles) {
    testsupport::TempDir dir;
    const std::string disk = (dir.Path() / "disk").string();
    const auto folder = dir.Path() / "disk" / "VL_Record" / "Normal" / "2027-01-03";
    std::string why;
    auto catalog = Catalog::Open(dir.File("c.db"), why);
    ASSERT_TRUE(catalog) << why;
    Touch(folder / "kept.h264", 100);
    Touch(folder / "doomed.h264", 10);
    Touch(folder / "new.h264", 30);
    Touch(folder / "unreadable.h264", 40);
    const int64_t kept = catalog->AddSegment(RowAt(0, (folder / "kept.h264").string()), why);
    ASSERT_GT(kept, 0) << why;
    ASSERT_GT(catalog->AddSegment(RowAt(0, (folder / "gone.h264").string()), why), 0) << why;
    const int64_t doomed = catalog->AddSegment(RowAt(0, (folder / "doomed.h264").string()), why);
    const std::vector<int64_t> ids{doomed};
    ASSERT_TRUE(catalog->MarkGarbage(ids, why)) << why;
    Touch(dir.Path() / "vlnet-thumbnails" / (std::to_string(doomed) + ".jpg"), 5);

    const auto scan = [](const std::string &, const std::string &path,
                         std::string &reason) -> std::optional<SegmentRow> {
        if (path.find("unreadable") != std::string::npos) {
            reason = "not a record file";
            return std::nullopt;
        }
        SegmentRow row;
        row.camera = "gate";
        row.bytes = 30;
        return row;
    };
    std::vector<std::string> lines;
    const std::vector<ReconcileDisk> disks{{disk, true}};
    const auto report = vlnet::archive::ReconcileCatalog(
        *catalog, disks, scan,
        {dir.Path().string(), [&lines](const std::string &line) { lines.push_back(line); }, 256});
    EXPECT_EQ(report.garbageFinished, 1U);
    EXPECT_EQ(report.rowsDropped, 1U);
    EXPECT_EQ(report.filesEntered, 1U);
    EXPECT_EQ(report.filesRefused, 1U);
    ASSERT_EQ(report.problems.size(), 1U);
    EXPECT_NE(report.problems[0].find("unreadable.h264: not a record file"), std::string::npos);
    EXPECT_FALSE(lines.empty());

    EXPECT_FALSE(std::filesystem::exists(folder / "doomed.h264"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "vlnet-thumbnails" /
                                         (std::to_string(doomed) + ".jpg")));
    EXPECT_TRUE(std::filesystem::exists(folder / "unreadable.h264")); // never deleted
    EXPECT_TRUE(catalog->Garbage().empty());
    const auto rows = catalog->Segments("", INT64_MIN, INT64_MAX);
    ASSERT_EQ(rows.size(), 2U);
    std::vector<std::string> names;
    for (const SegmentRow &row : rows) {
        names.push_back(std::filesystem::path(row.path).filename().string());
        EXPECT_EQ(row.disk, row.id == kept ? RowAt(0, row.path).disk : disk);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.h264", "new.h264"}));

    // A second run finds them in agreement, but for the file it still cannot read.
    const auto again = vlnet::archive::ReconcileCatalog(*catalog, disks, scan);
    EXPECT_EQ(again.garbageFinished + again.rowsDropped + again.filesEntered, 0U);
    EXPECT_EQ(again.filesRefused, 1U);
}

TEST(StartupReconcile, ADiskAwayKeepsItsRows) {
    testsupport::TempDir dir;
    std::string why;
    auto catalog = Catalog::Open(dir.File("c.db"), why);
    ASSERT_TRUE(catalog) << why;
    const std::string disk = (dir.Path() / "unplugged").string();
    ASSERT_GT(catalog->AddSegment(RowAt(0, disk + "/VL_Record/Normal/2027-01-03/a.h264"), why), 0);
    const std::vector<ReconcileDisk> disks{{disk, false}};
    const auto report = vlnet::archive::ReconcileCatalog(
        *catalog, disks, [](const std::string &, const std::string &, std::string &) {
            return std::optional<SegmentRow>();
        });
    EXPECT_EQ(report.rowsDropped, 0U);
    EXPECT_EQ(report.keptAway, 1U);
    EXPECT_EQ(catalog->SegmentCount(), 1U);
}

} // namespace
