/*
 * Turns the cameras' streams into closed segment files with catalog rows, and deletes old ones by
 * the retention rules. Start opens the catalog, looks at the disks, reconciles and starts one
 * thread; notices, events and holds from other threads are queued by Post and run there by Run,
 * between ticks, so camera and disk states need no lock. Tick starts, cuts and retries recordings;
 * a file's end leads to Finish, which syncs it, places it in time and commits its row. Snapshot
 * returns a copy under its own lock, and Stop ends the recordings and joins the thread.
 */
#include "archive/recorder.h"

#include "archive/disk_system.h"
#include "archive/record_disk.h"
#include "search/record_search.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace vlnet::archive {

namespace fs = std::filesystem;

namespace {

// Cuts, retries and event windows are looked at from Tick, so a due moment is noticed up to about
// 200 ms late.
constexpr int64_t kTickUs = 200000;
constexpr int64_t kRetryUs = 1000000;   // a recording the library refused is tried again
constexpr int64_t kHourUs = 3600LL * 1000000;
// How much of the oldest segments each retention pass looks at.
constexpr int64_t kRetentionWindowUs = 24 * kHourUs;
// The least a record file with one frame in it holds: the 39-byte file header and a 12-byte
// frame header. A shorter one is what a kill left of a file whose bytes were still in the
// library's buffer: nothing of it can be played, and no row is ever made of it.
constexpr uint64_t kLeastWithAFrame = 39 + 12;

// Index into the two-slot arrays kept per type. The types are ordered in time separately, because
// an event recording may run beside the continuous one.
size_t TypeIndex(SegmentType type) { return type == SegmentType::Event ? 1 : 0; }

} // namespace

ClockStamp SystemClockStamp() {
    using namespace std::chrono;
    // The wall clock dates rows and files; the steady clock measures intervals, since setting the
    // system's time does not move it.
    return {duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(),
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()};
}

// A file of a recording: asked for, begun (its first key frame), and its end asked for.
struct ArchiveRecorder::OpenFile {
    std::string path;
    std::string disk;
    SegmentType type = SegmentType::Continuous;
    // Retention takes this as the start of a file still being written.
    ClockStamp asked;
    // Empty until the Started notice, or until the file before it closes. Finish takes a file that
    // never got one as ending at its close.
    std::optional<ClockStamp> started;
    // Empty when the recording ended by itself, which is how RecordingEnded tells an event piece
    // that failed from one that was stopped.
    std::optional<ClockStamp> cut; // the switch or the stop that ends it was asked
};

// What the recorder knows of one camera. Start fills it before the thread exists, and after that
// only the thread changes it.
struct ArchiveRecorder::CameraState {
    // The cutter and the window are built from `config`, because `camera` has been moved from by
    // then. This holds only while `config` is declared before them, as members are initialised in
    // the order of their declaration.
    CameraState(size_t at, RecordedCamera camera)
        : index(at), config(std::move(camera)), cutter(config.settings.segmentSeconds),
          window(config.settings.postRollSeconds,
                 std::max(config.settings.segmentSeconds, kEventPieceSeconds)) {}
    RecordCamera &Camera() const { return *config.camera; }
    const std::string &Name() const { return config.identity.name; }
    RecordMode Mode() const { return config.settings.mode; }

    size_t index;
    RecordedCamera config;
    SegmentCutter cutter;
    EventWindow window;
    bool recording = false;         // the continuous recording is open in the library
    std::deque<OpenFile> files;     // its files, the oldest (being written or closing) first
    bool eventRecording = false;    // an event piece is open in the library
    std::deque<OpenFile> eventFiles;
    // Steady clock; Tick starts no continuous recording before it.
    int64_t retryAtUs = 0;
    int64_t startedAtUs = 0; // the continuous recording's last start, steady clock
    // The client's session when last seen; Tick takes another number as the end of the recordings
    // the old client had open.
    uint64_t session = 0;
    // While false, Tick goes on asking for the pre-roll; a new session clears it.
    bool preRollSet = false;
    // Keeps repeated refusals to one log line, until a start succeeds.
    bool refusalSaid = false;
    std::optional<int64_t> lastEndUs[2]; // the last closed segment's end, per type
    std::deque<Segment> recent;          // the last hour's closed segments
    RecorderSnapshot::Camera figures;
};

struct ArchiveRecorder::DiskState {
    explicit DiskState(RecordDiskConfig disk) : config(std::move(disk)) {}
    RecordDiskConfig config;
    DiskStatus status = DiskStatus::Unavailable;
    // Tells the first look from later ones, so that a disk's state at the start is not entered as
    // a disk lost or back.
    bool lookedAt = false;
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    uint64_t bytesWritten = 0;
    uint64_t segments = 0;
    // A running sum: Start adds up the rows, Finish adds each new segment and RunRetention takes
    // off what was deleted.
    uint64_t heldBytes = 0; // of the catalog's segments on it
};

ArchiveRecorder::ArchiveRecorder(std::vector<RecordedCamera> cameras,
                                 std::vector<RecordDiskConfig> disks, RecorderParts parts)
    : parts_(std::move(parts)) {
    if (!parts_.clock) {
        parts_.clock = &SystemClockStamp;
    }
    // The place in `cameras_` is the index that callers of Notice, Event and Hold pass. Neither
    // vector changes size after this, so its size can be checked from other threads.
    for (size_t i = 0; i < cameras.size(); ++i) {
        cameras_.push_back(std::make_unique<CameraState>(i, std::move(cameras[i])));
    }
    for (RecordDiskConfig &disk : disks) {
        disks_.push_back(std::make_unique<DiskState>(std::move(disk)));
    }
}

