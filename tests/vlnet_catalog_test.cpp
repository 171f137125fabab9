// vlnet catalog rebuild and check, end to end: record files made by the project's recorder on a
// disk laid out as a server lays it out, one of them cut off before its trailer and one that is
// no record file at all; the rebuilt catalog holds the good ones and the repaired one, and says
// why it refused the other. The scanner's row is held to what was recorded.
#include "archive/catalog.h"
#include "archive/record_disk.h"
#include "tools/media_tools.h"
#include "tools/segment_scan.h"

#include "support/basics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
namespace vt = vlnet::tools;
using vlnet::archive::Catalog;
using vlnet::archive::SegmentRow;
using vlnet::archive::SegmentType;

// What one run of the tool left behind. The status stays -1 unless a normal exit was seen, so it
// cannot be mistaken for the 0, 1 or 2 the tests look for.
struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the tool through the shell and waits for it. The arguments go in unquoted, so a path with
// blanks or parentheses would be misread; the tests pass the disk's folder and never a record
// file's name. Each run overwrites out.txt in the given folder, with both output streams in it, so
// a message is found whichever stream it went to.
Outcome Vlnet(const std::string &arguments, const testsupport::TempDir &dir) {
    const std::string out = dir.File("out.txt");
    const std::string command = std::string(VLNET_TOOL_BIN) + " " + arguments + " >" + out + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string(std::istreambuf_iterator<char>(in), {})};
}

// The coded picture and sound are made once for the suite and only read by the tests. Each test
// then lays out its own disk in its own temporary folder, so that damage done to one disk cannot
// reach another test.
class CatalogVerb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        streams = new testsupport::TempDir;
        const std::string video = streams->File("v.264");
        const std::string sound = streams->File("a.alaw");
        // 25 pictures a second for 2 seconds make the 50 pictures the tests count on. Baseline has
        // no B pictures, so stream order is display order, and a delimiter is put in front of
        // every access unit.
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                               "-t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 "
                               "-bsf:v h264_metadata=aud=insert -f h264 " +
                               video)
                                  .c_str()),
                  0);
        // A-law takes one byte a sample, so 2 seconds at 8000 samples a second give 16000 bytes.
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:"
                               "sample_rate=8000 -t 2 -ac 1 -f alaw " +
                               sound)
                                  .c_str()),
                  0);
        frames = new std::vector<vt::Bytes>(vt::SplitH264AccessUnits(vt::ReadWholeFile(video)));
        voice = new std::vector<vt::Bytes>(vt::MakeVoiceFrames(vt::ReadWholeFile(sound), 320));
    }
    static void TearDownTestSuite() {
        delete frames;
        delete voice;
        delete streams;
    }

    // A recording of the whole stream, sound between the pictures when asked.
    static void Record(const fs::path &path, bool withSound) {
        fs::create_directories(path.parent_path());
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.width = 320;
        stream.height = 240;
        stream.audioCodec = withSound ? 1 : 0;
        // A failed assertion leaves only this helper: the test is marked as failed, but its body
        // runs on after the call.
        ASSERT_TRUE(builder.Open(path.string(), stream));
        for (size_t i = 0; i < frames->size(); ++i) {
            builder.AddVideo((*frames)[i], vt::IsH264KeyFrame((*frames)[i]));
            if (withSound) {
                // Picture i is followed by voice frames 2i and 2i+1, so picture 3 brings 6 and 7.
                // The second bound ends the sound when the voice frames run out before the
                // pictures do.
                for (size_t j = i * 2; j < i * 2 + 2 && j < voice->size(); ++j) {
                    builder.AddAudio((*voice)[j]);
                }
            }
        }
        ASSERT_TRUE(builder.Close());
    }

    // Pointers, so that the folder and the streams exist only between the suite's set-up and its
    // tear-down; deleting one that was never filled does nothing.
    static inline testsupport::TempDir *streams = nullptr;
    static inline std::vector<vt::Bytes> *frames = nullptr;
    static inline std::vector<vt::Bytes> *voice = nullptr;
};

