// CRtspSession: the client side of one RTSP conversation with a device: the control connection,
// the two UDP sockets of RTP over UDP, the request sequence DESCRIBE, SETUP, SETUP, PLAY with
// one Digest challenge, and TEARDOWN. It writes what it learns (codecs, geometry) into the
// client record.
//
// Threads: Start and ReadInterleaved run on the source's thread; the stop path closes sockets
// from the host's thread. `lock` guards the three sockets; Start does not hold it while waiting
// on the network.
#pragma once

#include "net/rtsp_protocol.h"
#include "source/client_parts.h"

#include <cstdint>
#include <mutex>
#include <netinet/in.h>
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
    const WaitSettings *waits = nullptr; // the connect time-out is read at every connection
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
    // 0, or -1 when a socket cannot be made, -2 when the name does not resolve.
    int OpenSockets();
    bool SetTimeouts(int recvMs, int sendMs);
    // 1 playing, -1 credentials refused, 0 any other failure.
    int Start();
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

    const std::string &SessionId() const { return sessionId; }
    int VideoSocket() const { return videoRtpSocket; }
    int AudioSocket() const { return audioRtpSocket; }
    uint16_t VideoClientPort() const { return videoClientPort; }
    uint16_t AudioClientPort() const { return audioClientPort; }
    uint16_t VideoServerPort() const { return videoServerPort; }
    uint16_t AudioServerPort() const { return audioServerPort; }
    const sockaddr_storage &PeerAddress() const { return peer; }
    // Parameter sets (H.264, Annex B) or the configuration (MPEG-4) that the description
    // carried; empty when it carried none.
    const std::vector<uint8_t> &CodecConfig() const { return codecConfig; }
    // The server names itself and is not one of the maker's: it has no event channel.
    bool ForeignServer() const { return foreignServer; }
    // The server lacks the maker's conventions (it names itself otherwise, or its description
    // has no "trackID="): frames end at the RTP marker and pictures state their own size.
    bool StandardServer() const { return foreignServer || videoTrackId == 0; }
    // How often a standard server wants to hear from the client; 0 when it does not.
    uint32_t KeepAliveIntervalMs() const { return keepAliveMs; }
    // OPTIONS on the control connection without waiting for its answer (the TCP source reads
    // answers among the media; over UDP earlier answers are drained first).
    bool SendKeepAlive();

private:
    bool Exchange(const std::string &request, std::string &answer);
    // The answer to a challenge: Digest (with qop when offered) or Basic; false when the
    // challenge cannot be answered.
    bool Authenticate(const vlnet::rtsp::Challenge &challenge, std::string &request);
    bool Connect();
    bool BindFrom(int sock, uint16_t first, uint16_t *bound) const;
    const vlnet::rtsp::Auth *AuthFor() const { return authRequired ? &auth : nullptr; }

    std::string sessionId;
    vlnet::RtspSessionConfig config;
    vlnet::StreamDescription *stream = nullptr;
    std::mutex lock; // guards the three sockets
    int controlSocket = -1;
    int videoRtpSocket = -1;
    uint16_t videoClientPort = 0;
    int audioRtpSocket = -1;
    uint16_t audioClientPort = 0;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    int family = AF_INET;
    int cseq = 1;
    std::string uri;
    char videoTrackId = 0;
    char audioTrackId = 0;
    bool authRequired = false;
    vlnet::rtsp::Auth auth;
    uint16_t videoServerPort = 0;
    uint16_t audioServerPort = 0;
    vlnet::rtsp::InterleavedSplitter splitter;
    bool aborted = false; // guarded by lock
    std::vector<uint8_t> codecConfig;
    bool foreignServer = false;
    uint32_t keepAliveMs = 0;
};
