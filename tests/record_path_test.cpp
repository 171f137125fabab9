// The record file's path rule: what the recorders write is what the search reads back.
#include "search/record_path.h"
#include "search/record_search.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vlsearch::Moment;
using vlsearch::RecordType;

TEST(RecordPath, WrittenNamesReadBackByEveryReader) {
    const struct {
        const char *camera, *address;
        int channel;
        Moment start;
        RecordType type;
        const char *name; // the stored files' format, exactly
        const char *host;
    } cases[] = {
        {"front",
         "192.168.1.20:554",
         1,
         {2027, 1, 3, 18, 24, 5},
         RecordType::Normal,
         "front(192.168.1.20_554)_1_20270103182405.h264",
         "192.168.1.20"},
        {"yard",
         "10.0.0.5",
         12,
         {2010, 5, 1, 0, 0, 0},
         RecordType::Alarm,
         "yard(10.0.0.5_554)_12_20100501000000.h264",
         "10.0.0.5"},
        // A URL's login never reaches the name; its path neither.
        {"gate.2",
         "rtsp://admin:secret@cam-7.local:8554/live/main",
         0,
         {1999, 12, 31, 23, 59, 59},
         RecordType::Normal,
         "gate.2(cam-7.local_8554)_0_19991231235959.h264",
         "cam-7.local"},
        // Characters that would end the name's fields or leave the folder become '-'.
        {"door",
         "[::1]:554",
         3,
         {2012, 2, 29, 12, 0, 0},
         RecordType::Alarm,
         "door(---1-_554)_3_20120229120000.h264",
         "---1-"},
        {"door",
         "ca(m)/x",
         3,
         {2012, 2, 29, 12, 0, 0},
         RecordType::Alarm,
         "door(ca-m-_554)_3_20120229120000.h264",
         "ca-m-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = vlsearch::NameRecord(c.camera, c.address, c.channel, c.start, c.type);
        EXPECT_EQ(vlsearch::RecordFileName(name), c.name);
        // A further file of the same second, and its readers.
        auto further = name;
        further.sequence = 3;
        const std::string furtherName = vlsearch::RecordFileName(further);
        EXPECT_EQ(furtherName, std::string(c.name).insert(std::string(c.name).size() - 5, "_3"));
        EXPECT_EQ(vlsearch::ParseRecordFilePath(vlsearch::RecordFilePath("/disk", further)),
                  further);
        EXPECT_EQ(vlsearch::ParseChannel(furtherName), c.channel);
        EXPECT_TRUE(vlsearch::MatchDeviceAddress(furtherName, c.host));
        EXPECT_EQ(vlsearch::RecordFileName(name).find("secret"), std::string::npos);
        const std::string path = vlsearch::RecordFilePath("/disk", name);
        const fs::path written(path);
        EXPECT_EQ(written.parent_path().parent_path().parent_path(), fs::path("/disk/VL_Record"));
        EXPECT_EQ(written.parent_path().parent_path().filename(),
                  c.type == RecordType::Alarm ? "Alarm" : "Normal");
        EXPECT_EQ(vlsearch::ParseRecordFilePath(path), name);
        // The search's own readers agree with the writer.
        EXPECT_EQ(vlsearch::ParseDateFolder(written.parent_path().filename().string()),
                  c.start.DateOnly());
        EXPECT_EQ(vlsearch::ParseChannel(c.name), c.channel);
        EXPECT_TRUE(vlsearch::MatchDeviceAddress(c.name, c.host));
    }
}

TEST(RecordPath, OtherPathsAreNotReadAsWritten) {
    for (const char *path : {
             "/d/VL_Record/Normal/2010-05-21/cam(192.168.0.100_80)_3_anything.h264", // older
             "/d/VL_Record/Other/2010-05-21/cam(1.2.3.4_80)_3_20100521101010.h264",
             "/d/VL_Record/Normal/2010-05-22/cam(1.2.3.4_80)_3_20100521101010.h264", // date
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_20100521101010.avi",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_03_20100521101010.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4)_3_20100521101010.h264", // no port
             "/d/VL_Record/Normal/2010-05-21/(1.2.3.4_80)_3_20100521101010.h264", // no camera
             "/d/VL_Record/Normal/2010-02-30/cam(1.2.3.4_80)_3_20100230101010.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_2010052110101.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_20100521101010_1.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_20100521101010_02.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_20100521101010_.h264",
             "/d/VL_Record/Normal/2010-05-21/cam(1.2.3.4_80)_3_20100521101010_2x.h264",
         }) {
        EXPECT_FALSE(vlsearch::ParseRecordFilePath(path).has_value()) << path;
    }
}

TEST(RecordPath, AWrittenFileIsFoundByItsAddressChannelAndType) {
    const testsupport::TempDir disk;
    const Moment now = vlsearch::LocalMoment(std::time(nullptr));
    const auto alarm =
        vlsearch::NameRecord("front", "rtsp://u:p@192.168.7.9:554/x", 4, now, RecordType::Alarm);
    const auto other = vlsearch::NameRecord("back", "192.168.7.10:554", 5, now, RecordType::Normal);
    for (const auto &name : {alarm, other}) {
        const fs::path path = vlsearch::RecordFilePath(disk.Path().string(), name);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    vlsearch::SearchCriteria criteria;
    criteria.disks = {disk.Path().string()};
    criteria.start = vlsearch::LocalMoment(std::time(nullptr) - 3600);
    criteria.end = vlsearch::LocalMoment(std::time(nullptr) + 3600);
    criteria.address = "192.168.7.9";
    criteria.channel = 4;
    const auto found = vlsearch::SearchRecordings(criteria);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].type, RecordType::Alarm);
    EXPECT_EQ(found[0].channel, 4);
    EXPECT_EQ(vlsearch::ParseRecordFilePath(found[0].path), alarm);
}

} // namespace
