/*
 * Finds the recorded segments of one camera that matter for a time range and turns them into one
 * MP4. A range export asks the catalog on the first disk when there is one, adds files that only
 * the folders know, and scans the folders alone when the catalog cannot be opened. Either list
 * then goes through the same two steps: a plan of pieces, then the writing of them. Times are in
 * microseconds throughout, while file durations come in milliseconds.
 */
#include "tools/record_segments.h"

#include "search/record_search.h"
#include "tools/segment_scan.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

namespace vlnet::tools {

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;
constexpr int64_t kDayUs = int64_t{24} * 60 * 60 * kUsPerSecond;

vlsearch::Date DateOf(int64_t us) {
    return vlsearch::LocalMoment(static_cast<std::time_t>(us / kUsPerSecond)).DateOnly();
}

// A path as two spellings of it compare: absolute and normal.
std::string SamePathAs(const std::string &path) {
    // With an error code a failure does not throw; the path is then compared as given. The normal
    // form is worked out from the text alone, so a/./b and a/x/../b match, but a symbolic link and
    // its target stay two different paths.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// What a file's name alone tells. The end is not in it and has to be read from the file later.
struct Candidate {
    std::string path;
    int64_t startUs = 0;
    int sequence = 0; // the further files of one second: 2, 3...
    SegmentKind kind = SegmentKind::Continuous;
};

// The camera's files of one type by their names, by start.
std::vector<Candidate> Named(std::span<const std::string> disks, const std::string &camera,
                             vlsearch::RecordType type, int64_t fromUs, int64_t toUs) {
    // A segment that covers the range's start may have begun the day before.
    const vlsearch::Date first = DateOf(fromUs - kDayUs);
    // When the range ends at midnight this is already the next day; files starting at or after the
    // end are dropped by the loop in FolderSegments.
    const vlsearch::Date last = DateOf(toUs);
    std::vector<Candidate> found;
    for (const std::string &disk : disks) {
        for (std::string &path :
             vlsearch::RecordFilesByDate(disk, vlsearch::kRecordRoot, type, first, last)) {
            const auto name = vlsearch::ParseRecordFilePath(path);
            // The search goes by type and date only, so other cameras' files turn up here too.
            if (!name || name->camera != camera) {
                continue;
            }
            const vlsearch::Moment &start = name->start;
            found.push_back({std::move(path),
                             LocalMomentToWallUs(start.year, start.month, start.day, start.hour,
                                                 start.minute, start.second),
                             name->sequence,
                             type == vlsearch::RecordType::Normal ? SegmentKind::Continuous
                                                                  : SegmentKind::Event});
        }
    }
    // Files of several disks come in disk by disk. FolderSegments compares each file with the next
    // one and stops at the first late start, so both depend on this order.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.startUs != b.startUs ? a.startUs < b.startUs : a.sequence < b.sequence;
    });
    return found;
}

// The folders' segments but those at `known` paths.
std::vector<RecordSegment> FolderSegments(std::span<const std::string> disks,
                                          const std::string &camera, int64_t fromUs, int64_t toUs,
                                          const std::set<std::string> &known) {
    std::vector<RecordSegment> segments;
    for (const auto type : {vlsearch::RecordType::Normal, vlsearch::RecordType::Alarm}) {
        const std::vector<Candidate> named = Named(disks, camera, type, fromUs, toUs);
        // For a range from 10:00 and files named 9:00, 9:30 and 10:10, the first is skipped
        // because the second starts by 10:00. The second is read, as it may reach into the range.
        // The last file has no follower and is not skipped for its start.
        for (size_t i = 0; i < named.size() && named[i].startUs < toUs; ++i) {
            // Files of one type follow each other: one the next begins before the range does
            // ends before it too, and is not read.
            if ((i + 1 < named.size() && named[i + 1].startUs <= fromUs) ||
                known.contains(SamePathAs(named[i].path))) {
                continue;
            }
            // The reason is dropped on purpose of the loop: one file without a duration is left
            // out and the others still count.
            std::string why;
            const auto duration = RecordDurationMs(named[i].path, why);
            if (!duration) {
                continue;
            }
            segments.push_back({named[i].path, camera, named[i].startUs,
                                named[i].startUs + *duration * 1000, named[i].kind});
        }
    }
    FollowNamedStarts(segments);
    return segments;
}

} // namespace

RecordSegment SegmentOfRow(const archive::SegmentRow &row) {
    return {row.path, row.camera, row.startUs, row.endUs,
            row.type == archive::SegmentType::Continuous ? SegmentKind::Continuous
                                                         : SegmentKind::Event};
}

std::vector<RecordSegment> SegmentsInFolders(std::span<const std::string> disks,
                                             const std::string &camera, int64_t fromUs,
                                             int64_t toUs) {
    return FolderSegments(disks, camera, fromUs, toUs, {});
}

// Nothing means the catalog could not be opened; an empty list is a valid answer. Catalog rows
// come first and folder files after them, so the list is not in time order.
std::optional<std::vector<RecordSegment>>
SegmentsInCatalog(const std::string &catalogFile, std::span<const std::string> disks,
                  const std::string &camera, int64_t fromUs, int64_t toUs, std::string &why) {
    const auto catalog = archive::Catalog::OpenExisting(catalogFile, why);
    if (!catalog) {
        return std::nullopt;
    }
    std::vector<RecordSegment> segments;
    std::set<std::string> known;
    for (const archive::SegmentRow &row : catalog->Segments(camera, fromUs, toUs)) {
        known.insert(SamePathAs(row.path));
        segments.push_back(SegmentOfRow(row));
    }
    // An open segment has no row yet; its file is in the folders.
    for (RecordSegment &segment : FolderSegments(disks, camera, fromUs, toUs, known)) {
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::optional<RangeResult> ExportRangeToMp4(const RangeRequest &request, std::string &why,
                                            const ExportProgress &progress) {
    std::optional<std::vector<RecordSegment>> listed;
    // Kept apart from `why`, since a catalog that fails to open does not fail the export.
    std::string trouble;
    if (!request.disks.empty()) {
        const std::string catalogFile = archive::CatalogPath(request.disks.front());
        std::error_code error;
        if (std::filesystem::exists(catalogFile, error)) {
            listed = SegmentsInCatalog(catalogFile, request.disks, request.camera, request.fromUs,
                                       request.toUs, trouble);
        }
    }
    const bool fromCatalog = listed.has_value();
    if (!listed) {
        listed = SegmentsInFolders(request.disks, request.camera, request.fromUs, request.toUs);
    }
    auto exported = ExportSegmentsToMp4(*listed, request, why, progress);
    if (exported) {
        exported->fromCatalog = fromCatalog;
        // Stays empty when no catalog file was found, so text here means one was there but the
        // folders had to serve instead.
        exported->catalogTrouble = fromCatalog ? std::string() : trouble;
    }
    return exported;
}

std::optional<RangeResult> ExportSegmentsToMp4(std::span<const RecordSegment> segments,
                                               const RangeRequest &request, std::string &why,
                                               const ExportProgress &progress) {
    const auto plan = PlanExport(segments, request.camera, request.fromUs, request.toUs, why);
    if (!plan) {
        return std::nullopt;
    }
    auto written = ExportPiecesToMp4(plan->pieces, request.outPath, why, progress);
    if (!written) {
        return std::nullopt;
    }
    RangeResult result;
    result.mp4 = *written;
    result.gaps = plan->gaps;
    result.files = plan->pieces.size();
    return result;
}

} // namespace vlnet::tools
