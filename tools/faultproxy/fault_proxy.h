// A proxy between an RTSP client and server on this machine that puts network faults on the RTP
// the server sends over UDP. It relays each RTSP connection to the server, gives the server its
// own UDP ports in place of the client's (rewriting SETUP and its answer), and passes what
// arrives there on to the client through a FaultShaper: every RTP stream through one of its own,
// seeded from the settings' seed and the stream's number. RTCP and interleaved streams pass
// untouched.
//
// Threads: Start and Stop on the caller's; an acceptor, one relay per RTSP connection and one
// thread for all UDP streams. SetFaults and Counts may be called from any thread.
#pragma once

#include "fault_shaper.h"

#include <cstdint>
#include <memory>
#include <string>

namespace faultproxy {

class FaultProxy {
public:
    struct Options {
        std::string upstreamHost = "127.0.0.1";
        uint16_t upstreamPort = 554;
        uint16_t listenPort = 0; // 0: any free loopback port
        FaultSettings faults;
    };

    FaultProxy();
    ~FaultProxy(); // stops
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    // Listens on 127.0.0.1; false when it cannot, or already runs.
    bool Start(const Options &options);
    // Closes every connection and joins every thread.
    void Stop();
    uint16_t Port() const;
    // Streams set up from now on get these faults (the seed included).
    void SetFaults(const FaultSettings &faults);
    // All RTP streams together, since the start.
    FaultCounts Counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace faultproxy
