// Authentication: Digest answers (checked against an independent MD5 computation), the qop and
// Basic lines standard servers ask for, and the challenges read from 401 answers.
#include "net/rtsp_auth.h"
#include "net/rtsp_requests.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::DigestAuth;
using testsupport::Parse;
using testsupport::Reply;
using testsupport::kRtspUri;

TEST(Digest, ResponsesMatchAnIndependentComputation) {
    // Expected values computed with Python's hashlib from RFC 2617's formula without qop.
    EXPECT_EQ(rtsp::DigestResponse("admin", "Velmarosket Streaming Server", "12345", "4a2f9c1b7e",
                                   "DESCRIBE", kRtspUri),
              "e9abbaa416bfcb04141df66909aca5c0");
    EXPECT_EQ(rtsp::DigestResponse("admin", std::string(64, 'r'), "12345", "n1", "SETUP", kRtspUri),
              "fe253f8db13169f6fe66e574e84100ab");
}

TEST(Answers, DigestChallenge) {
    const std::string realm70(70, 'q');
    const auto c = rtsp::ParseChallenge(Parse("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
                                              "WWW-Authenticate: Digest realm=\"" +
                                              realm70 + "\", nonce=\"abc123\"\r\n\r\n"));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->digest);
    EXPECT_TRUE(c->complete);
    EXPECT_EQ(c->realm, std::string(64, 'q')); // cut at 64 characters
    EXPECT_EQ(c->nonce, "abc123");
    const auto noNonce = rtsp::ParseChallenge(Reply("WWW-Authenticate: Digest realm=\"r\"\r\n"));
    ASSERT_TRUE(noNonce);
    EXPECT_FALSE(noNonce->complete);
    const auto basic = rtsp::ParseChallenge(Reply("WWW-Authenticate: Basic realm=\"r\"\r\n"));
    ASSERT_TRUE(basic);
    EXPECT_FALSE(basic->digest);
    EXPECT_FALSE(rtsp::ParseChallenge(Parse("RTSP/1.0 401 Unauthorized\r\n\r\n")));
}

TEST(StandardAuth, QopDigestAndBasicLines) {
    // Expected responses computed with Python's hashlib from RFC 2617's qop=auth formula.
    EXPECT_EQ(rtsp::DigestQopResponse("admin", "cam", "12345", "n0nce", "00000001", "0a4f113b",
                                      "SETUP", "rtsp://192.0.2.10:554/1/stream=0"),
              "504c29f08f3f9d55ba1e5b78bbef7a0d");
    rtsp::Auth qop = DigestAuth("admin", "12345", "cam", "n0nce");
    qop.scheme = rtsp::Auth::Scheme::DigestQop;
    qop.cnonce = "0a4f113b";
    qop.opaque = "xyz";
    EXPECT_NE(rtsp::DescribeRequest(kRtspUri, 2, &qop)
                  .find("Authorization: Digest username=\"admin\", realm=\"cam\", "
                        "nonce=\"n0nce\", uri=\"rtsp://192.0.2.10:554/1\", "
                        "response=\"e08762d4d58343e79d38649fcbe476f2\", qop=auth, nc=00000001, "
                        "cnonce=\"0a4f113b\", opaque=\"xyz\"\r\n"),
              std::string::npos);
    // Each request counts one more use of the nonce, and names its own request URI.
    const std::string setup = rtsp::SetupRequest(kRtspUri, "rtsp://192.0.2.10:554/1/stream=0", 3, 1,
                                                 0, 0, "", &qop);
    EXPECT_NE(setup.find("nc=00000002"), std::string::npos) << setup;
    EXPECT_NE(setup.find("uri=\"rtsp://192.0.2.10:554/1/stream=0\""), std::string::npos);

    rtsp::Auth basic;
    basic.user = "admin";
    basic.password = "p@ss:word";
    basic.scheme = rtsp::Auth::Scheme::Basic;
    EXPECT_NE(rtsp::PlayRequest(kRtspUri, 5, "s1", &basic)
                  .find("Authorization: Basic YWRtaW46cEBzczp3b3Jk\r\n"),
              std::string::npos);
}

TEST(StandardAuth, ChallengesWithQopOpaqueOrOnlyBasic) {
    const auto qop = rtsp::ParseChallenge(
        Parse("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
              "nonce=\"n\", qop=\"auth-int, auth\", opaque=\"op\"\r\n\r\n"));
    ASSERT_TRUE(qop.has_value());
    EXPECT_TRUE(qop->digest && qop->complete && qop->qopAuth);
    EXPECT_EQ(qop->opaque, "op");
    const auto intOnly = rtsp::ParseChallenge(
        Reply("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"\r\n"));
    EXPECT_FALSE(intOnly->qopAuth);
    const auto basic = rtsp::ParseChallenge(Reply("WWW-Authenticate: Basic realm=\"r\"\r\n"));
    EXPECT_FALSE(basic->digest);
    EXPECT_TRUE(basic->basic);
    // A server offering both is answered with Digest, with the Digest challenge's own realm,
    // whichever header comes first, in whatever case the header is named.
    struct Case {
        const char *headers;
        bool basic;
    };
    const Case cases[] = {
        {"WWW-Authenticate: Basic realm=\"b\"\r\n"
         "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n",
         true},
        {"www-authenticate: Basic realm=\"b\"\r\n"
         "WWW-AUTHENTICATE: Digest realm=\"d\", nonce=\"n\"\r\n",
         true},
        {"WWW-Authenticate: Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\"\r\n", true},
        {"WWW-Authenticate: Digest realm=\"d\",\r\n nonce=\"n\"\r\n", false}, // folded line
        {"WWW-Authenticate:Digest nonce=\"n\",realm=\"d\"\r\n", false},
    };
    for (const Case &c : cases) {
        const auto both = rtsp::ParseChallenge(Reply(c.headers));
        ASSERT_TRUE(both.has_value()) << c.headers;
        EXPECT_TRUE(both->digest && both->complete) << c.headers;
        EXPECT_EQ(both->realm, "d") << c.headers;
        EXPECT_EQ(both->nonce, "n") << c.headers;
        EXPECT_EQ(both->basic, c.basic) << c.headers;
    }
    // "Digest" inside a quoted realm is no Digest challenge.
    const auto quoted =
        rtsp::ParseChallenge(Reply("WWW-Authenticate: Basic realm=\"no Digest here\"\r\n"));
    EXPECT_FALSE(quoted->digest);
}

} // namespace
