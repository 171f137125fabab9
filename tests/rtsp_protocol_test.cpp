// The RTSP conversation's texts: Digest answers (checked against an independent MD5
// computation), the exact requests, and what is read from the devices' answers.
#include "net/rtsp_protocol.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
constexpr char kUri[] = "rtsp://192.0.2.10:554/1";

// The answer a text parses to; the test fails when it is none.
rtsp::Answer Parse(const std::string &text) {
    const std::optional<rtsp::Answer> answer = rtsp::ParseAnswer(text);
    EXPECT_TRUE(answer.has_value()) << text;
    return answer.value_or(rtsp::Answer{});
}

// A 200 answer with these header lines and this body.
rtsp::Answer Reply(const std::string &headers, const std::string &body = "") {
    return Parse("RTSP/1.0 200 OK\r\nCSeq: 2\r\n" + headers + "\r\n" + body);
}

TEST(Digest, ResponsesMatchAnIndependentComputation) {
    // Expected values computed with Python's hashlib from RFC 2617's formula without qop.
    EXPECT_EQ(rtsp::DigestResponse("admin", "Velmarosket Streaming Server", "12345", "4a2f9c1b7e",
                                   "DESCRIBE", kUri),
              "e9abbaa416bfcb04141df66909aca5c0");
    EXPECT_EQ(rtsp::DigestResponse("admin", std::string(64, 'r'), "12345", "n1", "SETUP", kUri),
              "fe253f8db13169f6fe66e574e84100ab");
}

rtsp::Auth DigestAuth(const char *user, const char *password, const char *realm,
                      const char *nonce) {
    rtsp::Auth auth;
    auth.user = user;
    auth.password = password;
    auth.realm = realm;
    auth.nonce = nonce;
    return auth;
}

