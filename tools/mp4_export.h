// Record files as an MP4 file: the video remuxed as it was recorded, every picture kept and
// nothing re-encoded, the sound decoded from G.711/G.726 and encoded as AAC (libavformat and
// libavcodec). One file whole, or a range of a camera's segments on one time line (which files
// and pictures: tools/export_plan.h). Used by `vlnet export` and by the web gateway's export.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tools/export_plan.h"

namespace vlnet::tools {

struct Mp4ExportResult {
    uint64_t videoFrames = 0;  // pictures written
    uint64_t soundSamples = 0; // 8 kHz samples encoded
    uint32_t durationMs = 0;   // the video's, from its first picture's time to its last one's
};

// Called now and then with the part done, 0 to 1.
using ExportProgress = std::function<void(double done)>;

// Writes `outPath` (through a file beside it, renamed at the end, so a failed or interrupted
// export leaves no output behind). Nothing, with the reason in `why`, when the record cannot be
// read or the output cannot be written.
std::optional<Mp4ExportResult> ExportRecordToMp4(const std::string &recordPath,
                                                 const std::string &outPath, std::string &why,
                                                 const ExportProgress &progress = {});

// The pieces of a plan (PlanExport), one after another, into one MP4 on one time line: each
// from its starting key frame to its end, a joined piece right after the one before, a gap kept
// as a jump of the times, the sound following the pictures. The same rules as above; the pieces
// must share one video codec and picture size.
std::optional<Mp4ExportResult> ExportPiecesToMp4(std::span<const ExportPiece> pieces,
                                                 const std::string &outPath, std::string &why,
                                                 const ExportProgress &progress = {});

// A record file's own duration: from its first key frame to its last picture, by its frames'
// times (read from its last index point on). Nothing, with why, when it holds no picture.
std::optional<int64_t> RecordDurationMs(const std::string &recordPath, std::string &why);

} // namespace vlnet::tools
