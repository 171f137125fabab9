// RTSP authentication as text: the Digest answers (RFC 2617, with and without qop), Basic, the
// Authorization line a request carries once the server has challenged, and the challenge read
// from a 401 answer. The maker's devices challenge with Digest without qop; qop, opaque and
// Basic are for standard servers. Pure but for ClientNonce (random); any thread.
#pragma once

#include "net/rtsp_answer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlnet::rtsp {

// RFC 2617 Digest without qop, MD5, lowercase hexadecimal: 32 characters.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri);

// RFC 2617 Digest with qop=auth: the response for one request count and client nonce.
std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce, std::string_view method,
                              std::string_view uri);

// What an Authorization line needs once the device has challenged.
struct Auth {
    enum class Scheme { Digest, DigestQop, Basic };
    std::string user;
    std::string password;
    std::string realm; // at most 64 characters
    std::string nonce; // at most 64 characters
    Scheme scheme = Scheme::Digest;
    std::string opaque; // echoed when the challenge carried one
    std::string cnonce; // qop only
    // Requests answered with this nonce so far (qop only); each Authorization line counts one.
    mutable uint32_t count = 0;
};

// "Authorization: ...\r\n" for one request of `method`. Digest without qop names `uri` (the
// presentation), as the maker's devices expect; qop answers name `requestUri`, the request
// line's own, as RFC 2617 asks.
std::string AuthorizationLine(const Auth &auth, std::string_view method, std::string_view uri,
                              std::string_view requestUri);

// A fresh client nonce for qop answers: 16 hexadecimal digits.
std::string ClientNonce();

// The challenge of a "401 Unauthorized" answer, read from every WWW-Authenticate header (Digest
// and Basic may come in one header or in several); nullopt without any.
struct Challenge {
    bool digest = false;   // false: Basic when offered, else the first request is sent again
    bool complete = false; // realm and nonce both found
    std::string realm;
    std::string nonce;
    bool qopAuth = false; // the Digest challenge offers qop "auth"
    std::string opaque;
    bool basic = false; // Basic is offered
};
std::optional<Challenge> ParseChallenge(const Answer &answer);

} // namespace vlnet::rtsp
