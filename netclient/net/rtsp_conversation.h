// vlnet::rtsp::Conversation: the client side of one RTSP attempt as a state machine that owns no
// socket. It decides the requests (DESCRIBE, the answer to one challenge, SETUP of the video and
// the audio track, PLAY) with their CSeq and Authorization lines, the track addresses and the
// keep-alive; it judges each answer by its status code and takes it only when it names the CSeq
// of the request in flight; and it keeps what the answers taught about the stream. The
// caller moves the bytes: it asks Next what to do, sends the request text, hands each whole
// answer to Take, binds the RTP ports it is asked for and reports them with Bound. Once the
// stream plays it builds the session's keep-alive and TEARDOWN.
//
// Why an attempt failed is the conversation's judgement too (Why): an answer it refuses, and
// what the caller met on the way and reports as plain facts (ConnectFailed, AnswerMissing,
// SendFailed, BindFailed), become a VLNET_FAILURE_ code with a short text for the host.
//
// Threads: CRtspSession builds one per attempt and drives it on the source's thread (Start, the
// keep-alive, TearDown); the stop path builds its TEARDOWN on the host's thread
// (TearDownNoWait). Every call that changes it is made under the session's `lock`; it has no
// lock of its own.
#pragma once

#include "net/rtsp_answer.h"
#include "net/rtsp_auth.h"
#include "net/rtsp_banner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::rtsp {

// Why an attempt failed, for the host (VLNET_GetClientFailure): a VLNET_FAILURE_ code and a
// short text such as "DESCRIBE answered 404 Not Found".
struct Failure {
    int32_t code = 0; // VLNET_FAILURE_NONE
    std::string text;
    bool operator==(const Failure &) const = default;
};

// The failure of a host name that does not resolve: "host name not found: <host>".
Failure HostNotFound(std::string_view host);
// The failure of a connection that was lost once the stream played: `error` is the errno of the
// failed receive, 0 when the server closed the connection.
Failure ConnectionEnded(int error);

class Conversation {
public:
    enum class Step {
        Send,      // send `request` whole; its answer is awaited next
        Receive,   // read one whole answer and hand it to Take
        BindVideo, // bind the video RTP socket and report its port to Bound (RTP over UDP)
        BindAudio, // the same for the audio RTP socket
        Playing,   // the stream plays
        Refused,   // the device refused the credentials
        Failed,    // any other failure
        Closed,    // the TEARDOWN was answered with success
    };
    struct Action {
        Step step = Step::Failed;
        std::string request; // Send only
    };
    enum class Verdict {
        Taken, // the answer to the request in flight: ask Next again
        Stale, // another request's answer, or none is awaited: it is passed over
    };
    // What the last answer taken taught about the stream.
    struct Lessons {
        bool serverBanner = false;        // the maker's banner, from the first DESCRIBE answer
        std::optional<Geometry> geometry; // the banner's geometry, from a DESCRIBE answer
        bool description = false;         // the codecs and stand-ins below were read
    };

    // Answers naming another CSeq that are passed over for one request; one more fails it.
    static constexpr int kMaxStale = 16;

    Conversation() = default; // before the first attempt: nothing learned
    // transport: 0 RTP over UDP, 1 RTP interleaved on the connection. `user` and `password`
    // answer a challenge (credentials of a URL address are resolved by the caller).
    Conversation(std::string uri, int transport, std::string user, std::string password);

    // What the caller does next. A Send is handed out once; Next then says Receive until an
    // answer is taken for it.
    Action Next();
    // One whole answer. Text that is no answer is taken as a failed one.
    Verdict Take(std::string_view text);
    Verdict Take(const Answer &answer);
    // The port bound at BindVideo or BindAudio; ignored at any other step.
    void Bound(uint16_t port);

    // What the caller met instead of an answer; each ends the attempt (Next says Failed) with
    // its failure. The connection could not be made: `error` is connect's errno (ETIMEDOUT
    // once `seconds`, the connect time-out, passed).
    void ConnectFailed(int error, int seconds);
    enum class Missing {
        TimedOut, // no whole answer within `seconds`
        Closed,   // the server closed the connection (`error` 0) or it failed (errno)
        TooLong,  // more than the caller takes without the answer ending
    };
    // No whole answer came; `partial` is what did come of it.
    void AnswerMissing(Missing what, std::string_view partial, int seconds, int error = 0);
    // The request could not be sent: send's errno.
    void SendFailed(int error);
    // No RTP port could be bound from `first` on (at BindVideo or BindAudio).
    void BindFailed(uint16_t first);
    // Why the conversation ended at Refused or Failed; code 0 (none) while it has not.
    const Failure &Why() const { return failure; }

