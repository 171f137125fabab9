/*
 * Turns what a browser sends, in request targets, forms and WebSocket messages, into checked
 * values. Each parser returns nothing for input it does not accept, and the JSON ones parse
 * without exceptions, so bad text is an ordinary result. MessageType sorts the messages by kind
 * before their fields are read. PercentDecode lies under ParseForm, which in turn reads the query
 * part for ParseTarget. Numbers are checked against their limits before they are converted or
 * multiplied.
 */
#include "tools/serve/query.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vlnet::serve {

namespace {

// Every message on the page's WebSocket names its kind; empty for one that does not.
std::string_view MessageType(const nlohmann::json &message) {
    // Text that failed to parse arrives as a discarded value, which is no object either, so the
    // callers need no check of their own.
    if (!message.is_object()) {
        return {};
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return {};
    }
    // The view points into `message`, which must outlive it.
    return type->get_ref<const std::string &>();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow: "%41" has size 3 and passes at i = 0 (2 < 3), while "%4" has
            // size 2 and is refused.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // "%41" gives 4 * 16 + 1 = 65, an "A". The result is not looked at again, so "%2B"
            // stays a plus even where a bare plus means a space.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        // Refuses a zero byte, written raw or as %00, so no decoded string seems to end early
        // where it is used as a C string.
        if (c == '\0') {
            return std::nullopt;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::map<std::string, std::string>> ParseForm(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto end = text.find('&');
        // Without a further '&', `end` is npos and this takes all that is left.
        const std::string_view pair = text.substr(0, end);
        // Skips the gaps in "a=1&&b=2" and after a trailing '&'.
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            // Split at the first '=' before decoding, so an encoded one stays in the name or
            // value. "a=b=c" gives a the value "b=c", and a bare "a" has an empty value.
            auto name = PercentDecode(pair.substr(0, equals), true);
            auto value = PercentDecode(
                equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1),
                true);
            // One bad escape refuses the whole form, not just its field.
            if (!name || !value) {
                return std::nullopt;
            }
            // A repeated name keeps its last value: "a=1&a=2" gives 2.
            fields[*name] = *value;
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return fields;
}

std::optional<Target> ParseTarget(std::string_view target) {
    if (target.empty() || target[0] != '/') {
        return std::nullopt;
    }
    const auto question = target.find('?');
    // The '?' is looked for before decoding, so "/a%3Fb?x=1" gives the path "/a?b" and x = 1. A
    // plus stays a plus in the path, unlike in the fields.
    auto path = PercentDecode(target.substr(0, question), false);
    if (!path) {
        return std::nullopt;
    }
    Target parsed;
    parsed.path = std::move(*path);
    if (question != std::string_view::npos) {
        auto fields = ParseForm(target.substr(question + 1));
        if (!fields) {
            return std::nullopt;
        }
        parsed.fields = std::move(*fields);
    }
    return parsed;
}

std::optional<std::vector<Watch>> ParseWatchCommand(std::string_view text) {
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
    if (MessageType(command) != "watch") {
        return std::nullopt;
    }
    const auto watch = command.find("views");
    if (watch == command.end() || !watch->is_array()) {
        return std::nullopt;
    }
    std::vector<Watch> views;
    for (const nlohmann::json &item : *watch) {
        // An item that is no object, or that names no camera, is left out and the others still
        // count. An empty list is a valid command and differs from the nullopt of a malformed one.
        if (!item.is_object()) {
            continue;
        }
        const auto camera = item.find("camera");
        const auto sound = item.find("sound");
        if (camera == item.end() || !camera->is_string()) {
            continue;
        }
        // A size past any screen's is taken as the largest there is.
        const auto pixels = [&item](const char *name) {
            constexpr int64_t kMost = 16384;
            const auto found = item.find(name);
            return found != item.end() && found->is_number()
                       ? static_cast<int>(std::clamp<double>(found->get<double>(), 0, kMost))
                       : 0;
        };
        // A missing or odd value falls back to its default: the sound is off unless it is the
        // boolean true, and a size is 0. A width of 20000 becomes 16384 and one of -5 becomes 0;
        // clamping before the cast keeps it within an int.
        views.push_back({camera->get<std::string>(),
                         sound != item.end() && sound->is_boolean() && sound->get<bool>(),
                         pixels("width"), pixels("height")});
    }
    return views;
}

std::optional<TalkCommand> ParseTalkCommand(std::string_view text) {
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
    if (MessageType(command) != "talk") {
        return std::nullopt;
    }
    const auto camera = command.find("camera");
    const auto on = command.find("on");
    // Both fields are required and there is no default: an "on" of 1 is refused because it is not
    // a boolean.
    if (camera == command.end() || !camera->is_string() || on == command.end() ||
        !on->is_boolean()) {
        return std::nullopt;
    }
    return TalkCommand{camera->get<std::string>(), on->get<bool>()};
}

std::optional<int64_t> ParseMilliseconds(std::string_view text) {
    constexpr size_t kMostDigits = 15; // past the year 30000
    // Fifteen digits stay below 10^15, far within int64_t, so the sum below cannot overflow.
    if (text.empty() || text.size() > kMostDigits) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        // Digits only, so signs, spaces and fractions are refused and the result is never
        // negative.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<TimeRange> ReadTimeRange(const std::map<std::string, std::string> &fields,
                                       std::string &why) {
    const auto field = [&](const char *name) -> std::optional<int64_t> {
        const auto found = fields.find(name);
        return found != fields.end() ? ParseMilliseconds(found->second) : std::nullopt;
    };
    const auto from = field("from");
    const auto to = field("to");
    // A missing field and one that is not a number get the same answer.
    if (!from || !to) {
        why = "from and to are milliseconds since 1970";
        return std::nullopt;
    }
    // Equal ends are refused too, as an empty range.
    if (*from >= *to) {
        why = "from must be before to";
        return std::nullopt;
    }
    // Neither value is negative, so the difference cannot overflow; a range of exactly the limit
    // passes.
    if (*to - *from > kLongestRangeMs) {
        why = "the range is longer than 400 days";
        return std::nullopt;
    }
    return TimeRange{*from, *to};
}

std::optional<PlaybackCommand> ParsePlaybackCommand(std::string_view text) {
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
    const std::string_view type = MessageType(command);
    PlaybackCommand parsed;
    if (type == "play") {
        const auto camera = command.find("camera");
        const auto at = command.find("at");
        // Needs both fields; with just one of them the message is read as a recording's, and
        // refused if it names none.
        if (camera != command.end() && at != command.end()) {
            // The upper limit leaves room for OpenCamera's multiplication by 1000: 9.0e15 becomes
            // 9.0e18, still below the 9.22e18 that int64_t holds.
            if (!camera->is_string() || camera->get_ref<const std::string &>().empty() ||
                !at->is_number() || at->get<double>() < 0 || at->get<double>() > 9.0e15) {
                return std::nullopt;
            }
            parsed.action = PlaybackCommand::Action::Open;
            parsed.camera = camera->get<std::string>();
            parsed.atMs = static_cast<int64_t>(at->get<double>());
            return parsed;
        }
        const auto play = command.find("recording");
        if (play == command.end()) {
            return std::nullopt;
        }
        if (!play->is_string() || play->get_ref<const std::string &>().empty()) {
            return std::nullopt;
        }
        parsed.action = PlaybackCommand::Action::Open;
        parsed.recording = play->get<std::string>();
        return parsed;
    }
    const auto playback = command.find("action");
    if (type != "playback" || playback == command.end() || !playback->is_string()) {
        return std::nullopt;
    }
    using Action = PlaybackCommand::Action;
    // Open is not listed, so a "playback" message cannot open anything; that takes "play". The
    // transparent std::less<> lets other string types be looked up without a copy.
    static const std::map<std::string, Action, std::less<>> kActions = {
        {"pause", Action::Pause},   {"continue", Action::Continue}, {"step", Action::Step},
        {"slower", Action::Slower}, {"normal", Action::Normal},     {"faster", Action::Faster},
        {"seek", Action::Seek},     {"stop", Action::Stop}};
    const auto action = kActions.find(playback->get_ref<const std::string &>());
    if (action == kActions.end()) {
        return std::nullopt;
    }
    parsed.action = action->second;
    if (parsed.action == Action::Seek) {
        const auto seconds = command.find("seconds");
        // The limit is the largest uint32_t, checked before the cast because converting a double
        // outside the range is undefined. A fraction is cut off: 12.9 seeks to 12.
        if (seconds == command.end() || !seconds->is_number() || seconds->get<double>() < 0 ||
            seconds->get<double>() > 4294967295.0) {
            return std::nullopt;
        }
        parsed.seconds = static_cast<uint32_t>(seconds->get<double>());
    }
    return parsed;
}

} // namespace vlnet::serve
