// The recording search and the fixed-disk rule, on temporary disk trees.
#include "search/fixed_disks.h"
#include "search/record_search.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vlsearch::Date;
using vlsearch::Moment;
using vlsearch::RecordType;

TEST(FixedDisks, WhichMountsAreRecordDisks) {
    const struct {
        const char *root, *device, *type;
        bool readOnly, removable, fixed;
    } cases[] = {
        {"/", "/dev/sda2", "ext4", false, false, true},
        {"/data", "/dev/nvme0n1p3", "xfs", false, false, true},
        {"/", "overlay", "overlay", false, false, true}, // a container's root
        {"/tmp", "tmpfs", "tmpfs", false, false, false},
        {"/proc", "proc", "proc", false, false, false},
        {"/mnt/nas", "nas:/video", "nfs4", false, false, false},
        {"/mnt/win", "//pc/share", "cifs", false, false, false},
        {"/mnt/ssh", "me@host:", "fuse.sshfs", false, false, false},
        {"/media/stick", "/dev/sdb1", "vfat", false, true, false},
        {"/srv/ro", "/dev/sdc1", "ext4", true, false, false},
        {"/snap/core/1", "/dev/loop0", "squashfs", true, false, false},
        {"/boot/efi", "/dev/sda1", "vfat", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root + std::string(" ") + c.type);
        EXPECT_EQ(vlsearch::IsFixedDisk({c.root, c.device, c.type, c.readOnly, c.removable}),
                  c.fixed);
    }
}

TEST(FixedDisks, MountInfoLinesAreRead) {
    // Two lines as the kernel writes them (a blank in a mount point is \040), a read-only
    // mount by its mount options and one by its superblock's, and a damaged line.
    const auto mounts = vlsearch::ParseMountInfo(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "30 22 8:17 / /media/My\\040Disk rw,nosuid master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
        "31 22 7:0 / /snap/core/1 ro,nodev shared:5 - squashfs /dev/loop0 ro\n"
        "32 22 8:3 / /srv/old rw - ext4 /dev/sdc1 ro\n"
        "garbage\n");
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].rootPath, "/");
    EXPECT_EQ(mounts[0].device, "/dev/sda2");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_FALSE(mounts[0].readOnly);
    EXPECT_EQ(mounts[1].rootPath, "/media/My Disk");
    EXPECT_TRUE(mounts[2].readOnly);
    EXPECT_TRUE(mounts[3].readOnly);
}

TEST(FixedDisks, TheSystemsOwnDiskIsOne) {
    const auto roots = vlsearch::FixedDiskRoots();
    // "/" on Linux, the temporary folder's drive ("C:\") on Windows.
    const std::string system = fs::temp_directory_path().root_path().string();
    EXPECT_NE(std::find(roots.begin(), roots.end(), system), roots.end()) << system;
    for (const auto &root : roots) {
        EXPECT_TRUE(fs::is_directory(root)) << root;
        EXPECT_FALSE(root.starts_with("/proc") || root.starts_with("/sys")) << root;
    }
}

TEST(SearchNames, DateFolders) {
    const struct {
        const char *name;
        std::optional<Date> date;
    } cases[] = {
        {"2010-05-21", Date{2010, 5, 21}},
        {"2010-5-1", Date{2010, 5, 1}},
        {"2012-02-29", Date{2012, 2, 29}},
        {"2010-05", Date{}}, // no day: impossible date
        {"20100521", std::nullopt},
        {"2010-13-01", Date{}},
        {"2010-02-30", Date{}},
        {"99-01-01", Date{}},
        {"2010-05-21-x", Date{}},          // day read from the last "-"
        {"2010-05-0000000000021", Date{}}, // far longer than a day
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vlsearch::ParseDateFolder(c.name), c.date);
    }
}

