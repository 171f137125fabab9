#include "tools/record_segments.h"

#include "search/record_search.h"

#include <algorithm>
#include <ctime>

namespace vlnet::tools {

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;
constexpr int64_t kDayUs = int64_t{24} * 60 * 60 * kUsPerSecond;

vlsearch::Date DateOf(int64_t us) {
    return vlsearch::LocalMoment(static_cast<std::time_t>(us / kUsPerSecond)).DateOnly();
}

struct Candidate {
    std::string path;
    int64_t startUs = 0;
    SegmentKind kind = SegmentKind::Continuous;
};

// The camera's files of one type by their names, by start.
std::vector<Candidate> Named(std::span<const std::string> disks, const std::string &camera,
                             vlsearch::RecordType type, int64_t fromUs, int64_t toUs) {
    // A segment that covers the range's start may have begun the day before.
    const vlsearch::Date first = DateOf(fromUs - kDayUs);
    const vlsearch::Date last = DateOf(toUs);
    std::vector<Candidate> found;
    for (const std::string &disk : disks) {
        for (std::string &path :
             vlsearch::RecordFilesByDate(disk, vlsearch::kRecordRoot, type, first, last)) {
            const auto name = vlsearch::ParseRecordFilePath(path);
            const auto start = name ? vlsearch::MomentTime(name->start) : std::nullopt;
            if (!name || name->camera != camera || !start) {
                continue;
            }
            found.push_back({std::move(path), static_cast<int64_t>(*start) * kUsPerSecond,
                             type == vlsearch::RecordType::Normal ? SegmentKind::Continuous
                                                                  : SegmentKind::Event});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.startUs < b.startUs; });
    return found;
}

} // namespace

std::vector<RecordSegment> SegmentsInFolders(std::span<const std::string> disks,
                                             const std::string &camera, int64_t fromUs,
                                             int64_t toUs) {
    std::vector<RecordSegment> segments;
    for (const auto type : {vlsearch::RecordType::Normal, vlsearch::RecordType::Alarm}) {
        const std::vector<Candidate> named = Named(disks, camera, type, fromUs, toUs);
        for (size_t i = 0; i < named.size() && named[i].startUs < toUs; ++i) {
            // Files of one type follow each other: one the next begins before the range does
            // ends before it too, and is not read.
            if (i + 1 < named.size() && named[i + 1].startUs <= fromUs) {
                continue;
            }
            std::string why;
            const auto duration = RecordDurationMs(named[i].path, why);
            if (!duration) {
                continue;
            }
            segments.push_back({named[i].path, camera, named[i].startUs,
                                named[i].startUs + *duration * 1000, named[i].kind});
        }
    }
    return segments;
}

std::optional<RangeResult> ExportRangeToMp4(const RangeRequest &request, std::string &why,
                                            const ExportProgress &progress) {
    RangeResult result;
    const std::vector<RecordSegment> segments =
        SegmentsInFolders(request.disks, request.camera, request.fromUs, request.toUs);
    const auto plan = PlanExport(segments, request.camera, request.fromUs, request.toUs, why);
    if (!plan) {
        return std::nullopt;
    }
    auto written = ExportPiecesToMp4(plan->pieces, request.outPath, why, progress);
    if (!written) {
        return std::nullopt;
    }
    result.mp4 = *written;
    result.gaps = plan->gaps;
    result.files = plan->pieces.size();
    return result;
}

} // namespace vlnet::tools
