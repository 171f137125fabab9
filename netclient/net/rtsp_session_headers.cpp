/*
 * Reads single values out of a SETUP answer's Session and Transport headers by walking their
 * parameters in place. The two time-out functions share one lookup, so whether a time-out is named
 * and what it is worth rest on the same parameter. Nothing here reports an error: a missing or
 * malformed value comes back as an empty string, 60 seconds or port 0.
 */
#include "rtsp_session_headers.h"

#include "net/rtsp_text.h"

#include <algorithm>

namespace vlnet::rtsp {
namespace {

using text::IsBlank;
using text::IsDigit;
using text::StartsWithNoCase;
using text::Trim;

// The value of the Session header's "timeout" parameter; nullopt when it names none.
std::optional<std::string_view> SessionTimeoutValue(const Answer &answer) {
    std::string_view rest = answer.Header("Session");
    for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos;
         semicolon = rest.find(';')) {
        // Cutting past the first ';' before looking skips the session token, so a token that
        // itself begins with "timeout" is not taken for the parameter.
        rest = rest.substr(semicolon + 1);
        const std::string_view item = Trim(rest.substr(0, rest.find(';')));
        constexpr std::string_view kName = "timeout";
        if (StartsWithNoCase(item, kName)) {
            const std::string_view after = Trim(item.substr(kName.size()));
            // The '=' must follow the name, so "timeoutx=5" is passed over and the search goes on.
            if (!after.empty() && after.front() == '=') {
                return Trim(after.substr(1));
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool NamesSessionTimeout(const Answer &answer) {
    return SessionTimeoutValue(answer).has_value();
}

int ParseSessionTimeout(const Answer &answer) {
    const std::optional<std::string_view> text = SessionTimeoutValue(answer);
    int value = 0;
    size_t digits = 0;
    for (; text && digits < text->size() && IsDigit((*text)[digits]); ++digits) {
        // Capping at one day on each digit keeps the product small, so a long run of digits cannot
        // overflow the int.
        value = std::min(value * 10 + ((*text)[digits] - '0'), 86400);
    }
    // "timeout=30s" gives 30; "timeout=0" and "timeout=abc" both give 60, although
    // NamesSessionTimeout is true for them.
    return digits == 0 || value == 0 ? 60 : value;
}

std::string ParseSessionId(const Answer &answer) {
    const std::string_view value = answer.Header("Session");
    size_t end = 0;
    while (end < value.size() && value[end] != ';' && !IsBlank(value[end])) {
        ++end;
    }
    return std::string(value.substr(0, end));
}

uint16_t ParseServerPort(const Answer &answer) {
    const std::string_view transport = answer.Header("Transport");
    // Parameters are separated by ';', transports by ','.
    for (size_t at = 0; at < transport.size();) {
        const size_t end = std::min(transport.find_first_of(";,", at), transport.size());
        const std::string_view item = Trim(transport.substr(at, end - at));
        // This may step past the end of the header, which ends the loop after the last item.
        at = end + 1;
        constexpr std::string_view kName = "server_port";
        if (!StartsWithNoCase(item, kName)) {
            continue;
        }
        std::string_view value = Trim(item.substr(kName.size()));
        if (value.empty() || value.front() != '=') {
            continue;
        }
        value = Trim(value.substr(1));
        uint32_t port = 0;
        for (size_t i = 0; i < value.size() && IsDigit(value[i]); ++i) {
            port = port * 10 + static_cast<uint32_t>(value[i] - '0');
            // Checked per digit, before the 32-bit value could wrap; "server_port=6970-6971" stops
            // at the '-' and gives 6970.
            if (port > 65535) {
                return 0;
            }
        }
        return static_cast<uint16_t>(port);
    }
    return 0;
}

} // namespace vlnet::rtsp
