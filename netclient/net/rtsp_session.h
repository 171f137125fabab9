// CRtspSession: the sockets around one RTSP conversation with a device: the control connection
// and the two UDP sockets of RTP over UDP. The conversation (rtsp_conversation.h) decides the
// requests and judges the answers; the session sends, reads whole answers, binds the RTP ports
// it is asked for, and writes what the conversation learned (codecs, geometry) into the stream
// description it was given. What it meets on the network it reports to the conversation as
// facts; the conversation's judgement of a failed attempt goes into the client's failure record
// it was given (cleared when an attempt plays).
//
// Threads: Start, SendKeepAlive, TearDown and ReadInterleaved run on the source's thread; the
// stop path (Abort, TearDownNoWait, SetTimeouts) runs on the host's thread. `lock` guards the
// three sockets and the conversation where the two threads meet; Start does not hold it while
// waiting on the network. The getters read what Start learned, on the source's thread.
#pragma once

#include "net/rtsp_conversation.h"
#include "net/rtsp_interleaved.h"
#include "pipeline/client_parts.h"
#include "platform/sockets.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vlnet {

// What a session needs of its client: where to connect and as whom. `channel` names the
// maker's presentation ("rtsp://host:port/channel") when no URL was given.
struct RtspSessionConfig {
    std::string host;
    uint16_t port = 554;
    int32_t channel = 0;
    int transport = 0;           // VLNET_TRANSPORT_RTSP_UDP or VLNET_TRANSPORT_RTSP_TCP
    std::string presentationUrl; // empty for "host[:port]" addresses
    std::string user;            // the client's, else the URL's
    std::string password;
    const WaitSettings *waits = nullptr; // its time-outs are read at every connection
    ClientFailure *failure = nullptr;    // why the last attempt failed; may be null
};

} // namespace vlnet

class CRtspSession {
public:
    static constexpr uint16_t kVideoPortBase = 1600;
    static constexpr uint16_t kAudioPortBase = 1800;
    static constexpr size_t kAnswerMax = 65536; // an answer longer than this is refused

    // What it learns of the stream (codecs, geometry) goes into `stream`.
    void Init(const vlnet::RtspSessionConfig &config, vlnet::StreamDescription *stream);
    // The channel the next attempt names (a relay's channel).
    void SetChannel(int32_t channel) { config.channel = channel; }
    // 0, or -1 when a socket cannot be made, -2 when the name does not resolve (both recorded
    // as the failure, unless the session was aborted).
    int OpenSockets();
    bool SetTimeouts(int recvMs, int sendMs);
    // 1 playing (the failure record cleared), -1 credentials refused, 0 any other failure (the
    // reason recorded, unless the session was aborted).
    int Start();
    // Records why the playing stream was lost: how the interleaved connection ended (TCP), or
    // the media that stopped arriving.
    void RecordLoss();
    bool TearDown();
    bool TearDownNoWait();
    // One unit from the control connection (TCP transport): its channel 0-3, 255 for RTSP text,
    // or -1 when the connection failed. Units longer than `capacity` are dropped unread.
    int ReadInterleaved(uint8_t *buffer, size_t capacity, size_t *length);
    // The stop path, before joining: wakes threads blocked on the media sockets (and on the
    // control connection when `control`) without closing them, and makes every later
    // OpenSockets fail, so no new connection starts behind the stop.
    void Abort(bool control);
    // Close only when no thread can still use the sockets.
    void CloseMedia();
    void CloseControl();
    void CloseAll();
    void Destroy() { CloseAll(); }

    const std::string &SessionId() const { return conversation.SessionId(); }
    int VideoSocket() const { return videoRtpSocket; }
    int AudioSocket() const { return audioRtpSocket; }
    uint16_t VideoClientPort() const { return videoClientPort; }
    uint16_t AudioClientPort() const { return audioClientPort; }
    uint16_t VideoServerPort() const { return conversation.VideoServerPort(); }
    uint16_t AudioServerPort() const { return conversation.AudioServerPort(); }
    const sockaddr_storage &PeerAddress() const { return peer; }
    // Parameter sets (H.264, Annex B) or the configuration (MPEG-4) that the description
    // carried; empty when it carried none.
    const std::vector<uint8_t> &CodecConfig() const { return conversation.CodecConfig(); }
    // The server names itself and is not one of the maker's: it has no event channel.
    bool ForeignServer() const { return conversation.ForeignServer(); }
    // The server lacks the maker's conventions (it names itself otherwise, or its description
    // has no "trackID="): frames end at the RTP marker and pictures state their own size.
    bool StandardServer() const { return conversation.StandardServer(); }
    // How often a standard server wants to hear from the client; 0 when it does not.
    uint32_t KeepAliveIntervalMs() const { return conversation.KeepAliveIntervalMs(); }
    // OPTIONS on the control connection without waiting for its answer (the TCP source reads
    // answers among the media; over UDP earlier answers are drained first).
    bool SendKeepAlive();

private:
    bool SendRequest(const std::string &request);
    // Why no whole answer came.
    struct Unanswered {
        vlnet::rtsp::Conversation::Missing what = vlnet::rtsp::Conversation::Missing::TimedOut;
        int error = 0;   // errno of a failed receive; 0 when the server closed
        int seconds = 0; // the receive time-out
    };
    // One whole answer (headers and Content-Length body); bytes read past it are kept for the
    // next read (and on failure `pending` holds what came of the answer).
    bool ReceiveAnswer(std::string &answer, Unanswered *why = nullptr);
    // 0 once connected, else connect's errno (ETIMEDOUT after the connect time-out).
    int Connect();
    // Into the client's failure record, unless the session was aborted (the stop's doing).
    void RecordFailure(const vlnet::rtsp::Failure &failure);
    // Sets the socket's receive time-out and buffer and binds it from `first` upwards.
    bool PrepareRtp(int sock, int bufferBytes, uint16_t first, uint16_t *bound) const;
    bool BindFrom(int sock, uint16_t first, uint16_t *bound) const;
    // What the last answer taught, into the stream description. Called under `lock`.
    void StoreLessons();
    // The steps of Start: a new conversation and the connection; false when stopped first.
    bool BeginAttempt();
    // Carries out one of the conversation's actions (send, receive, bind) and tells it how it went.
    void Carry(const vlnet::rtsp::Conversation::Action &action, std::string &answer);
    void Bind(int socket, int bufferSize, uint16_t portBase, uint16_t &port);
    // The media that came with the answers goes first; the failure record is cleared.
    void BeginPlaying();
    // The conversation's judgement of a failed attempt, into the failure record.
    void RecordJudgement();

    vlnet::RtspSessionConfig config;
    vlnet::StreamDescription *stream = nullptr;
    std::mutex lock; // guards the three sockets and the conversation
    int controlSocket = -1;
    int videoRtpSocket = -1;
    uint16_t videoClientPort = 0;
    int audioRtpSocket = -1;
    uint16_t audioClientPort = 0;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    int family = AF_INET;
    // One per attempt, made by Start; guarded by lock.
    vlnet::rtsp::Conversation conversation;
    std::string pending; // bytes read past the last whole answer
    // Interleaved frames that came in front of an answer (a server may send media before it
    // answers PLAY): handed to the splitter, ahead of `pending`, once the session plays.
    std::string early;
    static constexpr size_t kEarlyMax = 262144; // beyond this, early frames are dropped
    vlnet::rtsp::InterleavedSplitter splitter;
    bool aborted = false; // guarded by lock
    // How ReadInterleaved's connection ended: -1 while it has not, else 0 (closed) or errno.
    int readEnd = -1;
};
