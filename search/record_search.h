// Finding record files on the record disks by their folders and names: the search of Replay's
// panel and of `vlnet find`. Qt-free and pure but for the directory walk.
//
// The layout on each disk and the names' rule: record_path.h.
#pragma once

#include "search/record_path.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlsearch {

// "YYYY-MM-DD HH:MM:SS" (one-digit fields allowed); nullopt when it is no such moment.
std::optional<Moment> ParseMoment(std::string_view text);
Moment LocalMoment(std::time_t time);

struct SearchCriteria {
    std::vector<std::string> disks; // mount points, searched in this order
    Moment start;                   // both ends included
    Moment end;
    int channel = 0;     // 0: every channel
    std::string address; // "A.B.C.D"; empty: every device
    int fileType = 0;    // 0 every type, 1 normal, 2 alarm
};

struct FoundFile {
    int number = 0; // 1..n across the passes
    std::string path;
    int channel = 0;
    RecordType type = RecordType::Normal;
    std::time_t created = 0;  // birth time, or the last status change without one
    std::time_t modified = 0; // last write
};

// Why a search is refused before it starts.
enum class Refusal { None, DiskOrder, MomentOrder };
Refusal CheckSearch(size_t startDisk, size_t endDisk, const Moment &start, const Moment &end);

// The record files in ROOT/TYPE's date folders from `from` to `to` (both included) on one disk,
// folders and files in name order, with no other filter.
std::vector<std::string> RecordFilesByDate(const std::string &disk, std::string_view root,
                                           RecordType type, const Date &from, const Date &to);

// One pass: ROOT/TYPE on every disk, appending to `found` (numbering goes on from its size).
void SearchRoot(std::string_view root, RecordType type, const SearchCriteria &criteria,
                std::vector<FoundFile> &found);
// The four passes in their order: VL_Record normal, VL_Record alarm, Record normal, Record
// alarm, each when the file type asks for it.
std::vector<FoundFile> SearchRecordings(const SearchCriteria &criteria);

// The address filter of a device address (first octet in the high byte): "A.B.C.D", or empty
// (every device) for 0.
std::string AddressFilter(uint32_t address);

// "%Y%m%d %H:%M:%S" in local time, as the list shows times.
std::string FormatListTime(std::time_t time);

// A file's creation time: its birth time (statx) where the filesystem keeps one, else its last
// status change; and its last write. False when the file cannot be examined.
bool FileTimes(const std::string &path, std::time_t &created, std::time_t &modified);

// The local time of day of `time`.
std::tm LocalTime(std::time_t time);

} // namespace vlsearch
