// CTalk2VS: a voice conversation with the device of a live client. Its thread connects to the
// device's control port, asks for talk ("CMD:TALK"), and runs a CSendThread that takes the
// voice (the microphone, or the host's PCM: talk_voice.h), encodes it and sends it, and, when the
// device said it talks back, a CRecvThread that receives the device's voice frames, decodes them
// and plays them on a sound device of its own. Whenever either fails, or the connection cannot be
// made, it tries again every 10 s until it is stopped.
//
// Threads: Start and Stop on the host's thread; the conversation thread owns the connection and
// starts and stops the two workers. The socket is shared: the send thread sends and the receive
// thread receives on it; only the conversation thread closes it, after the workers ended. Stop
// shuts it down (through `socketLock`) so that every blocked call returns.
#pragma once

#include "net/device_address.h"
#include "net/socket.h"
#include "pipeline/client_parts.h"
#include "platform/event.h"
#include "platform/jthread.h"
#include "talk/host_voice.h"
#include "talk/talk_audio.h"
#include "talk/talk_protocol.h"
#include "talk/talk_voice.h"
#include "voice/voice_engine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vlnet {

// What the two workers share with the conversation.
struct TalkLine {
    int sock = -1;                   // the connected socket
    TalkCodec codec{};               // the voice codec of this connection
    std::atomic<int32_t> *failed;    // set by a worker whose connection broke
    Event *wake;                     // then signalled
    std::atomic<uint64_t> *packetsSent;
    std::atomic<uint64_t> *framesReceived;
};

} // namespace vlnet

class CSendThread final : public vlnet::JThread {
public:
    CSendThread(const vlnet::TalkLine &line, std::unique_ptr<vlnet::TalkVoice> source)
        : voice(std::move(source)), line_(line) {}
    ~CSendThread() override { Stop(); }
    void Stop();
    const std::unique_ptr<vlnet::TalkVoice> voice; // the capture device's or the host's

protected:
    void Thread() override;

private:
    vlnet::TalkLine line_;
};

class CRecvThread final : public vlnet::JThread {
public:
    explicit CRecvThread(const vlnet::TalkLine &line) : line_(line) {}
    ~CRecvThread() override { Stop(); }
    void Stop();
    vlnet::TalkPlayback playback;
    std::vector<uint8_t> earlyVoice; // voice that came with the reply; set before the start

protected:
    void Thread() override;

private:
    vlnet::TalkLine line_;
};

class CTalk2VS final : public vlnet::JThread {
public:
    // `device`: the control port and channel; `stream`: whose banner chooses the voice codec;
    // `hostVoice`: the host's PCM in place of the capture device, when given.
    CTalk2VS(vlnet::DeviceAddress device, const vlnet::StreamDescription *stream,
             std::shared_ptr<vlnet::HostVoiceQueue> hostVoice = nullptr);
    ~CTalk2VS() override;

    // Starts the conversation thread: 1, or 0 when it cannot start.
    int32_t Start();
    // Ends the conversation and its workers and waits for them.
    void Stop();

    // What the conversation has done so far (any thread).
    bool Connected() const { return connected_.load(); }
    bool DeviceTalks() const { return deviceTalks_.load(); }
    uint64_t PacketsSent() const { return packetsSent_.load(); }
    uint64_t FramesReceived() const { return framesReceived_.load(); }
    uint64_t Connections() const { return connections_.load(); }
    // The queue the host's PCM goes into; null for a conversation with the capture device.
    vlnet::HostVoiceQueue *HostVoice() const { return hostVoice_.get(); }

protected:
    void Thread() override;

private:
    // One attempt: connect, ask, judge the reply; the socket stays open on success.
    bool Connect(vlnet::TalkCodec codec);
    // Ends the workers and closes the connection.
    void Hangup();

    vlnet::DeviceAddress device_;
    const vlnet::StreamDescription *stream_;
    const std::shared_ptr<vlnet::HostVoiceQueue> hostVoice_; // outlives every connection
    vlnet::TcpLink link_; // the conversation thread's
    std::mutex socketLock_;
    int liveSocket_ = -1; // link_'s socket while a stop may need to shut it down; socketLock_
    std::atomic<int32_t> workerFailed_{0};
    vlnet::Event wake_{true, false}; // a stop or a worker failure
    std::unique_ptr<CSendThread> send_;
    std::unique_ptr<CRecvThread> recv_;
    std::vector<uint8_t> earlyVoice_; // from Connect to the next receive thread
    std::atomic<bool> connected_{false};
    std::atomic<bool> deviceTalks_{false};
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<uint64_t> framesReceived_{0};
    std::atomic<uint64_t> connections_{0};
};
