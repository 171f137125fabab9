// vlnet serve recording the simulator around the clock, as an operator runs it (the program in a
// child process, its configuration file, a temporary disk): continuous segments of a second cut
// at key frames, every picture and voice frame the camera sent in exactly one of them across
// the cuts, the catalog agreeing with the disk; killed while it records, started again, the two
// still agree; a disk gone mid-recording, the segments go on on the other.
#include "archive/catalog.h"
#include "archive/record_disk.h"
#include "device_simulator.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
namespace rf = vlnet::record;
using vlnet::archive::SegmentRow;
using vlnet::archive::SegmentType;

// vlnet serve in a child process, its output in a file.
class Server {
public:
    Server(const std::string &config, const std::string &log) {
        const std::string program = VLNET_TOOL_BIN;
        std::vector<std::string> args = {program, "serve", "--config", config};
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Server() { End(SIGKILL); }
    bool Running() const { return pid_ > 0; }
    // The exit status after the signal; -1 when it was killed.
    int End(int signal) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// A frame's identity whatever the way over RTP did to its start codes: its NAL units but the
// access unit delimiter and the SEI, each without the zero bytes after it.
std::vector<std::string> Units(std::span<const uint8_t> frame) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::string> units;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : frame.size();
        while (end > starts[n] && frame[end - 1] == 0) {
            --end;
        }
        if (end <= starts[n]) {
            continue;
        }
        const uint8_t type = frame[starts[n]] & 0x1fU;
        if (type != 6 && type != 9) {
            units.emplace_back(reinterpret_cast<const char *>(frame.data() + starts[n]),
                               end - starts[n]);
        }
    }
    return units;
}

struct Recorded {
    std::vector<int> pictures; // each recorded picture's place in the stream file
    std::vector<int> voices;   // each voice frame's place in the sound file (160-byte chunks)
    bool beginsWithKeyFrame = false;
};

