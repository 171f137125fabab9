// The simulator's sender of the devices' proprietary UDP stream: each frame of an H.264 or
// Motion JPEG file cut into datagrams with the 68-byte header (stream identifier, packet number,
// frame type 7 for a key frame, fragment position, the stream's size, rate and codecs), sound
// from a raw G.711 file in datagrams of its own, sent at the frame rate to a client's port from
// a chosen address. Faults on request: datagrams dropped or swapped in pairs, a start in the
// middle of a group of pictures, a new stream identifier after some frames.
//
// Written apart from the client library, so that the two check each other.
// Threads: Start, Stop and the counters from any one thread; the sending thread is inside.
#pragma once

#include "rtp_sender.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace devsim {

struct UdpStreamOptions {
    VideoCodec videoCodec = VideoCodec::H264;
    std::string videoFile;
    int width = 160;
    int height = 120;
    int fps = 25;
    int kbps = 512;
    AudioCodec audioCodec = AudioCodec::None;
    std::string audioFile;      // raw G.711 bytes, 40 ms a datagram
    uint16_t port = 0;          // the client's port
    std::string from = "127.0.0.1"; // the sending address (any loopback address)
    uint32_t streamId = 1;
    size_t maxPayload = 1400;   // video bytes a datagram
    bool loop = true;           // start the file again at its end
    // Faults
    int dropEvery = 0;          // every Nth datagram is not sent (0: none)
    bool swapPairs = false;     // neighbouring datagrams leave in swapped order
    int startAtFrame = 0;       // the first frame sent (a non-key frame starts mid-stream)
    int newStreamAfter = 0;     // after this many frames the stream identifier changes (0: never)
};

class UdpStreamer {
public:
    UdpStreamer() = default;
    ~UdpStreamer() { Stop(); }
    UdpStreamer(const UdpStreamer &) = delete;
    UdpStreamer &operator=(const UdpStreamer &) = delete;

    // False when the file cannot be read or the socket not made.
    bool Start(const UdpStreamOptions &options);
    void Stop();
    uint64_t FramesSent() const { return frames_.load(); }
    uint64_t DatagramsSent() const { return datagrams_.load(); }

    // The header of one datagram, as the devices write it (for tests that build their own).
    static std::string Header(uint32_t streamId, uint32_t number, int packetType, int videoCodec,
                              int frameType, int position, int audioCodec, uint32_t payloadLength,
                              const UdpStreamOptions &stream);

private:
    void Run();
    void Emit(std::string datagram);

    UdpStreamOptions options_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> datagrams_{0};
    std::string held_; // a datagram waiting to be sent after the next (swapPairs)
    uint64_t emitted_ = 0;
};

} // namespace devsim
