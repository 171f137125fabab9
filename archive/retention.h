// Retention: which recorded segments go, decided from a listing alone (no disk is touched here).
//
// The rules, in their order:
//  1. Age: a closed segment older than its camera's keep-days (continuous) or keep-event-days
//     (event recordings) goes, whatever the space.
//  2. Space, each available disk on its own: it must keep `keepFree` free beyond what its
//     cameras will write in the next `headroom` at their measured rates (so that a disk filling
//     faster than planned is met before it is full, and recording never stops while older video
//     exists), and hold at most `maxBytes` of segments. The oldest continuous segments go first;
//     event recordings only once no continuous one is left on that disk.
//  3. A segment being written never goes, nor anything on a disk that is not available.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::archive {

// An amount of a disk in the configuration: bytes with a unit ("500M", "20G", "1.5T"; K, M, G
// and T are powers of 1024; a bare number is bytes) or a share of the disk ("10%").
struct ByteAmount {
    uint64_t bytes = 0;
    double percent = -1; // 0 to 100 for a share; below 0 for bytes
    uint64_t Of(uint64_t diskBytes) const;
};
// Nothing for anything else: no number, another unit, a share over 100 %, more than 2^63 bytes.
std::optional<ByteAmount> ParseByteAmount(std::string_view text);

enum class SegmentType { Continuous, Event };

struct Segment {
    int64_t id = 0; // the catalog's
    std::string camera;
    size_t disk = 0;     // an index into RetentionInput::disks
    int64_t startUs = 0; // wall clock, microseconds since 1970
    int64_t endUs = 0;
    uint64_t bytes = 0;
    SegmentType type = SegmentType::Continuous;
    bool open = false; // being written
};

struct DiskState {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    ByteAmount keepFree;
    std::optional<ByteAmount> maxBytes;
    bool available = true;
};

struct CameraRules {
    std::optional<int> keepDays;      // continuous segments
    std::optional<int> keepEventDays; // event recordings
    double bytesPerHour = 0;          // as measured
};

struct RetentionInput {
    int64_t nowUs = 0;
    std::vector<DiskState> disks;
    std::map<std::string, CameraRules, std::less<>> cameras;
    std::span<const Segment> segments;
    int64_t headroomUs = 10LL * 60 * 1000 * 1000; // how long the free space must last ahead
};

struct Deletion {
    enum class Reason { Age, Space };
    int64_t id = 0;
    Reason reason = Reason::Age;
    bool operator==(const Deletion &) const = default;
};

struct RetentionPlan {
    std::vector<Deletion> deletions; // in the order to delete
    // Per disk: the bytes still missing once everything that may go is planned to go (0: the
    // rules hold).
    std::vector<uint64_t> shortBy;
};

RetentionPlan PlanRetention(const RetentionInput &input);

} // namespace vlnet::archive
