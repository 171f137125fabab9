// vlnet find: the recording search of Replay's panel from the command line. Prints one line per
// file found; a refused search or a bad option exits 2.
#include "search/fixed_disks.h"
#include "search/record_search.h"
#include "tools/verbs/option_table.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace vlnet::tools {

namespace {

// Returns the exit status so that a caller can print and leave in one statement.
int Refuse(const std::string &message) {
    std::fprintf(stderr, "vlnet find: %s\n", message.c_str());
    return 2;
}

// "A.B.C.D" with each part 0..255, written back as the dialog's address box gives it.
bool ParseAddress(const char *text, std::string &address) {
    // Built up from the four parts, the first ending in the highest byte. The caller's address is
    // written after all four have passed, so a refused text leaves it alone.
    uint32_t value = 0;
    const char *part = text;
    for (int i = 0; i < 4; ++i) {
        const char *end = std::strchr(part, '.');
        // Parts 0 to 2 must be followed by a dot and part 3 must not be. "1.2.3" fails at the
        // third part, where no dot is left, and "1.2.3.4.5" at the fourth, where one still
        // follows.
        if ((end == nullptr) != (i == 3)) {
            return false;
        }
        const std::string digits = end == nullptr ? std::string(part) : std::string(part, end);
        long long number = 0;
        // Up to three digits each, as the dialog's box takes them.
        if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(digits.c_str(), 0, 255, number)) {
            return false;
        }
        value = value << 8 | static_cast<uint32_t>(number);
        part = end == nullptr ? part : end + 1;
    }
    address = vlsearch::AddressFilter(value);
    return true;
}

// The position of a word in the table is the number the search takes, so "alarm" gives 2; the
// words must not be reordered. The comparison is exact and tells upper from lower case.
bool ParseType(const char *text, int &fileType) {
    static const char *const kTypes[] = {"all", "normal", "alarm"}; // the search's 0, 1, 2
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(text, kTypes[i]) == 0) {
            fileType = i;
            return true;
        }
    }
    return false;
}

// Overwrites the moment on success alone, so the default set by FindOptions survives a text that
// cannot be read.
bool ParseMoment(const char *text, vlsearch::Moment &moment) {
    const auto parsed = vlsearch::ParseMoment(text);
    if (parsed) {
        moment = *parsed;
    }
    return parsed.has_value();
}

struct FindOptions {
    vlsearch::SearchCriteria criteria;
    std::vector<std::string> disks;
    long startDisk = 1;
    // The option accepts 1 to 1000, so -1 cannot come from the command line and safely means "not
    // given" until ChooseDisks replaces it.
    long endDisk = -1; // the last one
    // Both ends of the day come from one reading of the clock, so midnight passing during the
    // setup cannot put them on different dates.
    FindOptions() {
        const vlsearch::Moment today = vlsearch::LocalMoment(std::time(nullptr));
        criteria.start = {today.year, today.month, today.day, 0, 0, 0};
        criteria.end = {today.year, today.month, today.day, 23, 59, 59};
    }
    std::vector<Option> Table() {
        // The callbacks capture the criteria through this reference and so write into the object
        // itself, not into a local of Table(). They stay usable as long as the FindOptions object
        // does.
        vlsearch::SearchCriteria &c = criteria;
        return {
            Texts("--disk", "DIR", disks),
            Number("--start-disk", "N", startDisk, 1, 1000),
            Number("--end-disk", "N", endDisk, 1, 1000),
            Custom("--from", "\"YYYY-MM-DD HH:MM:SS\"",
                   [&c](const char *text) { return ParseMoment(text, c.start); }),
            Custom("--to", "\"YYYY-MM-DD HH:MM:SS\"",
                   [&c](const char *text) { return ParseMoment(text, c.end); }),
            Number("--channel", "N", c.channel, 0, 1000),
            Custom("--address", "A.B.C.D",
                   [&c](const char *text) { return ParseAddress(text, c.address); }),
            Custom("--type", "all|normal|alarm",
                   [&c](const char *text) { return ParseType(text, c.fileType); }),
        };
    }
};

