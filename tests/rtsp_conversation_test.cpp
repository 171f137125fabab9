// The RTSP conversation without sockets: whole exchanges with the maker's devices and with a
// standard server (request texts byte for byte), and answers judged by their status code, by
// header names in any case and by their CSeq.
#include "net/rtsp_conversation.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using Step = rtsp::Conversation::Step;
using Verdict = rtsp::Conversation::Verdict;

constexpr char kUri[] = "rtsp://192.0.2.10:554/1";
constexpr char kAgent[] = "User-Agent: Velmarosket Client\r\n\r\n";

int CSeqOf(const std::string &request) {
    const size_t at = request.find("CSeq: ");
    return at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 6);
}

// "{cseq}" in a scripted answer becomes the CSeq of the request it answers.
std::string Filled(std::string answer, int cseq) {
    for (size_t at; (at = answer.find("{cseq}")) != std::string::npos;) {
        answer.replace(at, 6, std::to_string(cseq));
    }
    return answer;
}

struct Played {
    std::vector<std::string> requests;
    std::vector<Step> steps; // every step Next gave
    Step last = Step::Failed;
};

// Plays a conversation against scripted answers, binding the RTP ports at 1600 and 1800, until
// it ends or the script runs out (then `last` is Receive).
Played Drive(rtsp::Conversation &conversation, const std::vector<std::string> &answers) {
    Played run;
    size_t next = 0;
    int cseq = 0;
    for (int guard = 0; guard < 64; ++guard) {
        rtsp::Conversation::Action action = conversation.Next();
        run.steps.push_back(action.step);
        switch (action.step) {
        case Step::Send:
            cseq = CSeqOf(action.request);
            run.requests.push_back(std::move(action.request));
            continue;
        case Step::Receive:
            if (next == answers.size()) {
                run.last = Step::Receive;
                return run;
            }
            conversation.Take(Filled(answers[next++], cseq));
            continue;
        case Step::BindVideo:
            conversation.Bound(1600);
            continue;
        case Step::BindAudio:
            conversation.Bound(1800);
            continue;
        case Step::Playing:
        case Step::Refused:
        case Step::Failed:
        case Step::Closed:
            run.last = action.step;
            return run;
        }
    }
    ADD_FAILURE() << "the conversation does not end";
    return run;
}

// ---- The maker's devices ----

const std::string kBanner = "Server: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n";
const std::string kChallenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + kBanner +
                               "WWW-Authenticate: Digest realm=\"Velmarosket Streaming Server\", "
                               "nonce=\"4a2f9c1b7e\"\r\n\r\n";
const std::string kMakerSdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                              "a=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\n"
                              "a=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
std::string MakerDescribe(const std::string &sdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + kBanner +
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}
std::string MakerSetup(const std::string &serverPorts) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + kBanner +
           "Session: 8725631\r\nTransport: RTP/AVP;unicast;client_port=1600-1601;server_port=" +
           serverPorts + "\r\n\r\n";
}
const std::string kOk = "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + kBanner + "\r\n";

// RFC 2617 responses without qop for admin / "Velmarosket Streaming Server" / 12345 and the
// nonce 4a2f9c1b7e on kUri, computed with Python's hashlib.
std::string Authorization(const std::string &response) {
    return "Authorization: Digest username=\"admin\", realm=\"Velmarosket Streaming Server\", "
           "nonce=\"4a2f9c1b7e\", uri=\"rtsp://192.0.2.10:554/1\", response=\"" +
           response + "\"\r\n";
}
const std::string kDescribeAuth = Authorization("e9abbaa416bfcb04141df66909aca5c0");
const std::string kSetupAuth = Authorization("9d9f85b6b3b4a91d82279eca375a5009");
const std::string kPlayAuth = Authorization("9000cb5553918b493c404110ba14e9c2");
const std::string kTeardownAuth = Authorization("3e384b4cfb2469cc168e7d45f516b3ce");