TEST_F(CatalogVerb, RebuildEntersTheGoodFilesRepairsTheCutOneAndRefusesTheBadOne) {
    // The sums below rest on this count: 50 pictures have 49 intervals between them.
    ASSERT_EQ(frames->size(), 50U);
    testsupport::TempDir dir;
    const fs::path disk = dir.Path() / "disk";
    // The expected rows are spelled by the paths: Normal stands for continuous and Alarm for event
    // recording, the camera is the text before the parenthesis, and the last digits are the local
    // start time. The starts lie a minute apart, which fixes the order of the rows checked below.
    const fs::path normal = disk / "VL_Record" / "Normal" / "2027-01-03";
    const fs::path good = normal / "gate(192.168.0.10_554)_1_20270103100000.h264";
    const fs::path event = disk / "VL_Record" / "Alarm" / "2027-01-03" /
                           "yard(192.168.0.11_554)_2_20270103100100.h264";
    const fs::path cut = normal / "gate(192.168.0.10_554)_1_20270103100200.h264";
    const fs::path bad = normal / "gate(192.168.0.10_554)_1_20270103100300.h264";
    Record(good, true);
    Record(event, false);
    Record(cut, false);
    fs::resize_file(cut, fs::file_size(cut) * 2 / 3); // the trailer and a record's end lost
    // The temporary stream closes at the end of this statement, so all 4096 bytes are in the file
    // before the tool runs.
    std::ofstream(bad) << std::string(4096, 'z');

    const Outcome rebuilt = Vlnet("catalog rebuild " + disk.string(), dir);
    // A refused file does not fail the rebuild: the status is still 0, and only the output tells
    // of the refusal.
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
    EXPECT_NE(rebuilt.output.find(cut.string() + ": had no trailer; repaired"), std::string::npos)
        << rebuilt.output;
    EXPECT_NE(rebuilt.output.find("refused: " + bad.string() + ": not a record"),
              std::string::npos)
        << rebuilt.output;
    EXPECT_NE(rebuilt.output.find("3 segments entered, 1 files refused"), std::string::npos)
        << rebuilt.output;
    EXPECT_TRUE(fs::exists(bad)); // refused, never deleted

    std::string why;
    auto catalog = Catalog::OpenExisting(vlnet::archive::CatalogPath(disk.string()), why);
    ASSERT_TRUE(catalog) << why;
    // The marker on the disk must carry the id of the catalog just written, which ties the two
    // together.
    EXPECT_EQ(vlnet::archive::ReadMarker(disk.string()),
              vlnet::archive::MarkerText(catalog->Id()));
    // The full range of int64 leaves no row out by its time, so the size is that of the whole
    // catalog.
    const auto rows = catalog->Segments("", INT64_MIN, INT64_MAX);
    ASSERT_EQ(rows.size(), 3U);
    const SegmentRow &first = rows[0];
    EXPECT_EQ(first.path, good.string());
    EXPECT_EQ(first.camera, "gate");
    EXPECT_EQ(first.disk, disk.string());
    EXPECT_EQ(first.type, SegmentType::Continuous);
    EXPECT_EQ(first.startUs, vt::LocalMomentToWallUs(2027, 1, 3, 10, 0, 0));
    // This comes to 1,960,000 microseconds and not 2 seconds, as the time the last picture stays
    // on show is not counted.
    EXPECT_EQ(first.endUs - first.startUs, 49 * 40 * 1000); // first picture to last, 25 a second
    EXPECT_EQ(first.frames, 50U);
    EXPECT_EQ(first.voiceFrames, voice->size());
    EXPECT_EQ(first.videoCodec, 96);
    EXPECT_EQ(first.audioCodec, 1);
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    EXPECT_EQ(first.bytes, fs::file_size(good));
    EXPECT_EQ(rows[1].path, event.string());
    EXPECT_EQ(rows[1].camera, "yard");
    EXPECT_EQ(rows[1].type, SegmentType::Event);
    EXPECT_EQ(rows[1].voiceFrames, 0U);
    EXPECT_EQ(rows[2].path, cut.string());
    // Only bounds are given, because coded pictures differ in size: two thirds of the bytes need
    // not hold two thirds of the pictures.
    EXPECT_GT(rows[2].frames, 0U);
    EXPECT_LT(rows[2].frames, 50U);
    // The size is read after the repair, so the row must describe the repaired file and not the
    // cut one.
    EXPECT_EQ(rows[2].bytes, fs::file_size(cut));
    const auto repaired = vt::SummariseRecordFile(cut.string(), why);
    ASSERT_TRUE(repaired) << why;
    EXPECT_FALSE(repaired->scanned); // it has its trailer now
}

TEST_F(CatalogVerb, ARebuildReplacesTheOldCatalogAndKeepsItsId) {
    testsupport::TempDir dir;
    const fs::path disk = dir.Path() / "disk";
    const fs::path normal = disk / "VL_Record" / "Normal" / "2027-01-03";
    Record(normal / "gate(192.168.0.10_554)_1_20270103100000.h264", false);
    const std::string file = vlnet::archive::CatalogPath(disk.string());
    std::string why;
    std::string id;
    {
        // This scope closes the old catalog before the tool runs; left open, it would have the
        // rebuild refused as in use.
        auto old = Catalog::Open(file, why);
        ASSERT_TRUE(old) << why;
        id = old->Id();
        // A row whose file was never made. It can vanish only if the rebuild takes its rows from
        // the disk instead of carrying the old ones over.
        SegmentRow stale;
        stale.camera = "gone";
        stale.disk = disk.string();
        stale.path = (normal / "gone(1.2.3.4_554)_1_20270103090000.h264").string();
        ASSERT_GT(old->AddSegment(stale, why), 0) << why;
    }
    ASSERT_TRUE(vlnet::archive::WriteMarker(disk.string(), id, why)) << why;
    // Without this folder the stream below would fail silently, and the later check that the
    // thumbnail is gone would pass without testing anything.
    fs::create_directories(disk / vlnet::archive::kThumbnailFolder);
    std::ofstream(vlnet::archive::ThumbnailPath(disk.string(), 1)) << "jpeg";

    const Outcome rebuilt = Vlnet("catalog rebuild " + disk.string(), dir);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
    auto catalog = Catalog::OpenExisting(file, why);
    ASSERT_TRUE(catalog) << why;
    EXPECT_EQ(catalog->Id(), id);
    const auto rows = catalog->Segments("", INT64_MIN, INT64_MAX);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].camera, "gate");
    EXPECT_FALSE(fs::exists(vlnet::archive::ThumbnailPath(disk.string(), 1))); // another's now
    EXPECT_FALSE(fs::exists(file + ".rebuild"));
}

