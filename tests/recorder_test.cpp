// The recorder's shell with its real thread, catalog and disk, driving a camera that stands in
// for the library (it makes the files and gives the notices as the library does) and read by
// an injected clock: the system clock set back and forward makes no overlap and is entered as
// an event; keep-days deletes by the injected date; events open, extend and close event
// recordings, the user's hold too; a failed switch and a client made again restart the
// recording at once.
#include "archive/catalog.h"
#include "archive/recorder.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vlnet::archive;

constexpr int64_t kS = 1000000;
constexpr int64_t kHour = 3600 * kS;

// The system clock with an offset the test sets; the steady clock as it is.
std::atomic<int64_t> wallOffsetUs{0};
ClockStamp TestClock() {
    ClockStamp now = SystemClockStamp();
    now.wallUs += wallOffsetUs.load();
    return now;
}

// What the library does with the recording calls, at once: a file made at each start and switch
// (its first key frame at once), its notices, its stream's duration kept for the scanner.
class FakeCamera : public RecordCamera {
public:
    bool StartRecord(const std::string &path) override {
        const std::lock_guard<std::mutex> guard(lock_);
        ++starts;
        if (refuseStarts > 0) {
            --refuseStarts;
            return false;
        }
        Open(path, SegmentType::Continuous);
        return true;
    }
    bool SwitchRecord(const std::string &path) override {
        const std::lock_guard<std::mutex> guard(lock_);
        if (failSwitch) {
            // The next file cannot be made: the recording ends at the key frame.
            failSwitch = false;
            Close(SegmentType::Continuous, RecordNotice::Stopped);
            return true;
        }
        Close(SegmentType::Continuous, RecordNotice::SegmentClosed);
        Open(path, SegmentType::Continuous);
        return true;
    }
    void StopRecord() override {
        const std::lock_guard<std::mutex> guard(lock_);
        Close(SegmentType::Continuous, RecordNotice::Stopped);
    }
    bool SetPreRoll(int seconds) override {
        preRoll = seconds;
        return true;
    }
    bool StartEventRecord(const std::string &path) override {
        const std::lock_guard<std::mutex> guard(lock_);
        ++eventStarts;
        Open(path, SegmentType::Event);
        return true;
    }
    void StopEventRecord() override {
        const std::lock_guard<std::mutex> guard(lock_);
        Close(SegmentType::Event, RecordNotice::Stopped);
    }
    uint64_t Session() const override { return session.load(); }

    // The scanner's answer: what the file says.
    std::optional<SegmentRow> Scan(const std::string &path) {
        const std::lock_guard<std::mutex> guard(lock_);
        SegmentRow row;
        row.camera = "front";
        const auto found = durations_.find(path);
        row.endUs = found != durations_.end() ? found->second : kS;
        std::error_code error;
        row.bytes = fs::file_size(path, error);
        row.frames = 25;
        return row;
    }
    // The client is gone with its recording, and no notice comes.
    void Drop() {
        const std::lock_guard<std::mutex> guard(lock_);
        open_.clear();
    }
    bool Recording(SegmentType type) {
        const std::lock_guard<std::mutex> guard(lock_);
        return open_.count(type) != 0;
    }

    ArchiveRecorder *recorder = nullptr;
    std::atomic<int> starts{0};
    std::atomic<int> eventStarts{0};
    std::atomic<int> refuseStarts{0};
    std::atomic<bool> failSwitch{false};
    std::atomic<int> preRoll{-1};
    std::atomic<uint64_t> session{1};

private:
    struct Opened {
        std::string path;
        int64_t steadyUs;
    };
    void Open(const std::string &path, SegmentType type) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << std::string(1000, 'x');
        open_[type] = {path, SystemClockStamp().steadyUs};
        recorder->Notice(0, type, RecordNotice::Started, TestClock());
    }
    void Close(SegmentType type, RecordNotice notice) {
        const auto found = open_.find(type);
        if (found == open_.end()) {
            return;
        }
        durations_[found->second.path] = SystemClockStamp().steadyUs - found->second.steadyUs;
        open_.erase(found);
        recorder->Notice(0, type, notice, TestClock());
    }

    std::mutex lock_;
    std::map<SegmentType, Opened> open_;
    std::map<std::string, int64_t> durations_;
};

