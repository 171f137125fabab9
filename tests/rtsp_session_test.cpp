// The RTSP session against a scripted server on loopback: the request sequence with CSeq, the
// Digest exchange, refused credentials, the banner geometry, one track only, the client ports
// and interleaved reading.
#include "core/client_context.h"
#include "core/library_state.h"
#include "net/rtsp_session.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Accepts one connection and answers each request with the next scripted answer, "{cseq}" filled
// in with the request's CSeq and "{prev}" with the previous request's (for a stale answer sent
// ahead of the right one).
class ScriptedServer {
public:
    // The bind asks for port 0, so the kernel picks a free one, and getsockname reads it back into
    // port for the client. Listening starts before the thread does, so a client may connect as
    // soon as the constructor returns, even if Serve has not reached accept yet.
    explicit ScriptedServer(std::vector<std::string> answers) : script(std::move(answers)) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        listen(listener, 1);
        worker = std::thread([this] { Serve(); });
    }
    // Shutting the listener down wakes a Serve that still waits in accept because no client came.
    // It does not touch an accepted connection: there Serve ends once the script is used up or the
    // client closes, so a session that stops early must be closed before this join.
    ~ScriptedServer() {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        worker.join();
    }
    // Returns a copy taken under the lock, since the worker may still be adding to the list while
    // the test reads it.
    std::vector<std::string> Requests() {
        const std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
    uint16_t port = 0;
    // Both byte strings are read by the worker without the lock, when PLAY arrives. A test
    // therefore has to set them before it calls Start.
    std::string afterPlay; // raw bytes sent once PLAY is answered (interleaved data)
    // Goes out in two sends, the first of exactly two bytes, so a non-empty value needs at least
    // two.
    std::string beforePlay; // raw bytes sent before PLAY's answer (a camera's early media)

private:
    void Serve() {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        std::string pending;
        std::string previous = "0";
        char chunk[4096];
        // The index moves only when an answer is taken, so a pass that merely receives more bytes
        // uses up no script entry.
        for (size_t next = 0; next < script.size();) {
            // A request ends at its blank line; no body is expected. Bytes beyond it stay in
            // pending and start the next request, and a request that comes in several pieces is
            // gathered here until the blank line shows up.
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t got = recv(c, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    break;
                }
                pending.append(chunk, static_cast<size_t>(got));
                continue;
            }
            const std::string request = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            {
                // The request is recorded before its answer is sent. Once Start has returned after
                // the last answer, Requests() therefore holds that request too, with no waiting in
                // the test.
                const std::lock_guard<std::mutex> guard(lock);
                requests.push_back(request);
            }
            // The 6 is the length of "CSeq: ". For "CSeq: 3\r\n" the copy starts at the digit and
            // has length 1, which leaves out the line end.
            const size_t cseqAt = request.find("CSeq: ");
            const std::string cseq =
                request.substr(cseqAt + 6, request.find("\r\n", cseqAt) - cseqAt - 6);
            std::string answer = script[next++];
            // Both marks are six characters long, which is the 6 given to replace. The inner loop
            // fills in each occurrence, as one script entry may hold two answers. For the first
            // request "{prev}" becomes 0.
            for (const auto &[mark, value] : {std::pair{"{cseq}", cseq}, {"{prev}", previous}}) {
                for (size_t at; (at = answer.find(mark)) != std::string::npos;) {
                    answer.replace(at, 6, value);
                }
            }
            previous = cseq;
            if (request.rfind("PLAY", 0) == 0 && !beforePlay.empty()) {
                // In pieces, the frame's header apart from its data, as TCP may deliver it.
                send(c, beforePlay.data(), 2, MSG_NOSIGNAL);
                // The first piece holds just the "$" and the channel byte. The two length bytes
                // come after the pause together with the data, so the reader has to keep an
                // unfinished frame header between reads.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                send(c, beforePlay.data() + 2, beforePlay.size() - 2, MSG_NOSIGNAL);
            }
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (request.rfind("PLAY", 0) == 0 && !afterPlay.empty()) {
                send(c, afterPlay.data(), afterPlay.size(), MSG_NOSIGNAL);
            }
        }
        // The connection stays open a little after the last answer and is then closed. That close
        // is the end of stream which the interleaved test expects as -1.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(c);
    }
    std::vector<std::string> script;
    int listener = -1;
    std::thread worker;
    std::mutex lock;
    std::vector<std::string> requests;
};

