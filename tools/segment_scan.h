// A record file on a record disk read back into its catalog row: what the reconcile and
// `vlnet catalog rebuild` enter for a file that has none. The path says the camera, the type and
// the local start; the file's own records say the rest.
#pragma once

#include "archive/catalog.h"

#include <optional>
#include <string>

namespace vlnet::tools {

struct SegmentScan {
    std::optional<archive::SegmentRow> row; // nothing when the file cannot be entered
    std::string why;                        // why not
    bool repaired = false;                  // it had no trailer and was given one
    bool needsRepair = false;               // it has no trailer (and `repair` was not asked)
};

// `repair`: a file without its trailer (a recording cut off) is repaired first, as
// `vlnet repair` does; without it nothing is written and the row is made from a scan. A file that
// cannot be read is refused, never changed.
SegmentScan ScanSegmentFile(const std::string &disk, const std::string &path, bool repair);

// The wall clock at a local moment of the file names, in microseconds since 1970.
int64_t LocalMomentToWallUs(int year, int month, int day, int hour, int minute, int second);

} // namespace vlnet::tools
