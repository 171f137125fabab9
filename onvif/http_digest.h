// HTTP Digest access authentication (RFC 2617 / RFC 7616 with MD5, qop=auth or none): the
// challenge read from a WWW-Authenticate value and the Authorization value of one request.
// Pure but for the client nonce the caller supplies; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace onvif::digest {

struct Challenge {
    std::string realm, nonce, opaque;
    bool qopAuth = false; // the server offers qop "auth"
};

// A "Digest ..." challenge; nullopt for another scheme, an algorithm other than MD5, or one
// without realm and nonce.
std::optional<Challenge> ParseChallenge(std::string_view wwwAuthenticate);

// MD5 in lowercase hexadecimal.
std::string Md5Hex(std::string_view text);

// The response value: MD5(HA1:nonce:nc:cnonce:auth:HA2) with qop, MD5(HA1:nonce:HA2) without.
std::string Response(const Challenge &challenge, std::string_view user, std::string_view password,
                     std::string_view method, std::string_view uri, uint32_t count,
                     std::string_view cnonce);

// The whole Authorization value for request number `count` (from 1) under this challenge.
std::string Authorization(const Challenge &challenge, std::string_view user,
                          std::string_view password, std::string_view method, std::string_view uri,
                          uint32_t count, std::string_view cnonce);

} // namespace onvif::digest