const std::string kOk = "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n";
// Content-Length is computed from the SDP, so a test can change the tracks without counting bytes.
// The extra text goes in between two headers and must consist of whole lines, each with its own
// "\r\n".
std::string Describe(const std::string &sdp, const std::string &extra = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + extra + "Content-Type: application/sdp\r\n" +
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}
// Used for both tracks and for both transports, so the TCP tests get a UDP Transport line too. Its
// client_port is fixed at 1600-1601 whatever the session asked for.
const std::string kSetup = "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 8725631\r\n"
                           "Transport: RTP/AVP;unicast;client_port=1600-1601;server_port=6970-6971"
                           "\r\n\r\n";
const std::string kTwoTracks = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                               "a=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\n"
                               "a=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";

// The credentials here are the ones the digest checks pass to DigestResponse, and channel 1 is the
// "/1" at the end of the expected URI. Change them together.
std::unique_ptr<vlnet::LiveClient> ClientFor(uint16_t port, int16_t transport) {
    ClientParams params{};
    params.transport = transport;
    params.channel = 1;
    std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", port);
    std::snprintf(params.userName, sizeof params.userName, "admin");
    std::snprintf(params.password, sizeof params.password, "12345");
    return vlnet::FillLiveClient(params);
}

// The session of a client's source, as the source sets it up.
void InitFrom(CRtspSession &session, vlnet::LiveClient &client) {
    vlnet::RtspSessionConfig config;
    config.host = client.device.host;
    config.port = client.device.port;
    config.channel = client.device.channel;
    config.transport = client.device.transport;
    config.presentationUrl = client.presentationUrl;
    config.user = client.user;
    config.password = client.password;
    config.waits = &vlnet::Library().waits;
    session.Init(config, &client.stream);
}

// atoi stops at the "\r" after the number, so the rest of the request does not matter.
int CSeqOf(const std::string &request) {
    return std::atoi(request.c_str() + request.find("CSeq: ") + 6);
}

TEST(RtspSession, DigestChallengeThenTwoTracksAndPlayOverTcp) {
    ScriptedServer server({"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                           "Server: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n"
                           "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n\r\n",
                           Describe(kTwoTracks), kSetup, kSetup, kOk});
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    EXPECT_EQ(session.SessionId(), "8725631");
    // The numbers come from the Server header of the 401 answer, "1280*720*25*2048": the first is
    // the width, and the last is multiplied by 1024 to give a bit rate of 2097152.
    EXPECT_EQ(client->stream.serverBanner, 1);
    EXPECT_EQ(client->stream.streamWidth, 1280u);
    EXPECT_EQ(client->stream.bitRate, 2048u * 1024u);
    EXPECT_EQ(client->stream.videoCodec, 96);
    // Video reports the payload type of its m= line, 96, but audio does not: payload type 8 (PCMA)
    // is reported as code 1.
    EXPECT_EQ(client->stream.audioCodec, 1);

    const auto requests = server.Requests();
    // An ASSERT, because the checks below index up to requests[4] and methods[i].
    ASSERT_EQ(requests.size(), 5u);
    const char *methods[] = {"DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "PLAY"};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].rfind(methods[i], 0), 0u) << requests[i];
        EXPECT_EQ(CSeqOf(requests[i]), static_cast<int>(i) + 1) << requests[i];
    }
    // The digest is computed over this URI for each request, even for SETUP, whose request line
    // names the track.
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/1";
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    // Starts at 1 because the first DESCRIBE goes out before any challenge. The method is part of
    // the hash, so the expected response differs between DESCRIBE, SETUP and PLAY.
    for (size_t i = 1; i < requests.size(); ++i) {
        const std::string method = methods[i];
        EXPECT_NE(requests[i].find("response=\"" +
                                   vlnet::rtsp::DigestResponse("admin", "cam", "12345", "n0nce",
                                                               method, uri) +
                                   "\""),
                  std::string::npos)
            << requests[i];
    }
    EXPECT_NE(requests[2].find("trackID=1 RTSP/1.0"), std::string::npos);
    EXPECT_EQ(requests[2].find("Session:"), std::string::npos); // the first SETUP has none
    EXPECT_NE(requests[3].find("Session: 8725631\r\n"), std::string::npos);
    // The second track asks for channels 2-3, which is why audio frames carry channel 2 in the
    // interleaved tests.
    EXPECT_NE(requests[3].find("interleaved=2-3"), std::string::npos);
    EXPECT_NE(requests[4].find("Rang: npt=0.000-\r\n"), std::string::npos);
    session.CloseAll();
}