class RecorderServe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new testsupport::TempDir;
        // A key frame every 10 pictures (0.4 s), so that second-long segments are cut often; the
        // sound white noise, so that every 20 ms of it is told apart.
        const std::string video = media->File("v.264");
        const std::string sound = media->File("s.alaw");
        ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 "
                               "-t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 "
                               "-bsf:v h264_metadata=aud=insert -f h264 " +
                               video)
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i "
                               "anoisesrc=color=white:sample_rate=8000:seed=7 -t 4 -c:a pcm_alaw "
                               "-f alaw " +
                               sound)
                                  .c_str()),
                  0);
        const std::vector<uint8_t> bytes = testsupport::ReadFile(video);
        // The stream file's pictures, cut at its delimiters as the simulator sends them.
        std::vector<size_t> delimiters;
        for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
                bytes[i + 4] == 9) {
                delimiters.push_back(i);
            }
        }
        delimiters.push_back(bytes.size());
        for (size_t i = 0; i + 1 < delimiters.size(); ++i) {
            const std::span<const uint8_t> frame(bytes.data() + delimiters[i],
                                                 delimiters[i + 1] - delimiters[i]);
            pictureIndex->emplace(Units(frame), static_cast<int>(i));
        }
        pictureCount = static_cast<int>(delimiters.size()) - 1;
        const std::vector<uint8_t> noise = testsupport::ReadFile(sound);
        for (size_t at = 0; at + 160 <= noise.size(); at += 160) {
            voiceIndex->emplace(std::string(noise.begin() + static_cast<long>(at),
                                            noise.begin() + static_cast<long>(at + 160)),
                                static_cast<int>(at / 160));
        }
        voiceCount = static_cast<int>(noise.size() / 160);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        devsim::StreamOptions stream;
        stream.videoFile = media->File("v.264");
        stream.audioCodec = devsim::AudioCodec::Alaw;
        stream.audioFile = media->File("s.alaw");
        camera.SetStream(stream);
        ASSERT_TRUE(camera.Start({}));
    }

    // The configuration: the simulator recorded continuously in segments of a second.
    std::string Config(const std::vector<std::string> &disks, const std::string &extra = "") {
        // keep-free small: the default, a share of the disk, would have retention delete what the
        // test just recorded on a machine whose disk is nearly full.
        std::string text = "listen = 127.0.0.1:0\nrecord = continuous\nsegment-seconds = 1\n"
                           "keep-free = 1M\n" +
                           extra;
        for (const std::string &disk : disks) {
            text += "disk = " + disk + "\n";
        }
        text += "[camera front]\ntransport = tcp\naddress = 127.0.0.1:" +
                std::to_string(camera.Port()) + "\n";
        const std::string path = dir.File("serve.conf");
        std::ofstream(path) << text;
        return path;
    }

    static std::vector<SegmentRow> Rows(const std::string &firstDisk) {
        std::string why;
        auto catalog = vlnet::archive::Catalog::OpenExisting(
            vlnet::archive::CatalogPath(firstDisk), why);
        EXPECT_TRUE(catalog) << why;
        if (!catalog) {
            return {};
        }
        return catalog->Segments("", std::numeric_limits<int64_t>::min() / 2,
                                 std::numeric_limits<int64_t>::max() / 2);
    }

    // What a segment holds, as places in the files the simulator sends.
    static Recorded Read(const std::string &path) {
        Recorded recorded;
        const std::vector<uint8_t> bytes = testsupport::ReadFile(path);
        const rf::MemorySource source(bytes);
        std::vector<uint8_t> buffer(1 << 20);
        rf::RecordFrameReader reader(source, buffer);
        bool first = true;
        while (const auto item = reader.Next()) {
            if (item->frameKind == rf::kVideo) {
                if (first) {
                    recorded.beginsWithKeyFrame = item->keyFrame;
                    first = false;
                }
                const auto found = pictureIndex->find(Units(item->payload));
                recorded.pictures.push_back(found == pictureIndex->end() ? -1 : found->second);
            } else if (item->payload.size() == 164) {
                const std::string coded(reinterpret_cast<const char *>(item->payload.data()) + 4,
                                        160);
                const auto found = voiceIndex->find(coded);
                recorded.voices.push_back(found == voiceIndex->end() ? -1 : found->second);
            } else {
                recorded.voices.push_back(-2);
            }
        }
        return recorded;
    }

    // Each place follows the one before in its file, round the end: nothing lost or doubled.
    static void ExpectConsecutive(const std::vector<int> &places, int count, const char *what) {
        ASSERT_FALSE(places.empty()) << what;
        size_t breaks = 0;
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_GE(places[i], 0) << what << " " << i << " is none of those sent";
            if (i > 0 && places[i] != (places[i - 1] + 1) % count) {
                ++breaks;
                ADD_FAILURE() << what << " " << i << ": " << places[i - 1] << " then " << places[i];
            }
            if (breaks > 5) {
                return;
            }
        }
    }

    // The catalog's rows are the disks' files, byte for byte in size, in time order without
    // overlap.
    static void ExpectCatalogIsTheDisk(const std::vector<SegmentRow> &rows,
                                       const std::vector<std::string> &disks) {
        std::set<std::string> files;
        for (const std::string &disk : disks) {
            std::vector<std::string> problems;
            for (const auto &file : vlnet::archive::ListRecordFiles(disk, problems)) {
                files.insert(file.path);
            }
            EXPECT_TRUE(problems.empty());
        }
        std::set<std::string> entered;
        std::map<std::string, const SegmentRow *> last;
        for (const SegmentRow &row : rows) {
            entered.insert(row.path);
            std::error_code error;
            EXPECT_EQ(fs::file_size(row.path, error), row.bytes) << row.path;
            EXPECT_GE(row.endUs, row.startUs) << row.path;
            const std::string key = row.camera + (row.type == SegmentType::Event ? "/e" : "/c");
            if (const auto before = last.find(key); before != last.end()) {
                EXPECT_GE(row.startUs, before->second->endUs) << row.path << " overlaps";
            }
            last[key] = &row;
        }
        EXPECT_EQ(entered, files);
    }

    static inline testsupport::TempDir *media = nullptr;
    static inline auto *pictureIndex = new std::map<std::vector<std::string>, int>;
    static inline auto *voiceIndex = new std::map<std::string, int>;
    static inline int pictureCount = 0;
    static inline int voiceCount = 0;

    testsupport::TempDir dir;
    devsim::DeviceSimulator camera;
};