TEST(Requests, ExactTexts) {
    EXPECT_EQ(rtsp::DescribeRequest(kUri, 1, nullptr),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    const rtsp::Auth auth =
        DigestAuth("admin", "12345", "Velmarosket Streaming Server", "4a2f9c1b7e");
    EXPECT_EQ(rtsp::DescribeRequest(kUri, 2, &auth),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n"
              "Authorization: Digest username=\"admin\", realm=\"Velmarosket Streaming Server\", "
              "nonce=\"4a2f9c1b7e\", uri=\"rtsp://192.0.2.10:554/1\", "
              "response=\"e9abbaa416bfcb04141df66909aca5c0\"\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kUri, rtsp::MakerTrackUrl(kUri, '1'), 3, 0, 1604, 0, "", nullptr),
              "SETUP rtsp://192.0.2.10:554/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
              "Transport: RTP/AVP;unicast;client_port=1604-1605\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kUri, rtsp::MakerTrackUrl(kUri, '2'), 4, 1, 0, 2, "8725631", nullptr),
              "SETUP rtsp://192.0.2.10:554/1/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: 8725631\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::PlayRequest(kUri, 5, "8725631", nullptr),
              "PLAY rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 5\r\nSession: 8725631\r\n"
              "Rang: npt=0.000-\r\nUser-Agent: Velmarosket Client\r\n\r\n");
    const std::string teardown = rtsp::TeardownRequest(kUri, 6, "8725631", &auth);
    EXPECT_EQ(teardown.rfind("TEARDOWN rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 6\r\n"
                             "Session: 8725631\r\nAuthorization: Digest username=\"admin\"",
                             0),
              0u);
    // The Digest of a SETUP is computed on the presentation's uri, not the track's.
    const std::string setup = rtsp::SetupRequest(kUri, rtsp::MakerTrackUrl(kUri, '1'), 3, 1, 0, 0, "", &auth);
    EXPECT_NE(setup.find("response=\"" +
                         rtsp::DigestResponse("admin", auth.realm, "12345", auth.nonce, "SETUP",
                                              kUri) +
                         "\""),
              std::string::npos);
}

TEST(Answers, MakerBannerGeometry) {
    const std::string v200 = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: Velmarosket Rtsp Server "
                             "V200R001 1280*720*25*2048\r\n\r\n";
    EXPECT_TRUE(rtsp::HasMakerBanner(Parse(v200)));
    const auto geometry = rtsp::BannerGeometry(Parse(v200));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280u);
    EXPECT_EQ(geometry->height, 720u);
    EXPECT_EQ(geometry->frameRate, 25u);
    EXPECT_EQ(geometry->bitRate, 2048u * 1024u);
    const auto other = rtsp::BannerGeometry(
        Parse("RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 704*576*30*512\r\n\r\n"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->width, 704u);
    EXPECT_FALSE(
        rtsp::HasMakerBanner(Parse("RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 7\r\n")));
    EXPECT_FALSE(
        rtsp::BannerGeometry(Parse("RTSP/1.0 200 OK\r\nServer: GStreamer RTSP server\r\n")));
    EXPECT_FALSE(rtsp::BannerGeometry(Reply("Server: Velmarosket Rtsp Server 704*576*30\r\n")));
    // The banner is a header: the same text in the body, or in another header, is none.
    const rtsp::Answer elsewhere =
        Reply("X-Note: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n",
              "Server: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n");
    EXPECT_FALSE(rtsp::HasMakerBanner(elsewhere));
    EXPECT_FALSE(rtsp::BannerGeometry(elsewhere));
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

// A DESCRIBE answer carrying this description.
rtsp::Description Described(const std::string &sdp) {
    return rtsp::ParseDescription(
        Reply("Content-Length: " + std::to_string(sdp.size()) + "\r\n", sdp));
}

TEST(Answers, DescriptionTracksAndCodecs) {
    auto d = Described("m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n");
    EXPECT_EQ(d.videoTrack, '1');
    EXPECT_EQ(d.audioTrack, 0); // one track only
    EXPECT_EQ(d.videoCodec, 96);
    EXPECT_EQ(d.audioCodec, 2);
    struct Case {
        const char *sdp;
        uint8_t video, audio;
    };
    const Case cases[] = {
        {"a=rtpmap:26 JPEG/90000\r\na=rtpmap:8 PCMA/8000\r\n", 26, 1},
        {"a=rtpmap:99 MP4V-ES/90000\r\na=rtpmap:0 PCMU/8000\r\n", 99, 2},
        {"a=rtpmap:96 H264/90000\r\na=rtpmap:97 G726-16/8000\r\n", 96, 4},
        {"a=rtpmap:97 G726-40/8000\r\na=rtpmap:97 G726-32/8000\r\n", 96, 6}, // 32 wins
        {"a=rtpmap:97 G726-24/8000\r\n", 96, 5},
    };
    for (const Case &c : cases) {
        d = Described(c.sdp);
        EXPECT_EQ(d.videoCodec, c.video) << c.sdp;
        EXPECT_EQ(d.audioCodec, c.audio) << c.sdp;
    }
    d = Described("a=control:trackID=1\r\na=control:trackID=2\r\n");
    EXPECT_EQ(d.audioTrack, '2');
    // Tracks and codecs are read from the body only.
    d = rtsp::ParseDescription(Reply("X-Track: trackID=7 a=rtpmap:26 JPEG/90000\r\n"));
    EXPECT_EQ(d.videoTrack, 0);
    EXPECT_EQ(d.videoCodec, 96);
}

TEST(Answers, SessionAndServerPort) {
    struct Case {
        const char *answer;
        const char *session;
    };
    const Case cases[] = {
        {"Session: 1234abcd\r\n", "1234abcd"}, // the whole token, letters too
        {"Session:1234abcd\r\n", "1234abcd"},
        {"Session: 8725631;timeout=60\r\n", "8725631"},
        {"Session: Zx9-_.+$\r\n", "Zx9-_.+$"},
        {"CSeq: 2\r\n", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rtsp::ParseSessionId(Reply(c.answer)), c.session) << c.answer;
    }
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP;unicast;client_port=1600-1601;"
                                          "server_port=6970-6971\r\n")),
              6970);
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP\r\n")), 0);
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP;server_port=99999\r\n")), 0);
}

