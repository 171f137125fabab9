// The device's RTSP server and RTP sender for one connection of the simulator: answers DESCRIBE,
// SETUP, PLAY and TEARDOWN (with optional Digest checking) and streams the configured files over
// UDP to 127.0.0.1 or interleaved on the connection.
//
// Threads: ServeRtsp runs on the simulator's connection thread and starts one stream thread per
// PLAY, which it joins before it returns. The host's members are called from both threads.
#pragma once

#include "rtp_sender.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace devsim {

struct StreamOptions {
    VideoCodec videoCodec = VideoCodec::H264;
    std::string videoFile; // H.264 Annex B with access unit delimiters, or Motion JPEG
    int width = 160;
    int height = 120;
    int fps = 25;
    int kbps = 512; // only announced in the banner
    // The banner's name; the picture size, rate and bit rate follow it after a space. Empty:
    // no Server header (a device of another firmware, or not the maker's).
    std::string serverName = "Velmarosket Rtsp Server V200R001";
    AudioCodec audioCodec = AudioCodec::None;
    std::string audioFile; // raw A-law, µ-law or G.726-32 bytes
};

// Faults applied to video packets as they leave (not to resends): every Nth dropped (0 never),
// neighbours sent in swapped order, every packet sent twice.
struct PacketFaults {
    int dropEvery = 0;
    bool swapPairs = false;
    bool duplicate = false;
};

class RtspHost {
public:
    struct Settings {
        StreamOptions stream;
        std::string user; // empty: no Digest checking
        std::string password;
        PacketFaults faults;
    };
    virtual Settings CurrentSettings() const = 0;
    // Logs one request ("DESCRIBE", ...) or resend request ("RESEND", the two bytes).
    virtual void Record(int connection, const std::string &command, const std::string &bytes) = 0;
    virtual void CountSent() = 0;
    virtual void CountResend() = 0;
    // The last packet of video frame `frameIndex` (its place in the file) has left.
    virtual void FrameSent(int /*connection*/, size_t /*frameIndex*/) {}
    // Voice frame `chunkIndex` (its place in the sound file, in the codec's chunks) has left.
    virtual void VoiceSent(int /*connection*/, size_t /*chunkIndex*/) {}

protected:
    ~RtspHost() = default;
};

// Serves one RTSP connection until the peer closes it, it is shut down, or wakeFd becomes
// readable. `pending` holds the bytes already read from it. Writes on fd hold writeLock.
void ServeRtsp(RtspHost &host, int connection, int fd, std::mutex &writeLock, int wakeFd,
               std::string pending);

// The Digest response for a request (RFC 2617 without qop), as 32 lowercase hex digits.
std::string DigestResponse(const std::string &user, const std::string &realm,
                           const std::string &password, const std::string &nonce,
                           const std::string &method, const std::string &uri);

} // namespace devsim
