// HTTP addresses: the device service's own, and the service addresses a device lists, whose
// host and port are never followed (only their path and query, on the device's own host and
// port). Pure; any thread.
#pragma once

#include "onvif/onvif_device.h"

#include <string>
#include <string_view>

namespace onvif {

struct HttpAddress {
    std::string host;   // a name, an IPv4 address or an IPv6 address without brackets
    std::string port;   // "80" when the address names none
    std::string target; // path and query, "/" at least
    // "http://host:port/target" for logs and messages (there is no user info to leave out:
    // addresses with one are refused).
    std::string Text() const;
};

// "http://HOST[:PORT][/PATH[?QUERY]]". https, other schemes, user info and control characters
// are refused with a message.
Result<HttpAddress> ParseHttpAddress(std::string_view text);

// A service address the device listed, on the device's own host and port: its path and query
// when it is an address of any scheme or a path; refused when it has neither or carries control
// characters or spaces.
Result<HttpAddress> OnDevice(const HttpAddress &device, std::string_view listed);

} // namespace onvif
