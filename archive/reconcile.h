// The start-up's reconcile of the catalog with the disks, decided from their listings alone: what
// a crash left half done is finished, rows whose file is gone are dropped, files without a row
// are entered. A disk that is not available keeps its rows and its garbage for a later start.
#pragma once

#include "archive/catalog.h"
#include "archive/record_disk.h"

#include <span>
#include <string>
#include <vector>

namespace vlnet::archive {

struct DiskListing {
    std::string disk; // the mount point, as configured
    bool available = false;
    std::vector<ListedFile> files; // its record files (nothing is read of a disk not available)
};

struct FileToEnter {
    std::string disk;
    ListedFile file;
    bool operator==(const FileToEnter &) const = default;
};

struct ReconcilePlan {
    // Garbage whose file is still there: unlinked, its folder synced, then its row dropped.
    std::vector<GarbageRow> unlink;
    // Garbage whose file is already gone: its row dropped.
    std::vector<int64_t> dropGarbage;
    // Rows whose file is gone from an available disk.
    std::vector<int64_t> dropRows;
    // Files on an available disk with no row that are not garbage: scanned and entered.
    std::vector<FileToEnter> enter;
    // Rows whose file is there with another size than the row says (reported, kept).
    std::vector<int64_t> sizeChanged;
    // Rows and garbage on a disk that is not available or not configured, left as they are.
    size_t keptAway = 0;
};

// Paths are compared as the file system names them (lexically normal, one separator); a path
// belongs to the configured disk whose folder holds it (the deepest when they nest).
ReconcilePlan PlanReconcile(std::span<const SegmentFile> rows, std::span<const GarbageRow> garbage,
                            std::span<const DiskListing> disks);

} // namespace vlnet::archive