TEST(SearchNames, ChannelsAndAddresses) {
    const struct {
        const char *name;
        std::optional<int> channel;
    } channels[] = {
        {"cam(192.168.0.100_80)_3_anything.h264", 3},
        {"cam(192.168.0.100_80)_12_x.h264", 12},
        {"cam_3_x.h264", std::nullopt},                 // no ")"
        {"cam(192.168.0.100_80)_3.h264", std::nullopt}, // no second "_"
        {"cam(1.2.3.4_80)_", std::nullopt},             // nothing after the "_"
        {"cam(1.2.3.4_80)__x.h264", 0},                 // no digits: 0
        {"a)b(c)_5_x.h264", 5},                         // the last ")" counts
    };
    for (const auto &c : channels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vlsearch::ParseChannel(c.name), c.channel);
    }
    const struct {
        const char *name, *address;
        bool match;
    } addresses[] = {
        {"cam(192.168.0.100_80)_3_x.h264", "192.168.0.100", true},
        {"cam(192.168.0.100_80)_3_x.h264", "192.168.0.10", false}, // a prefix is no match
        {"cam(192.168.0.1_80)_3_x.h264", "192.168.0.100", false},
        {"cam_192.168.0.100_3_x.h264", "192.168.0.100", false}, // no "("
        {"cam(1_2)_3_x.h264", "1_2", false}, // the "_" is looked for from the fourth character on
        {"x(abcd", "abcd", false},
    };
    for (const auto &c : addresses) {
        SCOPED_TRACE(std::string(c.name) + " " + c.address);
        EXPECT_EQ(vlsearch::MatchDeviceAddress(c.name, c.address), c.match);
    }
}

TEST(SearchNames, RefusalsAndMoments) {
    const Moment noon{2010, 5, 21, 12, 0, 0};
    const Moment later{2010, 5, 21, 12, 0, 1};
    EXPECT_EQ(vlsearch::CheckSearch(1, 0, noon, later), vlsearch::Refusal::DiskOrder);
    EXPECT_EQ(vlsearch::CheckSearch(0, 1, later, noon), vlsearch::Refusal::MomentOrder);
    EXPECT_EQ(vlsearch::CheckSearch(1, 1, noon, noon), vlsearch::Refusal::None);
    EXPECT_EQ(vlsearch::ParseMoment("2010-5-21 9:30:05"), (Moment{2010, 5, 21, 9, 30, 5}));
    for (const char *bad : {"2010-05-21", "2010-05-21 24:00:00", "2010-02-30 00:00:00",
                            "2010-05-21 00:00:00x", "yesterday"}) {
        EXPECT_FALSE(vlsearch::ParseMoment(bad).has_value()) << bad;
    }
}

// Two disks with recordings made now, in folders named after today and other days.
class SearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        const Moment now = vlsearch::LocalMoment(std::time(nullptr));
        today = std::to_string(now.year) + "-" + Two(now.month) + "-" + Two(now.day);
        todayShort = std::to_string(now.year) + "-" + std::to_string(now.month) + "-" +
                     std::to_string(now.day);
        start = {now.year, now.month, now.day, 0, 0, 0};
        end = {now.year, now.month, now.day, 23, 59, 59};
        disk1 = dir.File("disk1");
        disk2 = dir.File("disk2");
    }
    static std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    // `relative` with "/" between its folders; the path the search gives back has the system's
    // own separators.
    std::string Make(const std::string &disk, const std::string &relative) {
        const fs::path path = fs::path(disk) / fs::path(relative).make_preferred();
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path.string();
    }
    std::vector<std::string> Paths(const vlsearch::SearchCriteria &criteria) {
        std::vector<std::string> paths;
        int number = 0;
        for (const auto &file : vlsearch::SearchRecordings(criteria)) {
            EXPECT_EQ(file.number, ++number);
            paths.push_back(file.path);
        }
        return paths;
    }
    vlsearch::SearchCriteria Criteria() const { return {{disk1, disk2}, start, end, 0, "", 0}; }

    testsupport::TempDir dir;
    std::string disk1, disk2, today, todayShort;
    Moment start, end;
};