TEST(RtspSession, RealmOfSeventyCharactersIsAnsweredWithItsFirstSixtyFour) {
    const std::string realm70(70, 'r');
    ScriptedServer server({"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                           "WWW-Authenticate: Digest realm=\"" +
                               realm70 + "\", nonce=\"n0nce\"\r\n\r\n",
                           Describe(kTwoTracks), kSetup, kSetup, kOk});
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    const std::string realm64(64, 'r');
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/1";
    // The closing quote straight after 64 characters proves the cut; the full realm would have
    // another "r" there.
    EXPECT_NE(requests[1].find("realm=\"" + realm64 + "\", nonce="), std::string::npos)
        << requests[1];
    // The hash must use the shortened realm as well, so that it agrees with the realm named in the
    // same header.
    EXPECT_NE(requests[1].find("response=\"" +
                               vlnet::rtsp::DigestResponse("admin", realm64, "12345", "n0nce",
                                                           "DESCRIBE", uri) +
                               "\""),
              std::string::npos)
        << requests[1];
    session.CloseAll();
}

TEST(RtspSession, RefusedCredentialsGiveMinusOne) {
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                                  "WWW-Authenticate: Digest realm=\"cam\", nonce=\"x\"\r\n\r\n";
    // The first 401 answers the DESCRIBE without credentials, the second the one that carries
    // them. A repeated challenge counts as a refusal, so Start gives up with -1.
    ScriptedServer server({challenge, challenge});
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    EXPECT_EQ(session.Start(), -1);
    session.CloseAll();
}

TEST(RtspSession, OneTrackOverUdpBindsBothPortsAndTakesTheNextFreeOnes) {
    // The first two even ports from 1600 that this test can take (other tests running beside it
    // may hold some): the video binds another even pair, and audio still binds from 1800.
    std::vector<int> blockers;
    std::vector<uint16_t> blocked;
    for (uint16_t port = 1600; port < 1800 && blocked.size() < 2; port += 2) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            blockers.push_back(s);
            blocked.push_back(port);
        } else {
            close(s);
        }
    }
    ASSERT_EQ(blocked.size(), 2u);
    ScriptedServer server({Describe("m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n"
                                    "a=control:trackID=0\r\n"),
                           kSetup, kOk});
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_UDP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    const uint16_t video = session.VideoClientPort();
    EXPECT_EQ(video % 2, 0) << video;
    EXPECT_GE(video, 1600);
    EXPECT_LT(video, 1800);
    EXPECT_NE(video, blocked[0]);
    EXPECT_NE(video, blocked[1]);
    const std::vector<uint16_t> bound = testsupport::BoundUdpPorts(1600, 1800);
    EXPECT_NE(std::find(bound.begin(), bound.end(), video), bound.end());
    EXPECT_GE(session.AudioClientPort(), 1800);
    EXPECT_EQ(session.VideoServerPort(), 6970);
    EXPECT_EQ(client->stream.videoCodec, 26);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u); // no second SETUP
    EXPECT_NE(requests[1].find("client_port=" + std::to_string(video) + "-" +
                               std::to_string(video + 1)),
              std::string::npos)
        << requests[1];
    session.CloseAll();
    for (const int s : blockers) {
        close(s);
    }
}

