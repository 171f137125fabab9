/*
 * Finds recordings by walking the date folders of each disk and turns file names and times into
 * one numbered list. SearchRecordings runs up to four SearchRoot passes that append to the same
 * vector. Each pass takes its paths from RecordFilesByDate, which narrows by whole days, then
 * filters on channel, device address and the exact creation moment. The search does not call
 * CheckSearch itself, so a caller that wants those order checks runs it first.
 */
#include "record_search.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace vlsearch {

namespace {

namespace fs = std::filesystem;

// year * 10000 + month * 100 + day as the unsigned number the date filter compares, so that a
// date of -1 fields lies above every real one.
uint32_t DateKey(const Date &date) {
    // 2024-03-07 becomes 20240307. Fields of -1 give -10101, which wraps to 4294957195, so such a
    // date as the upper end leaves the range open.
    return static_cast<uint32_t>(date.year * 10000 + date.month * 100 + date.day);
}

bool EndsWithH264(std::string_view name) {
    constexpr std::string_view kSuffix = ".h264";
    if (name.size() < kSuffix.size()) {
        return false;
    }
    // The size check above keeps the start of this comparison inside the name. Only the name's
    // side is lowered, so the suffix must stay lower-case; the cast keeps tolower defined for
    // bytes above 127.
    return std::equal(
        kSuffix.begin(), kSuffix.end(), name.end() - long(kSuffix.size()),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// A folder's entries in name order, so results do not depend on the filesystem's own order.
std::vector<fs::directory_entry> EntriesByName(const fs::path &folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // A missing folder sets the error and gives an empty list; a failure midway ends the walk and
    // keeps what was read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

} // namespace

std::optional<Moment> ParseMoment(std::string_view text) {
    // Six numbers of at most four, then two digits, with these separators between them.
    constexpr std::string_view kSeparators = "-- ::";
    int *fields[6];
    Moment moment;
    fields[0] = &moment.year;
    fields[1] = &moment.month;
    fields[2] = &moment.day;
    fields[3] = &moment.hour;
    fields[4] = &moment.minute;
    fields[5] = &moment.second;
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != kSeparators[i - 1]) {
                return std::nullopt;
            }
            ++at;
        }
        // The width limit makes a longer number fail at the next separator: in "2024-123" the
        // month takes 12, and the 3 stands where '-' is expected.
        const size_t longest = i == 0 ? 4 : 2;
        const char *begin = text.data() + at;
        const char *end = text.data() + std::min(text.size(), at + longest);
        const auto [stop, error] = std::from_chars(begin, end, *fields[i]);
        if (error != std::errc() || stop == begin) {
            return std::nullopt;
        }
        at += size_t(stop - begin);
    }
    // Text left over after the seconds refuses the whole moment.
    if (at != text.size() || !moment.Valid()) {
        return std::nullopt;
    }
    return moment;
}

Moment LocalMoment(std::time_t time) {
    const std::tm local = LocalTime(time);
    // tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

Refusal CheckSearch(size_t startDisk, size_t endDisk, const Moment &start, const Moment &end) {
    if (startDisk > endDisk) {
        return Refusal::DiskOrder;
    }
    // Order is judged only between two valid moments; equal ones pass.
    if (start.Valid() && end.Valid() && end < start) {
        return Refusal::MomentOrder;
    }
    return Refusal::None;
}

std::vector<std::string> RecordFilesByDate(const std::string &disk, std::string_view root,
                                           RecordType type, const Date &from, const Date &to) {
    std::vector<std::string> files;
    for (const auto &folder : EntriesByName(fs::path(disk) / root / TypeFolder(type))) {
        std::error_code error;
        if (!folder.is_directory(error)) {
            continue;
        }
        const auto date = ParseDateFolder(folder.path().filename().string());
        if (!date || DateKey(*date) < DateKey(from) || DateKey(*date) > DateKey(to)) {
            continue;
        }
        for (const auto &file : EntriesByName(folder.path())) {
            // A file that cannot be examined counts as no directory and stays listed; SearchRoot
            // drops it when FileTimes fails.
            if (EndsWithH264(file.path().filename().string()) && !file.is_directory(error)) {
                files.push_back(file.path().string());
            }
        }
    }
    return files;
}

void SearchRoot(std::string_view root, RecordType type, const SearchCriteria &criteria,
                std::vector<FoundFile> &found) {
    for (const std::string &disk : criteria.disks) {
        for (std::string &path : RecordFilesByDate(disk, root, type, criteria.start.DateOnly(),
                                                   criteria.end.DateOnly())) {
            const std::string name = fs::path(path).filename().string();
            const auto channel = ParseChannel(name);
            if (!channel || (criteria.channel != 0 && criteria.channel != *channel) ||
                (!criteria.address.empty() && !MatchDeviceAddress(name, criteria.address))) {
                continue;
            }
            FoundFile entry;
            // The name was copied out above, before this move takes the string.
            entry.path = std::move(path);
            if (!FileTimes(entry.path, entry.created, entry.modified)) {
                continue;
            }
            const Moment created = LocalMoment(entry.created);
            // Folders were matched by day alone, so with a start at 10:00 a file created at
            // 09:59:59 that day is dropped here.
            if (created < criteria.start || criteria.end < created) {
                continue;
            }
            // Numbered after all the filters, so there are no gaps: with 7 files already found,
            // the next is 8.
            entry.number = int(found.size()) + 1;
            entry.channel = *channel;
            entry.type = type;
            found.push_back(std::move(entry));
        }
    }
}

std::vector<FoundFile> SearchRecordings(const SearchCriteria &criteria) {
    std::vector<FoundFile> found;
    for (const char *root : {kRecordRoot, kOlderRecordRoot}) {
        // A file type other than 0, 1 or 2 runs no pass and gives an empty list.
        if (criteria.fileType == 0 || criteria.fileType == 1) {
            SearchRoot(root, RecordType::Normal, criteria, found);
        }
        if (criteria.fileType == 0 || criteria.fileType == 2) {
            SearchRoot(root, RecordType::Alarm, criteria, found);
        }
    }
    return found;
}

std::string AddressFilter(uint32_t address) {
    if (address == 0) {
        return {};
    }
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
           std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

std::string FormatListTime(std::time_t time) {
    const std::tm local = LocalTime(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
    return text;
}

} // namespace vlsearch
