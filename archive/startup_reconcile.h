// The start-up's reconcile carried out: the plan of reconcile.h made from the catalog and the
// disks' listings, then the garbage finished (files unlinked, folders synced, rows dropped), the
// rows of gone files dropped, and the files without a row scanned and entered. A file that
// cannot be scanned is reported and left as it is, never deleted.
#pragma once

#include "archive/catalog.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::archive {

// A record file into its row (camera, times, counts, codecs); nothing with the reason when the
// file cannot be read. Given by the caller: reading record files is the record layer's, which
// the archive does not know.
using SegmentScanner = std::function<std::optional<SegmentRow>(
    const std::string &disk, const std::string &path, std::string &why)>;

struct ReconcileDisk {
    std::string disk;
    bool available = false; // ready: its rows may be judged and its files entered
};

struct ReconcileOptions {
    // The folder that holds the catalog (its thumbnails are removed with their segments); empty:
    // no thumbnails are touched.
    std::string catalogFolder;
    // A line now and then on a long run ("entered 500 of 4000"); may be empty.
    std::function<void(const std::string &line)> progress;
    size_t batch = 256; // rows entered in one transaction
};

struct ReconcileReport {
    size_t garbageFinished = 0; // garbage rows dropped, their files unlinked where still there
    size_t rowsDropped = 0;     // rows whose file was gone
    size_t filesEntered = 0;
    size_t filesRefused = 0; // could not be scanned or entered
    size_t keptAway = 0;     // rows and garbage of disks not available, left for later
    std::vector<std::string> problems; // a line each
};

ReconcileReport ReconcileCatalog(Catalog &catalog, std::span<const ReconcileDisk> disks,
                                 const SegmentScanner &scan, const ReconcileOptions &options = {});

} // namespace vlnet::archive