class Recorder : public ::testing::Test {
protected:
    void SetUp() override { wallOffsetUs = 0; }
    void TearDown() override {
        if (recorder_) {
            recorder_->Stop();
        }
        wallOffsetUs = 0;
    }

    // `others`: more disks after the catalog's; `disksEveryUs`: how often they are looked at.
    void Start(const RecordSettings &settings,
               std::optional<ByteAmount> maxBytes = std::nullopt,
               const std::vector<std::string> &others = {}, int64_t disksEveryUs = 300000) {
        disk_ = dir_.File("disk");
        fs::create_directories(disk_);
        std::vector<RecordDiskConfig> disks{{disk_, ByteAmount{0, 0}, maxBytes}};
        for (const std::string &other : others) {
            fs::create_directories(other);
            disks.push_back({other, ByteAmount{0, 0}, std::nullopt});
        }
        RecorderParts parts;
        parts.scan = [this](const std::string &, const std::string &path, std::string &) {
            return camera_.Scan(path);
        };
        parts.clock = &TestClock;
        parts.retentionEveryUs = 300000;
        parts.disksEveryUs = disksEveryUs;
        parts.retentionHeadroomUs = 2 * kS;
        parts.thumbnail = [this](const SegmentRow &row, const std::string &thumbnail) {
            const std::lock_guard<std::mutex> guard(thumbnailsLock_);
            thumbnails_.emplace_back(row.id, thumbnail);
        };
        recorder_ = std::make_unique<ArchiveRecorder>(
            std::vector<RecordedCamera>{{{"front", "127.0.0.1:554", 1}, settings, &camera_}},
            disks, parts);
        camera_.recorder = recorder_.get();
        std::string why;
        ASSERT_TRUE(recorder_->Start(why)) << why;
    }
    void StopRecorder() {
        recorder_->Stop();
        recorder_.reset();
    }
    std::unique_ptr<Catalog> OpenCatalog() {
        std::string why;
        auto catalog = Catalog::OpenExisting(CatalogPath(disk_), why);
        EXPECT_TRUE(catalog) << why;
        return catalog;
    }
    static std::vector<SegmentRow> All(const Catalog &catalog, SegmentType type) {
        std::vector<SegmentRow> rows = catalog.Segments(
            "", std::numeric_limits<int64_t>::min() / 2, std::numeric_limits<int64_t>::max() / 2);
        std::erase_if(rows, [type](const SegmentRow &row) { return row.type != type; });
        return rows;
    }
    static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    testsupport::TempDir dir_;
    std::string disk_;
    FakeCamera camera_;
    std::unique_ptr<ArchiveRecorder> recorder_;
    std::mutex thumbnailsLock_;
    std::vector<std::pair<int64_t, std::string>> thumbnails_;
};

RecordSettings Continuous(int segmentSeconds = 1) {
    RecordSettings settings;
    settings.mode = RecordMode::Continuous;
    settings.segmentSeconds = segmentSeconds;
    return settings;
}

TEST_F(Recorder, ClockStepsBackAndForwardMakeNoOverlapAndAreEvents) {
    Start(Continuous());
    Sleep(2500);
    wallOffsetUs = -kHour; // set back an hour
    Sleep(2500);
    wallOffsetUs = 0; // and forward again
    Sleep(2500);
    StopRecorder();
    const auto catalog = OpenCatalog();
    const std::vector<SegmentRow> rows = All(*catalog, SegmentType::Continuous);
    ASSERT_GE(rows.size(), 6U);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].endUs, rows[i].startUs) << rows[i].path;
        if (i > 0) {
            EXPECT_GE(rows[i].startUs, rows[i - 1].endUs) << rows[i].path << " overlaps";
        }
        std::error_code error;
        EXPECT_EQ(fs::file_size(rows[i].path, error), rows[i].bytes);
    }
    std::vector<int64_t> steps;
    for (const EventRow &event : catalog->Events("", 0, std::numeric_limits<int64_t>::max())) {
        if (event.kind == "clock-step") {
            EXPECT_EQ(event.camera, "");
            steps.push_back(event.value);
        }
    }
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_NEAR(static_cast<double>(steps[0]), static_cast<double>(-kHour), 1e6);
    EXPECT_NEAR(static_cast<double>(steps[1]), static_cast<double>(kHour), 1e6);
    // Each committed row got its thumbnail's call, beside the catalog.
    const std::lock_guard<std::mutex> guard(thumbnailsLock_);
    ASSERT_EQ(thumbnails_.size(), rows.size());
    EXPECT_EQ(thumbnails_.front().second, ThumbnailPath(disk_, thumbnails_.front().first));
}

