/*
 * Decides, without touching a disk or the catalog, what must be done to make the two agree. The
 * listings become a map from path to size, garbage rows and then segment rows are looked up in it,
 * and the listed files that no row claimed are left to be entered. Both sides pass through Normal
 * first, since one path spelt two ways would look like a lost file and a new one.
 */
#include "archive/reconcile.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <optional>

namespace vlnet::archive {

namespace {

// Works on the text alone and resolves no links: "/mnt/a//b/../c/" becomes "/mnt/a/c", while "/"
// stays as it is.
std::string Normal(const std::string &path) {
    std::string text = std::filesystem::path(path).lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// The disk (an index into `roots`) whose folder holds the path: the deepest of those that do.
std::optional<size_t> DiskOf(const std::string &path, const std::vector<std::string> &roots) {
    std::optional<size_t> found;
    for (size_t i = 0; i < roots.size(); ++i) {
        const std::string &root = roots[i];
        // The character after the root must be a separator: "/mnt/d1" holds "/mnt/d1/x" but not
        // "/mnt/d10/x".
        const bool inside = path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root.back() == '/' || path[root.size()] == '/');
        if (inside && (!found || root.size() > roots[*found].size())) {
            found = i;
        }
    }
    return found;
}

} // namespace

ReconcilePlan PlanReconcile(std::span<const SegmentFile> rows, std::span<const GarbageRow> garbage,
                            std::span<const DiskListing> disks) {
    std::vector<std::string> roots;
    std::unordered_map<std::string, uint64_t> listed; // every available disk's files, by normal path
    for (const DiskListing &disk : disks) {
        // Unavailable disks get a root too: the indexes then match `disks`, and a path on one
        // nested in another disk's folder is not judged by the outer disk's listing.
        roots.push_back(Normal(disk.disk));
        if (disk.available) {
            for (const ListedFile &file : disk.files) {
                listed.emplace(Normal(file.path), file.bytes);
            }
        }
    }
    const auto availableDiskOf = [&](const std::string &path) {
        const auto disk = DiskOf(path, roots);
        return disk && disks[*disk].available;
    };

    ReconcilePlan plan;
    std::unordered_set<std::string> known; // paths with a row or a garbage row
    for (const GarbageRow &row : garbage) {
        const std::string path = Normal(row.path);
        known.insert(path);
        // Availability is asked before the listing, because an unavailable disk lists nothing and
        // its files would all look gone.
        if (!availableDiskOf(path)) {
            ++plan.keptAway;
        } else if (listed.count(path) != 0) {
            plan.unlink.push_back(row);
        } else {
            plan.dropGarbage.push_back(row.id);
        }
    }
    for (const SegmentFile &row : rows) {
        const std::string path = Normal(row.path);
        known.insert(path);
        if (!availableDiskOf(path)) {
            ++plan.keptAway;
            continue;
        }
        const auto file = listed.find(path);
        if (file == listed.end()) {
            plan.dropRows.push_back(row.id);
        } else if (file->second != row.bytes) {
            plan.sizeChanged.push_back(row.id);
        }
    }
    for (const DiskListing &disk : disks) {
        if (!disk.available) {
            continue;
        }
        for (const ListedFile &file : disk.files) {
            // insert tells whether the path is new, so a file listed under two nested disks is
            // entered once.
            if (known.insert(Normal(file.path)).second) {
                plan.enter.push_back({disk.disk, file});
            }
        }
    }
    return plan;
}

} // namespace vlnet::archive