int RefuseOption(const OptionError &error, int argc, char **argv) {
    if (error.kind == OptionError::Kind::MissingValue) {
        return Refuse("missing value after " + error.option);
    }
    // Must stay ahead of the general bad-value case below, which would otherwise take the two time
    // options and give no hint of the format.
    if (error.kind == OptionError::Kind::BadValue &&
        (error.option == "--from" || error.option == "--to")) {
        return Refuse(error.option + " takes \"YYYY-MM-DD HH:MM:SS\", not \"" + error.value + "\"");
    }
    if (error.kind == OptionError::Kind::BadValue) {
        return Refuse("bad option " + error.option + " " + error.value);
    }
    // An option it does not have: named with the value that follows it, if any.
    for (int i = 0; i + 1 < argc; ++i) {
        // Finds the option's first place on the command line. An unknown "--foo bar" is refused as
        // "bad option --foo bar"; with "--foo" as the last word there is no value to show, and the
        // message after the loop is used.
        if (error.option == argv[i]) {
            return Refuse("bad option " + error.option + " " + argv[i + 1]);
        }
    }
    return Refuse("missing value after " + error.option);
}

// The disks searched, from --start-disk to --end-disk of --disk's list (all fixed disks when
// none is given); false with the refusal printed when the range does not fit the list.
bool ChooseDisks(FindOptions &options, int &status) {
    std::vector<std::string> &disks = options.disks;
    if (disks.empty()) {
        disks = vlsearch::FixedDiskRoots();
    }
    // Comes after the list has been filled, because the default is its length: with three fixed
    // disks the end becomes 3.
    if (options.endDisk < 0) {
        options.endDisk = long(disks.size());
    }
    const long startDisk = options.startDisk;
    const long endDisk = options.endDisk;
    // Keeps both numbers within the list. The iterators built from them below would otherwise run
    // past its end.
    if (disks.empty() || startDisk > long(disks.size()) || endDisk > long(disks.size())) {
        status = Refuse("no such disk in the list (" + std::to_string(disks.size()) + " disks)");
        return false;
    }
    vlsearch::SearchCriteria &criteria = options.criteria;
    switch (
        vlsearch::CheckSearch(size_t(startDisk), size_t(endDisk), criteria.start, criteria.end)) {
    case vlsearch::Refusal::DiskOrder:
        status = Refuse("the start disk comes after the end disk");
        return false;
    case vlsearch::Refusal::MomentOrder:
        status = Refuse("the start time is later than the end time");
        return false;
    case vlsearch::Refusal::None:
        break;
    }
    // The disk numbers count from 1 and include the end, while the iterators count from 0 and
    // exclude it. Disks 2 to 3 of four take begin+1 up to begin+3, which is the second and the
    // third.
    criteria.disks.assign(disks.begin() + (startDisk - 1), disks.begin() + endDisk);
    return true;
}

int Run(int argc, char **argv) {
    FindOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return RefuseOption(*error, argc, argv);
    }
    // A stray argument is refused with 2 like the other errors of this verb, not with the -1 that
    // its neighbours return.
    if (!arguments.empty()) {
        return Refuse(std::string("bad argument ") + arguments[0]);
    }
    int status = 0;
    // ChooseDisks has printed the refusal and set the status whenever it returns false.
    if (!ChooseDisks(options, status)) {
        return status;
    }
    // One line per file, its six fields separated by tabs. A search that finds nothing prints
    // nothing and still returns 0.
    for (const auto &file : vlsearch::SearchRecordings(options.criteria)) {
        std::printf("%d\t%s\t%d\t%s\t%s\t%s\n", file.number, file.path.c_str(), file.channel,
                    file.type == vlsearch::RecordType::Normal ? "Normal" : "Alarm",
                    vlsearch::FormatListTime(file.created).c_str(),
                    vlsearch::FormatListTime(file.modified).c_str());
    }
    return 0;
}

} // namespace

const Verb kFindVerb{
    "find",
    "find [--disk DIR]... [--start-disk N] [--end-disk N]\n"
    "     [--from \"YYYY-MM-DD HH:MM:SS\"] [--to \"YYYY-MM-DD HH:MM:SS\"]\n"
    "     [--channel N] [--address A.B.C.D] [--type all|normal|alarm]",
    "Lists the recordings on the record disks that match the filters (today's by default).",
    &OwnTable<FindOptions>, &Run};

} // namespace vlnet::tools
