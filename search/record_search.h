// Finding record files on the record disks by their folders and names: the search of Replay's
// panel and of `vlnet find`. Qt-free and pure but for the directory walk.
//
// Layout on each disk: ROOT/TYPE/DATE/NAME.h264, where ROOT is "VL_Record" or "Record", TYPE is
// "Normal" or "Alarm", DATE is year-month-day ("2010-05-21", "2010-5-1"), and NAME carries the
// channel after the last ")" and the device address after the last "(":
// cam(192.168.0.100_80)_3_anything.h264 is channel 3 of 192.168.0.100.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlsearch {

// A calendar date; every field -1 when the date is impossible.
struct Date {
    int year = -1;
    int month = -1;
    int day = -1;
    bool operator==(const Date &) const = default;
};

// A local date and time to the second; every field -1 when it cannot be read.
struct Moment {
    int year = -1;
    int month = -1;
    int day = -1;
    int hour = -1;
    int minute = -1;
    int second = -1;
    bool Valid() const;
    Date DateOnly() const { return Valid() ? Date{year, month, day} : Date{}; }
    auto operator<=>(const Moment &) const = default;
};

// "YYYY-MM-DD HH:MM:SS" (one-digit fields allowed); nullopt when it is no such moment.
std::optional<Moment> ParseMoment(std::string_view text);
Moment LocalMoment(std::time_t time);

// A date folder's name: nullopt when it has no "-" (the folder is passed over); an impossible
// date gives Date{} (which no date filter lets through).
std::optional<Date> ParseDateFolder(std::string_view name);
// The channel: the number between the first "_" after the last ")" and the next "_".
std::optional<int> ParseChannel(std::string_view name);
// Whether the text between the last "(" and the first "_" from the fourth character after it
// on equals `address` exactly.
bool MatchDeviceAddress(std::string_view name, std::string_view address);

enum class RecordType { Normal, Alarm };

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
