// A camera's recorded segments around a time range, and the range's export into one MP4: the
// listing from the catalog beside the first record disk when there is one, else from the record
// folders (search/record_path.h's layout); the choice of files and pictures is
// tools/export_plan.h's, the writing tools/mp4_export.h's. `vlnet export --camera` and the web
// gateway's timeline call it.
#pragma once

#include "archive/catalog.h"
#include "tools/export_plan.h"
#include "tools/mp4_export.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::tools {

// A catalog row as the plan takes it.
RecordSegment SegmentOfRow(const archive::SegmentRow &row);

// The segments of `camera` that may overlap [fromUs, toUs) in the record folders of the disks
// (VL_Record/Normal and Alarm): each one's wall start from its name (local time, to the
// second), its end from its own duration. Files that cannot be read are left out.
std::vector<RecordSegment> SegmentsInFolders(std::span<const std::string> disks,
                                             const std::string &camera, int64_t fromUs,
                                             int64_t toUs);

// The same from the catalog: its rows of `camera` that overlap the range, and the files of the
// folders it has no row for (the segment being written). Nothing, with why, when there is no
// catalog at `catalogFile` or it cannot be read.
std::optional<std::vector<RecordSegment>>
SegmentsInCatalog(const std::string &catalogFile, std::span<const std::string> disks,
                  const std::string &camera, int64_t fromUs, int64_t toUs, std::string &why);

struct RangeRequest {
    std::vector<std::string> disks; // the record disks; the catalog lies on the first
    std::string camera;
    int64_t fromUs = 0; // wall clock, microseconds since 1970
    int64_t toUs = 0;
    std::string outPath;
};

struct RangeResult {
    Mp4ExportResult mp4;
    std::vector<RecordingGap> gaps; // the parts of the range with nothing recorded
    size_t files = 0;               // the record files read
    bool fromCatalog = false;       // listed by the catalog, not by the folders alone
    std::string catalogTrouble;     // why a catalog that is there could not be read
};

// The range of a camera's recordings into one MP4 (ExportPiecesToMp4's rules), listed as
// above. Nothing, with why, when nothing is recorded in it or the MP4 cannot be made.
std::optional<RangeResult> ExportRangeToMp4(const RangeRequest &request, std::string &why,
                                            const ExportProgress &progress = {});
// The same from segments listed already (a catalog the caller holds: SegmentOfRow); the
// request's disks are not read.
std::optional<RangeResult> ExportSegmentsToMp4(std::span<const RecordSegment> segments,
                                               const RangeRequest &request, std::string &why,
                                               const ExportProgress &progress = {});

} // namespace vlnet::tools