TEST(Answers, StatusLineDecidesWhatIsAnAnswer) {
    struct Case {
        const char *text;
        int status;
        const char *reason;
    };
    const Case answers[] = {
        {"RTSP/1.0 200 OK\r\n\r\n", 200, "OK"},
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", 401, "Unauthorized"},
        {"RTSP/2.0 454 Session Not Found\n\n", 454, "Session Not Found"}, // bare line feeds
        {"RTSP/1.0 200\r\n\r\n", 200, ""},
        {"\r\nRTSP/1.0  503  Busy \r\n\r\n", 503, "Busy"}, // a stray line end before it
    };
    for (const Case &c : answers) {
        const auto answer = rtsp::ParseAnswer(c.text);
        ASSERT_TRUE(answer.has_value()) << c.text;
        EXPECT_EQ(answer->status, c.status) << c.text;
        EXPECT_EQ(answer->reason, c.reason) << c.text;
    }
    for (const char *text :
         {"", "\r\n", "HTTP/1.0 200 OK\r\n\r\n", "rtsp/1.0 200 OK\r\n", "RTSP/1 200 OK\r\n",
          "RTSP/1.0 20 OK\r\n", "RTSP/1.0 2000 OK\r\n", "RTSP/1.0 OK 200\r\n", "RTSP/1.0200 OK\r\n",
          "200 OK\r\n", "X-Note: RTSP/1.0 200 OK\r\n\r\n"}) {
        EXPECT_FALSE(rtsp::ParseAnswer(text).has_value()) << text;
    }
}

TEST(Answers, HeadersAreReadOnceAndFoundInAnyCase) {
    const auto answer = rtsp::ParseAnswer("RTSP/1.0 401 Unauthorized\r\n"
                                          "cseq:7\r\n"        // no blank after the colon
                                          "X-Note: 200 OK\r\n" // a success's text in a value
                                          "Session:  abc ; timeout=30  \r\n"
                                          "X-Long: first\r\n"
                                          " \t second\r\n" // continues the line before
                                          "no colon here\r\n"
                                          "CSeq: 9\r\n" // the first of a name is the one read
                                          "\r\n"
                                          "Session: in the body\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->Header("CSeq"), "7");
    EXPECT_EQ(answer->Header("CSEQ"), "7");
    EXPECT_EQ(answer->Header("session"), "abc ; timeout=30");
    EXPECT_EQ(answer->Header("X-Long"), "first second");
    EXPECT_EQ(answer->headers.size(), 5u);
    EXPECT_FALSE(answer->Has("Content-Base"));
    EXPECT_TRUE(answer->Header("Content-Base").empty());
    EXPECT_EQ(answer->body, "Session: in the body\r\n");
    // Without the blank line the headers run to the end.
    const auto open = rtsp::ParseAnswer("RTSP/1.0 200 OK\r\nCSeq: 3");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->Header("CSeq"), "3");
    EXPECT_TRUE(open->body.empty());
    // A CR or LF alone ends a line too: no value carries one into a later request.
    const auto bare = rtsp::ParseAnswer("RTSP/1.0 200 OK\rSession: a\rX: y\nCSeq: 4\n\rbody");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->Header("Session"), "a");
    EXPECT_EQ(bare->Header("CSeq"), "4");
    EXPECT_EQ(bare->body, "body");
}

TEST(Answers, CompleteAnswerWaitsForHeadersAndBody) {
    const std::string headers = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers.substr(0, 20)), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers + "0123456"), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers + "0123456789" + "RTSP/1.0"),
              headers.size() + 10);
    EXPECT_EQ(rtsp::CompleteAnswerLength("RTSP/1.0 200 OK\r\ncontent-length:0\r\n\r\n"), 37u);
    const std::string plain = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    EXPECT_EQ(rtsp::CompleteAnswerLength(plain), plain.size());
}

} // namespace

