// The RTP receivers of a live stream over UDP. CRTPVideoReceiver restores packet order, asks
// the device to resend missing packets, rebuilds whole frames and hands each to the video
// conduit and to the source's recordings; CRTPAudioReceiver decodes G.711 or G.726 into PCM for
// the audio conduit and records the coded frames.
//
// Threads: the source starts and stops them; each runs its own thread on its own socket.
// Datagrams are taken only from the device's address, and resend requests go only there.
#pragma once

#include "net/live_media.h"
#include "net/reorder_buffer.h"
#include "net/rtp_packet.h"
#include "platform/event.h"
#include "platform/jthread.h"
#include "platform/sockets.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vlnet {

// Where RTP arrives and who may send it.
struct RtpEndpoint {
    int socket = -1;
    sockaddr_storage device{}; // the device's address; its port is not compared
    socklen_t deviceLength = 0;
};

// True when the sender is the device (same address family and address).
bool FromDevice(const sockaddr_storage &sender, const RtpEndpoint &endpoint);

// How long the video receiver may sleep after a whole frame while only recordings take the
// stream (0: not at all): up to three frame intervals, no more than 120 ms, and only while what
// piles up meanwhile, with the stream's longest frame landing on top of it, stays within a third
// of the socket's receive buffer (the kernel counts its own overhead per packet against it).
uint32_t RecordingOnlySleepMs(uint32_t frameRate, int32_t kbps, size_t longestFrame,
                              size_t socketBuffer);

} // namespace vlnet

class CRTPVideoReceiver : public vlnet::JThread, private vlnet::OrderedPacketSink {
public:
    CRTPVideoReceiver(const vlnet::RtpEndpoint &endpoint, const vlnet::LiveMediaParts &parts,
                      vlnet::Event *lostEvent);
    ~CRTPVideoReceiver() override;
    // Ends the thread; the owner shuts the socket down first so a waiting receive returns.
    void Stop();
    // What the description carried for the decoder, and whether the server lacks the maker's
    // conventions; set before the thread starts.
    void SetCodecConfig(std::vector<uint8_t> config, bool standard) {
        codecConfig = std::move(config);
        standardServer = standard;
    }


protected:
    void Thread() override;

private:
    void OnPacket(uint16_t seq, const uint8_t *data, size_t length) override;
    void OnResendRequest(uint16_t seq) override;
    void OnGivenUp(uint32_t count) override;

    vlnet::RtpEndpoint endpoint;
    vlnet::Event *lostEvent;
    vlnet::LiveMediaParts parts;
    vlnet::ReorderSequencer sequencer;
    vlnet::LiveVideoPath video;
    std::vector<uint8_t> codecConfig;
    bool standardServer = false;
};

class CRTPAudioReceiver : public vlnet::JThread {
public:
    CRTPAudioReceiver(const vlnet::RtpEndpoint &endpoint, const vlnet::LiveMediaParts &parts);
    ~CRTPAudioReceiver() override;
    void Stop();


protected:
    void Thread() override;

private:
    vlnet::RtpEndpoint endpoint;
    vlnet::ClientStatistics *stats;
    vlnet::LiveAudioPath audio;
};