std::vector<SegmentRow> Continuous(std::vector<SegmentRow> rows) {
    std::erase_if(rows, [](const SegmentRow &row) { return row.type != SegmentType::Continuous; });
    return rows;
}

TEST_F(RecorderServe, SegmentsHoldEveryFrameOnceAcrossTheCuts) {
    const std::string disk = dir.File("disk");
    fs::create_directories(disk);
    {
        Server server(Config({disk}), dir.File("serve.log"));
        ASSERT_TRUE(server.Running());
        std::this_thread::sleep_for(std::chrono::seconds(6));
        // The recorder's figures, as a scraper reads them.
        const std::string log = testsupport::CommandOutput("cat " + dir.File("serve.log"));
        const auto at = log.find("http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string url = log.substr(at, log.find('/', at + 7) - at) + "/metrics";
        const std::string metrics = testsupport::CommandOutput("curl -s " + url);
        EXPECT_NE(metrics.find("vlnet_camera_segment_close_seconds_count{camera=\"front\"}"),
                  std::string::npos)
            << metrics;
        EXPECT_NE(metrics.find("vlnet_disk_segments{disk=\"" + disk + "\"}"), std::string::npos)
            << metrics;
        EXPECT_EQ(metrics.find("vlnet_camera_segment_close_seconds_count{camera=\"front\"} 0\n"),
                  std::string::npos)
            << metrics;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(server.End(SIGINT), 0) << testsupport::CommandOutput("cat " + dir.File("serve.log"));
    }
    const std::vector<SegmentRow> rows = Continuous(Rows(disk));
    ASSERT_GE(rows.size(), 6U) << "second-long segments for 9 s";
    Recorded all;
    for (const SegmentRow &row : rows) {
        SCOPED_TRACE(row.path);
        const Recorded one = Read(row.path);
        EXPECT_TRUE(one.beginsWithKeyFrame);
        EXPECT_EQ(row.frames, one.pictures.size());
        EXPECT_EQ(row.voiceFrames, one.voices.size());
        EXPECT_EQ(row.videoCodec, 96);
        EXPECT_EQ(row.width, 160);
        // A second on average, each a little past its due time, to the next key frame (0.4 s
        // apart), and what a busy machine adds.
        EXPECT_LE(row.endUs - row.startUs, 2000000);
        // Its thumbnail for the page's timeline, beside the catalog.
        EXPECT_GT(fs::file_size(vlnet::archive::ThumbnailPath(disk, row.id)), 100U);
        all.pictures.insert(all.pictures.end(), one.pictures.begin(), one.pictures.end());
        all.voices.insert(all.voices.end(), one.voices.begin(), one.voices.end());
    }
    ExpectConsecutive(all.pictures, pictureCount, "picture");
    ExpectConsecutive(all.voices, voiceCount, "voice frame");
    EXPECT_GE(all.pictures.size(), 7U * 25);
    ExpectCatalogIsTheDisk(Rows(disk), {disk});
    // `vlnet find` lists them as the recordings they are (channel 1, normal).
    std::set<std::string> found;
    std::istringstream lines(
        testsupport::CommandOutput(std::string(VLNET_TOOL_BIN) + " find --disk " + disk));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, path, channel, type;
        std::getline(fields, number, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, channel, '\t');
        std::getline(fields, type, '\t');
        EXPECT_EQ(channel, "1") << line;
        EXPECT_EQ(type, "Normal") << line;
        found.insert(path);
    }
    std::set<std::string> entered;
    for (const SegmentRow &row : rows) {
        entered.insert(row.path);
    }
    EXPECT_EQ(found, entered);
}

