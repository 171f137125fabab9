/*
 * Decides whether a disk belongs to this catalog and may be written, and lists the record files on
 * it. GatherDiskFacts collects what can be seen, DecideDiskStatus judges it without touching the
 * disk, and OpenRecordDisk joins the two and writes a marker only on a disk judged fresh. The
 * listing carries on past folders and files it cannot read and hands their errors back as text.
 */
#include "archive/record_disk.h"

#include "archive/disk_system.h"
#include "search/record_path.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vlnet::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerWord = "vlnet-catalog ";

bool IsIdCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

} // namespace

std::string MarkerText(const std::string &catalogId) {
    return std::string(kMarkerWord) + catalogId + "\n";
}

// Line ends are stripped from the end only, and at most 64 letters, digits and hyphens may remain.
// The empty check is needed because all_of is true for an empty text.
std::optional<std::string> ParseMarker(std::string_view text) {
    if (text.substr(0, kMarkerWord.size()) != kMarkerWord) {
        return std::nullopt;
    }
    text.remove_prefix(kMarkerWord.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 64 || !std::all_of(text.begin(), text.end(), IsIdCharacter)) {
        return std::nullopt;
    }
    return std::string(text);
}

const char *DiskStatusName(DiskStatus status) {
    switch (status) {
    case DiskStatus::Ready:
        return "ready";
    case DiskStatus::Fresh:
        return "fresh";
    case DiskStatus::Foreign:
        return "another catalog's";
    case DiskStatus::Missing:
        return "missing (not mounted?)";
    case DiskStatus::Unavailable:
        return "unavailable";
    }
    return "?";
}

// The marker is judged before writability, so a read-only disk of another catalog is Foreign, not
// Unavailable. An unreadable marker arrives as an empty text, which parses to nothing and so
// differs from the id: Foreign as well. The catalog's segments count only without a marker, where
// they tell an empty mount point from a new disk.
DiskStatus DecideDiskStatus(const DiskFacts &facts, const std::string &catalogId) {
    if (!facts.folderPresent) {
        return DiskStatus::Unavailable;
    }
    if (facts.marker) {
        if (ParseMarker(*facts.marker) != catalogId) {
            return DiskStatus::Foreign;
        }
        return facts.writable ? DiskStatus::Ready : DiskStatus::Unavailable;
    }
    if (facts.catalogHasSegments) {
        return DiskStatus::Missing;
    }
    return facts.writable ? DiskStatus::Fresh : DiskStatus::Unavailable;
}

std::optional<size_t> ChooseDiskForSegment(std::span<const DiskRoom> disks) {
    std::optional<size_t> best;
    for (size_t i = 0; i < disks.size(); ++i) {
        if (disks[i].status == DiskStatus::Ready &&
            (!best || disks[i].freeBytes > disks[*best].freeBytes)) {
            best = i;
        }
    }
    return best;
}

std::string MarkerPath(const std::string &disk) {
    return (fs::path(disk) / kDiskMarkerName).string();
}

std::optional<std::string> ReadMarker(const std::string &disk) {
    const std::string path = MarkerPath(disk);
    std::error_code error;
    // The link itself is looked at, not its target: a marker that is a broken link counts as
    // present, fails to open and gives an empty text, so the disk is not taken for a fresh one.
    if (!fs::exists(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // Ample for a marker: the word takes 14 bytes, the longest id 64 and the line end 1, 79 in
    // all.
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that could not be opened leaves gcount at 0, which gives the empty text.
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

bool WriteMarker(const std::string &disk, const std::string &catalogId, std::string &why) {
    const std::string path = MarkerPath(disk);
    const std::string temporary = path + ".tmp";
    if (!WriteFileSynced(temporary, MarkerText(catalogId), why)) {
        return false;
    }
    std::error_code error;
    // Renamed only after its bytes are synced: the other way round, a crash could leave the
    // marker's name on an empty file, and the disk would then read as another catalog's.
    fs::rename(temporary, path, error);
    if (error) {
        why = path + ": " + error.message();
        // The message is taken first, because this call overwrites `error`.
        fs::remove(temporary, error);
        return false;
    }
    return SyncFolder(disk, why);
}

DiskFacts GatherDiskFacts(const std::string &disk, bool catalogHasSegments) {
    DiskFacts facts;
    std::error_code error;
    // Without a folder the marker and the writability stay at their defaults, and the decision
    // does not look at them.
    facts.folderPresent = fs::is_directory(disk, error);
    if (facts.folderPresent) {
        facts.writable = FolderWritable(disk);
        facts.marker = ReadMarker(disk);
    }
    facts.catalogHasSegments = catalogHasSegments;
    return facts;
}

DiskStatus OpenRecordDisk(const std::string &disk, const std::string &catalogId,
                          bool catalogHasSegments, std::string &why) {
    const DiskStatus status =
        DecideDiskStatus(GatherDiskFacts(disk, catalogHasSegments), catalogId);
    // Taking a fresh disk is the one case that writes a marker; if that fails the disk counts as
    // Unavailable, with the reason in `why`.
    if (status != DiskStatus::Fresh) {
        return status;
    }
    return WriteMarker(disk, catalogId, why) ? DiskStatus::Ready : DiskStatus::Unavailable;
}

namespace {

// The entries of a folder, by name; a folder that cannot be read is a problem, not an end.
std::vector<fs::directory_entry> Entries(const fs::path &folder,
                                         std::vector<std::string> &problems) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        // A disk not yet recorded on has no record folders, so a missing one is no problem to
        // report.
        if (error != std::errc::no_such_file_or_directory) {
            problems.push_back(folder.string() + ": " + error.message());
        }
        return entries;
    }
    // On an error increment moves the iterator to the end, so the loop stops, the entries read so
    // far are kept and the error is still there for the check below.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        problems.push_back(folder.string() + ": " + error.message());
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path() < b.path(); });
    return entries;
}

} // namespace

std::vector<ListedFile> ListRecordFiles(const std::string &disk,
                                        std::vector<std::string> &problems) {
    std::vector<ListedFile> files;
    for (const auto type : {vlsearch::RecordType::Alarm, vlsearch::RecordType::Normal}) {
        const fs::path folder = fs::path(disk) / vlsearch::kRecordRoot / vlsearch::TypeFolder(type);
        for (const auto &date : Entries(folder, problems)) {
            std::error_code error;
            if (!date.is_directory(error)) {
                continue;
            }
            for (const auto &file : Entries(date.path(), problems)) {
                // Other files in a date folder are passed over without a word, as is a name whose
                // extension differs even in case.
                if (file.path().extension() != ".h264" || !file.is_regular_file(error)) {
                    continue;
                }
                const uintmax_t bytes = file.file_size(error);
                if (error) {
                    problems.push_back(file.path().string() + ": " + error.message());
                    continue;
                }
                files.push_back({file.path().string(), static_cast<uint64_t>(bytes)});
            }
        }
    }
    std::sort(files.begin(), files.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.path < b.path; });
    return files;
}

} // namespace vlnet::archive