namespace {

std::vector<std::pair<int, std::string>> Units(vlnet::rtsp::InterleavedSplitter &splitter,
                                               const std::string &bytes, size_t step) {
    std::vector<std::pair<int, std::string>> units;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const std::string piece = bytes.substr(at, step);
        splitter.Feed(reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
        while (auto unit = splitter.Next()) {
            units.emplace_back(unit->channel, std::string(unit->data));
        }
    }
    return units;
}

std::string Frame(int channel, const std::string &payload) {
    return std::string{'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                       static_cast<char>(payload.size() & 0xFF)} +
           payload;
}

TEST(InterleavedSplitter, FramesAndAnswersInAnyPieces) {
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 4\r\n\r\nbody";
    const std::string stream = Frame(0, "video-rtp") + answer + Frame(2, std::string(300, 'a')) +
                               Frame(1, "rtcp");
    const std::vector<std::pair<int, std::string>> want = {
        {0, "video-rtp"}, {255, answer}, {2, std::string(300, 'a')}, {1, "rtcp"}};
    for (const size_t step : {1, 3, 7, 1000}) {
        vlnet::rtsp::InterleavedSplitter splitter;
        EXPECT_EQ(Units(splitter, stream, step), want) << "pieces of " << step;
    }
}

TEST(InterleavedSplitter, BadFramesAreSkippedAndLongOnesDropped) {
    vlnet::rtsp::InterleavedSplitter splitter(100);
    const std::string stream = "xy" + Frame(7, "no") + Frame(0, "") + Frame(0, std::string(150, 'b')) +
                               Frame(2, "audio");
    const auto units = Units(splitter, stream, 5);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0], (std::pair<int, std::string>{2, "audio"}));
    EXPECT_EQ(splitter.Dropped(), 1u);
    EXPECT_GT(splitter.Skipped(), 0u);
}

// ---- Standard servers: what is read and written where the maker's conventions are absent ----

TEST(StandardAuth, QopDigestAndBasicLines) {
    // Expected responses computed with Python's hashlib from RFC 2617's qop=auth formula.
    EXPECT_EQ(rtsp::DigestQopResponse("admin", "cam", "12345", "n0nce", "00000001", "0a4f113b",
                                      "SETUP", "rtsp://192.0.2.10:554/1/stream=0"),
              "504c29f08f3f9d55ba1e5b78bbef7a0d");
    rtsp::Auth qop = DigestAuth("admin", "12345", "cam", "n0nce");
    qop.scheme = rtsp::Auth::Scheme::DigestQop;
    qop.cnonce = "0a4f113b";
    qop.opaque = "xyz";
    EXPECT_NE(rtsp::DescribeRequest(kUri, 2, &qop)
                  .find("Authorization: Digest username=\"admin\", realm=\"cam\", "
                        "nonce=\"n0nce\", uri=\"rtsp://192.0.2.10:554/1\", "
                        "response=\"e08762d4d58343e79d38649fcbe476f2\", qop=auth, nc=00000001, "
                        "cnonce=\"0a4f113b\", opaque=\"xyz\"\r\n"),
              std::string::npos);
    // Each request counts one more use of the nonce, and names its own request URI.
    const std::string setup = rtsp::SetupRequest(kUri, "rtsp://192.0.2.10:554/1/stream=0", 3, 1,
                                                 0, 0, "", &qop);
    EXPECT_NE(setup.find("nc=00000002"), std::string::npos) << setup;
    EXPECT_NE(setup.find("uri=\"rtsp://192.0.2.10:554/1/stream=0\""), std::string::npos);

    rtsp::Auth basic;
    basic.user = "admin";
    basic.password = "p@ss:word";
    basic.scheme = rtsp::Auth::Scheme::Basic;
    EXPECT_NE(rtsp::PlayRequest(kUri, 5, "s1", &basic)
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

// What GStreamer's RTSP server describes for H.264 with PCMU.
constexpr char kStandardDescription[] =
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:8554/cam/\r\nServer: GStreamer RTSP server\r\n"
    "Content-Length: 400\r\n\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,"
    "aM48gA==;profile-level-id=42c00d\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\n";

TEST(StandardDescription, SectionsControlsAndCodecs) {
    const rtsp::Description d = rtsp::ParseDescription(Parse(kStandardDescription));
    EXPECT_EQ(d.videoTrack, 0);
    EXPECT_EQ(d.videoCodec, 96);
    EXPECT_EQ(d.audioCodec, 2);
    EXPECT_TRUE(d.audioKnown);
    EXPECT_EQ(d.contentBase, "rtsp://127.0.0.1:8554/cam/");
    EXPECT_EQ(d.video.control, "stream=0");
    EXPECT_EQ(d.audio.control, "stream=1");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "sprop-parameter-sets"),
              "Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "profile-level-id"), "42c00d");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "config"), "");
    EXPECT_TRUE(rtsp::IsForeignServer(Parse(kStandardDescription)));

    // Codecs by encoding name under dynamic payload types; the maker's fixed texts still win.
    struct Case {
        std::string sdp;
        int video;
        int audio;
        bool audioKnown;
    };
    const Case cases[] = {
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n", 99, 2, false},
        {"m=video 0 RTP/AVP 26\r\n", 26, 2, false},
        {"m=audio 0 RTP/AVP 8\r\n", VLNET_VIDEO_NONE, 1, true},
        {"m=audio 0 RTP/AVP 112\r\na=rtpmap:112 G726-32/8000\r\n", VLNET_VIDEO_NONE, 6, true},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000\r\n", VLNET_VIDEO_NONE, 2,
         false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n", VLNET_VIDEO_H265, 2, false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", VLNET_VIDEO_H264, 2, false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", VLNET_VIDEO_UNKNOWN, 2, false},
        // The maker's tracks keep H.264 whatever the sections say.
        {"a=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\n", VLNET_VIDEO_H264, 1, true},
        {"a=rtpmap:99 x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 JPEG/90000\r\n", 99, 2, false},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-16/8000\r\na=rtpmap:8 PCMA/8000\r\n",
         VLNET_VIDEO_NONE, 4, true},
    };
    for (const Case &c : cases) {
        const auto parsed =
            rtsp::ParseDescription(Parse("RTSP/1.0 200 OK\r\n\r\nv=0\r\n" + c.sdp));
        EXPECT_EQ(parsed.videoCodec, c.video) << c.sdp;
        EXPECT_EQ(parsed.audioCodec, c.audio) << c.sdp;
        EXPECT_EQ(parsed.audioKnown, c.audioKnown) << c.sdp;
    }
}