int64_t WallUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Killed while it writes and closes segments, started again each time: what a kill leaves is
// entered at the next start (a file cut off repaired), no row without its file and no file
// without its row, and what was lost is at most the last seconds before each kill.
TEST_F(RecorderServe, KilledAtRandomMomentsTheCatalogAndTheDisksStillAgree) {
    const std::string disk = dir.File("disk");
    fs::create_directories(disk);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<int64_t> kills;
    for (int round = 0; round < 4; ++round) {
        Server server(Config({disk}), dir.File("serve.log"));
        ASSERT_TRUE(server.Running());
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(2500, 4500)(random)));
        kills.push_back(WallUs());
        server.End(SIGKILL);
    }
    {
        Server server(Config({disk}), dir.File("serve.log"));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(server.End(SIGINT), 0) << testsupport::CommandOutput("cat " + dir.File("serve.log"));
    }
    const std::vector<SegmentRow> rows = Rows(disk);
    ExpectCatalogIsTheDisk(rows, {disk});
    for (const SegmentRow &row : rows) {
        EXPECT_EQ(testsupport::RecordFileProblem(row.path, 1, 7), "") << row.path;
    }
    // A file cut off is placed by its name's second: a second more of tolerance.
    constexpr int64_t kLostAtMostUs = 2000000 + 1000000 + 500000;
    for (const int64_t kill : kills) {
        int64_t reached = 0;
        for (const SegmentRow &row : rows) {
            if (row.startUs < kill) {
                reached = std::max(reached, row.endUs);
            }
        }
        EXPECT_GE(reached, kill - kLostAtMostUs) << "recorded up to " << (kill - reached) / 1000
                                                 << " ms before a kill";
    }
}

// A disk that goes away mid-recording (its folder a link that now leads nowhere): the switch
// into it fails, the recording starts again at once on the other disk; once back it is taken
// again; each segment's row names the disk it is on, and the loss and the return are events.
TEST_F(RecorderServe, ADiskGoneMidRecordingTheOtherTakesOver) {
    const std::string a = dir.File("a");
    const std::string b = dir.File("b");
    fs::create_directories(dir.File("real-a"));
    fs::create_directories(b);
    fs::create_directory_symlink(dir.File("real-a"), a);
    int64_t goneAt = 0;
    int64_t backAt = 0;
    {
        Server server(Config({a, b}), dir.File("serve.log"));
        ASSERT_TRUE(server.Running());
        std::this_thread::sleep_for(std::chrono::seconds(4));
        fs::remove(a);
        fs::create_directory_symlink(dir.File("nowhere"), a);
        goneAt = WallUs();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // Back: taken again at the next look (every 5 s), the most free of equals.
        fs::remove(a);
        fs::create_directory_symlink(dir.File("real-a"), a);
        backAt = WallUs();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        EXPECT_EQ(server.End(SIGINT), 0) << testsupport::CommandOutput("cat " + dir.File("serve.log"));
    }
    // The next start enters what the disk holds of the segment cut off there.
    {
        Server server(Config({a, b}), dir.File("serve.log"));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(server.End(SIGINT), 0);
    }
    const std::vector<SegmentRow> rows = Continuous(Rows(a));
    size_t onA = 0;
    size_t onB = 0;
    int64_t firstOnB = std::numeric_limits<int64_t>::max();
    for (const SegmentRow &row : rows) {
        EXPECT_EQ(fs::path(row.path).lexically_relative(row.disk).string().rfind("VL_Record", 0), 0U)
            << row.path << " on " << row.disk;
        if (row.disk == a) {
            ++onA;
            EXPECT_FALSE(row.startUs > goneAt + 3000000 && row.startUs < backAt)
                << row.path << " begun on a disk gone";
        } else {
            ++onB;
            firstOnB = std::min(firstOnB, row.startUs);
        }
    }
    const std::string log = testsupport::CommandOutput("cat " + dir.File("serve.log"));
    EXPECT_GE(onA, 2U) << log;
    EXPECT_GE(onB, 2U) << log;
    // Within a segment (a second, and its key frame) of the failed switch, and what a busy
    // machine adds.
    EXPECT_LE(firstOnB, goneAt + 3000000) << log;
    // Taken again within a look and a segment of its coming back.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const SegmentRow &row) {
        return row.disk == a && row.startUs > backAt && row.startUs < backAt + 7500000;
    }));
    ExpectCatalogIsTheDisk(Rows(a), {a, b});
    EXPECT_NE(log.find("record disk " + a + " is unavailable"), std::string::npos) << log;
    EXPECT_NE(log.find("record disk " + a + " is ready: taken again"), std::string::npos) << log;
    std::string why;
    auto catalog = vlnet::archive::Catalog::OpenExisting(vlnet::archive::CatalogPath(a), why);
    ASSERT_TRUE(catalog) << why;
    std::vector<std::string> kinds;
    for (const auto &event : catalog->Events("", 0, std::numeric_limits<int64_t>::max())) {
        if (event.detail == a) {
            kinds.push_back(event.kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"disk-lost", "disk-back"}));
}

