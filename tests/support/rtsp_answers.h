// Answers for the RTSP text tests: a text parsed as the session parses it, a 200 answer with the
// header lines and body a case needs, and the Digest credentials the request cases use.
#pragma once

#include "net/rtsp_answer.h"
#include "net/rtsp_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testsupport {

// The maker's presentation address, as the request cases name it.
inline constexpr char kRtspUri[] = "rtsp://192.0.2.10:554/1";

// The answer a text parses to; the test fails when it is none.
inline vlnet::rtsp::Answer Parse(const std::string &text) {
    const std::optional<vlnet::rtsp::Answer> answer = vlnet::rtsp::ParseAnswer(text);
    EXPECT_TRUE(answer.has_value()) << text;
    return answer.value_or(vlnet::rtsp::Answer{});
}

// A 200 answer with these header lines and this body.
inline vlnet::rtsp::Answer Reply(const std::string &headers, const std::string &body = "") {
    return Parse("RTSP/1.0 200 OK\r\nCSeq: 2\r\n" + headers + "\r\n" + body);
}

inline vlnet::rtsp::Auth DigestAuth(const char *user, const char *password, const char *realm,
                                    const char *nonce) {
    vlnet::rtsp::Auth auth;
    auth.user = user;
    auth.password = password;
    auth.realm = realm;
    auth.nonce = nonce;
    return auth;
}

} // namespace testsupport
