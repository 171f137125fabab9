// The recorder of a server that records its cameras around the clock: continuous segments in
// the library's normal recording (cut by its switch at a key frame), event recordings in its
// alarm recording (with the pre-roll), each closed file synced, scanned and entered into the
// catalog, retention, and the record disks watched. The thin shell around recording_rules.h,
// retention.h, record_disk.h and the catalog; it knows no client library: it drives each camera
// through RecordCamera, which the host implements (vlnet serve: tools/serve/recorder_camera.*).
//
// Threads: one of its own, which does every piece of the recorder's work: the cameras'
// recording calls, the files' syncs and scans, the catalog, retention, the disks. Notice, Event
// and Hold may be called from any thread (the library's, the server's): they only queue.
// Snapshot may be called from any thread.
#pragma once

#include "archive/catalog.h"
#include "archive/recording_rules.h"
#include "archive/retention.h"
#include "archive/startup_reconcile.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vlnet::archive {

// A camera as the recorder drives it. Called on the recorder's thread alone.
class RecordCamera {
public:
    virtual ~RecordCamera() = default;
    // The normal recording, without a time limit; each false when the library refused.
    virtual bool StartRecord(const std::string &path) = 0;
    // The normal recording goes on in `path` from the stream's next key frame.
    virtual bool SwitchRecord(const std::string &path) = 0;
    // Returns once the file is closed.
    virtual void StopRecord() = 0;
    virtual bool SetPreRoll(int seconds) = 0;
    // The alarm recording, without a time limit (the recorder ends it), beginning with the
    // pre-roll.
    virtual bool StartEventRecord(const std::string &path) = 0;
    virtual void StopEventRecord() = 0;
    // Grows each time the camera's client is made again: its recordings, and its pre-roll, then
    // ended with it, and their notices may never come.
    virtual uint64_t Session() const = 0;
};

// The library's recording notices, for either recording.
enum class RecordNotice {
    Started,       // a file's header (its first key frame) was written
    SegmentClosed, // a file before a switch is complete and closed
    Stopped,       // the recording's file is closed: the recording ended
};

// Both clocks at one moment.
struct ClockStamp {
    int64_t wallUs = 0;   // the system clock, microseconds since 1970
    int64_t steadyUs = 0; // a clock no one sets
};
ClockStamp SystemClockStamp();

struct RecordedCamera {
    CameraIdentity identity;
    RecordSettings settings;
    RecordCamera *camera = nullptr; // the host's; outlives the recorder
};

struct RecordDiskConfig {
    std::string path;
    ByteAmount keepFree{0, 5};          // 5 % of the disk unless set
    std::optional<ByteAmount> maxBytes; // none: the whole disk
};

// A closed segment's row was committed: its thumbnail may be made (FOLDER/vlnet-thumbnails/ID.jpg,
// ThumbnailPath). Called on the recorder's thread; it may take its time.
using ThumbnailMaker = std::function<void(const SegmentRow &row, const std::string &thumbnail)>;

struct RecorderParts {
    SegmentScanner scan;                      // a closed file's row (what the file says)
    ThumbnailMaker thumbnail;                 // may be empty
    std::function<ClockStamp()> clock;        // SystemClockStamp unless a test injects one
    std::function<void(const std::string &)> log; // a line for the operator; may be empty
    int64_t retentionEveryUs = 5000000;
    // How long the free space must last at the cameras' measured rates (retention.h): three
    // retention passes, so that a pass is never too late, and no more, or a small disk would
    // keep little beyond the room for what is yet to come.
    int64_t retentionHeadroomUs = 15000000;
    int64_t disksEveryUs = 5000000;
};

// The figures of the recorder, for /metrics.
struct RecorderSnapshot {
    struct Camera {
        std::string name;
        std::string mode;            // "continuous", "events", "off"
        bool recording = false;      // continuous segments being written
        bool eventRecording = false; // an event recording being written
        uint64_t bytesWritten = 0;   // of the closed segments
        uint64_t segmentsClosed = 0;
        double segmentCloseSeconds = 0; // their sum, from the cut asked to the row committed
        double bytesPerHour = 0;        // as measured from the latest segments
    };
    struct Disk {
        std::string path;
        std::string status; // DiskStatusName
        bool available = false;
        uint64_t freeBytes = 0;
        uint64_t totalBytes = 0;
        uint64_t bytesWritten = 0; // segments closed on it since the start
        uint64_t segments = 0;
    };
    std::vector<Camera> cameras;
    std::vector<Disk> disks;
    uint64_t catalogSegments = 0;
};