TEST_F(Recorder, KeepDaysDeletesByTheInjectedDateThroughTheGarbage) {
    RecordSettings settings = Continuous();
    settings.keepDays = 2;
    Start(settings);
    Sleep(2500);
    const int64_t jumpedAt = TestClock().wallUs;
    wallOffsetUs = 3 * 24 * kHour; // three days on
    Sleep(2500);
    StopRecorder();
    const auto catalog = OpenCatalog();
    const std::vector<SegmentRow> rows = All(*catalog, SegmentType::Continuous);
    ASSERT_FALSE(rows.empty());
    for (const SegmentRow &row : rows) {
        EXPECT_GT(row.endUs, jumpedAt) << row.path << " is older than keep-days";
    }
    EXPECT_TRUE(catalog->Garbage().empty());
    // The files of the rows that went are gone too; those of the rows kept are there.
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(disk_ + "/VL_Record")) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, rows.size());
    EXPECT_GE(camera_.starts.load(), 1);
}

// A disk that holds at most 6000 bytes of segments, 1000-byte segments every second, and room
// kept for the next 2 s at the camera's measured rate: the oldest continuous ones go first, the
// event recording outlives them.
TEST_F(Recorder, MaxBytesDeletesTheOldestContinuousSegmentsBeforeEventRecordings) {
    RecordSettings settings = Continuous();
    settings.postRollSeconds = 0;
    Start(settings, ByteAmount{6000, -1});
    Sleep(1200);
    recorder_->Event(0, "alarm", 1, TestClock());
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.eventStarts.load() == 1; }, 5));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !camera_.Recording(SegmentType::Event); }, 5));
    Sleep(6000);
    const auto catalog = OpenCatalog();
    const std::vector<SegmentRow> continuous = All(*catalog, SegmentType::Continuous);
    const std::vector<SegmentRow> events = All(*catalog, SegmentType::Event);
    ASSERT_EQ(events.size(), 1U);
    ASSERT_FALSE(continuous.empty());
    uint64_t bytes = events[0].bytes;
    for (const SegmentRow &row : continuous) {
        bytes += row.bytes;
    }
    EXPECT_LE(bytes, 6000U - 2000U + 1000U); // a segment closed since the last look
    // Those kept are the newest: every one begun after the event recording.
    EXPECT_GT(continuous.front().startUs, events[0].startUs);
    EXPECT_GE(recorder_->Snapshot().cameras[0].segmentsClosed, continuous.size() + 3);
}