TEST(StandardDescription, ControlsResolveAgainstTheBase) {
    const std::pair<std::pair<const char *, const char *>, const char *> cases[] = {
        {{"stream=0", "rtsp://h/cam/"}, "rtsp://h/cam/stream=0"},
        {{"trackID=1", "rtsp://h/cam"}, "rtsp://h/cam/trackID=1"},
        {{"rtsp://other:554/x/track1", "rtsp://h/cam/"}, "rtsp://other:554/x/track1"},
        {{"RTSP://Other/y", "rtsp://h/"}, "RTSP://Other/y"},
        {{"*", "rtsp://h/cam/"}, "rtsp://h/cam/"},
        {{"", "rtsp://h/cam"}, "rtsp://h/cam"},
        // Never two slashes between base and control.
        {{"trackID=0", "rtsp://h:8554/"}, "rtsp://h:8554/trackID=0"},
        {{"/trackID=0", "rtsp://h:8554/"}, "rtsp://h:8554/trackID=0"},
        {{"trackID=0", "rtsp://h:8554"}, "rtsp://h:8554/trackID=0"},
        {{"/live/track2", "rtsp://h/cam/main/"}, "rtsp://h/live/track2"},
        {{"//other:10554/x", "rtsp://h/cam/"}, "rtsp://other:10554/x"},
        {{"track1", "rtsp://h/cam?profile=2"}, "rtsp://h/cam/track1"},
        {{"trackID=0", "rtsp://h:8554//"}, "rtsp://h:8554//trackID=0"},
        {{"video", "rtsp://h:554/unicast/c296/s0/live/forward"},
         "rtsp://h:554/unicast/c296/s0/live/forward/video"},
        {{"rtsp://h:554/x/video", "rtsp://other/"}, "rtsp://h:554/x/video"},
    };
    for (const auto &[input, want] : cases) {
        EXPECT_EQ(rtsp::ResolveControl(input.first, input.second), want) << input.first;
    }
}

