// A verb's options as one table: each entry names an option, what its value is called and where
// it goes. The same table parses the command line and lists the options in the manual page, and
// a test holds it to the verb's synopsis.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::tools {

struct Option {
    const char *name;  // "--speed"
    const char *value; // the value as the synopsis calls it ("-4..4"); null for a flag
    // Stores the value (null for a flag) where the option's setting lives; false: the text is
    // not a value the option takes.
    std::function<bool(const char *text)> take;
};

// A whole number in [low, high]; base 0 also takes 0x... and 0...
bool ParseNumber(const char *text, long long low, long long high, long long &value, int base = 10);

// "WIDTHxHEIGHT", each a whole number in [low, high].
bool ParseSize(const char *text, unsigned low, unsigned high, unsigned &width, unsigned &height);

Option Flag(const char *name, bool &target);
// A flag that stores one value, as one of several that choose the same setting.
template <typename T> Option Choose(const char *name, T &target, T chosen) {
    return {name, nullptr, [&target, chosen](const char *) {
                target = chosen;
                return true;
            }};
}
template <typename T>
Option Number(const char *name, const char *value, T &target,
              long long low = std::numeric_limits<T>::min(),
              long long high = std::numeric_limits<T>::max(), int base = 10) {
    return {name, value, [&target, low, high, base](const char *text) {
                long long number = 0;
                if (!ParseNumber(text, low, high, number, base)) {
                    return false;
                }
                target = static_cast<T>(number);
                return true;
            }};
}
Option Text(const char *name, const char *value, std::string &target);
// May be given again; every value is kept, in order.
Option Texts(const char *name, const char *value, std::vector<std::string> &target);
Option Custom(const char *name, const char *value, std::function<bool(const char *text)> take);

// Why the arguments were refused.
struct OptionError {
    enum class Kind { Unknown, MissingValue, BadValue } kind;
    std::string option;
    std::string value;    // for BadValue
    std::string expected; // for BadValue and MissingValue: the value as the synopsis calls it
};

// Takes the options anywhere among argv, in any order, and hands back the other arguments in
// their order. An option is an argument that starts with "--"; "-5" is an argument, so negative
// numbers pass.
std::optional<OptionError> ParseOptions(std::span<const Option> table, int argc, char **argv,
                                        std::vector<const char *> &arguments);

} // namespace vlnet::tools