TEST(RtspSession, InterleavedUnitsFollowPlay) {
    ScriptedServer server({Describe(kTwoTracks), kSetup, kSetup, kOk});
    // Each frame is "$", a channel, a two-byte length with the high byte first, then the data. The
    // headers are built from character lists because a plain literal would be cut at its first
    // zero byte.
    server.afterPlay = std::string{'$', 0, 0, 5} + "video" + std::string{'$', 2, 0, 3} + "aud";
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    uint8_t buffer[64];
    size_t length = 0;
    // The return value is the frame's channel, 0 for video and 2 for audio, and length counts the
    // data without the four header bytes.
    ASSERT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "video");
    ASSERT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "aud");
    EXPECT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), -1); // closed
    session.CloseAll();
}

// A camera that sends its first audio packet on the connection before it answers PLAY (issue
// 25's H.265 camera): the session plays, and the early packet comes first, not lost.
TEST(RtspSession, InterleavedFrameBeforeThePlayAnswerIsKept) {
    ScriptedServer server({Describe(kTwoTracks), kSetup, kSetup, kOk});
    // These bytes reach the session where it expects the text of the PLAY answer, so it has to
    // tell a frame from a status line and put the frame aside.
    server.beforePlay = std::string{'$', 2, 0, 5} + "early";
    server.afterPlay = std::string{'$', 0, 0, 5} + "video";
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    uint8_t buffer[64];
    size_t length = 0;
    // Channel 2 first shows that the early frame keeps its place ahead of the video frame sent
    // after the answer.
    ASSERT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "early");
    ASSERT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "video");
    session.CloseAll();
}

TEST(RtspSession, AnswerToAnEarlierRequestIsPassedOver) {
    // Stale answers (an earlier CSeq) come first, in the same segment as the right ones: the
    // session reads on instead of taking their session or their refusal.
    ScriptedServer server({Describe(kTwoTracks),
                           "RTSP/1.0 200 OK\r\nCSeq: {prev}\r\nSession: 999\r\n\r\n" + kSetup,
                           kSetup, "RTSP/1.0 454 Session Not Found\r\nCSeq: {prev}\r\n\r\n" + kOk});
    // Shows that reading past the stale 454 still leaves the stream at the start of a frame.
    server.afterPlay = std::string{'$', 0, 0, 5} + "video";
    auto client = ClientFor(server.port, VLNET_TRANSPORT_RTSP_TCP);
    CRtspSession session;
    InitFrom(session, *client);
    ASSERT_EQ(session.OpenSockets(), 0);
    ASSERT_EQ(session.Start(), 1);
    // Would be 999 had the stale answer to the first SETUP been taken; the requests below must
    // carry the right id as well.
    EXPECT_EQ(session.SessionId(), "8725631");
    const auto requests = server.Requests();
    // Four script entries hold six answers. A stale answer shares the entry of the right one, so
    // it neither uses up an entry nor makes the session send again.
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(CSeqOf(requests[i]), static_cast<int>(i) + 1) << requests[i];
    }
    EXPECT_NE(requests[2].find("Session: 8725631\r\n"), std::string::npos) << requests[2];
    EXPECT_NE(requests[3].find("Session: 8725631\r\n"), std::string::npos) << requests[3];
    uint8_t buffer[64];
    size_t length = 0;
    ASSERT_EQ(session.ReadInterleaved(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "video");
    session.CloseAll();
}

// Needs no server: the .invalid domain is reserved and never resolves. The failure already shows
// in OpenSockets, as -2, before Start is called.
TEST(RtspSession, UnresolvableHostIsReported) {
    ClientParams params{};
    std::snprintf(params.address, sizeof params.address, "no-such-host.invalid:554");
    auto client = vlnet::FillLiveClient(params);
    CRtspSession session;
    InitFrom(session, *client);
    EXPECT_EQ(session.OpenSockets(), -2);
}

} // namespace