// Today's recordings of both disks, in the four passes' order: VL_Record normal and alarm, then
// Record normal and alarm, each over both disks; folders of both date forms; within a folder in
// name order.
TEST_F(SearchTree, FourPassesInOrderNumberedAcrossThem) {
    const std::string name = "cam(192.168.0.100_80)_3_x.h264";
    const std::vector<std::string> expected{
        Make(disk1, "VL_Record/Normal/" + today + "/a" + name),
        Make(disk1, "VL_Record/Normal/" + today + "/b" + name),
        Make(disk2, "VL_Record/Normal/" + todayShort + "/" + name),
        Make(disk1, "VL_Record/Alarm/" + today + "/" + name),
        Make(disk2, "Record/Normal/" + today + "/" + name),
        Make(disk1, "Record/Alarm/" + today + "/" + name),
        Make(disk2, "Record/Alarm/" + today + "/" + name),
    };
    // Not found: another day's folder, an undated folder, too deep, directly in the type folder,
    // another extension, no channel, another root or type folder.
    Make(disk1, "VL_Record/Normal/2010-05-21/" + name);
    Make(disk1, "VL_Record/Normal/" + today.substr(0, 7) + "/" + name);
    Make(disk1, "VL_Record/Normal/" + today + "/deeper/" + name);
    Make(disk1, "VL_Record/Normal/" + name);
    Make(disk1, "VL_Record/Normal/" + today + "/cam(192.168.0.100_80)_3_x.avi");
    Make(disk1, "VL_Record/Normal/" + today + "/cam_3_x.h264");
    Make(disk1, "Recordings/Normal/" + today + "/" + name);
    Make(disk1, "VL_Record/Other/" + today + "/" + name);

    EXPECT_EQ(Paths(Criteria()), expected);

    auto alarms = Criteria();
    alarms.fileType = 2;
    EXPECT_EQ(Paths(alarms), (std::vector<std::string>{expected[3], expected[5], expected[6]}));
    auto normal = Criteria();
    normal.fileType = 1;
    normal.disks = {disk2};
    EXPECT_EQ(Paths(normal), (std::vector<std::string>{expected[2], expected[4]}));
}

TEST_F(SearchTree, ChannelAndAddressFilters) {
    const std::string folder = "VL_Record/Normal/" + today + "/";
    const auto a = Make(disk1, folder + "a(192.168.0.100_80)_3_x.h264");
    const auto b = Make(disk1, folder + "b(192.168.0.10_80)_3_x.h264");
    const auto c = Make(disk1, folder + "c(192.168.0.100_80)_4_x.h264");
    const auto d = Make(disk1, folder + "d)_3_x.h264"); // no address
    auto criteria = Criteria();
    criteria.channel = 3;
    EXPECT_EQ(Paths(criteria), (std::vector<std::string>{a, b, d}));
    criteria.address = "192.168.0.10";
    EXPECT_EQ(Paths(criteria), (std::vector<std::string>{b}));
    criteria.channel = 0;
    criteria.address = "192.168.0.100";
    EXPECT_EQ(Paths(criteria), (std::vector<std::string>{a, c}));
}

// A date folder of an earlier day counts when the range reaches back to it; the end moment
// counts to the second (the files' creation time is their birth time, or their last status
// change where the filesystem keeps no birth time).
TEST_F(SearchTree, DateFoldersAndTheEndMomentToTheSecond) {
    const auto early = Make(disk1, "VL_Record/Normal/2010-5-1/cam(1.2.3.4_80)_1_x.h264");
    const auto late = Make(disk1, "VL_Record/Normal/" + today + "/cam(1.2.3.4_80)_1_x.h264");
    Make(disk1, "VL_Record/Normal/2010-04-30/cam(1.2.3.4_80)_1_x.h264");
    Make(disk1, "VL_Record/Normal/20100501/cam(1.2.3.4_80)_1_x.h264");
    auto criteria = Criteria();
    criteria.start = {2010, 5, 1, 0, 0, 0};
    EXPECT_EQ(Paths(criteria), (std::vector<std::string>{early, late}));

    std::time_t created = 0;
    std::time_t modified = 0;
    ASSERT_TRUE(vlsearch::FileTimes(late, created, modified));
    criteria.start = start;
    criteria.end = vlsearch::LocalMoment(created);
    EXPECT_EQ(Paths(criteria), (std::vector<std::string>{late}));
    criteria.end = vlsearch::LocalMoment(created - 1);
    criteria.start = vlsearch::LocalMoment(created - 1);
    EXPECT_TRUE(Paths(criteria).empty());
}

} // namespace