TEST(Conversation, MakerDeviceWithDigestOverUdp) {
    rtsp::Conversation conversation(kUri, 0, "admin", "12345");
    const Played run = Drive(conversation, {kChallenge, MakerDescribe(kMakerSdp),
                                            MakerSetup("6970-6971"), MakerSetup("6972-6973"), kOk});
    ASSERT_EQ(run.last, Step::Playing);
    const std::vector<std::string> want = {
        std::string("DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 1\r\n"
                    "Accept: application/sdp\r\n") +
            kAgent,
        "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" +
            kDescribeAuth + kAgent,
        "SETUP rtsp://192.0.2.10:554/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
        "Transport: RTP/AVP;unicast;client_port=1600-1601\r\n" +
            kSetupAuth + kAgent,
        "SETUP rtsp://192.0.2.10:554/1/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: 8725631\r\n"
        "Transport: RTP/AVP;unicast;client_port=1800-1801\r\n" +
            kSetupAuth + kAgent,
        "PLAY rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 5\r\nSession: 8725631\r\n" + kPlayAuth +
            "Rang: npt=0.000-\r\n" + kAgent,
    };
    EXPECT_EQ(run.requests, want);
    // The video port is bound before the video SETUP, the audio port after it.
    const std::vector<Step> steps = {Step::Send,      Step::Receive, Step::Send,    Step::Receive,
                                     Step::BindVideo, Step::Send,    Step::Receive, Step::BindAudio,
                                     Step::Send,      Step::Receive, Step::Send,    Step::Receive,
                                     Step::Playing};
    EXPECT_EQ(run.steps, steps);

    EXPECT_TRUE(conversation.ServerBanner());
    ASSERT_TRUE(conversation.StreamGeometry().has_value());
    EXPECT_EQ(conversation.StreamGeometry()->width, 1280u);
    EXPECT_EQ(conversation.StreamGeometry()->bitRate, 2048u * 1024u);
    EXPECT_EQ(conversation.VideoCodec(), 96);
    EXPECT_EQ(conversation.AudioCodec(), 1);
    EXPECT_FALSE(conversation.ForeignServer());
    EXPECT_FALSE(conversation.StandardServer());
    EXPECT_EQ(conversation.FrameRate(), 0u); // the banner's geometry is the maker's
    EXPECT_EQ(conversation.SessionId(), "8725631");
    EXPECT_EQ(conversation.VideoServerPort(), 6970);
    EXPECT_EQ(conversation.AudioServerPort(), 6972);
    EXPECT_EQ(conversation.KeepAliveIntervalMs(), 0u);

    const std::string teardown = conversation.Teardown();
    EXPECT_EQ(teardown, "TEARDOWN rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 6\r\n"
                        "Session: 8725631\r\n" +
                            kTeardownAuth + kAgent);
    EXPECT_EQ(conversation.Next().step, Step::Receive);
    EXPECT_EQ(conversation.Take(Filled(kOk, 6)), Verdict::Taken);
    EXPECT_EQ(conversation.Next().step, Step::Closed);
}

