#include "onvif/address.h"

#include "onvif/soap_text.h"

#include <algorithm>
#include <cctype>

namespace onvif {

namespace {

bool CleanTarget(std::string_view target) {
    return std::all_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::string HttpAddress::Text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + (port == "80" ? "" : ":" + port) + target;
}

Result<HttpAddress> ParseHttpAddress(std::string_view text) {
    text = soap::Trim(text);
    const size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) {
        return Failure{"not an address: " + std::string(text.substr(0, 200))};
    }
    if (Lower(text.substr(0, scheme)) != "http") {
        return Failure{"only http:// addresses are supported (https is not)"};
    }
    std::string_view rest = text.substr(scheme + 3);
    const size_t slash = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, slash);
    std::string target(rest.substr(slash));
    if (authority.find('@') != std::string_view::npos) {
        return Failure{"an address with a user or password in it is refused: give them apart"};
    }
    if (target.empty()) {
        target = "/";
    } else if (target.front() == '?') {
        target.insert(0, "/");
    }
    if (!CleanTarget(target) || !CleanTarget(authority)) {
        return Failure{"an address with spaces or control characters in it is refused"};
    }
    HttpAddress address;
    address.target = std::move(target);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return Failure{"not an address: an IPv6 host without its ]"};
        }
        address.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return Failure{"not an address: text after the IPv6 host"};
            }
            port = after.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
        }
    }
    if (address.host.empty()) {
        return Failure{"not an address: no host"};
    }
    if (port.empty()) {
        address.port = "80";
    } else {
        int value = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || value > 65535) {
                return Failure{"not an address: a bad port"};
            }
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) {
            return Failure{"not an address: a bad port"};
        }
        address.port = std::to_string(value);
    }
    return address;
}

Result<HttpAddress> OnDevice(const HttpAddress &device, std::string_view listed) {
    listed = soap::Trim(listed);
    std::string target;
    const size_t scheme = listed.find("://");
    if (scheme != std::string_view::npos) {
        const std::string_view rest = listed.substr(scheme + 3);
        const size_t slash = rest.find_first_of("/?");
        target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    } else if (!listed.empty() && listed.front() == '/') {
        target = std::string(listed);
    } else {
        return Failure{"malformed answer: a service address that is not an address"};
    }
    if (target.front() == '?') {
        target.insert(0, "/");
    }
    if (!CleanTarget(target)) {
        return Failure{"malformed answer: a service address with spaces or control characters"};
    }
    HttpAddress address = device;
    address.target = std::move(target);
    return address;
}

} // namespace onvif
