// The catalog of a server's recordings: one SQLite database (WAL) beside the first record disk,
// with a row per closed segment, a row per event, and a garbage table that makes deletion
// crash-safe. The order that keeps it true across a crash at any moment:
//  - a segment's file is complete and synced before its row is committed (an open segment has
//    no row; a crash leaves its file without one, and the start-up's reconcile enters it);
//  - a deletion moves the rows into the garbage table in one transaction, then the files are
//    unlinked and their folders synced, then the garbage rows are dropped (a crash in between
//    leaves garbage rows, which the next start finishes).
// One object is one connection; its calls are serialised by a lock inside, so any thread may use
// it. One writer (the recorder); readers (the page's timeline, `vlnet export`) may open the same
// database beside it.
#pragma once

#include "archive/retention.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::archive {

inline constexpr const char *kCatalogFileName = "vlnet-catalog.db";
// DISK/vlnet-catalog.db: where the catalog of a server whose first record disk is DISK lies.
std::string CatalogPath(const std::string &firstDisk);
// Beside the catalog: one small JPEG per closed segment, named by the segment's id.
inline constexpr const char *kThumbnailFolder = "vlnet-thumbnails";
// FOLDER/vlnet-thumbnails/ID.jpg, FOLDER being the one that holds the catalog.
std::string ThumbnailPath(const std::string &catalogFolder, int64_t segmentId);

struct SegmentRow {
    int64_t id = 0; // given by the catalog
    std::string camera;
    std::string disk; // the record disk's mount point, as configured
    std::string path; // the file, absolute
    int64_t startUs = 0; // wall clock, microseconds since 1970
    int64_t endUs = 0;   // startUs plus the stream's own duration
    uint64_t bytes = 0;
    uint64_t frames = 0;      // whole pictures
    uint64_t voiceFrames = 0; // audio records
    int videoCodec = 0;       // the record file's codec numbers
    int audioCodec = 0;
    int width = 0;
    int height = 0;
    SegmentType type = SegmentType::Continuous;
    bool operator==(const SegmentRow &) const = default;
};

struct EventRow {
    int64_t id = 0;
    std::string camera; // empty: the server's own (a clock step, a disk gone or back)
    int64_t timeUs = 0;
    std::string kind;   // "motion", "alarm", "clock-step", "disk-lost", "disk-back", ...
    int64_t value = 0;  // motion: the mask of the alarmed regions; alarm: the device's value;
                        // clock-step: the step in microseconds
    std::string detail; // free text for the page (a disk's path, ...)
    bool operator==(const EventRow &) const = default;
};

// Segments of one camera and type that follow each other, as one: what a timeline draws.
// Segments at most this far apart are always one span: a cut leaves about a frame between one
// segment's end and the next one's start, and a file's name gives its start to the second.
inline constexpr int64_t kSpanJoinUs = 2LL * 1000 * 1000;
struct Span {
    std::string camera;
    int64_t startUs = 0;
    int64_t endUs = 0;
    SegmentType type = SegmentType::Continuous;
    uint64_t segments = 0; // how many were merged
    bool operator==(const Span &) const = default;
};

// A segment's file, as the reconcile holds it against the disks.
struct SegmentFile {
    int64_t id = 0;
    std::string path;
    uint64_t bytes = 0;
    bool operator==(const SegmentFile &) const = default;
};

struct GarbageRow {
    int64_t id = 0; // the segment's id
    std::string path;
};

class Catalog {
public:
    // Opens or makes the database (WAL, foreign keys, the schema); nothing, with the reason, when
    // it cannot be opened or is not a catalog.
    static std::unique_ptr<Catalog> Open(const std::string &file, std::string &why);
    // The same, for a reader: nothing when there is no such file (none is made).
    static std::unique_ptr<Catalog> OpenExisting(const std::string &file, std::string &why);
    virtual ~Catalog() = default;

    // The catalog's own random id, made with it, which the record disks' markers name.
    virtual std::string Id() const = 0;
    // Gives the catalog another id (a rebuild keeps the one its disks' markers name).
    virtual bool SetId(const std::string &id, std::string &why) = 0;

    // Commits a closed segment's row (its file already synced); the row's id, or 0 with the
    // reason.
    virtual int64_t AddSegment(const SegmentRow &row, std::string &why) = 0;
    virtual int64_t AddEvent(const EventRow &row, std::string &why) = 0;
    // Several rows in one transaction (one sync for all: the reconcile, a rebuild); their ids in
    // `ids`, or false with the reason and none of them committed.
    virtual bool AddSegments(std::span<const SegmentRow> rows, std::vector<int64_t> &ids,
                             std::string &why) = 0;

    // The segments that overlap [fromUs, toUs) (every camera for an empty one), by start.
    virtual std::vector<SegmentRow> Segments(const std::string &camera, int64_t fromUs,
                                             int64_t toUs) const = 0;
    // The spans that reach into [fromUs, toUs), whole (every camera for an empty one), by
    // camera, then start: the runs of a camera and type (segments kSpanJoinUs apart at most)
    // that reach into the range, merged where one begins at most joinUs after the one before
    // ended. The runs are kept with every change, so that a month of a server's segments is
    // answered without reading each row.
    virtual std::vector<Span> Spans(const std::string &camera, int64_t fromUs, int64_t toUs,
                                    int64_t joinUs) const = 0;
    // The cameras that have segments, by name.
    virtual std::vector<std::string> Cameras() const = 0;
    virtual std::optional<SegmentRow> SegmentById(int64_t id) const = 0;
    virtual std::vector<EventRow> Events(const std::string &camera, int64_t fromUs,
                                         int64_t toUs) const = 0;
    virtual uint64_t SegmentCount() const = 0;
    // Every segment's file, by id (lighter than every row, for the start-up's reconcile).
    virtual std::vector<SegmentFile> SegmentFiles() const = 0;
    // Whether any segment lies on the disk (as configured): a disk without its marker that the
    // catalog knows is a disk not mounted.
    virtual bool HasSegmentsOn(const std::string &disk) const = 0;

    // Deletion, in its crash-safe steps: the rows into the garbage table (one transaction), and
    // once their files are unlinked and the folders synced, the garbage rows dropped.
    virtual bool MarkGarbage(std::span<const int64_t> ids, std::string &why) = 0;
    virtual std::vector<GarbageRow> Garbage() const = 0;
    virtual bool DropGarbage(std::span<const int64_t> ids, std::string &why) = 0;
    // Rows whose file is gone (found by the reconcile), dropped outright.
    virtual bool DropSegments(std::span<const int64_t> ids, std::string &why) = 0;
};

// Whether another connection has the catalog open (a running recorder or reader), with the
// reason; false for a file that is not there or is not a database. A rebuild asks first: it must
// not repair files under a recorder.
bool CatalogInUse(const std::string &file, std::string &why);

// Puts a finished catalog (closed, no connection left on it) in the place of another: its log
// folded into the file, the old one's -wal and -shm removed, the file renamed over the old one
// and the folder synced. The old catalog is untouched until the new one is complete.
bool ReplaceCatalogFile(const std::string &newFile, const std::string &file, std::string &why);

} // namespace vlnet::archive
