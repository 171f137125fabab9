/*
 * Rebuilds the catalog row of one record file from its path and from its own records. The scan
 * runs as a chain of checks, and the first that fails leaves its reason in why and the row empty.
 * A missing trailer alone does not stop it: the file is either repaired and summarised again, or
 * only marked as needing repair. Camera, type and start come from the name, the length and the
 * codecs from the summary.
 */
#include "tools/segment_scan.h"

#include "search/record_path.h"
#include "tools/media_tools.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace vlnet::tools {

int64_t LocalMomentToWallUs(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1; // the zone's own rule for that day
    return static_cast<int64_t>(std::mktime(&local)) * 1000 * 1000;
}

namespace {

// Repairs a file without its trailer and reads it again; false with the reason when it fails.
bool Repair(const std::string &path, std::optional<RecordFileSummary> &summary, SegmentScan &scan) {
    size_t points = 0;
    uint64_t cut = 0;
    std::string why;
    if (RepairRecordFile(path, why, points, cut) == RepairResult::Failed) {
        scan.why = "no trailer, and it cannot be repaired: " + why;
        return false;
    }
    scan.repaired = true;
    // The summary taken before the repair describes the file without its trailer, so it is
    // replaced; the row built from it must match what is now on disk.
    summary = SummariseRecordFile(path, why);
    if (!summary) {
        scan.why = "repaired, but then cannot be read: " + why;
        return false;
    }
    return true;
}

} // namespace

SegmentScan ScanSegmentFile(const std::string &disk, const std::string &path, bool repair) {
    SegmentScan scan;
    // Checked before the file is read, as the camera, type and start time have no other source
    // here.
    const auto name = vlsearch::ParseRecordFilePath(path);
    if (!name) {
        scan.why = "not a record file's name (CAMERA(HOST_PORT)_CHANNEL_TIME.h264 in a date folder)";
        return scan;
    }
    std::string why;
    auto summary = SummariseRecordFile(path, why);
    if (!summary) {
        scan.why = why;
        return scan;
    }
    if (summary->avi) {
        scan.why = "a device AVI file, not a recording of this program";
        return scan;
    }
    if (summary->scanned) {
        if (!repair) {
            scan.needsRepair = true;
        } else if (!Repair(path, summary, scan)) {
            return scan;
        }
    }
    std::error_code error;
    // Measured after the repair step, since a repair may change the file's size.
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) {
        scan.why = error.message();
        return scan;
    }
    archive::SegmentRow row;
    row.camera = name->camera;
    row.disk = disk;
    row.path = path;
    const vlsearch::Moment &start = name->start;
    row.startUs = LocalMomentToWallUs(start.year, start.month, start.day, start.hour,
                                      start.minute, start.second);
    // Timed files give milliseconds, others whole seconds: 12 seconds become 12000 ms, and the row
    // ends 12,000,000 microseconds after its start. Widening comes before the multiplication, so
    // that it is done in 64 bits.
    const int64_t durationMs = summary->timed ? int64_t{summary->durationMs}
                                              : int64_t{summary->totalSeconds} * 1000;
    row.endUs = row.startUs + durationMs * 1000;
    row.bytes = static_cast<uint64_t>(bytes);
    row.frames = summary->videoFrames;
    row.voiceFrames = summary->audioRecords;
    row.videoCodec = summary->videoCodec;
    row.audioCodec = summary->audioCodec;
    row.width = static_cast<int>(summary->width);
    row.height = static_cast<int>(summary->height);
    row.type = name->type == vlsearch::RecordType::Alarm ? archive::SegmentType::Event
                                                          : archive::SegmentType::Continuous;
    scan.row = std::move(row);
    return scan;
}

} // namespace vlnet::tools