// The thread uses the members, so it must be joined before they are destroyed.
ArchiveRecorder::~ArchiveRecorder() { Stop(); }

void ArchiveRecorder::Log(const std::string &line) const {
    if (parts_.log) {
        parts_.log(line);
    }
}

void ArchiveRecorder::Reconcile() {
    std::vector<ReconcileDisk> reconciled;
    for (const auto &disk : disks_) {
        // A disk that is not ready is passed as unavailable, so its rows are kept instead of being
        // dropped as files gone.
        reconciled.push_back({disk->config.path, disk->status == DiskStatus::Ready});
    }
    ReconcileOptions options;
    options.catalogFolder = catalogFolder_;
    options.progress = [this](const std::string &line) { Log(line); };
    // A file a crash left is placed by its name's second, which may lie before the end of the
    // segment before it (the name is given when the cut is asked, the file begins at the key
    // frame after): it was the last of its recording, so it begins after every segment of its
    // camera and type that began before it ends, as a live segment would.
    std::map<std::string, int64_t> placedEnds;
    const SegmentScanner placed = [&](const std::string &disk, const std::string &path,
                                      std::string &why) {
        std::optional<SegmentRow> row = parts_.scan(disk, path, why);
        if (!row) {
            return row;
        }
        const std::string key = row->camera + (row->type == SegmentType::Event ? "/e" : "/c");
        std::optional<int64_t> previousEnd;
        // Covers files placed earlier in this same pass, whether or not their rows are in the
        // catalog yet.
        if (const auto found = placedEnds.find(key); found != placedEnds.end()) {
            previousEnd = found->second;
        }
        // The catalog is asked from a day before the file's named start up to its end. Segments of
        // the other type are left out, since those may overlap this one.
        for (const SegmentRow &other :
             catalog_->Segments(row->camera, row->startUs - kHourUs * 24, row->endUs)) {
            if (other.type == row->type && other.startUs < row->endUs) {
                previousEnd = std::max(previousEnd.value_or(other.endUs), other.endUs);
            }
        }
        // A lead of 0 takes the name's second as the beginning; the previous end then moves the
        // file later where they would overlap. A 60 s file named 12:00:00 after a segment that
        // ended at 12:00:01.5 runs to 12:01:01.5.
        const SegmentPlace place =
            PlaceSegment(row->startUs, 0, row->endUs - row->startUs, previousEnd);
        row->startUs = place.startUs;
        row->endUs = place.endUs;
        placedEnds[key] = std::max(placedEnds[key], place.endUs);
        return row;
    };
    const ReconcileReport report = ReconcileCatalog(*catalog_, reconciled, placed, options);
    for (const std::string &problem : report.problems) {
        Log(problem);
    }
    if (report.garbageFinished + report.rowsDropped + report.filesEntered + report.filesRefused >
        0) {
        Log("catalog reconciled with the disks: " + std::to_string(report.filesEntered) +
            " files entered, " + std::to_string(report.rowsDropped) + " rows of gone files dropped, " +
            std::to_string(report.garbageFinished) + " deletions finished, " +
            std::to_string(report.filesRefused) + " files refused");
    }
}

