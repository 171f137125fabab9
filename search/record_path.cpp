#include "search/record_path.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace vlsearch {

namespace {

// Leading decimal digits, 0 without any; longer runs than any date or channel has are refused.
std::optional<int> LeadingNumber(std::string_view text) {
    int value = 0;
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
        if (++digits > 9) {
            return std::nullopt;
        }
        value = value * 10 + (text[digits - 1] - '0');
    }
    return value;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsDate(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    return day <= kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// "YYYYMMDDHHMMSS": the start's stamp in the name.
std::optional<Moment> ParseStamp(std::string_view text) {
    if (text.size() != 14) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
    }
    const auto field = [&](size_t at, size_t length) {
        return *LeadingNumber(text.substr(at, length));
    };
    const Moment moment{field(0, 4), field(4, 2),  field(6, 2),
                        field(8, 2), field(10, 2), field(12, 2)};
    if (!moment.Valid()) {
        return std::nullopt;
    }
    return moment;
}

// CAMERA(HOST_PORT)_CHANNEL_STAMP.h264, or CAMERA(HOST_PORT)_CHANNEL_STAMP_N.h264
bool ParseRecordFileName(std::string_view text, RecordName &name) {
    constexpr std::string_view kSuffix = ".h264";
    if (text.size() <= kSuffix.size() || !text.ends_with(kSuffix)) {
        return false;
    }
    text.remove_suffix(kSuffix.size());
    const size_t close = text.rfind(')');
    const size_t open = close == std::string_view::npos ? close : text.rfind('(', close);
    if (open == std::string_view::npos || open == 0) {
        return false;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const size_t underscore = inside.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0 ||
        underscore + 1 == inside.size()) {
        return false;
    }
    std::string_view rest = text.substr(close + 1); // "_CHANNEL_STAMP"
    const size_t second = rest.find('_', 1);
    if (!rest.starts_with('_') || second == std::string_view::npos || second == 1) {
        return false;
    }
    const std::string_view channel = rest.substr(1, second - 1);
    const auto number = LeadingNumber(channel);
    std::string_view stamp = rest.substr(second + 1);
    int sequence = 0;
    if (const size_t dash = stamp.find('_'); dash != std::string_view::npos) {
        const std::string_view digits = stamp.substr(dash + 1);
        const auto parsed = LeadingNumber(digits);
        if (!parsed || *parsed < 2 || std::to_string(*parsed) != digits) {
            return false;
        }
        sequence = *parsed;
        stamp = stamp.substr(0, dash);
    }
    const auto start = ParseStamp(stamp);
    if (!number || std::to_string(*number) != channel || !start) {
        return false;
    }
    name.sequence = sequence;
    name.camera = std::string(text.substr(0, open));
    name.host = std::string(inside.substr(0, underscore));
    name.port = std::string(inside.substr(underscore + 1));
    name.channel = *number;
    name.start = *start;
    return true;
}

} // namespace

bool Moment::Valid() const {
    return IsDate(year, month, day) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
           second >= 0 && second < 60;
}

std::optional<Date> ParseDateFolder(std::string_view name) {
    const size_t first = name.find('-');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t second = name.find('-', first + 1);
    const size_t last = name.rfind('-');
    const auto year = LeadingNumber(name.substr(0, first));
    const auto month = second == std::string_view::npos
                           ? std::optional<int>(0)
                           : LeadingNumber(name.substr(first + 1, second - first - 1));
    const auto day = LeadingNumber(name.substr(last + 1));
    if (!year || !month || !day || !IsDate(*year, *month, *day)) {
        return Date{};
    }
    return Date{*year, *month, *day};
}

std::optional<int> ParseChannel(std::string_view name) {
    const size_t close = name.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t first = name.find('_', close);
    if (first == std::string_view::npos || first + 1 >= name.size()) {
        return std::nullopt;
    }
    const size_t second = name.find('_', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    return LeadingNumber(name.substr(first + 1, second - first - 1));
}

bool MatchDeviceAddress(std::string_view name, std::string_view address) {
    const size_t open = name.rfind('(');
    if (open == std::string_view::npos || open + 4 >= name.size()) {
        return false;
    }
    const size_t underscore = name.find('_', open + 4);
    return underscore != std::string_view::npos &&
           name.substr(open + 1, underscore - open - 1) == address;
}

const char *TypeFolder(RecordType type) {
    return type == RecordType::Normal ? "Normal" : "Alarm";
}

RecordName NameRecord(std::string camera, std::string_view address, int channel,
                      const Moment &start, RecordType type) {
    std::string_view host = address;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    if (const auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    host = host.substr(0, host.find('/'));
    std::string_view port = "554";
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // The name's own separators and the path's may not come from an address.
    const auto safe = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            out.push_back(
                std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' ? c : '-');
        }
        return out;
    };
    return {std::move(camera), safe(host), safe(port), channel, start, type};
}

std::string RecordFileName(const RecordName &name) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", name.start.year,
                  name.start.month, name.start.day, name.start.hour, name.start.minute,
                  name.start.second);
    const std::string sequence = name.sequence > 1 ? "_" + std::to_string(name.sequence) : "";
    return name.camera + "(" + name.host + "_" + name.port + ")_" + std::to_string(name.channel) +
           "_" + stamp + sequence + ".h264";
}

std::string RecordFilePath(const std::string &disk, const RecordName &name) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", name.start.year, name.start.month,
                  name.start.day);
    return (std::filesystem::path(disk) / kRecordRoot / TypeFolder(name.type) / date /
            RecordFileName(name))
        .string();
}

std::optional<RecordName> ParseRecordFilePath(const std::string &path) {
    const std::filesystem::path file(path);
    const std::filesystem::path dateFolder = file.parent_path();
    const std::string type = dateFolder.parent_path().filename().string();
    RecordName name;
    if (type == TypeFolder(RecordType::Alarm)) {
        name.type = RecordType::Alarm;
    } else if (type != TypeFolder(RecordType::Normal)) {
        return std::nullopt;
    }
    if (!ParseRecordFileName(file.filename().string(), name) ||
        ParseDateFolder(dateFolder.filename().string()) != name.start.DateOnly()) {
        return std::nullopt;
    }
    return name;
}

} // namespace vlsearch
