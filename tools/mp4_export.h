// A record file as an MP4 file: the video remuxed as it was recorded, every picture kept and
// nothing re-encoded, the sound decoded from G.711/G.726 and encoded as AAC (libavformat and
// libavcodec). Used by `vlnet export` and by the web gateway's export.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

} // namespace vlnet::tools
