// A camera on loopback for the client library's tests and the command-line demo: it answers the
// device's line-based control protocol (event channel login and keep-alive, MD, ALARM, VCTRL,
// PTZ, TALK with the voice that follows it) and a relay server's channel query, serves RTSP with
// RTP on the same port (a connection
// that starts with a method word and a space, and not with "CMD:" or "SYSTEM", is RTSP), keeps
// the state those commands change, logs every message it receives and can push events to
// logged-in event connections.
//
// Threads: one accepting thread and one thread per connection, all inside the object. Every
// public member may be called from any thread (a test's or the executable's main thread) while
// those run, except Start and Stop, which the owner calls from one thread. The onMessage
// callback runs on a connection thread and must not call Stop.
#pragma once

#include "rtsp_server.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

class DeviceSimulator {
public:
    // One message as received, byte for byte. `command` is "ALIVE", "MD", "ALARM", "VCTRL",
    // "PTZ", "TALK", "QUERY" (relay channel query), an RTSP method, "RESEND" (a video resend
    // request, its two bytes) or "?"; `connection` numbers connections from 1 in
    // order of arrival.
    struct Received {
        int connection;
        std::string command;
        std::string bytes;
    };

    struct Options {
        uint16_t port = 0;                                         // 0: pick a free loopback port
        std::string channelAnswer = "SYSTEM OK\nchannel:7\nEND\n"; // the relay query's answer
        // When set, an ALIVE login must carry this session id; another one is refused with a
        // third number 0 and the connection does not become an event connection.
        std::optional<std::string> sessionId;
        // Called for every received message after the simulator has acted on it and before it
        // answers (masking passwords is the callback's business).
        std::function<void(const Received &)> onMessage;
        // Called on a stream thread when the last packet of a video frame has been sent, with
        // the frame's place in the stream file (for latency measurements).
        std::function<void(int connection, size_t frameIndex)> onFrameSent;
        // Likewise for each voice frame, with its place in the sound file (in its codec's
        // 20 ms chunks).
        std::function<void(int connection, size_t chunkIndex)> onVoiceSent;
    };

    struct Region {
        int enable;
        int left, top, right, bottom;
    };

    // The device's side of a talk request: the reply's numbers (b = 1 accepts; a nonzero a
    // says the device talks back) and what it says then: coded voice bytes of the codec the
    // request names (G.711 µ-law for 2, G.726 at 32 kbit/s for 16), 20 ms every 20 ms.
    struct TalkOptions {
        int a = 0;
        int b = 1;
        std::string downlinkFile;
        // The first voice frame goes out in the same write as the reply, as a device that
        // talks at once may send it.
        bool voiceWithReply = false;
    };
    // What came up the talk connections: the packets (each an 8-byte header, then a voice frame)
    // with the sizes seen, those whose length word had bits above bit 9, and the sound decoded
    // by the simulator's own G.711 and G.726 decoders.
    struct TalkReport {
        uint64_t connections = 0;
        uint64_t packets = 0;
        uint64_t upperBitsSet = 0;
        std::vector<size_t> packetSizes; // each size once, in order of appearance
        int codecValue = 0;              // the last request's
        std::vector<int16_t> pcm;        // the first minute
        uint64_t framesSent = 0;         // downlink voice frames
        // Talk requests that came while an earlier talk connection was still open at the PC's end.
        uint64_t overlapping = 0;
    };

    DeviceSimulator();
    ~DeviceSimulator(); // stops
    DeviceSimulator(const DeviceSimulator &) = delete;
    DeviceSimulator &operator=(const DeviceSimulator &) = delete;

    // Listens on 127.0.0.1; false when it cannot, or when it already runs. Device state, log and
    // scripted answers survive a Stop and a new Start.
    bool Start(const Options &options);
    // Closes every connection and joins every thread; harmless when not running.
    void Stop();
    uint16_t Port() const; // 0 when not running

    std::vector<Received> Log() const;
    void ClearLog();
    // Waits up to timeoutMs until the log holds at least n messages of that command.
    bool WaitFor(const std::string &command, size_t n, int timeoutMs) const;

    // Device state. Defaults: regions all zero, not detecting, video parameters 128, 128, 128.
    std::array<Region, 16> Regions() const;
    void SetRegions(const std::array<Region, 16> &regions);
    bool Detecting() const;                           // MD started (op 3) / stopped (op 4)
    std::array<int, 3> VideoParams() const;           // the three values of the last VCTRL set
    std::vector<std::array<int, 3>> PtzMoves() const; // channel, command, parameter of each PTZ

    // Answers every later understood message of `command` with exactly `answer` instead of the
    // normal answer; the message still has its effect on the device state. "" closes the
    // connection without answering; nullopt restores the normal answer.
    void SetRawAnswer(const std::string &command, std::optional<std::string> answer);
    // Holds every later answer to `command` back for `ms` (a slow device); 0 answers at once.
    void SetAnswerDelay(const std::string &command, int ms);
    // Writes the bytes as they are to every logged-in event connection; false when there is none.
    bool PushEvent(const std::string &bytes);
    // The same in two writes, the first `splitAt` bytes, a pause of pauseMs, then the rest.
    void PushEventSplit(const std::string &bytes, size_t splitAt, int pauseMs);
    size_t EventConnections() const; // logged-in event connections currently open

    // Talk. Settings apply to talk requests that come afterwards.
    void SetTalk(const TalkOptions &talk);
    TalkReport Talk() const;

    // RTSP. Settings apply to sessions that PLAY afterwards.
    void SetStream(const StreamOptions &stream);
    // Digest checking of every RTSP request with these credentials; an empty user turns it off.
    void SetCredentials(const std::string &user, const std::string &password);
    void SetPacketFaults(const PacketFaults &faults);
    // Closes every RTSP connection (ending its stream) and refuses new RTSP connections for
    // refuseMs, as a device that restarts its stream; control connections stay.
    void RestartStream(int refuseMs);
    uint64_t PacketsSent() const;    // RTP packets put on the wire, faults and resends included
    uint64_t ResendRequests() const; // well-formed resend requests received

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace devsim
