/*
 * Brings the catalog back in step with the record files found at start-up. ReconcileCatalog
 * gathers rows, garbage and disk listings, has PlanReconcile decide, and then carries the plan out
 * in a fixed order: garbage, rows of gone files, files without a row. The helpers share one
 * ReconcileReport, to which they add their counts and a line for each problem. A refusal is noted
 * there and the run goes on, since a row that was not dropped or a file that was not entered is
 * still there for the next start.
 */
#include "archive/startup_reconcile.h"

#include "archive/disk_system.h"
#include "archive/reconcile.h"
#include "archive/record_disk.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace vlnet::archive {

namespace fs = std::filesystem;

namespace {

void Say(const ReconcileOptions &options, const std::string &line) {
    // Calling an empty std::function would throw, and `progress` may be left empty.
    if (options.progress) {
        options.progress(line);
    }
}

void RemoveThumbnail(const ReconcileOptions &options, int64_t id) {
    if (!options.catalogFolder.empty()) {
        // The error is dropped on purpose: a segment may have no thumbnail, and a failed removal
        // must not hold up its row.
        std::error_code ignored;
        fs::remove(ThumbnailPath(options.catalogFolder, id), ignored);
    }
}

// Unlinks the garbage's files, syncs their folders, and only then drops the rows of those whose
// folder was synced: a crash before the drop leaves rows that the next start finishes.
void FinishGarbage(Catalog &catalog, const ReconcilePlan &plan, const ReconcileOptions &options,
                   ReconcileReport &report) {
    // Ids are grouped by folder so that each folder is synced once, however many of its files were
    // unlinked.
    std::map<std::string, std::vector<int64_t>> byFolder;
    for (const GarbageRow &row : plan.unlink) {
        std::error_code error;
        fs::remove(row.path, error);
        // A file already gone counts as unlinked, so that a run cut short after the unlink can
        // still finish the row. On any other error the id never reaches `byFolder`, and its row
        // stays.
        if (error && error != std::errc::no_such_file_or_directory) {
            report.problems.push_back(row.path + ": not deleted (" + error.message() + ")");
            continue;
        }
        RemoveThumbnail(options, row.id);
        byFolder[fs::path(row.path).parent_path().string()].push_back(row.id);
    }
    // These rows need no unlink here, so they are dropped whatever the folder syncs below give.
    std::vector<int64_t> drop = plan.dropGarbage;
    for (const auto &[folder, ids] : byFolder) {
        std::string why;
        // When the sync fails the ids stay out of `drop`: the files are unlinked but their rows
        // remain, and a later run goes through them again.
        if (!SyncFolder(folder, why)) {
            report.problems.push_back(why);
            continue;
        }
        drop.insert(drop.end(), ids.begin(), ids.end());
    }
    // The unlink loop did not see these ids, so their thumbnails go here, while the rows still
    // exist to repeat the work if the drop is refused.
    for (const int64_t id : plan.dropGarbage) {
        RemoveThumbnail(options, id);
    }
    std::string why;
    if (!drop.empty() && !catalog.DropGarbage(drop, why)) {
        report.problems.push_back("the garbage rows could not be dropped: " + why);
        return;
    }
    // With 3 rows in plan.dropGarbage, 4 in a synced folder and 2 in one that failed to sync, this
    // is 7.
    report.garbageFinished = drop.size();
}

void DropGone(Catalog &catalog, const ReconcilePlan &plan, const ReconcileOptions &options,
              ReconcileReport &report) {
    if (plan.dropRows.empty()) {
        return;
    }
    std::string why;
    // Here the rows go before the thumbnails, so that a refused drop leaves the segments with
    // their pictures.
    if (!catalog.DropSegments(plan.dropRows, why)) {
        report.problems.push_back("the rows of gone files could not be dropped: " + why);
        return;
    }
    for (const int64_t id : plan.dropRows) {
        RemoveThumbnail(options, id);
    }
    report.rowsDropped = plan.dropRows.size();
}

// One transaction for the batch; when it is refused, each row alone, so that one bad row is
// named and the others still go in.
void Commit(Catalog &catalog, std::vector<SegmentRow> &batch, ReconcileReport &report) {
    std::vector<int64_t> ids;
    std::string why;
    // The last call from EnterFiles comes with nothing when the files filled their batches
    // exactly.
    if (batch.empty()) {
        return;
    }
    if (catalog.AddSegments(batch, ids, why)) {
        report.filesEntered += batch.size();
    } else {
        for (const SegmentRow &row : batch) {
            // An id of 0 means refused, with the reason in `why`. One bad row in a batch of 256
            // ends as 255 entered and 1 refused.
            if (catalog.AddSegment(row, why) != 0) {
                ++report.filesEntered;
            } else {
                ++report.filesRefused;
                report.problems.push_back(row.path + ": not entered (" + why + ")");
            }
        }
    }
    // Emptied on both paths, because the caller goes on filling the same vector and would
    // otherwise offer these rows again.
    batch.clear();
}

void EnterFiles(Catalog &catalog, const std::vector<FileToEnter> &files,
                const SegmentScanner &scan, const ReconcileOptions &options,
                ReconcileReport &report) {
    std::vector<SegmentRow> batch;
    const size_t batchSize = std::max<size_t>(options.batch, 1);
    for (size_t i = 0; i < files.size(); ++i) {
        const FileToEnter &file = files[i];
        std::string why;
        std::optional<SegmentRow> row = scan(file.disk, file.file.path, why);
        if (!row) {
            ++report.filesRefused;
            report.problems.push_back(file.file.path + ": " + why);
            continue;
        }
        // Disk and path are set from the plan, over whatever the scanner put there, so that the
        // row names the file as it was listed.
        row->disk = file.disk;
        row->path = file.file.path;
        batch.push_back(std::move(*row));
        // Only rows that were scanned count towards a batch. With 600 good files and a batch of
        // 256, lines appear at 256 and 512, and the last 88 go in with the call after the loop,
        // without a line.
        if (batch.size() >= batchSize) {
            Commit(catalog, batch, report);
            Say(options, "entered " + std::to_string(report.filesEntered) + " of " +
                             std::to_string(files.size()) + " files");
        }
    }
    Commit(catalog, batch, report);
}

} // namespace

