// The RTSP conversation's texts: Digest answers (checked against an independent MD5
// computation), the exact requests, and what is read from the devices' answers.
#include "net/rtsp_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
constexpr char kUri[] = "rtsp://192.0.2.10:554/1";

TEST(Digest, ResponsesMatchAnIndependentComputation) {
    // Expected values computed with Python's hashlib from RFC 2617's formula without qop.
    EXPECT_EQ(rtsp::DigestResponse("admin", "Velmarosket Streaming Server", "12345", "4a2f9c1b7e",
                                   "DESCRIBE", kUri),
              "e9abbaa416bfcb04141df66909aca5c0");
    EXPECT_EQ(rtsp::DigestResponse("admin", std::string(64, 'r'), "12345", "n1", "SETUP", kUri),
              "fe253f8db13169f6fe66e574e84100ab");
}

TEST(Requests, ExactTexts) {
    EXPECT_EQ(rtsp::DescribeRequest(kUri, 1, nullptr),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    const rtsp::Auth auth{"admin", "12345", "Velmarosket Streaming Server", "4a2f9c1b7e"};
    EXPECT_EQ(rtsp::DescribeRequest(kUri, 2, &auth),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n"
              "Authorization: Digest username=\"admin\", realm=\"Velmarosket Streaming Server\", "
              "nonce=\"4a2f9c1b7e\", uri=\"rtsp://192.0.2.10:554/1\", "
              "response=\"e9abbaa416bfcb04141df66909aca5c0\"\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kUri, '1', 3, 0, 1604, 0, "", nullptr),
              "SETUP rtsp://192.0.2.10:554/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
              "Transport: RTP/AVP;unicast;client_port=1604-1605\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kUri, '2', 4, 1, 0, 2, "8725631", nullptr),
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
    const std::string setup = rtsp::SetupRequest(kUri, '1', 3, 1, 0, 0, "", &auth);
    EXPECT_NE(setup.find("response=\"" +
                         rtsp::DigestResponse("admin", auth.realm, "12345", auth.nonce, "SETUP",
                                              kUri) +
                         "\""),
              std::string::npos);
}

TEST(Answers, MakerBannerGeometry) {
    const std::string v200 = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: Velmarosket Rtsp Server "
                             "V200R001 1280*720*25*2048\r\n\r\n";
    EXPECT_TRUE(rtsp::HasMakerBanner(v200));
    const auto geometry = rtsp::BannerGeometry(v200);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280u);
    EXPECT_EQ(geometry->height, 720u);
    EXPECT_EQ(geometry->frameRate, 25u);
    EXPECT_EQ(geometry->bitRate, 2048u * 1024u);
    const auto other = rtsp::BannerGeometry(
        "RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 704*576*30*512\r\n\r\n");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->width, 704u);
    EXPECT_FALSE(rtsp::HasMakerBanner("RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 7\r\n"));
    EXPECT_FALSE(rtsp::BannerGeometry("RTSP/1.0 200 OK\r\nServer: GStreamer RTSP server\r\n"));
    EXPECT_FALSE(rtsp::BannerGeometry("\r\nServer: Velmarosket Rtsp Server 704*576*30\r\n"));
}

TEST(Answers, DigestChallenge) {
    const std::string realm70(70, 'q');
    const auto c = rtsp::ParseChallenge("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
                                        "WWW-Authenticate: Digest realm=\"" +
                                        realm70 + "\", nonce=\"abc123\"\r\n\r\n");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->digest);
    EXPECT_TRUE(c->complete);
    EXPECT_EQ(c->realm, std::string(64, 'q')); // cut at 64 characters
    EXPECT_EQ(c->nonce, "abc123");
    const auto noNonce = rtsp::ParseChallenge("WWW-Authenticate: Digest realm=\"r\"\r\n");
    ASSERT_TRUE(noNonce);
    EXPECT_FALSE(noNonce->complete);
    const auto basic = rtsp::ParseChallenge("WWW-Authenticate: Basic realm=\"r\"\r\n");
    ASSERT_TRUE(basic);
    EXPECT_FALSE(basic->digest);
    EXPECT_FALSE(rtsp::ParseChallenge("RTSP/1.0 401 Unauthorized\r\n\r\n"));
}

TEST(Answers, DescriptionTracksAndCodecs) {
    auto d = rtsp::ParseDescription("m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n");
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
        d = rtsp::ParseDescription(c.sdp);
        EXPECT_EQ(d.videoCodec, c.video) << c.sdp;
        EXPECT_EQ(d.audioCodec, c.audio) << c.sdp;
    }
    d = rtsp::ParseDescription("a=control:trackID=1\r\na=control:trackID=2\r\n");
    EXPECT_EQ(d.audioTrack, '2');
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
        EXPECT_EQ(rtsp::ParseSessionId(c.answer), c.session) << c.answer;
    }
    EXPECT_EQ(rtsp::ParseServerPort("Transport: RTP/AVP;unicast;client_port=1600-1601;"
                                    "server_port=6970-6971\r\n"),
              6970);
    EXPECT_EQ(rtsp::ParseServerPort("Transport: RTP/AVP\r\n"), 0);
    EXPECT_EQ(rtsp::ParseServerPort("server_port=99999\r\n"), 0);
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

} // namespace
