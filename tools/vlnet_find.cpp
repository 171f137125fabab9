/*
 * Turns command-line options into search criteria, runs one recording search and prints a
 * tab-separated line for each file found. Options are parsed first, then the disk list and its
 * bounds are settled, and the criteria are checked before the search starts. Bad input goes
 * through one refusal path that writes to stderr and yields status 2; a search that finds nothing
 * still returns 0.
 */
#include "tools/vlnet_find.h"

#include "search/fixed_disks.h"
#include "search/record_search.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace vlnet::tools {

namespace {

int Refuse(const std::string &message) {
    std::fprintf(stderr, "vlnet find: %s\n", message.c_str());
    return 2;
}

// "A.B.C.D" with each part 0..255, written back as the dialog's address box gives it.
bool ParseAddress(const char *text, std::string &address) {
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) !=
            4 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255) {
        return false;
    }
    address = vlsearch::AddressFilter(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
    return true;
}

// The bounds are inclusive and the whole text must be a number. Overflow is refused too, since
// strtol then returns a limit of long, outside the ranges used here. The value is written even on
// failure, so use it only after true.
bool ParseCount(const char *text, long low, long high, long &value) {
    char *end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

} // namespace

int FindRecordings(int argc, char **argv) {
    vlsearch::SearchCriteria criteria;
    const vlsearch::Moment today = vlsearch::LocalMoment(std::time(nullptr));
    criteria.start = {today.year, today.month, today.day, 0, 0, 0};
    criteria.end = {today.year, today.month, today.day, 23, 59, 59};
    std::vector<std::string> disks;
    long startDisk = 1;
    // -1 marks the option as not given; accepted values start at 1.
    long endDisk = -1;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Refuse("missing value after " + option);
        }
        const char *value = argv[++i];
        long number = 0;
        // A value that fails its check makes the condition false and falls through to the final
        // refusal, so "--channel 1001" is a bad option. The --address branch is empty because
        // ParseAddress has already stored the result. Repeating --disk adds to the list, while
        // other options keep the last value.
        if (option == "--disk") {
            disks.emplace_back(value);
        } else if (option == "--start-disk" && ParseCount(value, 1, 1000, number)) {
            startDisk = number;
        } else if (option == "--end-disk" && ParseCount(value, 1, 1000, number)) {
            endDisk = number;
        } else if (option == "--from" || option == "--to") {
            const auto moment = vlsearch::ParseMoment(value);
            if (!moment) {
                return Refuse(option + " takes \"YYYY-MM-DD HH:MM:SS\", not \"" + value + "\"");
            }
            (option == "--from" ? criteria.start : criteria.end) = *moment;
        } else if (option == "--channel" && ParseCount(value, 0, 1000, number)) {
            criteria.channel = int(number);
        } else if (option == "--address" && ParseAddress(value, criteria.address)) {
        } else if (option == "--type" && std::strcmp(value, "all") == 0) {
            criteria.fileType = 0;
        } else if (option == "--type" && std::strcmp(value, "normal") == 0) {
            criteria.fileType = 1;
        } else if (option == "--type" && std::strcmp(value, "alarm") == 0) {
            criteria.fileType = 2;
        } else {
            return Refuse("bad option " + option + " " + value);
        }
    }
    if (disks.empty()) {
        disks = vlsearch::FixedDiskRoots();
    }
    if (endDisk < 0) {
        endDisk = long(disks.size());
    }
    // These bounds must hold before the iterator arithmetic below.
    if (disks.empty() || startDisk > long(disks.size()) || endDisk > long(disks.size())) {
        return Refuse("no such disk in the list (" + std::to_string(disks.size()) + " disks)");
    }
    switch (
        vlsearch::CheckSearch(size_t(startDisk), size_t(endDisk), criteria.start, criteria.end)) {
    case vlsearch::Refusal::DiskOrder:
        return Refuse("the start disk comes after the end disk");
    case vlsearch::Refusal::MomentOrder:
        return Refuse("the start time is later than the end time");
    case vlsearch::Refusal::None:
        break;
    }
    // Disk numbers are 1-based and inclusive: with three disks and only "--start-disk 2", endDisk
    // is 3 and disks 2 and 3 are kept.
    criteria.disks.assign(disks.begin() + (startDisk - 1), disks.begin() + endDisk);
    for (const auto &file : vlsearch::SearchRecordings(criteria)) {
        std::printf("%d\t%s\t%d\t%s\t%s\t%s\n", file.number, file.path.c_str(), file.channel,
                    file.type == vlsearch::RecordType::Normal ? "Normal" : "Alarm",
                    vlsearch::FormatListTime(file.created).c_str(),
                    vlsearch::FormatListTime(file.modified).c_str());
    }
    return 0;
}

} // namespace vlnet::tools