ReconcileReport ReconcileCatalog(Catalog &catalog, std::span<const ReconcileDisk> disks,
                                 const SegmentScanner &scan, const ReconcileOptions &options) {
    ReconcileReport report;
    std::vector<DiskListing> listings;
    for (const ReconcileDisk &disk : disks) {
        // A disk that is not available still gets a listing, marked so and without files, which
        // keeps it apart from a disk that is ready but empty.
        DiskListing listing{disk.disk, disk.available, {}};
        if (disk.available) {
            listing.files = ListRecordFiles(disk.disk, report.problems);
            Say(options, disk.disk + ": " + std::to_string(listing.files.size()) + " record files");
        } else {
            Say(options, disk.disk + ": not available; its rows are kept");
        }
        listings.push_back(std::move(listing));
    }
    // Read before anything is changed; the plan and the size messages below both use this one
    // reading.
    const auto rows = catalog.SegmentFiles();
    const ReconcilePlan plan = PlanReconcile(rows, catalog.Garbage(), listings);
    report.keptAway = plan.keptAway;
    FinishGarbage(catalog, plan, options, report);
    DropGone(catalog, plan, options, report);
    // A file whose size differs is only reported: its row is neither dropped nor scanned again
    // here.
    const std::set<int64_t> changed(plan.sizeChanged.begin(), plan.sizeChanged.end());
    for (const SegmentFile &row : rows) {
        if (changed.count(row.id) != 0) {
            report.problems.push_back(row.path + ": its size is not the catalog's (" +
                                      std::to_string(row.bytes) + " bytes)");
        }
    }
    if (!plan.enter.empty()) {
        Say(options, std::to_string(plan.enter.size()) + " files without a row to scan");
    }
    EnterFiles(catalog, plan.enter, scan, options, report);
    return report;
}

} // namespace vlnet::archive