    // The requests of a playing session with the next CSeq, the session and the Authorization
    // line. The keep-alive's answer is not awaited (it is passed over when it comes); the
    // TEARDOWN's is: Next says Receive, then Closed or Failed.
    std::string KeepAlive();
    std::string Teardown();

    const Lessons &Learned() const { return lessons; }
    bool ServerBanner() const { return serverBanner; }
    // The last geometry a DESCRIBE answer's banner carried.
    const std::optional<Geometry> &StreamGeometry() const { return geometry; }
    uint8_t VideoCodec() const { return videoCodec; }
    uint8_t AudioCodec() const { return audioCodec; }
    // H.264 parameter sets as Annex B, or the MPEG-4 configuration, from the description; empty
    // when it carried none.
    const std::vector<uint8_t> &CodecConfig() const { return codecConfig; }
    // The description's frame rate and bandwidth (bits per second) standing in for the banner
    // geometry of a standard server; 0 for the maker's servers or when the description names
    // none.
    uint32_t FrameRate() const { return frameRate; }
    uint32_t BitRate() const { return bitRate; }
    // The first answer names its server, and not as one of the maker's.
    bool ForeignServer() const { return foreignServer; }
    // The server lacks the maker's conventions (it names itself otherwise, or its description
    // has no "trackID=").
    bool StandardServer() const { return foreignServer || videoTrack == 0; }
    const std::string &SessionId() const { return sessionId; }
    uint16_t VideoServerPort() const { return videoServerPort; }
    uint16_t AudioServerPort() const { return audioServerPort; }
    // How often the server wants to hear from the client; 0 when it does not.
    uint32_t KeepAliveIntervalMs() const { return keepAliveMs; }
    const std::string &VideoUrl() const { return videoUrl; }
    const std::string &AudioUrl() const { return audioUrl; } // empty: no audio SETUP

private:
    enum class Phase {
        Describe,
        DescribeAgain, // after a challenge
        BindVideo,
        SetupVideo,
        BindAudio,
        SetupAudio,
        Play,
        Playing,
        Refused,
        Failed,
        Teardown,
        Closed,
    };

    bool Udp() const { return transport == 0; }
    const Auth *AuthFor() const { return authRequired ? &auth : nullptr; }
    // The request of the current phase, with the next CSeq.
    std::string Request();
    // `answer` is null for text that is no answer; `text` is the answer as received.
    Verdict Judge(const Answer *answer, std::string_view text);
    // The name of a phase's request ("DESCRIBE", "SETUP", ...).
    static const char *MethodOf(Phase judged);
    // Ends the attempt with this failure.
    void Fail(int32_t code, std::string text);
    // The failure of `judged`'s answer with an error status, or of text that is no RTSP answer.
    void FailAnswer(Phase judged, const Answer *answer, std::string_view text);
    void FirstDescribe(const Answer &answer);
    void Challenged(const Answer &answer);
    void Described(const Answer &answer);
    void VideoSetUp(const Answer &answer);
    void LearnGeometry(const Answer &answer);

    std::string uri;
    int transport = 0;
    std::string user;
    std::string password;
    Phase phase = Phase::Describe;
    bool inFlight = false; // the phase's request was handed out; its answer is awaited
    int cseq = 1;          // the next request's
    int awaited = 0;       // the CSeq the request in flight carries
    int stale = 0;         // answers passed over for it
    // A challenge that offers neither Digest nor Basic has the first DESCRIBE sent again
    // unchanged, its CSeq included.
    std::string firstDescribe;
    int firstCSeq = 0;
    bool repeatFirst = false;
    bool authRequired = false;
    Auth auth;
    char videoTrack = 0;
    char audioTrack = 0;
    std::string videoUrl;
    std::string audioUrl;
    uint16_t videoClientPort = 0;
    uint16_t audioClientPort = 0;
    uint16_t videoServerPort = 0;
    uint16_t audioServerPort = 0;
    std::string sessionId;
    uint32_t keepAliveMs = 0;
    bool serverBanner = false;
    bool foreignServer = false;
    std::optional<Geometry> geometry;
    uint8_t videoCodec = 0;
    uint8_t audioCodec = 0;
    std::vector<uint8_t> codecConfig;
    uint32_t frameRate = 0;
    uint32_t bitRate = 0;
    Lessons lessons;
    Failure failure;
};

} // namespace vlnet::rtsp