class ArchiveRecorder {
public:
    ArchiveRecorder(std::vector<RecordedCamera> cameras, std::vector<RecordDiskConfig> disks,
                    RecorderParts parts);
    ~ArchiveRecorder();
    ArchiveRecorder(const ArchiveRecorder &) = delete;
    ArchiveRecorder &operator=(const ArchiveRecorder &) = delete;

    // Opens the catalog beside the first disk, looks at the disks, reconciles the catalog with
    // them and starts the thread, which starts the recordings. False with the reason.
    bool Start(std::string &why);
    // Stops every recording and enters its last files, then ends the thread.
    void Stop();

    // Any thread.
    void Notice(size_t camera, SegmentType recording, RecordNotice notice, ClockStamp at);
    // A motion ("motion", the regions' mask) or alarm ("alarm", the device's value) event.
    void Event(size_t camera, const std::string &kind, int64_t value, ClockStamp at);
    // The page's "rec": an event recording held open until released, marked as the user's.
    void Hold(size_t camera, bool on, ClockStamp at);
    // Whether the camera is the recorder's (its mode is not off).
    bool Records(size_t camera) const;
    RecorderSnapshot Snapshot() const;
    // The folder that holds the catalog (and the thumbnails).
    const std::string &CatalogFolder() const { return catalogFolder_; }

private:
    struct OpenFile;
    struct CameraState;
    struct DiskState;

    // Files too short to hold a frame, left by a kill: removed before the reconcile.
    void RemoveEmptyLeftovers();
    // The catalog and the ready disks made to agree (startup_reconcile.h), a file a crash left
    // placed after the segment before it.
    void Reconcile();
    void Post(std::function<void()> job);
    void Run();
    void Tick();
    void StopAll();

    // Continuous segments.
    void StartContinuous(CameraState &camera, ClockStamp now);
    void OnNotice(CameraState &camera, SegmentType recording, RecordNotice notice, ClockStamp at);
    void RecordingEnded(CameraState &camera, SegmentType recording, ClockStamp at, bool restart);
    // Event recordings.
    void OnEventAction(CameraState &camera, EventWindow::Action action, ClockStamp now);
    bool StartEventPiece(CameraState &camera, ClockStamp now);
    void AddEventRow(const std::string &camera, const std::string &kind, int64_t value,
                     int64_t wallUs, const std::string &detail);

    // A closed file: synced, scanned, placed, entered.
    void Finish(CameraState &camera, const OpenFile &file, ClockStamp closed);
    // The path of the camera's next file of that type, on the chosen disk; empty when no disk
    // is ready.
    std::string NextPath(CameraState &camera, SegmentType type, ClockStamp now,
                         std::string &disk);
    // Each disk's marker, state and space; a change is logged and entered as an event. Also
    // after any write that failed, so that the next file goes elsewhere.
    void LookAtDisks();
    void RunRetention(ClockStamp now);
    // The oldest day of segments of each type.
    std::vector<SegmentRow> OldestRows() const;
    // In the catalog's crash-safe steps; those whose files went.
    std::vector<int64_t> DeleteSegments(const std::vector<int64_t> &ids,
                                        const std::map<int64_t, std::string> &paths);
    void Log(const std::string &line) const;

    std::vector<std::unique_ptr<CameraState>> cameras_;
    std::vector<std::unique_ptr<DiskState>> disks_;
    RecorderParts parts_;
    std::unique_ptr<Catalog> catalog_;
    std::string catalogFolder_;
    ClockWatch clockWatch_;

    std::mutex queueLock_; // guards jobs_ and ending_
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;

    // The recorder's thread writes, Snapshot reads.
    mutable std::mutex figuresLock_;
    RecorderSnapshot figures_;

    // The recorder's thread alone:
    int64_t lastRetentionUs_ = 0;
    uint64_t catalogSegments_ = 0; // counted at the start, then kept
    int64_t lastDisksUs_ = 0;
};

} // namespace vlnet::archive