// The order matters: the catalog's id is needed to judge the disks' markers, the disks' status
// tells the reconcile which listings count, and leftovers without a frame must go before those
// listings are made. The thread starts last, so the setup needs no lock; when this returns false
// no thread has been started.
bool ArchiveRecorder::Start(std::string &why) {
    if (disks_.empty()) {
        why = "recording needs a record disk (disk = DIR, or --disk DIR)";
        return false;
    }
    catalogFolder_ = disks_.front()->config.path;
    catalog_ = Catalog::Open(CatalogPath(catalogFolder_), why);
    if (!catalog_) {
        why = "the catalog " + CatalogPath(catalogFolder_) + " cannot be opened: " + why;
        return false;
    }
    LookAtDisks();
    RemoveEmptyLeftovers();
    Reconcile();
    const ClockStamp now = parts_.clock();
    // Gives the clock watch its first pair of readings; the answer is not used.
    clockWatch_.Look(now.wallUs, now.steadyUs);
    lastRetentionUs_ = now.steadyUs;
    lastDisksUs_ = now.steadyUs;
    // A camera's next segments never begin before those it has (a clock set back while the
    // server was down).
    for (const SegmentRow &row : catalog_->Segments("", std::numeric_limits<int64_t>::min() / 2,
                                                    std::numeric_limits<int64_t>::max() / 2)) {
        // The same pass adds up what each configured disk holds. A row on a disk no longer
        // configured counts in the catalog's total alone.
        for (const auto &disk : disks_) {
            disk->heldBytes += disk->config.path == row.disk ? row.bytes : 0;
        }
        ++catalogSegments_;
        for (const auto &camera : cameras_) {
            if (camera->Name() == row.camera) {
                std::optional<int64_t> &end = camera->lastEndUs[TypeIndex(row.type)];
                end = std::max(end.value_or(row.endUs), row.endUs);
            }
        }
    }
    for (const auto &camera : cameras_) {
        // Taken before the first tick, which would otherwise see a changed session and treat the
        // client as made again.
        camera->session = camera->Camera().Session();
        camera->figures.name = camera->Name();
        camera->figures.mode = RecordModeName(camera->Mode());
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Runs only from Start, before a recording is open: a file just begun can be as short as a
// leftover. With the limit at 51 bytes, one of 50 goes and one of 51 stays.
void ArchiveRecorder::RemoveEmptyLeftovers() {
    size_t removed = 0;
    for (const auto &disk : disks_) {
        if (disk->status != DiskStatus::Ready) {
            continue;
        }
        std::vector<std::string> problems;
        std::set<std::string> folders;
        for (const ListedFile &file : ListRecordFiles(disk->config.path, problems)) {
            std::error_code error;
            if (file.bytes < kLeastWithAFrame && fs::remove(file.path, error)) {
                folders.insert(fs::path(file.path).parent_path().string());
                ++removed;
            }
        }
        // Each folder is synced once, however many files went from it. A failed sync is let pass:
        // a leftover that comes back is found again at the next start.
        for (const std::string &folder : folders) {
            std::string why;
            SyncFolder(folder, why);
        }
    }
    if (removed > 0) {
        Log("removed " + std::to_string(removed) +
            " record files a crash left before anything reached them");
    }
}

// The flag is set under the queue's lock so that Run cannot miss it between its check and its
// sleep. A second call finds nothing to join, so calling Stop and then destroying the object is
// fine.
void ArchiveRecorder::Stop() {
    {
        const std::lock_guard<std::mutex> guard(queueLock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The job is run later on the recorder's thread, so it must own what it uses; the callers here
// capture by value. One posted after Run has seen the end is not run.
void ArchiveRecorder::Post(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> guard(queueLock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void ArchiveRecorder::Run() {
    int64_t nextTick = parts_.clock().steadyUs;
    for (;;) {
        std::deque<std::function<void()>> jobs;
        bool ending = false;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            // An overdue tick gives a wait of 0 instead of a negative one.
            const int64_t waitUs = std::max<int64_t>(0, nextTick - parts_.clock().steadyUs);
            wake_.wait_for(guard, std::chrono::microseconds(waitUs),
                           [this] { return ending_ || !jobs_.empty(); });
            // The queue is taken whole and run after the lock is released, so that a job that
            // syncs files does not hold up the threads that post.
            jobs.swap(jobs_);
            ending = ending_;
        }
        for (auto &job : jobs) {
            job();
        }
        // The jobs taken together with the end have already run, so the notices among them are
        // handled before the recordings are closed.
        if (ending) {
            StopAll();
            return;
        }
        if (parts_.clock().steadyUs >= nextTick) {
            Tick();
            // Counted from the end of the tick, so slow ticks do not pile up: one that begins at
            // 1000 ms and takes 300 ms is followed by the next at 1500 ms.
            nextTick = parts_.clock().steadyUs + kTickUs;
        }
    }
}

// `at` is the caller's stamp and travels with the job, so a wait in the queue does not shift a
// segment's time.
void ArchiveRecorder::Notice(size_t camera, SegmentType recording, RecordNotice notice,
                             ClockStamp at) {
    if (camera >= cameras_.size()) {
        return;
    }
    Post([this, camera, recording, notice, at] {
        OnNotice(*cameras_[camera], recording, notice, at);
    });
}

void ArchiveRecorder::Event(size_t camera, const std::string &kind, int64_t value,
                            ClockStamp at) {
    if (camera >= cameras_.size()) {
        return;
    }
    Post([this, camera, kind, value, at] {
        CameraState &state = *cameras_[camera];
        // The row is entered in every mode; with recording off only the window is left alone.
        AddEventRow(state.Name(), kind, value, at.wallUs, "");
        if (state.Mode() != RecordMode::Off) {
            OnEventAction(state, state.window.Event(at.steadyUs), at);
        }
    });
}

void ArchiveRecorder::Hold(size_t camera, bool on, ClockStamp at) {
    if (camera >= cameras_.size()) {
        return;
    }
    Post([this, camera, on, at] {
        CameraState &state = *cameras_[camera];
        AddEventRow(state.Name(), "user", on ? 1 : 0, at.wallUs,
                    on ? "recording asked" : "recording released");
        // The window's answer, not `on` itself, decides whether a piece starts or stops.
        OnEventAction(state, state.window.Hold(on, at.steadyUs), at);
    });
}

bool ArchiveRecorder::Records(size_t camera) const {
    return camera < cameras_.size() && cameras_[camera]->Mode() != RecordMode::Off;
}

RecorderSnapshot ArchiveRecorder::Snapshot() const {
    const std::lock_guard<std::mutex> guard(figuresLock_);
    return figures_;
}

// One round of the periodic work. The disks come before the cameras, so that paths chosen in this
// round rest on a fresh look when one was due, and the figures come last, so that they show what
// the round did.
void ArchiveRecorder::Tick() {
    const ClockStamp now = parts_.clock();
    if (const auto step = clockWatch_.Look(now.wallUs, now.steadyUs)) {
        Log("the system clock stepped by " + std::to_string(*step / 1000) +
            " ms: segments keep their order, none overlaps");
        AddEventRow("", "clock-step", *step, now.wallUs, "");
    }
    if (now.steadyUs - lastDisksUs_ >= parts_.disksEveryUs) {
        lastDisksUs_ = now.steadyUs;
        LookAtDisks();
    }
    for (const auto &owned : cameras_) {
        CameraState &camera = *owned;
        if (camera.Mode() == RecordMode::Off) {
            continue;
        }
        const uint64_t session = camera.Camera().Session();
        if (session != camera.session) {
            // The camera's client was made again: its recordings ended with the old one.
            camera.session = session;
            camera.preRollSet = false;
            // The restart sets the retry time, and where that is already due the start further
            // down opens the new recording within this same tick.
            if (camera.recording) {
                RecordingEnded(camera, SegmentType::Continuous, now, true);
            }
            // Each call takes one piece off the queue. No restart is asked here: a new piece would
            // join the queue being emptied and be closed with the old ones. One is started after
            // the loop instead, if the window is still open.
            while (!camera.eventFiles.empty()) {
                RecordingEnded(camera, SegmentType::Event, now, false);
            }
            camera.eventRecording = false;
            if (camera.window.IsOpen() && !StartEventPiece(camera, now)) {
                camera.window.Close();
            }
        }
        // Asked again on each tick until the camera accepts it.
        if (!camera.preRollSet && camera.config.settings.preRollSeconds > 0) {
            camera.preRollSet = camera.Camera().SetPreRoll(camera.config.settings.preRollSeconds);
        }
        if (camera.Mode() == RecordMode::Continuous && !camera.recording &&
            now.steadyUs >= camera.retryAtUs) {
            StartContinuous(camera, now);
        }
        // The newest file must have begun: until then a switch is still pending, and a second one
        // would queue another file behind it.
        if (camera.recording && !camera.files.empty() && camera.files.back().started &&
            camera.cutter.AskNow(now.steadyUs)) {
            std::string disk;
            const std::string path = NextPath(camera, SegmentType::Continuous, now, disk);
            if (path.empty()) {
                // No disk ready: the segment goes on, and the cut is asked again.
                camera.cutter.Began(camera.files.back().started->steadyUs);
            } else if (camera.Camera().SwitchRecord(path)) {
                // The old file stays ahead of the new one in the queue until its SegmentClosed
                // notice arrives; only then is it finished.
                camera.files.back().cut = now;
                camera.files.push_back({path, disk, SegmentType::Continuous, now, {}, {}});
            } else {
                // A refused switch is handled as the recording's end: its files are finished and a
                // new start is scheduled.
                RecordingEnded(camera, SegmentType::Continuous, now, true);
            }
        }
        OnEventAction(camera, camera.window.Tick(now.steadyUs), now);
    }
    if (now.steadyUs - lastRetentionUs_ >= parts_.retentionEveryUs) {
        lastRetentionUs_ = now.steadyUs;
        RunRetention(now);
    }
    // Built without the lock and moved in at the end, so Snapshot waits at most for a move, not
    // for the work of a tick.
    RecorderSnapshot figures;
    for (const auto &camera : cameras_) {
        RecorderSnapshot::Camera seen = camera->figures;
        seen.recording = camera->recording;
        seen.eventRecording = camera->eventRecording;
        seen.bytesPerHour = MeasuredBytesPerHour(
            std::vector<Segment>(camera->recent.begin(), camera->recent.end()), now.wallUs);
        figures.cameras.push_back(seen);
    }
    for (const auto &disk : disks_) {
        figures.disks.push_back({disk->config.path, DiskStatusName(disk->status),
                                 disk->status == DiskStatus::Ready, disk->freeBytes,
                                 disk->totalBytes, disk->bytesWritten, disk->segments});
    }
    figures.catalogSegments = catalogSegments_;
    const std::lock_guard<std::mutex> guard(figuresLock_);
    figures_ = std::move(figures);
}

// On failure the state is left as not recording, with the next attempt a second later; on success
// the file waits in the queue for its Started notice.
void ArchiveRecorder::StartContinuous(CameraState &camera, ClockStamp now) {
    std::string disk;
    const std::string path = NextPath(camera, SegmentType::Continuous, now, disk);
    if (path.empty()) {
        if (!camera.refusalSaid) {
            Log("camera " + camera.Name() + ": no record disk is ready; recording waits for one");
            camera.refusalSaid = true;
        }
        camera.retryAtUs = now.steadyUs + kRetryUs;
        return;
    }
    if (!camera.Camera().StartRecord(path)) {
        if (!camera.refusalSaid) {
            Log("camera " + camera.Name() + ": the recording into " + path +
                " could not be started; tried again every second");
            camera.refusalSaid = true;
        }
        camera.retryAtUs = now.steadyUs + kRetryUs;
        // The refusal may come from a disk that has just gone, so the disks are judged anew and
        // the next attempt can choose another.
        LookAtDisks();
        return;
    }
    camera.refusalSaid = false;
    camera.recording = true;
    camera.startedAtUs = now.steadyUs;
    camera.cutter.NewRecording();
    // Read again here, so that Tick compares with the session this recording was opened in.
    camera.session = camera.Camera().Session();
    camera.files.push_back({path, disk, SegmentType::Continuous, now, {}, {}});
}

void ArchiveRecorder::OnNotice(CameraState &camera, SegmentType recording, RecordNotice notice,
                               ClockStamp at) {
    std::deque<OpenFile> &files =
        recording == SegmentType::Continuous ? camera.files : camera.eventFiles;
    switch (notice) {
    case RecordNotice::Started:
        // The oldest file not yet begun is the one meant. With A running and B pending, A's close
        // already stamps B, so B's own late notice finds nothing unstamped and changes nothing.
        for (OpenFile &file : files) {
            if (!file.started) {
                file.started = at;
                if (recording == SegmentType::Continuous) {
                    camera.cutter.Began(at.steadyUs);
                }
                break;
            }
        }
        break;
    case RecordNotice::SegmentClosed:
        // Files close in the order they were asked for, so the front one is meant; a notice with
        // an empty queue is ignored.
        if (!files.empty()) {
            OpenFile closed = std::move(files.front());
            files.pop_front();
            // The next file took over at the key frame; its own notice may come after this.
            if (!files.empty() && !files.front().started) {
                files.front().started = at;
                if (recording == SegmentType::Continuous) {
                    camera.cutter.Began(at.steadyUs);
                }
            }
            Finish(camera, closed, at);
        }
        break;
    case RecordNotice::Stopped:
        RecordingEnded(camera, recording, at, true);
        break;
    }
}

// Finishes what a stop closes and, with `restart`, gets the recording going again. A continuous
// stop ends all its queued files, an event stop only the oldest piece. Callers that end things on
// purpose, or start the next piece themselves, pass false.
void ArchiveRecorder::RecordingEnded(CameraState &camera, SegmentType recording, ClockStamp at,
                                     bool restart) {
    if (recording == SegmentType::Continuous) {
        // One recording: its stop closes its last file, and a switch it could not make.
        std::deque<OpenFile> files = std::move(camera.files);
        camera.files.clear();
        // Read before it is cleared: a stop notice that comes after the end was already handled
        // finds false here and causes no second restart.
        const bool wasRecording = camera.recording;
        camera.recording = false;
        std::string lastDisk;
        for (OpenFile &file : files) {
            lastDisk = file.disk;
            Finish(camera, file, at);
        }
        if (restart && wasRecording && camera.Mode() == RecordMode::Continuous) {
            // Ended by the library (a disk that failed, a file that could not be made): on again
            // at once, on the disk that is ready now.
            // A disk that filled faster than planned: room is made before the next file.
            Log("camera " + camera.Name() + ": the recording ended by itself; it goes on");
            // The look comes first because retention plans with the free space it reads. The clock
            // is read again because finishing files takes time.
            LookAtDisks();
            RunRetention(parts_.clock());
            // At once, unless it ended as soon as it began: then once a second.
            const bool soon = at.steadyUs - camera.startedAtUs < 2 * kRetryUs;
            // The bound is two seconds: begun at 10 s and ended at 11.5 s, it is tried again from
            // 12.5 s; ended at 13 s, it is due at once.
            camera.retryAtUs = at.steadyUs + (soon ? kRetryUs : 0);
        }
        return;
    }
    // Event pieces follow each other: a stop closes the oldest.
    if (camera.eventFiles.empty()) {
        camera.eventRecording = false;
        return;
    }
    OpenFile file = std::move(camera.eventFiles.front());
    camera.eventFiles.pop_front();
    const bool byItself = !file.cut.has_value();
    const std::string disk = file.disk;
    // After a cut the newer piece is already queued when the old one's stop arrives. The flag then
    // stays set, because it speaks of the newer piece.
    if (camera.eventFiles.empty()) {
        camera.eventRecording = false;
    }
    Finish(camera, file, at);
    // A piece whose stop was asked for carries its cut stamp and is not replaced here; nor is one
    // when the window has closed or another piece is running.
    if (restart && byItself && camera.window.IsOpen() && !camera.eventRecording) {
        Log("camera " + camera.Name() + ": the event recording ended by itself; it goes on");
        LookAtDisks();
        if (!StartEventPiece(camera, parts_.clock())) {
            camera.window.Close();
        }
    }
}

// Carries out what the event window decided. When a piece cannot be started the window is closed,
// so that it does not stand open with nothing being recorded.
void ArchiveRecorder::OnEventAction(CameraState &camera, EventWindow::Action action,
                                    ClockStamp now) {
    switch (action) {
    case EventWindow::Action::None:
        return;
    case EventWindow::Action::Start:
        if (!camera.eventRecording && !StartEventPiece(camera, now)) {
            camera.window.Close();
        }
        return;
    case EventWindow::Action::Cut:
        if (camera.eventRecording) {
            // The next piece reaches back over the stop with a short pre-roll.
            camera.Camera().SetPreRoll(kCutPreRollSeconds);
            // Stamped before the stop is asked: Finish measures the piece's run up to this moment,
            // and RecordingEnded sees that the end was wanted.
            camera.eventFiles.back().cut = now;
            camera.Camera().StopEventRecord();
            camera.eventRecording = false;
            // The result is kept until the configured pre-roll is set again, which must happen
            // whether or not the piece started.
            const bool started = StartEventPiece(camera, now);
            camera.Camera().SetPreRoll(camera.config.settings.preRollSeconds);
            if (!started) {
                camera.window.Close();
            }
        }
        return;
    case EventWindow::Action::Stop:
        if (camera.eventRecording) {
            camera.eventFiles.back().cut = now;
            camera.Camera().StopEventRecord();
            // The piece itself stays queued until its Stopped notice, which finishes it.
            camera.eventRecording = false;
        }
        return;
    }
}

// Leaves the camera's state as it was when it returns false; the callers then close the window.
bool ArchiveRecorder::StartEventPiece(CameraState &camera, ClockStamp now) {
    std::string disk;
    const std::string path = NextPath(camera, SegmentType::Event, now, disk);
    if (path.empty()) {
        Log("camera " + camera.Name() + ": no record disk is ready for the event recording");
        return false;
    }
    if (!camera.Camera().StartEventRecord(path)) {
        Log("camera " + camera.Name() + ": the event recording into " + path +
            " could not be started");
        LookAtDisks();
        return false;
    }
    camera.eventRecording = true;
    camera.eventFiles.push_back({path, disk, SegmentType::Event, now, {}, {}});
    return true;
}

void ArchiveRecorder::AddEventRow(const std::string &camera, const std::string &kind,
                                  int64_t value, int64_t wallUs, const std::string &detail) {
    std::string why;
    // The catalog gives the id, hence the 0 passed in; an answer of 0 means failure. That is only
    // logged, so a catalog that cannot write does not stop a recording.
    if (catalog_->AddEvent({0, camera, wallUs, kind, value, detail}, why) == 0) {
        Log("the event could not be entered into the catalog: " + why);
    }
}

// Takes one closed file from the disk into the catalog: synced, read back, placed in time,
// entered, then counted. A step that fails ends it there without a row, so the figures count only
// segments the catalog holds.
void ArchiveRecorder::Finish(CameraState &camera, const OpenFile &file, ClockStamp closed) {
    std::error_code error;
    if (!fs::exists(file.path, error)) {
        return; // the library keeps no file without a key frame
    }
    std::string why;
    // The folder is synced only if the file was, and both must succeed before the row: a row
    // committed earlier could outlive its file in a crash.
    if (!SyncFile(file.path, why) || !SyncFolder(fs::path(file.path).parent_path().string(), why)) {
        // Not durable: no row. The next start's reconcile enters whatever the disk kept.
        Log("segment " + file.path + " could not be synced: " + why);
        LookAtDisks();
        return;
    }
    std::optional<SegmentRow> row = parts_.scan(file.disk, file.path, why);
    if (!row) {
        std::error_code ignored;
        // If the size cannot be read, file_size gives its largest value, so such a file is not
        // removed.
        if (fs::file_size(file.path, ignored) < kLeastWithAFrame) {
            // Nothing of it reached the disk (a disk full from its first write): no file kept.
            fs::remove(file.path, ignored);
            return;
        }
        Log("segment " + file.path + " could not be read back: " + why);
        return;
    }
    const int64_t duration = row->endUs - row->startUs; // the stream's own
    // Where on the wall clock it began: its first key frame's moment; an event recording's
    // pre-roll lies before that, as much of it as the file holds beyond its own run.
    const ClockStamp begun = file.started.value_or(closed);
    // The lead is how much of the file lies before `begun`. An event piece begun at 100 s, cut at
    // 130 s and holding 35 s ran for 30 s, so 5 s are pre-roll. A file without a start stamp has
    // its close as `begun` and its whole length as lead, so it ends at the close.
    int64_t lead = 0;
    if (!file.started) {
        lead = duration;
    } else if (file.type == SegmentType::Event) {
        const ClockStamp ended = file.cut.value_or(closed);
        lead = std::max<int64_t>(0, duration - (ended.steadyUs - begun.steadyUs));
    }
    const size_t type = TypeIndex(file.type);
    const SegmentPlace place = PlaceSegment(begun.wallUs, lead, duration, camera.lastEndUs[type]);
    // Moved on before the row is tried, and kept if that fails: the file is still on the disk, so
    // the next segment must not be placed over its time.
    camera.lastEndUs[type] = place.endUs;
    // These replace what the scan gave: the recorder knows which camera, disk and type the file
    // was opened for.
    row->camera = camera.Name();
    row->disk = file.disk;
    row->path = file.path;
    row->type = file.type;
    row->startUs = place.startUs;
    row->endUs = place.endUs;
    row->id = catalog_->AddSegment(*row, why);
    // The file stays without a row, for the next start's reconcile to enter.
    if (row->id == 0) {
        Log("segment " + file.path + " could not be entered into the catalog: " + why);
        return;
    }
    const ClockStamp now = parts_.clock();
    camera.figures.bytesWritten += row->bytes;
    camera.figures.segmentsClosed += 1;
    // From the moment the end was asked, or the closing notice where it was not, until the row was
    // committed.
    camera.figures.segmentCloseSeconds +=
        static_cast<double>(now.steadyUs - file.cut.value_or(closed).steadyUs) / 1e6;
    for (const auto &disk : disks_) {
        if (disk->config.path == file.disk) {
            disk->bytesWritten += row->bytes;
            disk->segments += 1;
            disk->heldBytes += row->bytes;
        }
    }
    ++catalogSegments_;
    // The disk index is left at 0, because these entries serve only to measure the camera's bytes
    // per hour.
    camera.recent.push_back(
        {row->id, row->camera, 0, row->startUs, row->endUs, row->bytes, row->type, false});
    while (!camera.recent.empty() && camera.recent.front().endUs < now.wallUs - kHourUs) {
        camera.recent.pop_front();
    }
    // Comes after the row because the picture is named by its id.
    if (parts_.thumbnail) {
        parts_.thumbnail(*row, ThumbnailPath(catalogFolder_, row->id));
    }
}

// Gives the path for a file to be opened now and sets `disk` to the one it lies on. An empty
// answer means no disk is ready, and `disk` is then left alone.
std::string ArchiveRecorder::NextPath(CameraState &camera, SegmentType type, ClockStamp now,
                                      std::string &disk) {
    const auto choose = [this] {
        std::vector<DiskRoom> rooms;
        for (const auto &state : disks_) {
            rooms.push_back({state->status, state->freeBytes});
        }
        return ChooseDiskForSegment(rooms);
    };
    std::optional<size_t> chosen = choose();
    // A disk pulled since the last look leaves its mount point behind, on another file system:
    // without our marker there, the disks are looked at again before a file is made in it.
    if (chosen) {
        const std::optional<std::string> marker = ReadMarker(disks_[*chosen]->config.path);
        // A missing marker and another catalog's are treated alike: the look changes the disk's
        // status, and the second choice can fall on another or on none.
        if (!marker || ParseMarker(*marker) != catalog_->Id()) {
            LookAtDisks();
            chosen = choose();
        }
    }
    if (!chosen) {
        return {};
    }
    disk = disks_[*chosen]->config.path;
    // The queues are searched as well as the disk, because a file asked for may not exist until
    // its first key frame. A path that cannot be checked counts as taken.
    const auto taken = [&](const std::string &path) {
        for (const auto &other : cameras_) {
            for (const auto *files : {&other->files, &other->eventFiles}) {
                if (std::any_of(files->begin(), files->end(),
                                [&](const OpenFile &file) { return file.path == path; })) {
                    return true;
                }
            }
        }
        std::error_code error;
        return fs::exists(path, error) || error;
    };
    const auto seconds = static_cast<std::time_t>(now.wallUs / 1000000);
    return NextSegmentPath(camera.config.identity, type, disk, vlsearch::LocalMoment(seconds),
                           taken);
}

// Judges every configured disk again, taking a fresh one by writing its marker, and reads its
// space. The catalog is asked whether it has segments there, which is what tells an unmounted disk
// from a new one.
void ArchiveRecorder::LookAtDisks() {
    const int64_t wallUs = parts_.clock().wallUs;
    for (const auto &disk : disks_) {
        const std::string &path = disk->config.path;
        std::string why;
        const DiskStatus status =
            OpenRecordDisk(path, catalog_->Id(), catalog_->HasSegmentsOn(path), why);
        if (const auto space = QueryDiskSpace(path)) {
            disk->freeBytes = space->freeBytes;
            disk->totalBytes = space->totalBytes;
        } else {
            // With its space unknown, the disk loses the choice for a new segment to a ready one
            // that has some.
            disk->freeBytes = 0;
        }
        const bool wasReady = disk->status == DiskStatus::Ready;
        const bool ready = status == DiskStatus::Ready;
        // Only a change between ready and not ready is logged and entered: a disk going from
        // missing to unavailable says nothing new, as neither is written into.
        if (disk->lookedAt && wasReady != ready) {
            Log("record disk " + path + " is " + DiskStatusName(status) +
                (ready ? ": taken again" : ": new segments go to the others") +
                (why.empty() ? "" : " (" + why + ")"));
            AddEventRow("", ready ? "disk-back" : "disk-lost", 0, wallUs, path);
        } else if (!disk->lookedAt && !ready) {
            Log("record disk " + path + " is " + DiskStatusName(status) +
                (why.empty() ? "" : " (" + why + ")") + ": not written into");
        }
        // Set last, since the comparison above needs the status from the look before.
        disk->status = status;
        disk->lookedAt = true;
    }
}

// Finds the earliest start of each type from the spans, which is cheap, and reads the rows of one
// day from there. The types are taken separately because they are kept for different times: if
// events are kept far longer, the oldest day could be nothing but events and hide the continuous
// segments due to go.
std::vector<SegmentRow> ArchiveRecorder::OldestRows() const {
    // Halved so that adding a window or a join distance to a bound does not overflow.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 2;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
    std::optional<int64_t> earliest[2];
    for (const Span &span : catalog_->Spans("", kMin, kMax, 2000000)) {
        std::optional<int64_t> &first = earliest[TypeIndex(span.type)];
        first = std::min(first.value_or(span.startUs), span.startUs);
    }
    std::map<int64_t, SegmentRow> rows;
    for (size_t type = 0; type < 2; ++type) {
        if (!earliest[type]) {
            continue;
        }
        for (SegmentRow &row :
             catalog_->Segments("", *earliest[type], *earliest[type] + kRetentionWindowUs)) {
            // The catalog returns both types for the range; those of the other type belong to that
            // type's own window.
            if (TypeIndex(row.type) == type) {
                rows.emplace(row.id, std::move(row));
            }
        }
    }
    std::vector<SegmentRow> oldest;
    oldest.reserve(rows.size());
    for (auto &[id, row] : rows) {
        oldest.push_back(std::move(row));
    }
    return oldest;
}

void ArchiveRecorder::RunRetention(ClockStamp now) {
    // The oldest day of each type is what may go now; the rest of each disk is one amount held
    // that never goes, so that max-bytes counts every byte, and a thousand days of rows are
    // not read every few seconds.
    std::vector<Segment> segments;
    std::map<int64_t, std::string> paths;
    std::vector<uint64_t> windowBytes(disks_.size(), 0);
    for (const SegmentRow &row : OldestRows()) {
        for (size_t i = 0; i < disks_.size(); ++i) {
            // Matched by the configured path. A row on a disk no longer configured matches none,
            // stays out of the plan and so is not deleted.
            if (disks_[i]->config.path == row.disk) {
                segments.push_back({row.id, row.camera, i, row.startUs, row.endUs, row.bytes,
                                    row.type, false});
                paths[row.id] = row.path;
                windowBytes[i] += row.bytes;
                break;
            }
        }
    }
    for (size_t i = 0; i < disks_.size(); ++i) {
        // With 500 GB held and 40 GB of it in the window, one entry of 460 GB stands for the rest.
        // Its id of 0 and its last field, true, mark it as not to be deleted.
        if (disks_[i]->heldBytes > windowBytes[i]) {
            segments.push_back({0, "", i, 0, 0, disks_[i]->heldBytes - windowBytes[i],
                                SegmentType::Continuous, true});
        }
    }
    // The files being written: never deleted, and what their cameras will write next is
    // counted ahead.
    for (const auto &camera : cameras_) {
        for (const auto *files : {&camera->files, &camera->eventFiles}) {
            for (const OpenFile &file : *files) {
                for (size_t i = 0; i < disks_.size(); ++i) {
                    if (disks_[i]->config.path == file.disk) {
                        // Counted with 0 bytes and held like the remainder, running from the
                        // moment the file was asked for until now.
                        segments.push_back({0, camera->Name(), i, file.asked.wallUs, now.wallUs,
                                            0, file.type, true});
                    }
                }
            }
        }
    }
    RetentionInput input;
    input.nowUs = now.wallUs;
    input.headroomUs = parts_.retentionHeadroomUs;
    for (const auto &disk : disks_) {
        input.disks.push_back({disk->totalBytes, disk->freeBytes, disk->config.keepFree,
                               disk->config.maxBytes, disk->status == DiskStatus::Ready});
    }
    for (const auto &camera : cameras_) {
        CameraRules rules;
        rules.keepDays = camera->config.settings.keepDays;
        rules.keepEventDays = camera->config.settings.keepEventDays;
        rules.bytesPerHour = MeasuredBytesPerHour(
            std::vector<Segment>(camera->recent.begin(), camera->recent.end()), now.wallUs);
        input.cameras[camera->Name()] = rules;
    }
    input.segments = segments;
    const RetentionPlan plan = PlanRetention(input);
    if (plan.deletions.empty()) {
        return;
    }
    std::vector<int64_t> ids;
    uint64_t bytes = 0;
    for (const Deletion &deletion : plan.deletions) {
        ids.push_back(deletion.id);
        for (const Segment &segment : segments) {
            bytes += segment.id == deletion.id ? segment.bytes : 0;
        }
    }
    // May be fewer than planned: a file that could not be deleted keeps its bytes in the disk's
    // sum below.
    const std::vector<int64_t> done = DeleteSegments(ids, paths);
    for (const Segment &segment : segments) {
        // Entries with id 0 are the held remainder and the open files, not rows.
        if (segment.id != 0 && std::find(done.begin(), done.end(), segment.id) != done.end()) {
            DiskState &disk = *disks_[segment.disk];
            // The sum is unsigned, so it stops at 0 instead of wrapping.
            disk.heldBytes -= std::min(disk.heldBytes, segment.bytes);
        }
    }
    // Read from the catalog instead of subtracted, because marking takes a row out of the segments
    // even when its file then cannot be deleted.
    catalogSegments_ = catalog_->SegmentCount();
    if (!done.empty()) {
        Log("retention: " + std::to_string(done.size()) + " segments deleted (" +
            std::to_string(bytes >> 20U) + " MiB planned)");
        // Brings the free space up to date, so the next choice of a disk sees the room just made.
        LookAtDisks();
    }
}

// Returns the ids whose files are gone. `ids` must not be empty, as the fallback takes its first
// element; RunRetention returns earlier when nothing is planned.
std::vector<int64_t> ArchiveRecorder::DeleteSegments(const std::vector<int64_t> &ids,
                                                     const std::map<int64_t, std::string> &paths) {
    std::string why;
    if (!catalog_->MarkGarbage(ids, why)) {
        // A disk so full that the catalog beside it cannot write: the oldest file goes first and
        // its row after it (should that fail too, the next start drops the row of a file gone).
        Log("retention: the segments could not be marked for deletion (" + why +
            "): the oldest is deleted first");
        std::vector<int64_t> gone;
        const auto found = paths.find(ids.front());
        std::error_code error;
        if (found != paths.end() && fs::remove(found->second, error)) {
            SyncFolder(fs::path(found->second).parent_path().string(), why);
            gone.push_back(ids.front());
            if (!catalog_->DropSegments(gone, why)) {
                Log("retention: the deleted segment's row could not be dropped: " + why);
            }
        }
        return gone;
    }
    // Unlinked, their folders synced, and only then the rows dropped.
    std::set<std::string> folders;
    std::vector<int64_t> done;
    for (const int64_t id : ids) {
        std::error_code error;
        const auto found = paths.find(id);
        if (found == paths.end()) {
            // Its garbage row stays, as it does when the unlinking fails, for the next start to
            // finish.
            continue;
        }
        // A file that is already missing is no error to remove, so its id still counts as done.
        fs::remove(found->second, error);
        if (error) {
            Log("retention: " + found->second + " could not be deleted: " + error.message());
            continue;
        }
        // The picture's own error is ignored: the segment is gone either way.
        fs::remove(ThumbnailPath(catalogFolder_, id), error);
        folders.insert(fs::path(found->second).parent_path().string());
        done.push_back(id);
    }
    bool synced = true;
    for (const std::string &folder : folders) {
        // The sync stands before the && so that each folder is still synced after one has failed.
        synced = SyncFolder(folder, why) && synced;
        std::error_code error;
        if (fs::is_empty(folder, error) && !error) {
            fs::remove(folder, error); // a day's folder emptied
        }
    }
    if (!synced) {
        Log("retention: a folder could not be synced: " + why);
        return done; // the garbage rows stay; the next start finishes them
    }
    // Only the ids in `done` are dropped; the others must remain as garbage while their files
    // exist.
    if (!catalog_->DropGarbage(done, why)) {
        Log("retention: the deleted segments' rows could not be dropped: " + why);
    }
    return done;
}

// The last thing the recorder's thread does. It finishes the files itself, because a stop notice
// posted from here on would lie in a queue that is no longer read.
void ArchiveRecorder::StopAll() {
    const ClockStamp now = parts_.clock();
    for (const auto &owned : cameras_) {
        CameraState &camera = *owned;
        if (camera.recording) {
            if (!camera.files.empty()) {
                camera.files.back().cut = now;
            }
            camera.Camera().StopRecord();
            RecordingEnded(camera, SegmentType::Continuous, parts_.clock(), false);
        }
        if (camera.eventRecording) {
            camera.eventFiles.back().cut = now;
            camera.Camera().StopEventRecord();
        }
        // Also closes pieces stopped earlier whose notice has not come; the flag alone would miss
        // them.
        while (!camera.eventFiles.empty()) {
            RecordingEnded(camera, SegmentType::Event, parts_.clock(), false);
        }
    }
}

} // namespace vlnet::archive