// record = events: the camera's motion event starts an event recording that begins with the
// pre-roll, from a key frame, every picture once, and ends after the post-roll; the event and
// the recording are in the catalog.
TEST_F(RecorderServe, AMotionEventRecordsItsLeadUpAndItsPostRoll) {
    const std::string disk = dir.File("disk");
    fs::create_directories(disk);
    int64_t eventAt = 0;
    {
        Server server(Config({disk}, "record = events\npre-roll-seconds = 2\n"
                                     "post-roll-seconds = 2\n"),
                      dir.File("serve.log"));
        ASSERT_TRUE(server.Running());
        ASSERT_TRUE(testsupport::WaitFor([&] { return camera.EventConnections() > 0; }, 10));
        std::this_thread::sleep_for(std::chrono::seconds(4)); // more than the pre-roll streamed
        eventAt = WallUs();
        ASSERT_TRUE(camera.PushEvent("CMD:MD MCTP/1.0 CS\n@1@1@0@252@188@452@388@0\nEND\n"));
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_EQ(server.End(SIGINT), 0) << testsupport::CommandOutput("cat " + dir.File("serve.log"));
    }
    std::vector<SegmentRow> rows = Rows(disk);
    ASSERT_EQ(rows.size(), 1U) << "no continuous segments, one event recording";
    const SegmentRow &event = rows[0];
    EXPECT_EQ(event.type, SegmentType::Event);
    EXPECT_NE(event.path.find("/VL_Record/Alarm/"), std::string::npos);
    const Recorded recorded = Read(event.path);
    EXPECT_TRUE(recorded.beginsWithKeyFrame);
    ExpectConsecutive(recorded.pictures, pictureCount, "picture");
    ExpectConsecutive(recorded.voices, voiceCount, "voice frame");
    // From a key frame at least 2 s before the event to 2 s after it.
    EXPECT_GE(recorded.pictures.size(), 4U * 25);
    EXPECT_LE(recorded.pictures.size(), 6U * 25);
    EXPECT_LE(event.startUs, eventAt - 1500000);
    EXPECT_GE(event.endUs, eventAt + 1500000);
    std::string why;
    auto catalog = vlnet::archive::Catalog::OpenExisting(vlnet::archive::CatalogPath(disk), why);
    ASSERT_TRUE(catalog) << why;
    const auto events = catalog->Events("front", 0, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, "motion");
    EXPECT_EQ(events[0].value, 1); // region 0
    EXPECT_NEAR(static_cast<double>(events[0].timeUs), static_cast<double>(eventAt), 1e6);
}

} // namespace
