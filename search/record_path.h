// Where a record file lies on a record disk and what its name says: the one rule that the
// recorders that name files (the web gateway) write and that the search reads back.
//
// Layout: ROOT/TYPE/DATE/NAME.h264, where ROOT is "VL_Record" or "Record", TYPE is "Normal" or
// "Alarm", DATE is year-month-day ("2010-05-21", "2010-5-1"), and NAME carries the channel after
// the last ")" and the device address after the last "(": cam(192.168.0.100_80)_3_anything.h264
// is channel 3 of 192.168.0.100. Files written here are named
// CAMERA(HOST_PORT)_CHANNEL_YYYYMMDDHHMMSS.h264 under VL_Record, or ..._YYYYMMDDHHMMSS_N.h264
// (N from 2, so that the names of one second sort after the first) for a further file that
// would begin in the same second (a server that cuts its recordings into short segments, a
// clock set back); older recorders put anything after the channel, and the readers take that
// too. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

enum class RecordType { Normal, Alarm };

inline constexpr const char *kRecordRoot = "VL_Record"; // where new files go
inline constexpr const char *kOlderRecordRoot = "Record";
const char *TypeFolder(RecordType type);

// What a written record file's path says.
struct RecordName {
    std::string camera;
    std::string host; // letters, digits, '.' and '_'; anything else was written as '-'
    std::string port; // "554" when the camera's address names none
    int channel = 0;
    Moment start; // local time
    RecordType type = RecordType::Normal;
    int sequence = 0; // 0 or 1: none in the name; from 2: "_N" after the time
    bool operator==(const RecordName &) const = default;
};

// A camera's configured address ("HOST", "HOST:PORT", "rtsp://user:pass@HOST:PORT/path") as the
// name carries it; a login in the address never reaches the name.
RecordName NameRecord(std::string camera, std::string_view address, int channel,
                      const Moment &start, RecordType type);
std::string RecordFileName(const RecordName &name);
// DISK/VL_Record/TYPE/YYYY-MM-DD/NAME, in the platform's separators.
std::string RecordFilePath(const std::string &disk, const RecordName &name);
// Back from a path (or its last three parts: TYPE/DATE/NAME) as RecordFilePath writes it;
// nothing for any other.
std::optional<RecordName> ParseRecordFilePath(const std::string &path);

// The readers the search uses, which take any recorder's names.
// A date folder's name: nullopt when it has no "-" (the folder is passed over); an impossible
// date gives Date{} (which no date filter lets through).
std::optional<Date> ParseDateFolder(std::string_view name);
// The channel: the number between the first "_" after the last ")" and the next "_".
std::optional<int> ParseChannel(std::string_view name);
// Whether the text between the last "(" and the first "_" from the fourth character after it
// on equals `address` exactly.
bool MatchDeviceAddress(std::string_view name, std::string_view address);

} // namespace vlsearch
