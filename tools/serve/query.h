// What the gateway reads from a browser, pure: a request target's path and query
// ("/api/x?a=1&b=two%20words") split and the query's form-encoded fields decoded (the login
// form's body is encoded alike), and the page's commands on its WebSocket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::serve {

struct Target {
    std::string path; // decoded
    std::map<std::string, std::string> fields;
};

// Nothing for a malformed escape ("%4", "%zz") or a NUL anywhere.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view text);
std::optional<Target> ParseTarget(std::string_view target);

// The most a request may bring: its header and its body. Larger ones are refused.
inline constexpr size_t kHeaderLimit = 8192;
inline constexpr size_t kBodyLimit = 65536;

// The JSON API's times: whole milliseconds since 1970, digits only. Nothing for anything else.
std::optional<int64_t> ParseMilliseconds(std::string_view text);
// The most a range of the recordings' API may span: a year and a bit.
inline constexpr int64_t kLongestRangeMs = 400LL * 24 * 3600 * 1000;
struct TimeRange {
    int64_t fromMs = 0; // [fromMs, toMs)
    int64_t toMs = 0;
};
// The fields "from" and "to"; nothing, with the reason, when either is missing or bad, the start
// is not before the end, or the range is longer than kLongestRangeMs.
std::optional<TimeRange> ReadTimeRange(const std::map<std::string, std::string> &fields,
                                       std::string &why);

// The page's command {"type": "watch", "views": [{"camera": NAME, "sound": BOOL, "width": W,
// "height": H}, ...]}: the cameras it shows now, each with the size of its largest view in the
// screen's pixels (0 when not said). Nothing for any other text; items that are not so are
// passed over.
struct Watch {
    std::string camera;
    bool sound = false;
    int width = 0;
    int height = 0;
};
std::optional<std::vector<Watch>> ParseWatchCommand(std::string_view text);

// The page's talk to a camera: {"type": "talk", "camera": NAME, "on": BOOL}. Nothing for any
// other text.
struct TalkCommand {
    std::string camera;
    bool on = false;
};
std::optional<TalkCommand> ParseTalkCommand(std::string_view text);

// The page's playback of a recording: {"type": "play", "recording": ID} (an id a search handed
// out), then {"type": "playback", "action": ACTION} with ACTION one of pause, continue, step,
// slower, normal, faster, stop, or {"type": "playback", "action": "seek", "seconds": N}.
// Nothing for any other text.
// Or {"type": "play", "camera": NAME, "at": MS}: the camera's recordings from that moment (ms
// since 1970), across their segments.
struct PlaybackCommand {
    enum class Action { Open, Pause, Continue, Step, Slower, Normal, Faster, Seek, Stop };
    Action action = Action::Stop;
    std::string recording; // Open, a recording
    std::string camera;    // Open, a camera's recordings from atMs
    int64_t atMs = 0;
    uint32_t seconds = 0; // Seek
};
std::optional<PlaybackCommand> ParsePlaybackCommand(std::string_view text);

} // namespace vlnet::serve