TEST(Conversation, MakerLessonsComeWithTheAnswersThatTeachThem) {
    rtsp::Conversation conversation(kUri, 1, "admin", "12345");
    conversation.Next();
    conversation.Take(Filled(kChallenge, 1));
    EXPECT_TRUE(conversation.Learned().serverBanner);
    EXPECT_TRUE(conversation.Learned().geometry.has_value());
    EXPECT_FALSE(conversation.Learned().description);
    conversation.Next();
    // The authorised answer carries another geometry, which is applied again.
    const std::string sdp =
        "v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:trackID=1\r\n";
    conversation.Take("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"
                      "Server: Velmarosket Rtsp Server V200R001 704*576*25*512\r\n"
                      "Content-Length: " +
                      std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    EXPECT_FALSE(conversation.Learned().serverBanner); // only the first answer says so
    ASSERT_TRUE(conversation.Learned().geometry.has_value());
    EXPECT_EQ(conversation.Learned().geometry->width, 704u);
    EXPECT_TRUE(conversation.Learned().description);
    EXPECT_EQ(conversation.VideoCodec(), 26);
    // Over TCP nothing is bound; one track: no audio SETUP.
    const Played rest = Drive(conversation, {MakerSetup("0"), kOk});
    EXPECT_EQ(rest.last, Step::Playing);
    ASSERT_EQ(rest.requests.size(), 2u);
    EXPECT_NE(rest.requests[0].find("interleaved=0-1\r\n"), std::string::npos);
    EXPECT_EQ(rest.requests[1].rfind("PLAY ", 0), 0u);
    EXPECT_FALSE(conversation.Learned().description);
}

TEST(Conversation, OneTrackOverUdpStillBindsTheAudioPort) {
    rtsp::Conversation conversation(kUri, 0, "", "");
    const Played run =
        Drive(conversation, {MakerDescribe("m=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n"),
                             MakerSetup("6970-6971"), kOk});
    EXPECT_EQ(run.last, Step::Playing);
    const std::vector<Step> steps = {Step::Send, Step::Receive, Step::BindVideo,
                                     Step::Send, Step::Receive, Step::BindAudio,
                                     Step::Send, Step::Receive, Step::Playing};
    EXPECT_EQ(run.steps, steps);
    ASSERT_EQ(run.requests.size(), 3u);
    EXPECT_EQ(run.requests[1].find("Authorization"), std::string::npos);
    EXPECT_EQ(CSeqOf(run.requests[2]), 3);
}

TEST(Conversation, ChallengesThatCannotBeAnsweredAsDigest) {
    // Neither Digest nor Basic: the first DESCRIBE goes again as it was, CSeq 1 included; the
    // counter moves on all the same.
    rtsp::Conversation plain(kUri, 1, "admin", "12345");
    const Played again =
        Drive(plain, {"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: "
                      "Negotiate\r\n\r\n",
                      MakerDescribe(kMakerSdp), MakerSetup("0")});
    ASSERT_GE(again.requests.size(), 3u);
    EXPECT_EQ(again.requests[1], again.requests[0]);
    EXPECT_EQ(CSeqOf(again.requests[2]), 3);

    // Basic answers every later request.
    rtsp::Conversation basic(kUri, 1, "admin", "p@ss:word");
    const Played basicRun =
        Drive(basic, {"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Basic "
                      "realm=\"cam\"\r\n\r\n",
                      MakerDescribe(kMakerSdp)});
    ASSERT_EQ(basicRun.requests.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_NE(basicRun.requests[i].find("Authorization: Basic YWRtaW46cEBzczp3b3Jk\r\n"),
                  std::string::npos)
            << basicRun.requests[i];
    }

    // A Digest challenge without its nonce, or none at all, ends the attempt.
    for (const char *challenge :
         {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n",
          "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n"}) {
        rtsp::Conversation refused(kUri, 1, "admin", "12345");
        const Played run = Drive(refused, {challenge});
        EXPECT_EQ(run.last, Step::Failed) << challenge;
        EXPECT_EQ(run.requests.size(), 1u);
    }
}

// ---- A standard server (GStreamer's RTSP server as it answers) ----

const std::string kStandardSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\nb=AS:512\r\na=rtpmap:96 H264/90000\r\na=framerate:25\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,"
    "aM48gA==\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\n";

std::string Param(const std::string &request, const std::string &name) {
    const size_t at = request.find(name + "=");
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + name.size() + 1;
    const bool quoted = request[start] == '"';
    start += quoted ? 1 : 0;
    return request.substr(start, request.find_first_of(quoted ? "\"" : ",\r", start) - start);
}

TEST(Conversation, StandardServerWithQopControlsAndKeepAlive) {
    constexpr char kCam[] = "rtsp://127.0.0.1:8554/cam";
    rtsp::Conversation conversation(kCam, 1, "admin", "12345");
    const std::string server = "Server: GStreamer RTSP server\r\n";
    const Played run = Drive(
        conversation,
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + server +
             "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"n0nce\", "
             "qop=\"auth\", opaque=\"op\"\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\n"
         "Content-Base: rtsp://127.0.0.1:8554/cam/\r\n" +
             server + "Content-Length: " + std::to_string(kStandardSdp.size()) + "\r\n\r\n" +
             kStandardSdp,
         "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" +
             server + "Session: s5LhkKcmJ0_r_IsT;timeout=30\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: s5LhkKcmJ0_r_IsT;timeout=30\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: s5LhkKcmJ0_r_IsT;timeout=30\r\n\r\n"});
    ASSERT_EQ(run.last, Step::Playing);
    ASSERT_EQ(run.requests.size(), 5u);
    const struct {
        const char *start;
        const char *digestUri;
    } want[] = {
        {"DESCRIBE rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 1\r\n", nullptr},
        {"DESCRIBE rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n",
         "rtsp://127.0.0.1:8554/cam"},
        {"SETUP rtsp://127.0.0.1:8554/cam/stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
         "rtsp://127.0.0.1:8554/cam/stream=0"},
        {"SETUP rtsp://127.0.0.1:8554/cam/stream=1 RTSP/1.0\r\nCSeq: 4\r\n"
         "Session: s5LhkKcmJ0_r_IsT\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n",
         "rtsp://127.0.0.1:8554/cam/stream=1"},
        {"PLAY rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 5\r\nSession: s5LhkKcmJ0_r_IsT\r\n",
         "rtsp://127.0.0.1:8554/cam"},
    };
    const char *methods[] = {"DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "PLAY"};
    for (size_t i = 0; i < 5; ++i) {
        const std::string &request = run.requests[i];
        EXPECT_EQ(request.rfind(want[i].start, 0), 0u) << request;
        if (want[i].digestUri == nullptr) {
            EXPECT_EQ(request.find("Authorization"), std::string::npos);
            continue;
        }
        // qop answers name the request's own URI and count the nonce's uses.
        EXPECT_EQ(Param(request, "uri"), want[i].digestUri) << request;
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08zx", i);
        EXPECT_EQ(Param(request, "nc"), nc) << request;
        EXPECT_EQ(Param(request, "opaque"), "op") << request;
        EXPECT_EQ(Param(request, "response"),
                  rtsp::DigestQopResponse("admin", "GStreamer RTSP Server", "12345", "n0nce", nc,
                                          Param(request, "cnonce"), methods[i], want[i].digestUri))
            << request;
    }
    EXPECT_TRUE(conversation.ForeignServer());
    EXPECT_TRUE(conversation.StandardServer());
    EXPECT_FALSE(conversation.ServerBanner());
    EXPECT_EQ(conversation.SessionId(), "s5LhkKcmJ0_r_IsT");
    EXPECT_EQ(conversation.KeepAliveIntervalMs(), 15000u); // half the time-out
    EXPECT_EQ(conversation.FrameRate(), 25u);
    EXPECT_EQ(conversation.BitRate(), 512u * 1024u);
    EXPECT_EQ(conversation.AudioCodec(), 2);
    EXPECT_EQ(conversation.CodecConfig().size(), 4u + 27u + 4u + 4u); // SPS and PPS, Annex B

    const std::string keepAlive = conversation.KeepAlive();
    EXPECT_EQ(keepAlive.rfind("OPTIONS rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 6\r\n"
                              "Session: s5LhkKcmJ0_r_IsT\r\nAuthorization: Digest ",
                              0),
              0u)
        << keepAlive;
    EXPECT_EQ(Param(keepAlive, "nc"), "00000005");
    EXPECT_EQ(CSeqOf(conversation.Teardown()), 7);
}

TEST(Conversation, KeepAliveOnlyWhenTheServerIsForeignOrNamesATimeOut) {
    struct Case {
        const char *server;
        const char *session;
        uint32_t keepAliveMs;
    };
    const Case cases[] = {
        {"Server: Velmarosket Rtsp Server V200R001 704*576*25*512\r\n", "8725631", 0},
        {"Server: Velmarosket Rtsp Server V200R001 704*576*25*512\r\n", "8725631;timeout=20",
         10000},
        {"Server: GStreamer RTSP server\r\n", "abc", 30000}, // 60 s when none is named
        {"", "abc;timeout=8", 4000},
    };
    for (const Case &c : cases) {
        rtsp::Conversation conversation(kUri, 1, "", "");
        Drive(
            conversation,
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + std::string(c.server) + "\r\n" + kMakerSdp,
             "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: " + std::string(c.session) + "\r\n\r\n"});
        EXPECT_EQ(conversation.KeepAliveIntervalMs(), c.keepAliveMs) << c.server << c.session;
    }
}