// The track a SETUP names, as the conversation makes it: the control (the maker's "trackID=" or
// a section's own) resolved against Content-Base, else Content-Location, else the request URL,
// whatever path the request URL has (none, "/", a folder, a name).
TEST(StandardDescription, TrackUrlsResolveAgainstContentBaseElseLocationElseRequest) {
    struct Case {
        const char *headers;
        const char *request;
        const char *want;
    };
    const Case cases[] = {
        // A camera's answer to a URL without a path (issue 25): never "//trackID=0".
        {"Content-Base: rtsp://192.0.2.8:554/\r\n", "rtsp://192.0.2.8:554", "rtsp://192.0.2.8:554/trackID=0"},
        {"Content-Base: rtsp://192.0.2.8:554/\r\n", "rtsp://192.0.2.8:554/", "rtsp://192.0.2.8:554/trackID=0"},
        {"", "rtsp://192.0.2.8:554", "rtsp://192.0.2.8:554/trackID=0"},
        {"", "rtsp://192.0.2.8:554/", "rtsp://192.0.2.8:554/trackID=0"},
        // The base wins over the request's path, the location over the request.
        {"Content-Base: rtsp://192.0.2.8/media/\r\n", "rtsp://192.0.2.8/", "rtsp://192.0.2.8/media/trackID=0"},
        {"Content-Location: rtsp://192.0.2.8/loc/\r\n", "rtsp://192.0.2.8/", "rtsp://192.0.2.8/loc/trackID=0"},
        {"Content-Base: rtsp://192.0.2.8/b/\r\nContent-Location: rtsp://192.0.2.8/l/\r\n",
         "rtsp://192.0.2.8/", "rtsp://192.0.2.8/b/trackID=0"},
        // The maker's presentation path stays: "/1" and its track.
        {"", "rtsp://192.0.2.10:554/1", "rtsp://192.0.2.10:554/1/trackID=0"},
        {"", "rtsp://192.0.2.10:554/unicast/c2/s0/live/forward", "rtsp://192.0.2.10:554/unicast/c2/s0/live/forward/trackID=0"},
    };
    for (const Case &c : cases) {
        const rtsp::Description d = rtsp::ParseDescription(
            Parse(std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\n") + c.headers +
                  "\r\nv=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                  "a=control:trackID=0\r\n"));
        const std::string base = rtsp::ControlBase(d, c.request);
        EXPECT_EQ(rtsp::ResolveControl(d.video.control, base), c.want) << c.headers << c.request;
        EXPECT_EQ(rtsp::MakerTrackUrl(base, '0'), c.want) << c.headers << c.request;
    }
}

TEST(StandardDescription, H265ParameterSetsInDecoderOrder) {
    // VPS, SPS and PPS are given as three parameters; the decoder wants them in that order.
    const rtsp::Description d = rtsp::ParseDescription(
        Parse("RTSP/1.0 200 OK\r\n\r\nv=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
              "a=fmtp:96 sprop-pps=RAHA8vA8kAA=; sprop-sps=QgEB; sprop-vps=QAEM\r\n"));
    ASSERT_EQ(d.videoCodec, VLNET_VIDEO_H265);
    const std::vector<uint8_t> want = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01,
                                       0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC0, 0xF2, 0xF0, 0x3C,
                                       0x90, 0x00};
    EXPECT_EQ(rtsp::CodecConfigOf(d), want);
}

TEST(StandardDescription, ParameterSetsAndConfigBytes) {
    const std::vector<uint8_t> sets =
        rtsp::ParameterSetsAnnexB("Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==");
    // 27 bytes of SPS and 4 of PPS, each behind a start code.
    ASSERT_EQ(sets.size(), 4u + 27u + 4u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(sets.begin(), sets.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    EXPECT_EQ(std::vector<uint8_t>(sets.end() - 8, sets.end()),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));
    EXPECT_EQ(rtsp::ParameterSetsAnnexB("!!!,aM48gA==").size(), 8u); // the bad set is left out
    EXPECT_TRUE(rtsp::ParameterSetsAnnexB("").empty());
    EXPECT_EQ(rtsp::HexBytes("000001B0f5"), (std::vector<uint8_t>{0, 0, 1, 0xb0, 0xf5}));
    EXPECT_TRUE(rtsp::HexBytes("0g").empty());
    EXPECT_TRUE(rtsp::HexBytes("123").empty());
}

TEST(StandardSession, TimeoutKeepAliveAndServerName) {
    EXPECT_EQ(
        rtsp::ParseSessionTimeout(Parse("RTSP/1.0 200 OK\r\nSession: abc;timeout=30\r\n\r\n")),
        30);
    EXPECT_TRUE(rtsp::NamesSessionTimeout(Reply("Session: abc;timeout=30\r\n")));
    EXPECT_EQ(rtsp::ParseSessionTimeout(Reply("Session: 8725631\r\n")), 60);
    EXPECT_FALSE(rtsp::NamesSessionTimeout(Reply("Session: 8725631\r\nX: timeout=5\r\n")));
    EXPECT_EQ(rtsp::ParseSessionId(Reply("Session: s5LhkKcmJ0_r_IsT;timeout=4\r\n")),
              "s5LhkKcmJ0_r_IsT");
    // Header names in any case, parameters with blanks around them.
    const rtsp::Answer lower = Reply("session: abc ; Timeout = 45\r\n");
    EXPECT_EQ(rtsp::ParseSessionId(lower), "abc");
    EXPECT_TRUE(rtsp::NamesSessionTimeout(lower));
    EXPECT_EQ(rtsp::ParseSessionTimeout(lower), 45);
    EXPECT_EQ(rtsp::OptionsRequest(kUri, 7, "s1", nullptr),
              "OPTIONS rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 7\r\nSession: s1\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_FALSE(rtsp::IsForeignServer(
        Reply("Server: Velmarosket Rtsp Server V200R001 704*576*25*512\r\n")));
    EXPECT_FALSE(rtsp::IsForeignServer(Reply("")));
    EXPECT_TRUE(rtsp::IsForeignServer(Reply("server: GStreamer RTSP server\r\n")));
}

TEST(RtspUrls, AddressesThatAreUrls) {
    const auto full = rtsp::ParseRtspUrl("rtsp://ad%40min:p%3Ass@cam.example:8554/live/main?x=1");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->user, "ad@min");
    EXPECT_EQ(full->password, "p:ss");
    EXPECT_EQ(full->host, "cam.example");
    EXPECT_EQ(full->port, 8554);
    EXPECT_EQ(full->url, "rtsp://cam.example:8554/live/main?x=1"); // no credentials
    const auto plain = rtsp::ParseRtspUrl("RTSP://[::1]/cam");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, 554);
    EXPECT_EQ(plain->url, "rtsp://[::1]/cam");
    EXPECT_EQ(rtsp::ParseRtspUrl("rtsp://h")->url, "rtsp://h/");
    for (const char *bad : {"192.0.2.1:554", "rtsp://", "rtsp://h:0/x", "rtsp://h:70000/",
                            "rtsp://h:12a/", "rtsp://[::1/x", "rtsp://h/a b",
                            "rtsp://h/a\r\nX: y"}) {
        EXPECT_FALSE(rtsp::ParseRtspUrl(bad).has_value()) << bad;
    }
}

} // namespace

TEST(Interleaved, LeadingFramesInFrontOfAnAnswer) {
    bool partial = true;
    const std::string frame = std::string{'$', 2, 0, 3} + "abc";
    EXPECT_EQ(rtsp::LeadingInterleavedLength("RTSP/1.0 200 OK\r\n", &partial), 0u);
    EXPECT_FALSE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame + frame + "RTSP/1.0", &partial), 14u);
    EXPECT_FALSE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame + "$\x02", &partial), 7u);
    EXPECT_TRUE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame.substr(0, 6), &partial), 0u);
    EXPECT_TRUE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength("", &partial), 0u);
    EXPECT_FALSE(partial);
}
