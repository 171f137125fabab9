#include "rtsp_url.h"

#include "net/rtsp_text.h"

#include <algorithm>
#include <cctype>

namespace vlnet::rtsp {

using text::StartsWithNoCase;

std::string ControlBase(const Description &description, std::string_view requestUri) {
    if (!description.contentBase.empty()) {
        return description.contentBase;
    }
    if (!description.contentLocation.empty()) {
        return description.contentLocation;
    }
    return std::string(requestUri);
}

std::string ResolveControl(std::string_view control, std::string_view base) {
    if (control.empty() || control == "*") {
        return std::string(base);
    }
    // A reference with its own scheme stands as it is.
    const size_t colon = control.find(':');
    // A colon marks a scheme only when it comes before any '/', '?' or '#', so "a/b:c" is still a
    // relative path.
    if (colon != std::string_view::npos && colon > 0 && control.find_first_of("/?#") > colon &&
        std::isalpha(static_cast<unsigned char>(control[0])) != 0) {
        return std::string(control);
    }
    const size_t schemeEnd = base.find("://");
    const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const size_t pathStart = std::min(base.find_first_of("/?#", authorityStart), base.size());
    if (control.substr(0, 2) == "//") { // a network-path reference: the base's scheme only
        return std::string(
                   base.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd + 1)) +
               std::string(control);
    }
    if (control.front() == '/') { // an absolute path replaces the base's path
        return std::string(base.substr(0, pathStart)) + std::string(control);
    }
    // A relative path: below the base's path. A base that does not end in "/" still names the
    // presentation as a folder, as RTSP servers mean it (RFC 2326 practice), so its last
    // segment stays; its query and fragment do not.
    const size_t pathEnd = std::min(base.find_first_of("?#", pathStart), base.size());
    std::string url(base.substr(0, pathEnd));
    if (url.size() == pathStart || url.back() != '/') {
        url += '/';
    }
    return url + std::string(control);
}

std::string MakerTrackUrl(std::string_view base, char trackId) {
    return ResolveControl("trackID=" + std::string(1, trackId), base);
}

std::optional<RtspUrl> ParseRtspUrl(std::string_view address) {
    constexpr std::string_view kScheme = "rtsp://";
    if (!StartsWithNoCase(address, kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = address.substr(kScheme.size());
    // The first '/' ends the authority, so a slash inside a password has to be written as %2F.
    const size_t pathStart = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path = rest.substr(pathStart);
    RtspUrl url;
    const auto decode = [](std::string_view text, std::string &out) {
        for (size_t i = 0; i < text.size(); ++i) {
            // An escape needs two characters after the '%'; a cut-off one such as "%4" at the end
            // is copied as it stands, as is one that does not yield exactly one byte.
            if (text[i] == '%' && i + 2 < text.size()) {
                const std::vector<uint8_t> byte = HexBytes(text.substr(i + 1, 2));
                if (byte.size() == 1) {
                    out += static_cast<char>(byte[0]);
                    // Skips the two hex digits; the loop's own step skips the '%'.
                    i += 2;
                    continue;
                }
            }
            out += text[i];
        }
    };
    // The last '@' separates the credentials, so "u:p@ss@h" gives the password "p@ss" and the host
    // "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        const size_t colon = std::min(credentials.find(':'), credentials.size());
        // Decoding comes after the split at the first ':', so a user name can contain a colon
        // written as %3A.
        decode(credentials.substr(0, colon), url.user);
        if (colon < credentials.size()) {
            decode(credentials.substr(colon + 1), url.password);
        }
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    // An IPv6 address contains colons itself, so its port is looked for only behind the ']':
    // "[::1]:8554" gives host "::1" and port 8554.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portPart = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
        }
        url.host = std::string(hostPart);
    }
    // Both branches meet here, so "[]" and ":554" are refused alike for their empty host.
    if (url.host.empty() || url.host.find_first_of(" \t\r\n\"") != std::string::npos) {
        return std::nullopt;
    }
    // A bare "host:" keeps the default port. The range is tested at each digit, so a long number
    // is refused before it can wrap.
    if (!portPart.empty()) {
        uint32_t port = 0;
        for (const char c : portPart) {
            if (c < '0' || c > '9' || (port = port * 10 + static_cast<uint32_t>(c - '0')) > 65535) {
                return std::nullopt;
            }
        }
        if (port == 0) {
            return std::nullopt;
        }
        url.port = static_cast<uint16_t>(port);
    }
    // A line break or blank in the path would end the request line early.
    if (path.find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    url.url = "rtsp://" + std::string(authority) + std::string(path.empty() ? "/" : path);
    return url;
}

} // namespace vlnet::rtsp
