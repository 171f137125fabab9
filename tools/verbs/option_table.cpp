#include "tools/verbs/option_table.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vlnet::tools {

bool ParseNumber(const char *text, long long low, long long high, long long &value, int base) {
    // strtoll would pass over leading spaces.
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text)) != 0) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, base);
    if (errno != 0 || *end != '\0' || number < low || number > high) {
        return false;
    }
    value = number;
    return true;
}

bool ParseSize(const char *text, unsigned low, unsigned high, unsigned &width, unsigned &height) {
    const char *x = std::strchr(text, 'x');
    if (x == nullptr) {
        return false;
    }
    const std::string first(text, x);
    long long w = 0;
    long long h = 0;
    if (!ParseNumber(first.c_str(), low, high, w) || !ParseNumber(x + 1, low, high, h)) {
        return false;
    }
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}

Option Flag(const char *name, bool &target) {
    return Choose(name, target, true);
}

Option Text(const char *name, const char *value, std::string &target) {
    return {name, value, [&target](const char *text) {
                target = text;
                return true;
            }};
}

Option Texts(const char *name, const char *value, std::vector<std::string> &target) {
    return {name, value, [&target](const char *text) {
                target.emplace_back(text);
                return true;
            }};
}

Option Custom(const char *name, const char *value, std::function<bool(const char *text)> take) {
    return {name, value, std::move(take)};
}

std::optional<OptionError> ParseOptions(std::span<const Option> table, int argc, char **argv,
                                        std::vector<const char *> &arguments) {
    for (int i = 0; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strncmp(argument, "--", 2) != 0) {
            arguments.push_back(argument);
            continue;
        }
        const Option *option = nullptr;
        for (const Option &candidate : table) {
            if (std::strcmp(candidate.name, argument) == 0) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            return OptionError{OptionError::Kind::Unknown, argument, {}, {}};
        }
        const char *value = nullptr;
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                return OptionError{OptionError::Kind::MissingValue, argument, {}, option->value};
            }
            value = argv[++i];
        }
        if (!option->take(value)) {
            return OptionError{OptionError::Kind::BadValue, argument, value != nullptr ? value : "",
                               option->value != nullptr ? option->value : ""};
        }
    }
    return std::nullopt;
}

} // namespace vlnet::tools
