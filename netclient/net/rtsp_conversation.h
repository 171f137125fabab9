// vlnet::rtsp::Conversation: the client side of one RTSP attempt as a state machine that owns no
// socket. It decides the requests (DESCRIBE, the answer to one challenge, SETUP of the video and
// the audio track, PLAY) with their CSeq and Authorization lines, the track addresses and the
// keep-alive; it judges each answer by its status code and takes it only when it names the CSeq
// of the request in flight; and it keeps what the answers taught about the stream. The
// caller moves the bytes: it asks Next what to do, sends the request text, hands each whole
// answer to Take, binds the RTP ports it is asked for and reports them with Bound. Once the
// stream plays it builds the session's keep-alive and TEARDOWN.
//
// Threads: CRtspSession builds one per attempt and drives it on the source's thread (Start, the
// keep-alive, TearDown); the stop path builds its TEARDOWN on the host's thread
// (TearDownNoWait). Every call that changes it is made under the session's `lock`; it has no
// lock of its own.
#pragma once

#include "net/rtsp_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlnet::rtsp {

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
    // `answer` is null for text that is no answer.
    Verdict Judge(const Answer *answer);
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
};

} // namespace vlnet::rtsp
