// The record disks: the marker's text, a disk's state from what is seen of it, the disk a new
// segment goes to, and the shell on real folders (marker written whole, listing, space).
#include "archive/disk_system.h"
#include "archive/record_disk.h"

#include "support/basics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vlnet::archive::DecideDiskStatus;
using vlnet::archive::DiskFacts;
using vlnet::archive::DiskRoom;
using vlnet::archive::DiskStatus;

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(RecordDisk, TheMarkerNamesOneCatalog) {
    EXPECT_EQ(vlnet::archive::MarkerText(kId), "vlnet-catalog " + kId + "\n");
    EXPECT_EQ(vlnet::archive::ParseMarker(vlnet::archive::MarkerText(kId)), kId);
    EXPECT_EQ(vlnet::archive::ParseMarker("vlnet-catalog abc\r\n"), "abc");
    for (const char *other : {"", "vlnet-catalog ", "vlnet-catalog \n", "vlnet-catalog a b\n",
                              "catalog abc\n", "vlnet-catalog ../x\n"}) {
        EXPECT_FALSE(vlnet::archive::ParseMarker(other)) << other;
    }
}

TEST(RecordDisk, AStateForEachCase) {
    const std::string ours = vlnet::archive::MarkerText(kId);
    const std::string theirs = vlnet::archive::MarkerText("ffff");
    const struct {
        DiskFacts facts;
        DiskStatus status;
    } cases[] = {
        {{true, true, ours, true}, DiskStatus::Ready},
        {{true, true, ours, false}, DiskStatus::Ready},
        {{true, false, ours, true}, DiskStatus::Unavailable}, // read-only
        {{true, true, std::nullopt, false}, DiskStatus::Fresh},
        {{true, false, std::nullopt, false}, DiskStatus::Unavailable},
        {{true, true, theirs, false}, DiskStatus::Foreign},
        {{true, false, theirs, true}, DiskStatus::Foreign},
        {{true, true, std::string("garbled"), false}, DiskStatus::Foreign},
        {{true, true, std::string(), false}, DiskStatus::Foreign}, // there, unreadable
        {{true, true, std::nullopt, true}, DiskStatus::Missing},   // an empty mount point
        {{false, false, std::nullopt, true}, DiskStatus::Unavailable},
        {{false, false, std::nullopt, false}, DiskStatus::Unavailable},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(DecideDiskStatus(cases[i].facts, kId), cases[i].status) << "case " << i;
    }
}

TEST(RecordDisk, ANewSegmentGoesToTheReadyDiskWithTheMostRoom) {
    using vlnet::archive::ChooseDiskForSegment;
    const std::vector<DiskRoom> disks{{DiskStatus::Ready, 10},
                                      {DiskStatus::Foreign, 1000},
                                      {DiskStatus::Ready, 50},
                                      {DiskStatus::Ready, 50},
                                      {DiskStatus::Missing, 900}};
    EXPECT_EQ(ChooseDiskForSegment(disks), 2U);
    const std::vector<DiskRoom> none{{DiskStatus::Unavailable, 10}, {DiskStatus::Fresh, 20}};
    EXPECT_FALSE(ChooseDiskForSegment(none));
    EXPECT_FALSE(ChooseDiskForSegment({}));
}

TEST(RecordDisk, AFreshDiskIsTakenAndAForeignOneLeftAlone) {
    testsupport::TempDir dir;
    const std::string disk = dir.Path().string();
    std::string why;
    EXPECT_FALSE(vlnet::archive::ReadMarker(disk));
    EXPECT_EQ(vlnet::archive::OpenRecordDisk(disk, kId, false, why), DiskStatus::Ready) << why;
    EXPECT_EQ(vlnet::archive::ReadMarker(disk), vlnet::archive::MarkerText(kId));
    EXPECT_FALSE(std::filesystem::exists(vlnet::archive::MarkerPath(disk) + ".tmp"));
    EXPECT_EQ(vlnet::archive::OpenRecordDisk(disk, kId, true, why), DiskStatus::Ready);
    EXPECT_EQ(vlnet::archive::OpenRecordDisk(disk, "other", false, why), DiskStatus::Foreign);
    EXPECT_EQ(vlnet::archive::ReadMarker(disk), vlnet::archive::MarkerText(kId)); // unchanged

    testsupport::TempDir empty;
    EXPECT_EQ(vlnet::archive::OpenRecordDisk(empty.Path().string(), kId, true, why),
              DiskStatus::Missing);
    EXPECT_FALSE(vlnet::archive::ReadMarker(empty.Path().string())); // not written
    EXPECT_EQ(vlnet::archive::OpenRecordDisk((dir.Path() / "none").string(), kId, false, why),
              DiskStatus::Unavailable);
}

TEST(RecordDisk, AFolderThatCannotBeWrittenIsUnavailable) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    testsupport::TempDir dir;
    const auto locked = dir.Path() / "locked";
    std::filesystem::create_directory(locked);
    chmod(locked.c_str(), 0555);
    std::string why;
    EXPECT_EQ(vlnet::archive::OpenRecordDisk(locked.string(), kId, false, why),
              DiskStatus::Unavailable);
    chmod(locked.c_str(), 0755);
}

TEST(RecordDisk, TheListingHoldsTheRecordFilesAlone) {
    testsupport::TempDir dir;
    const auto root = dir.Path() / "VL_Record";
    for (const char *path : {"Normal/2027-01-03/a(1.2.3.4_554)_1_20270103100000.h264",
                             "Normal/2027-01-04/b.h264", "Alarm/2027-01-03/c.h264",
                             "Normal/2027-01-03/notes.txt", "Other/2027-01-03/d.h264"}) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << "1234";
    }
    std::filesystem::create_directories(root / "Normal" / "2027-01-03" / "folder.h264");
    std::ofstream(root / "Normal" / "loose.h264") << "x";
    std::vector<std::string> problems;
    const auto files = vlnet::archive::ListRecordFiles(dir.Path().string(), problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[0].path, (root / "Alarm/2027-01-03/c.h264").string());
    EXPECT_EQ(files[1].path,
              (root / "Normal/2027-01-03/a(1.2.3.4_554)_1_20270103100000.h264").string());
    EXPECT_EQ(files[1].bytes, 4U);
    EXPECT_EQ(files[2].path, (root / "Normal/2027-01-04/b.h264").string());
    EXPECT_TRUE(vlnet::archive::ListRecordFiles((dir.Path() / "none").string(), problems).empty());
    EXPECT_TRUE(problems.empty()); // a disk without recordings is no problem
}

TEST(RecordDisk, SpaceIsAskedOfTheFileSystem) {
    testsupport::TempDir dir;
    const auto space = vlnet::archive::QueryDiskSpace(dir.Path().string());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0U);
    EXPECT_LE(space->freeBytes, space->totalBytes);
    EXPECT_FALSE(vlnet::archive::QueryDiskSpace((dir.Path() / "none").string()));
    EXPECT_TRUE(vlnet::archive::FolderWritable(dir.Path().string()));
    std::string why;
    EXPECT_TRUE(vlnet::archive::SyncFolder(dir.Path().string(), why)) << why;
    EXPECT_FALSE(vlnet::archive::SyncFolder((dir.Path() / "none").string(), why));
}

} // namespace
