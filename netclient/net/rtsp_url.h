// RTSP addresses: a host's address that is a URL (with its credentials taken out), and the
// address each track is set up at, from its control and the base the description names. Pure;
// any thread.
#pragma once

#include "net/rtsp_description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlnet::rtsp {

// What the description's relative controls resolve against (RFC 2326 C.1.1): the Content-Base,
// else the Content-Location, else the URL the DESCRIBE asked for.
std::string ControlBase(const Description &description, std::string_view requestUri);

// The address a track is set up at, from its control and the base (Content-Base, else the
// presentation), by RFC 3986's reference forms: a URL stands as it is, "//host/..." takes the
// base's scheme, "/path" replaces the base's path, a relative path goes below the base's path
// (one "/" between them, never two); "*" or nothing is the base itself.
std::string ResolveControl(std::string_view control, std::string_view base);
// The maker's track address: "trackID=" with the track's character, resolved against the base
// (Content-Base, else Content-Location, else the presentation) as any control is
// (ResolveControl): below the presentation, with one "/" between them.
std::string MakerTrackUrl(std::string_view base, char trackId);

// An address that is a URL, "rtsp://[user:password@]host[:port]/path".
struct RtspUrl {
    std::string user;     // percent-decoded
    std::string password; // percent-decoded
    std::string host;     // without the brackets of an IPv6 address
    uint16_t port = 554;
    std::string url; // the presentation: the address without the credentials
};
// nullopt for an address that is not an rtsp:// URL, or one whose host or port is malformed.
std::optional<RtspUrl> ParseRtspUrl(std::string_view address);

} // namespace vlnet::rtsp
