// WS-Security UsernameToken with PasswordDigest, and the xsd:dateTime texts it and the answers
// use. Pure but for RandomNonce; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace onvif::wsse {

// Base64(SHA-1(nonce + created + password)), nonce as raw bytes.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);

std::string Base64(std::string_view bytes);

// 16 random bytes from the system's source.
std::string RandomNonce();

// "2027-01-04T00:00:19Z" (whole seconds, UTC).
std::string FormatUtc(std::chrono::system_clock::time_point time);

// An xsd:dateTime: "YYYY-MM-DDThh:mm:ss[.fff][Z|±hh:mm]" (no zone: UTC, as devices mean it).
std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view text);

// An xsd:duration of days, hours, minutes and seconds ("PT60S", "PT1M30S", "P1D"); no years or
// months (no device gives a subscription those).
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// The <wsse:Security> header of one request: the user, a fresh nonce, `created` (the device's
// clock) and the digest of the password.
std::string SecurityHeader(std::string_view user, std::string_view password, std::string_view nonce,
                           std::string_view created);

} // namespace onvif::wsse