TEST_F(CatalogVerb, ACatalogInUseIsNotRebuiltAndNoFileIsTouched) {
    testsupport::TempDir dir;
    const fs::path disk = dir.Path() / "disk";
    const fs::path cut = disk / "VL_Record" / "Normal" / "2027-01-03" /
                         "gate(192.168.0.10_554)_1_20270103100000.h264";
    Record(cut, false);
    fs::resize_file(cut, fs::file_size(cut) * 2 / 3); // as a file being recorded looks
    // The bytes are kept because a repair would rewrite this cut file; comparing them afterwards
    // shows that the refusal came before any repair.
    const auto before = testsupport::ReadFile(cut.string());
    std::string why;
    auto running = Catalog::Open(vlnet::archive::CatalogPath(disk.string()), why);
    ASSERT_TRUE(running) << why;
    const Outcome refused = Vlnet("catalog rebuild " + disk.string(), dir);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("in use"), std::string::npos) << refused.output;
    EXPECT_EQ(testsupport::ReadFile(cut.string()), before);
    // Nothing in this test writes a marker, so one found here would have come from the refused
    // rebuild.
    EXPECT_FALSE(vlnet::archive::ReadMarker(disk.string()));
    // Letting go of the catalog is the only change before the second run, so its success shows
    // that the open catalog was the reason for the refusal.
    running.reset();
    EXPECT_EQ(Vlnet("catalog rebuild " + disk.string(), dir).status, 0);
}

TEST_F(CatalogVerb, CheckTellsTheDisagreementsAndChangesNothing) {
    testsupport::TempDir dir;
    const fs::path disk = dir.Path() / "disk";
    const fs::path normal = disk / "VL_Record" / "Normal" / "2027-01-03";
    const fs::path one = normal / "gate(192.168.0.10_554)_1_20270103100000.h264";
    const fs::path two = normal / "gate(192.168.0.10_554)_1_20270103100100.h264";
    Record(one, false);
    Record(two, false);
    ASSERT_EQ(Vlnet("catalog rebuild " + disk.string(), dir).status, 0);
    const Outcome agreed = Vlnet("catalog check " + disk.string(), dir);
    EXPECT_EQ(agreed.status, 0) << agreed.output;
    EXPECT_NE(agreed.output.find(disk.string() + ": ready"), std::string::npos) << agreed.output;
    EXPECT_NE(agreed.output.find("2 segments in the catalog, 0 disagreements"), std::string::npos)
        << agreed.output;

    // One file goes and another comes, so disk and catalog still hold two each. Comparing counts
    // would see no difference; the check has to match paths, and report each direction in its own
    // words.
    fs::remove(two);
    const fs::path extra = normal / "gate(192.168.0.10_554)_1_20270103100200.h264";
    Record(extra, false);
    const Outcome disagreed = Vlnet("catalog check " + disk.string(), dir);
    EXPECT_EQ(disagreed.status, 1) << disagreed.output;
    EXPECT_NE(disagreed.output.find("in the catalog, its file gone: " + two.string()),
              std::string::npos)
        << disagreed.output;
    EXPECT_NE(disagreed.output.find("on the disk, not in the catalog: " + extra.string()),
              std::string::npos)
        << disagreed.output;
    std::string why;
    auto catalog = Catalog::OpenExisting(vlnet::archive::CatalogPath(disk.string()), why);
    ASSERT_TRUE(catalog) << why;
    // Entering the extra file would have made this 3, and dropping the row of the missing one
    // would have made it 1.
    EXPECT_EQ(catalog->SegmentCount(), 2U); // unchanged

    // This folder was never created. A disk without a catalog gives status 1, the same as a
    // disagreement, so the message is what tells them apart.
    const Outcome refused = Vlnet("catalog check " + (dir.Path() / "elsewhere").string(), dir);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("no catalog there"), std::string::npos) << refused.output;
    EXPECT_EQ(Vlnet("catalog rebuild", dir).status, 2); // the synopsis, as any verb's misuse
}

} // namespace
