// vlnet catalog rebuild|check DISK...: the catalog of a recording server made again from its
// disks alone, or held against them. A rebuild goes into a new file that takes the old one's
// place only once it is complete; a check changes nothing.
#include "archive/catalog.h"
#include "archive/reconcile.h"
#include "archive/record_disk.h"
#include "archive/startup_reconcile.h"
#include "tools/segment_scan.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vlnet::tools {

namespace {

namespace fs = std::filesystem;

struct CatalogOptions {
    std::string catalog; // empty: beside the first disk
    std::vector<Option> Table() { return {Text("--catalog", "FILE", catalog)}; }
};

// The id the rebuilt catalog keeps: the one the disks' markers name, so that a disk left out
// of the rebuild is still the catalog's; else the old catalog's; else a new one.
std::string ChooseId(const std::vector<std::string> &disks, const std::string &file,
                     archive::Catalog &fresh) {
    for (const std::string &disk : disks) {
        const auto marker = archive::ReadMarker(disk);
        if (const auto id = marker ? archive::ParseMarker(*marker) : std::nullopt) {
            return *id;
        }
    }
    std::string why;
    if (const auto old = archive::Catalog::OpenExisting(file, why)) {
        return old->Id();
    }
    return fresh.Id();
}

archive::SegmentScanner Scanner() {
    return [](const std::string &disk, const std::string &path,
              std::string &why) -> std::optional<archive::SegmentRow> {
        SegmentScan scan = ScanSegmentFile(disk, path, true);
        if (scan.repaired) {
            std::printf("%s: had no trailer; repaired\n", path.c_str());
        }
        why = scan.why;
        return std::move(scan.row);
    };
}

void PrintReport(const archive::ReconcileReport &report) {
    for (const std::string &problem : report.problems) {
        std::printf("refused: %s\n", problem.c_str());
    }
    std::printf("%zu segments entered, %zu files refused\n", report.filesEntered,
                report.filesRefused);
}

// Every disk a folder; the first unusable one said.
int CheckFolders(const std::vector<std::string> &disks) {
    for (const std::string &disk : disks) {
        std::error_code error;
        if (!fs::is_directory(disk, error)) {
            return Fail("%s", (disk + ": no such folder").c_str());
        }
    }
    return 0;
}

// Makes the new catalog beside the old one and fills it from the disks; the report, or the
// failure's status.
int Fill(const std::vector<std::string> &disks, const std::string &file, const std::string &fresh,
         std::string &id) {
    std::error_code error;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        fs::remove(fresh + suffix, error);
    }
    std::string why;
    auto catalog = archive::Catalog::Open(fresh, why);
    if (!catalog) {
        return Fail("%s", why.c_str());
    }
    id = ChooseId(disks, file, *catalog);
    if (!catalog->SetId(id, why)) {
        return Fail("%s", why.c_str());
    }
    std::vector<archive::ReconcileDisk> available;
    available.reserve(disks.size());
    for (const std::string &disk : disks) {
        available.push_back({disk, true});
    }
    archive::ReconcileOptions options;
    options.progress = [](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    options.batch = 1000;
    PrintReport(archive::ReconcileCatalog(*catalog, available, Scanner(), options));
    return 0;
}

int Rebuild(const std::vector<std::string> &disks, const std::string &file) {
    if (const int status = CheckFolders(disks); status != 0) {
        return status;
    }
    if (std::string why; archive::CatalogInUse(file, why)) {
        return Fail("%s", (why + "; stop it first: nothing was changed").c_str());
    }
    const std::string fresh = file + ".rebuild";
    std::string id;
    if (const int status = Fill(disks, file, fresh, id); status != 0) {
        return status;
    }
    std::string why;
    if (!archive::ReplaceCatalogFile(fresh, file, why)) {
        return Fail("%s", ("the old catalog is kept: " + why).c_str());
    }
    // The old thumbnails are named by the old rows' ids, which now name other segments.
    std::error_code error;
    fs::remove_all(fs::path(file).parent_path() / archive::kThumbnailFolder, error);
    for (const std::string &disk : disks) {
        const auto marker = archive::ReadMarker(disk);
        const auto named = marker ? archive::ParseMarker(*marker) : std::nullopt;
        if (marker && named != id) {
            std::printf("%s: its marker named %s; now this catalog's\n", disk.c_str(),
                        named ? named->c_str() : "no catalog");
        }
        if (!archive::WriteMarker(disk, id, why)) {
            std::printf("%s: its marker cannot be written: %s\n", disk.c_str(), why.c_str());
        }
    }
    std::printf("catalog %s made again from %zu disks\n", file.c_str(), disks.size());
    return 0;
}

// The disagreements of the plan, a line each; how many.
size_t PrintDisagreements(const archive::ReconcilePlan &plan,
                          const std::vector<archive::SegmentFile> &rows) {
    size_t found = 0;
    const auto say = [&found](const char *what, const std::string &path) {
        std::printf("%s: %s\n", what, path.c_str());
        ++found;
    };
    for (const archive::GarbageRow &row : plan.unlink) {
        say("deleted in the catalog, its file still there", row.path);
    }
    const std::set<int64_t> gone(plan.dropRows.begin(), plan.dropRows.end());
    const std::set<int64_t> changed(plan.sizeChanged.begin(), plan.sizeChanged.end());
    for (const archive::SegmentFile &row : rows) {
        if (gone.count(row.id) != 0) {
            say("in the catalog, its file gone", row.path);
        }
        if (changed.count(row.id) != 0) {
            say("its size is not the catalog's", row.path);
        }
    }
    for (const archive::FileToEnter &file : plan.enter) {
        say("on the disk, not in the catalog", file.file.path);
    }
    if (!plan.dropGarbage.empty()) {
        std::printf("%zu deletions not finished (their files are gone)\n", plan.dropGarbage.size());
        found += plan.dropGarbage.size();
    }
    return found;
}

int Check(const std::vector<std::string> &disks, const std::string &file) {
    std::string why;
    auto catalog = archive::Catalog::OpenExisting(file, why);
    if (!catalog) {
        return Fail("%s", why.c_str());
    }
    std::vector<archive::DiskListing> listings;
    std::vector<std::string> problems;
    for (const std::string &disk : disks) {
        const archive::DiskStatus status = archive::DecideDiskStatus(
            archive::GatherDiskFacts(disk, catalog->HasSegmentsOn(disk)), catalog->Id());
        const bool usable =
            status == archive::DiskStatus::Ready || status == archive::DiskStatus::Fresh;
        std::printf("%s: %s\n", disk.c_str(), archive::DiskStatusName(status));
        listings.push_back({disk, usable,
                            usable ? archive::ListRecordFiles(disk, problems)
                                   : std::vector<archive::ListedFile>{}});
    }
    for (const std::string &problem : problems) {
        std::printf("cannot be read: %s\n", problem.c_str());
    }
    const auto rows = catalog->SegmentFiles();
    const auto plan = archive::PlanReconcile(rows, catalog->Garbage(), listings);
    const size_t found = PrintDisagreements(plan, rows);
    std::printf("%zu segments in the catalog, %zu disagreements\n", rows.size(), found);
    return found == 0 && problems.empty() ? 0 : 1;
}

int Run(int argc, char **argv) {
    CatalogOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("catalog", *error);
    }
    if (arguments.size() < 2) {
        return -1;
    }
    const std::string what = arguments[0];
    if (what != "rebuild" && what != "check") {
        return Fail("unknown catalog command %s", what.c_str());
    }
    const std::vector<std::string> disks(arguments.begin() + 1, arguments.end());
    const std::string file =
        options.catalog.empty() ? archive::CatalogPath(disks.front()) : options.catalog;
    return what == "rebuild" ? Rebuild(disks, file) : Check(disks, file);
}

} // namespace

const Verb kCatalogVerb{
    "catalog",
    "catalog rebuild DISK... [--catalog FILE]\n"
    "catalog check DISK... [--catalog FILE]",
    "Makes a recording server's catalog again from its record disks alone (every record file\n"
    "scanned, one without its trailer repaired; the old catalog replaced only once the new one\n"
    "is complete; the disks' markers written), or tells where the catalog and the disks disagree,\n"
    "changing nothing. The catalog is DISK/vlnet-catalog.db of the first disk unless --catalog\n"
    "names another. Name every disk of the server, and run it while the server is stopped.",
    &OwnTable<CatalogOptions>, &Run};

} // namespace vlnet::tools
