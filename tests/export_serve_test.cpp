// vlnet serve's own segments as one MP4: the simulator recorded in second-long segments, then
// `vlnet export --camera` over all of them, listed by the catalog and again by the folders alone;
// ffprobe counts exactly the pictures the segments hold, on one time line.
#include "archive/catalog.h"
#include "device_simulator.h"
#include "search/record_search.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::CommandOutput;

constexpr int64_t kS = 1'000'000;

std::string LocalText(int64_t us) {
    const std::tm local = vlsearch::LocalTime(static_cast<std::time_t>(us / kS));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The MP4's pictures' times, as ffprobe reads them.
std::vector<double> PictureTimes(const std::string &mp4) {
    std::istringstream lines(CommandOutput("ffprobe -v error -select_streams v -show_entries "
                                           "packet=pts_time -of csv=p=0 '" +
                                           mp4 + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        times.push_back(std::atof(line.c_str()));
    }
    return times;
}

TEST(ExportServe, TheServersSegmentsAsOneMp4FromTheCatalogAndFromTheFolders) {
    testsupport::TempDir dir;
    // A key frame every 10 pictures, so that second-long segments are cut often.
    const std::string video = dir.File("v.264");
    const std::string sound = dir.File("s.alaw");
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 "
                           "-t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 "
                           "-bsf:v h264_metadata=aud=insert -f h264 " +
                           video)
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i sine=frequency=440:"
                           "sample_rate=8000 -t 4 -ac 1 -f alaw " +
                           sound)
                              .c_str()),
              0);
    devsim::DeviceSimulator camera;
    devsim::StreamOptions stream;
    stream.videoFile = video;
    stream.audioCodec = devsim::AudioCodec::Alaw;
    stream.audioFile = sound;
    camera.SetStream(stream);
    ASSERT_TRUE(camera.Start({}));

    const std::string disk = dir.File("disk");
    fs::create_directories(disk);
    const std::string config = dir.File("serve.conf");
    std::ofstream(config) << "listen = 127.0.0.1:0\nrecord = continuous\nsegment-seconds = 1\n"
                             "keep-free = 1M\ndisk = " +
                                 disk +
                                 "\n[camera front]\ntransport = tcp\n"
                                 "address = 127.0.0.1:" +
                                 std::to_string(camera.Port()) + "\n";
    // Six seconds of recording, ended as an operator ends it, which closes the last segment.
    const std::string vlnet = VLNET_TOOL_BIN;
    std::system(("timeout --signal=INT 6 " + vlnet + " serve --config " + config + " > " +
                 dir.File("serve.log") + " 2>&1")
                    .c_str());

    std::vector<vlnet::archive::SegmentRow> rows;
    {
        std::string why;
        const auto catalog =
            vlnet::archive::Catalog::OpenExisting(vlnet::archive::CatalogPath(disk), why);
        ASSERT_TRUE(catalog) << why << CommandOutput("cat " + dir.File("serve.log"));
        rows = catalog->Segments("front", 0, std::numeric_limits<int64_t>::max() / 2);
    }
    ASSERT_GE(rows.size(), 3U) << CommandOutput("cat " + dir.File("serve.log"));
    uint64_t pictures = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.type, vlnet::archive::SegmentType::Continuous);
        pictures += row.frames;
    }
    // The whole recording, with room around it: a file's name may say a start a second or more
    // before the catalog's (it was made before its first key frame came).
    const std::string range = "--from '" + LocalText(rows.front().startUs - 2 * kS) + "' --to '" +
                              LocalText(rows.back().endUs + 2 * kS) + "' --disk " + disk + " ";
    for (const char *listing : {"the catalog", "the folders"}) {
        SCOPED_TRACE(listing);
        const std::string out = dir.File(std::string("front-") + listing[4] + ".mp4");
        const std::string said =
            CommandOutput(vlnet + " export --camera front " + range + out + " 2>&1");
        EXPECT_NE(said.find(": " + std::to_string(pictures) + " pictures"), std::string::npos)
            << said;
        EXPECT_NE(said.find("from " + std::to_string(rows.size()) + " record files (listed by " +
                            listing + ")"),
                  std::string::npos)
            << said;
        EXPECT_EQ(CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                out + "'"),
                  std::to_string(pictures));
        EXPECT_EQ(CommandOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name -of csv=p=0 '" +
                                out + "'"),
                  "aac");
        // One time line: every picture after the one before, none far after it where nothing
        // was missing.
        const std::vector<double> times = PictureTimes(out);
        const bool gap = said.find("nothing recorded") != std::string::npos;
        for (size_t i = 1; i < times.size(); ++i) {
            ASSERT_GT(times[i], times[i - 1]) << i;
            if (!gap) {
                ASSERT_LT(times[i] - times[i - 1], 0.2) << i;
            }
        }
        // The second time round, the folders alone.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            std::error_code ignored;
            fs::remove(vlnet::archive::CatalogPath(disk) + suffix, ignored);
        }
    }
}

} // namespace
