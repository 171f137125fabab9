// CAVSource_UDP: the source of a client whose transport is the devices' proprietary UDP stream.
// The device sends its datagrams (68-byte header, then a video fragment or an audio frame) to
// the client's port, which is the device's port number; the client sends nothing. The source
// binds the port, takes datagrams only from the device's address, puts them in order
// (UdpStreamSequencer), restarts the display at every stream start, passes video fragments
// straight into the video conduit, decodes the sound, and records both. Why it has no stream
// (a socket it cannot have, nothing from the device) goes into the client's failure record,
// cleared when the stream starts or flows again; its notifications are unchanged.
//
// Threads: Start, Stop and Release on the host's thread; Run on the source's thread, the only
// one that receives and that re-creates the socket. `socketLock` guards the socket between it
// and Stop, which shuts the socket down so that a waiting receive returns.
#pragma once

#include "voice/voice_engine.h"
#include "net/device_address.h"
#include "net/live_media.h"
#include "net/udp_stream.h"
#include "pipeline/av_source.h"
#include "platform/sockets.h"


#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CAVSource_UDP final : public CAVSource, private vlnet::UdpStreamSink {
public:
    static constexpr int kReceiveBuffer = 262144;

    // `failure`: the client's record of why there is no stream; may be null.
    CAVSource_UDP(vlnet::DeviceAddress device, vlnet::ClientFailure *failure);
    ~CAVSource_UDP() override;

    int32_t Start() override;
    void Release() override;
    void Run() override;
    void Stop() override;

    // The port the socket was bound to (the device's port), 0 without a socket.
    uint16_t LocalPort() const { return localPort; }

private:
    // 0, or -1 (name not resolved), -2 (no socket), -3 (port not bound), -5 and -6 (options
    // refused); every failure writes "InitalUDPSocket error".
    int SetUpSocket();
    void CloseSocket();
    void RecordFailure(int32_t code, const std::string &text);
    // After a receive: records a quiet spell of kQuietMs without a datagram from the device,
    // and clears that record once the device's datagrams flow again.
    void CheckQuiet(bool fromDevice, bool fromOthers);
    bool OnStreamStart(const vlnet::UdpDatagramHeader &header) override;
    void OnDatagram(const vlnet::UdpDatagramHeader &header, const uint8_t *payload,
                    size_t length) override;
    void OnDropped(const char *why) override;
    void Video(const vlnet::UdpDatagramHeader &header, const uint8_t *payload, size_t length);
    void Audio(const uint8_t *payload, size_t length);
    // After a batch that emptied the socket: a short pause so that the next one comes whole.
    // `last` is the batch's last datagram.
    void Gather(const uint8_t *last, size_t length);

    static constexpr uint32_t kQuietMs = 5000; // the socket's receive time-out

    vlnet::DeviceAddress device;
    vlnet::ClientFailure *failure = nullptr;
    uint32_t lastFromDevice = 0; // tick of the last datagram from the device (or the start)
    bool othersSince = false;    // datagrams from other addresses came since then
    bool quietRecorded = false;  // the failure record holds a quiet spell
    bool streamStarted = false;  // a stream started since the socket was set up
    sockaddr_storage deviceAddress{};
    uint16_t localPort = 0;
    size_t receiveBuffer = 0; // the socket's receive buffer as granted
    std::mutex socketLock; // guards sock between the source's thread and Stop
    int sock = -1;
    int setUpResult = 0; // of the socket set-up in Start

    vlnet::UdpStreamSequencer sequencer;
    std::optional<vlnet::BitRateMeter> bitRate; // made when the thread runs
    bool displayStarted = false;
    // The video conduit takes frames from a key frame on, while the view is on; after a refused
    // write, again from the next key frame.
    bool conduitAccepting = false;
    bool frameIsKey = false; // the frame being passed on opened with a key datagram
    size_t frameBytes = 0;   // of the frame being passed on so far
    size_t longestFrame = 0; // of this run
    // Sound: one decoder state for G.711, one for G.726; the stream's codec chooses.
    VoiceDecoder g711;
    VoiceDecoder g726;
    VoiceDecoder *voice = nullptr;
    std::vector<uint8_t> voiceFrame;
    std::vector<int16_t> pcm;
};