TEST_F(Recorder, EventsOpenExtendAndCloseEventRecordingsWithThePreRoll) {
    RecordSettings settings;
    settings.mode = RecordMode::Events;
    settings.preRollSeconds = 3;
    settings.postRollSeconds = 1;
    Start(settings);
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.preRoll.load() == 3; }, 5));
    Sleep(300);
    EXPECT_EQ(camera_.starts.load(), 0); // no continuous recording
    recorder_->Event(0, "motion", 5, TestClock());
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.Recording(SegmentType::Event); }, 5));
    Sleep(700);
    recorder_->Event(0, "alarm", 1, TestClock()); // extends it to a second from here
    Sleep(700);
    EXPECT_TRUE(camera_.Recording(SegmentType::Event));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !camera_.Recording(SegmentType::Event); }, 5));
    EXPECT_EQ(camera_.eventStarts.load(), 1);
    // The user's hold keeps one open past every post-roll, until released.
    recorder_->Hold(0, true, TestClock());
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.Recording(SegmentType::Event); }, 5));
    Sleep(1800);
    EXPECT_TRUE(camera_.Recording(SegmentType::Event));
    recorder_->Hold(0, false, TestClock());
    EXPECT_TRUE(testsupport::WaitFor([&] { return !camera_.Recording(SegmentType::Event); }, 5));
    Sleep(300);
    StopRecorder();
    const auto catalog = OpenCatalog();
    const std::vector<SegmentRow> rows = All(*catalog, SegmentType::Event);
    ASSERT_EQ(rows.size(), 2U);
    for (const SegmentRow &row : rows) {
        EXPECT_NE(row.path.find("/VL_Record/Alarm/"), std::string::npos) << row.path;
    }
    EXPECT_GE(rows[0].endUs - rows[0].startUs, 1400000); // the first event to a second after
    EXPECT_GE(rows[1].endUs - rows[1].startUs, 1800000); // the second alarm
    std::map<std::string, int> kinds;
    for (const EventRow &event : catalog->Events("front", 0, std::numeric_limits<int64_t>::max())) {
        ++kinds[event.kind];
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"alarm", 1}, {"motion", 1}, {"user", 2}}));
}

// A disk pulled between two looks leaves its mount point, an empty folder of another file
// system: the next segment goes to a disk that is there, none into the mount point.
TEST_F(Recorder, ADiskPulledBetweenLooksGetsNoNewSegment) {
    const std::string other = dir_.File("other");
    Start(Continuous(), std::nullopt, {other}, 3600LL * kS);
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.Recording(SegmentType::Continuous); }, 5));
    Sleep(1500);
    // The catalog's disk holds the first segments (both disks are one file system's, the first
    // is taken); it goes, its catalog still open where it went.
    ASSERT_TRUE(fs::exists(disk_ + "/VL_Record"));
    ASSERT_FALSE(fs::exists(other + "/VL_Record"));
    fs::rename(disk_, dir_.File("away"));
    fs::create_directory(disk_);
    EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(other + "/VL_Record"); }, 5));
    Sleep(1500);
    EXPECT_FALSE(fs::exists(disk_ + "/VL_Record")) << "a segment begun in the mount point";
    StopRecorder();
}

TEST_F(Recorder, RecordingGoesOnAfterARefusalAFailedSwitchAndANewClient) {
    camera_.refuseStarts = 2;
    Start(Continuous());
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.Recording(SegmentType::Continuous); }, 10));
    EXPECT_EQ(camera_.starts.load(), 3); // refused twice, tried again each second
    Sleep(1500);
    // The next switch cannot make its file: the library ends the recording, which starts again
    // at once.
    const int before = camera_.starts.load();
    camera_.failSwitch = true;
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.starts.load() > before; }, 5));
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.Recording(SegmentType::Continuous); }, 5));
    // The camera's client made again: what it recorded ended with the old one.
    const int again = camera_.starts.load();
    camera_.Drop();
    ++camera_.session;
    EXPECT_TRUE(testsupport::WaitFor([&] { return camera_.starts.load() > again; }, 5));
    Sleep(300);
    const RecorderSnapshot figures = recorder_->Snapshot();
    ASSERT_EQ(figures.cameras.size(), 1U);
    EXPECT_TRUE(figures.cameras[0].recording);
    EXPECT_EQ(figures.cameras[0].mode, "continuous");
    EXPECT_GE(figures.cameras[0].segmentsClosed, 2U);
    ASSERT_EQ(figures.disks.size(), 1U);
    EXPECT_TRUE(figures.disks[0].available);
    EXPECT_EQ(figures.disks[0].segments, figures.cameras[0].segmentsClosed);
    StopRecorder();
    const auto catalog = OpenCatalog();
    const std::vector<SegmentRow> rows = All(*catalog, SegmentType::Continuous);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].startUs, rows[i - 1].endUs);
    }
    std::set<std::string> paths;
    for (const SegmentRow &row : rows) {
        EXPECT_TRUE(paths.insert(row.path).second) << row.path << " twice";
    }
}

} // namespace