// ---- Answers judged by their status code, header names in any case, and their CSeq ----

TEST(ConversationMend, StatusCodeDecidesNotTextFoundAnywhere) {
    const std::string fake = "Warning: 399 cam \"200 OK expected\"\r\n";
    struct Case {
        const char *name;
        std::vector<std::string> answers;
        Step last;
        size_t requests;
    };
    const Case cases[] = {
        {"refused credentials",
         {kChallenge, "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + fake +
                          "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"},
         Step::Refused,
         2},
        {"first DESCRIBE not found",
         {"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n" + fake + "\r\n"},
         Step::Failed,
         1},
        {"video SETUP unauthorised",
         {MakerDescribe(kMakerSdp),
          "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + fake + "Session: 1\r\n\r\n"},
         Step::Failed,
         2},
        {"audio SETUP unsupported",
         {MakerDescribe(kMakerSdp), MakerSetup("0"),
          "RTSP/1.0 461 Unsupported Transport\r\nCSeq: {cseq}\r\n" + fake + "\r\n"},
         Step::Failed,
         3},
        {"PLAY without session",
         {MakerDescribe(kMakerSdp), MakerSetup("0"), MakerSetup("0"),
          "RTSP/1.0 454 Session Not Found\r\nCSeq: {cseq}\r\n" + fake + "\r\n"},
         Step::Failed,
         4},
        {"authorised DESCRIBE answered by no answer",
         {kChallenge, "200 OK\r\nCSeq: {cseq}\r\n\r\n"},
         Step::Refused,
         2},
        {"SETUP answered by no answer",
         {MakerDescribe(kMakerSdp), "HTTP/1.1 200 OK\r\nCSeq: {cseq}\r\n\r\n"},
         Step::Failed,
         2},
    };
    for (const Case &c : cases) {
        rtsp::Conversation conversation(kUri, 1, "admin", "12345");
        const Played run = Drive(conversation, c.answers);
        EXPECT_EQ(run.last, c.last) << c.name;
        EXPECT_EQ(run.requests.size(), c.requests) << c.name;
    }
}

TEST(ConversationMend, HeaderNamesInAnyCaseAreHonoured) {
    constexpr char kCam[] = "rtsp://127.0.0.1:8554/cam";
    rtsp::Conversation conversation(kCam, 0, "admin", "12345");
    const Played run = Drive(
        conversation,
        {"RTSP/1.0 401 Unauthorized\r\ncseq: {cseq}\r\nserver: GStreamer RTSP server\r\n"
         "www-authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n\r\n",
         "RTSP/1.0 200 OK\r\ncseq: {cseq}\r\ncontent-base: rtsp://127.0.0.1:8554/cam/live/\r\n"
         "content-length: " +
             std::to_string(kStandardSdp.size()) + "\r\n\r\n" + kStandardSdp,
         "RTSP/1.0 200 OK\r\ncseq: {cseq}\r\nsession: abc;timeout=30\r\n"
         "transport: RTP/AVP;unicast;client_port=1600-1601;server_port=6970-6971\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSEQ: {cseq}\r\nsession: abc;timeout=30\r\n"
         "TRANSPORT: RTP/AVP;unicast;client_port=1800-1801;server_port=6972-6973\r\n\r\n",
         "RTSP/1.0 200 OK\r\ncseq: {cseq}\r\nsession: abc\r\n\r\n"});
    ASSERT_EQ(run.last, Step::Playing);
    ASSERT_EQ(run.requests.size(), 5u);
    EXPECT_EQ(Param(run.requests[1], "response"),
              rtsp::DigestResponse("admin", "cam", "12345", "n0nce", "DESCRIBE", kCam));
    EXPECT_EQ(
        run.requests[2].rfind("SETUP rtsp://127.0.0.1:8554/cam/live/stream=0 RTSP/1.0\r\n", 0), 0u);
    EXPECT_NE(run.requests[3].find("Session: abc\r\n"), std::string::npos);
    EXPECT_NE(run.requests[4].find("Session: abc\r\n"), std::string::npos);
    EXPECT_TRUE(conversation.ForeignServer());
    EXPECT_EQ(conversation.SessionId(), "abc");
    EXPECT_EQ(conversation.KeepAliveIntervalMs(), 15000u);
    EXPECT_EQ(conversation.VideoServerPort(), 6970);
    EXPECT_EQ(conversation.AudioServerPort(), 6972);
}

TEST(ConversationMend, AnswerToAnotherRequestIsNotTaken) {
    rtsp::Conversation conversation(kUri, 1, "admin", "12345");
    ASSERT_EQ(conversation.Next().step, Step::Send);
    ASSERT_EQ(conversation.Take(Filled(MakerDescribe(kMakerSdp), 1)), Verdict::Taken);
    ASSERT_EQ(conversation.Next().step, Step::Send); // SETUP, CSeq 2
    // The DESCRIBE answer again, and a refusal for CSeq 1: neither is the SETUP's.
    EXPECT_EQ(conversation.Take(Filled(MakerDescribe(kMakerSdp), 1)), Verdict::Stale);
    EXPECT_EQ(conversation.Take("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n"), Verdict::Stale);
    EXPECT_EQ(conversation.Take("RTSP/1.0 200 OK\r\nCSeq: two\r\n\r\n"), Verdict::Stale);
    EXPECT_FALSE(conversation.Learned().description);
    EXPECT_EQ(conversation.Next().step, Step::Receive); // nothing is sent again
    EXPECT_EQ(conversation.Take(Filled(MakerSetup("0"), 2)), Verdict::Taken);
    EXPECT_EQ(conversation.SessionId(), "8725631");
    const rtsp::Conversation::Action audio = conversation.Next();
    ASSERT_EQ(audio.step, Step::Send);
    EXPECT_EQ(CSeqOf(audio.request), 3);
    // An answer that names no CSeq cannot be told apart: it is taken.
    EXPECT_EQ(conversation.Take("RTSP/1.0 200 OK\r\nSession: 8725631\r\n\r\n"), Verdict::Taken);
    EXPECT_EQ(CSeqOf(conversation.Next().request), 4);
    EXPECT_EQ(conversation.Take(Filled(kOk, 4)), Verdict::Taken);
    EXPECT_EQ(conversation.Next().step, Step::Playing);
    // With no request in flight nothing is taken.
    EXPECT_EQ(conversation.Take(Filled(kOk, 4)), Verdict::Stale);
    EXPECT_EQ(conversation.Next().step, Step::Playing);
}

TEST(ConversationMend, TeardownPassesOverTheKeepAlivesAnswer) {
    rtsp::Conversation conversation(kUri, 0, "", "");
    ASSERT_EQ(
        Drive(conversation, {MakerDescribe(kMakerSdp), MakerSetup("0"), MakerSetup("0"), kOk}).last,
        Step::Playing);
    EXPECT_EQ(CSeqOf(conversation.KeepAlive()), 5);
    struct Case {
        const char *teardownAnswer;
        Step last;
    };
    for (const Case &c :
         {Case{"RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n", Step::Closed},
          Case{"RTSP/1.0 454 Session Not Found\r\nCSeq: 6\r\n\r\n", Step::Failed}}) {
        rtsp::Conversation copy = conversation;
        EXPECT_EQ(CSeqOf(copy.Teardown()), 6);
        EXPECT_EQ(copy.Take("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n"), Verdict::Stale);
        EXPECT_EQ(copy.Next().step, Step::Receive);
        EXPECT_EQ(copy.Take(c.teardownAnswer), Verdict::Taken);
        EXPECT_EQ(copy.Next().step, c.last) << c.teardownAnswer;
    }
}

TEST(ConversationMend, EndlessStaleAnswersEndTheAttempt) {
    rtsp::Conversation conversation(kUri, 1, "", "");
    conversation.Next();
    for (int i = 0; i < rtsp::Conversation::kMaxStale; ++i) {
        ASSERT_EQ(conversation.Take("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n"), Verdict::Stale);
    }
    EXPECT_EQ(conversation.Take("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n"), Verdict::Taken);
    EXPECT_EQ(conversation.Next().step, Step::Failed);
}

// ---- Why an attempt failed ----

// Plays the answers (each filled with its request's CSeq) and returns the judgement.
rtsp::Failure FailureOf(const std::vector<std::string> &answers, int transport = 1,
                        const char *user = "admin", Step want = Step::Failed) {
    rtsp::Conversation conversation(kUri, transport, user, user[0] != '\0' ? "12345" : "");
    const Played run = Drive(conversation, answers);
    EXPECT_EQ(run.last, want);
    return conversation.Why();
}

const std::string kStandardDescribe =
    "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nServer: GStreamer RTSP server\r\n"
    "Content-Type: application/sdp\r\nContent-Length: " +
    std::to_string(kStandardSdp.size()) + "\r\n\r\n" + kStandardSdp;

TEST(ConversationFailure, AnswersJudgedIntoCodeAndText) {
    struct Case {
        std::vector<std::string> answers;
        int32_t code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_STATUS,
         "DESCRIBE answered 404 Not Found"},
        // The reason phrase as the server sent it, and none when it sent none.
        {{"RTSP/1.0 404 Stream Not Here\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_STATUS,
         "DESCRIBE answered 404 Stream Not Here"},
        {{"RTSP/1.0 503\r\nCSeq: {cseq}\r\n\r\n"}, VLNET_FAILURE_STATUS, "DESCRIBE answered 503"},
        {{"RTSP/1.0 403 Forbidden\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_STATUS,
         "DESCRIBE answered 403 Forbidden"},
        {{kStandardDescribe, "RTSP/1.0 461 Unsupported Transport\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_TRANSPORT,
         "SETUP answered 461 Unsupported Transport"},
        {{MakerDescribe(kMakerSdp), MakerSetup("0"),
          "RTSP/1.0 454 Session Not Found\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_STATUS,
         "SETUP answered 454 Session Not Found"},
        {{MakerDescribe(kMakerSdp), MakerSetup("0"), MakerSetup("0"),
          "RTSP/1.0 500 Internal Server Error\r\nCSeq: {cseq}\r\n\r\n"},
         VLNET_FAILURE_STATUS,
         "PLAY answered 500 Internal Server Error"},
        // Not RTSP at all: the status line says what it is.
        {{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
         VLNET_FAILURE_NOT_RTSP,
         "not an RTSP server (HTTP/1.1 400 Bad Request)"},
        {{"SSH-2.0-OpenSSH_9.6\r\n\r\n"},
         VLNET_FAILURE_NOT_RTSP,
         "not an RTSP server (SSH-2.0-OpenSSH_9.6)"},
        // A challenge that cannot be answered.
        {{"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
          "\r\n"},
         VLNET_FAILURE_CREDENTIALS,
         "credentials asked without a usable challenge (401)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answers.back());
        const rtsp::Failure failure = FailureOf(c.answers);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, c.text);
    }
}

TEST(ConversationFailure, CredentialsRefused) {
    const std::string refusal = "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n" + kBanner +
                                "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    // The maker's devices: Refused, as before, now with its reason.
    rtsp::Failure failure = FailureOf({kChallenge, refusal}, 1, "admin", Step::Refused);
    EXPECT_EQ(failure, (rtsp::Failure{VLNET_FAILURE_CREDENTIALS, "credentials refused (401)"}));
    failure = FailureOf({kChallenge, "RTSP/1.0 403 Forbidden\r\nCSeq: {cseq}\r\n\r\n"}, 1,
                        "admin", Step::Refused);
    EXPECT_EQ(failure, (rtsp::Failure{VLNET_FAILURE_CREDENTIALS, "credentials refused (403)"}));
    // Without a user name the server asked for one.
    failure = FailureOf({kChallenge, refusal}, 1, "", Step::Refused);
    EXPECT_EQ(failure, (rtsp::Failure{VLNET_FAILURE_CREDENTIALS, "credentials required (401)"}));
    // Accepted credentials, but no such stream: still Refused (the notification is unchanged),
    // but the reason is the status.
    failure = FailureOf({kChallenge, "RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n\r\n"}, 1,
                        "admin", Step::Refused);
    EXPECT_EQ(failure, (rtsp::Failure{VLNET_FAILURE_STATUS, "DESCRIBE answered 404 Not Found"}));
}

TEST(ConversationFailure, WhatTheCallerMetIsJudgedToo) {
    struct Case {
        void (*meet)(rtsp::Conversation &);
        int32_t code;
        const char *text;
    };
    using Missing = rtsp::Conversation::Missing;
    const Case cases[] = {
        {[](rtsp::Conversation &c) { c.ConnectFailed(ECONNREFUSED, 5); }, VLNET_FAILURE_REFUSED,
         "connection refused"},
        {[](rtsp::Conversation &c) { c.ConnectFailed(ETIMEDOUT, 3); }, VLNET_FAILURE_TIMEOUT,
         "no connection within 3 s"},
        {[](rtsp::Conversation &c) { c.ConnectFailed(EHOSTUNREACH, 5); },
         VLNET_FAILURE_UNREACHABLE, "host unreachable"},
        {[](rtsp::Conversation &c) { c.ConnectFailed(ENETUNREACH, 5); },
         VLNET_FAILURE_UNREACHABLE, "network unreachable"},
        {[](rtsp::Conversation &c) { c.AnswerMissing(Missing::TimedOut, "", 5); },
         VLNET_FAILURE_TIMEOUT, "no answer within 5 s"},
        // Part of an RTSP answer, then silence: still no answer.
        {[](rtsp::Conversation &c) { c.AnswerMissing(Missing::TimedOut, "RTSP/1.0 200", 5); },
         VLNET_FAILURE_TIMEOUT, "no answer within 5 s"},
        {[](rtsp::Conversation &c) { c.AnswerMissing(Missing::Closed, "", 5); },
         VLNET_FAILURE_CLOSED, "connection closed by the server"},
        {[](rtsp::Conversation &c) { c.AnswerMissing(Missing::Closed, "", 5, ECONNRESET); },
         VLNET_FAILURE_CLOSED, "connection reset by the server"},
        // An HTTP server that closes after its answer without a blank line.
        {[](rtsp::Conversation &c) {
             c.AnswerMissing(Missing::Closed, "HTTP/1.0 505 Version Not Supported\r\n", 5);
         },
         VLNET_FAILURE_NOT_RTSP, "not an RTSP server (HTTP/1.0 505 Version Not Supported)"},
        {[](rtsp::Conversation &c) { c.AnswerMissing(Missing::TimedOut, "\x16" "TLS", 5); },
         VLNET_FAILURE_NOT_RTSP, "not an RTSP server (?TLS)"},
        {[](rtsp::Conversation &c) { c.SendFailed(EPIPE); }, VLNET_FAILURE_CLOSED,
         "connection closed by the server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rtsp::Conversation conversation(kUri, 1, "", "");
        ASSERT_EQ(conversation.Next().step, Step::Send);
        c.meet(conversation);
        EXPECT_EQ(conversation.Next().step, Step::Failed);
        EXPECT_EQ(conversation.Why(), (rtsp::Failure{c.code, c.text}));
    }
}

TEST(ConversationFailure, PortsHostsAndLostConnections) {
    rtsp::Conversation conversation(kUri, 0, "", "");
    conversation.Next();
    conversation.Take(Filled(MakerDescribe(kMakerSdp), 1));
    ASSERT_EQ(conversation.Next().step, Step::BindVideo);
    conversation.BindFailed(1600);
    EXPECT_EQ(conversation.Next().step, Step::Failed);
    EXPECT_EQ(conversation.Why(),
              (rtsp::Failure{VLNET_FAILURE_LOCAL, "no free UDP port from 1600 for the video"}));

    EXPECT_EQ(rtsp::HostNotFound("camera.invalid"),
              (rtsp::Failure{VLNET_FAILURE_ADDRESS, "host name not found: camera.invalid"}));
    EXPECT_EQ(rtsp::ConnectionEnded(0),
              (rtsp::Failure{VLNET_FAILURE_CLOSED, "connection closed by the server"}));
    EXPECT_EQ(rtsp::ConnectionEnded(ECONNRESET).code, VLNET_FAILURE_CLOSED);
    EXPECT_EQ(rtsp::ConnectionEnded(ETIMEDOUT).code, VLNET_FAILURE_STREAM_LOST);
}

TEST(ConversationFailure, NoneWhilePlayingAndNoneForTheTeardown) {
    rtsp::Conversation conversation(kUri, 0, "admin", "12345");
    ASSERT_EQ(Drive(conversation, {kChallenge, MakerDescribe(kMakerSdp), MakerSetup("0"),
                                   MakerSetup("0"), kOk})
                  .last,
              Step::Playing);
    EXPECT_EQ(conversation.Why(), rtsp::Failure{});
    conversation.Teardown();
    conversation.Take("RTSP/1.0 454 Session Not Found\r\nCSeq: 6\r\n\r\n");
    EXPECT_EQ(conversation.Next().step, Step::Failed);
    EXPECT_EQ(conversation.Why(), rtsp::Failure{}); // a failed TEARDOWN fails no attempt
}

TEST(ConversationFailure, EndlessStaleAnswers) {
    rtsp::Conversation conversation(kUri, 1, "", "");
    conversation.Next();
    for (int i = 0; i <= rtsp::Conversation::kMaxStale; ++i) {
        conversation.Take("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
    }
    EXPECT_EQ(conversation.Next().step, Step::Failed);
    EXPECT_EQ(conversation.Why(),
              (rtsp::Failure{VLNET_FAILURE_STATUS,
                             "DESCRIBE not answered: 17 answers named another CSeq"}));
}

} // namespace
