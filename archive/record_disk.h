// The record disks of a server: each holds at its root a small marker naming the catalog it
// belongs to, so that a disk mounted in the wrong place (another server's) or not mounted at all
// (an empty mount point, which the catalog knows segments on) is noticed and not written into.
// The decisions are pure; the marker, the space and the listing are the thin shell below them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::archive {

inline constexpr const char *kDiskMarkerName = "vlnet-disk.id";

// "vlnet-catalog ID\n": what a disk of the catalog ID holds in its marker.
std::string MarkerText(const std::string &catalogId);
// The catalog a marker names; nothing for any other text.
std::optional<std::string> ParseMarker(std::string_view text);

enum class DiskStatus {
    Ready,       // the catalog's marker, writable
    Fresh,       // no marker and no segments of the catalog there: to be taken (marker written)
    Foreign,     // another catalog's marker (or one that cannot be read): not written into
    Missing,     // no marker but the catalog has segments there: a disk not mounted
    Unavailable, // no folder, or read-only
};
const char *DiskStatusName(DiskStatus status);

struct DiskFacts {
    bool folderPresent = false;
    bool writable = false;
    std::optional<std::string> marker; // the marker's text; nothing when there is no marker
    bool catalogHasSegments = false;   // on this disk
};
DiskStatus DecideDiskStatus(const DiskFacts &facts, const std::string &catalogId);

// The disk a new segment goes to: the ready one with the most free space (the first of equals);
// nothing when none is ready.
struct DiskRoom {
    DiskStatus status = DiskStatus::Unavailable;
    uint64_t freeBytes = 0;
};
std::optional<size_t> ChooseDiskForSegment(std::span<const DiskRoom> disks);

// The shell.
std::string MarkerPath(const std::string &disk);
// The marker's text; nothing when the disk has none. A marker that is there but cannot be read
// gives an empty text (which names no catalog).
std::optional<std::string> ReadMarker(const std::string &disk);
// Written whole or not at all: a temporary file synced, renamed over the marker, the folder
// synced.
bool WriteMarker(const std::string &disk, const std::string &catalogId, std::string &why);
DiskFacts GatherDiskFacts(const std::string &disk, bool catalogHasSegments);
// Looks at a disk and takes it when it is fresh (its marker written); its status after that.
DiskStatus OpenRecordDisk(const std::string &disk, const std::string &catalogId,
                          bool catalogHasSegments, std::string &why);

struct ListedFile {
    std::string path;
    uint64_t bytes = 0;
    bool operator==(const ListedFile &) const = default;
};
// Every record file on the disk, DISK/VL_Record/{Normal,Alarm}/DATE/*.h264, by path; a folder
// that cannot be read is said in `problems` and passed over.
std::vector<ListedFile> ListRecordFiles(const std::string &disk,
                                        std::vector<std::string> &problems);

} // namespace vlnet::archive
