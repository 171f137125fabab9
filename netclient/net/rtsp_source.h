// The live sources for RTSP. CAVSource_RTSP_UDP receives RTP over UDP through the RTP receivers;
// CAVSource_RTSP_TCP reads RTP interleaved on the RTSP connection in its own thread and can ask
// a relay server for the device's channel first. Both connect with the retries of the wait
// settings, start the display and the event channel, watch for loss of the stream and
// reconnect without limit after a loss, reporting each step to the host.
//
// Threads: Start, Stop and Release on the host's thread; Run on the source's thread, which alone
// starts and stops the receivers, the display and the event channel. Stop only sets flags and
// wakes blocked sockets (through the session's lock), then joins.
#pragma once

#include "net/device_address.h"
#include "net/event_receiver.h"
#include "net/live_media.h"
#include "net/rtp_receiver.h"
#include "net/rtsp_session.h"
#include "platform/event.h"
#include "pipeline/av_source.h"

#include <atomic>
#include <cstdint>
#include <memory>

// What an RTSP source connects to.
struct RtspTarget {
    // The device (or, in relay mode, the relay server): its control port for the event channel
    // and the device commands, and the channel. Shared with the client: a relay's channel is
    // stored back into it (Load/Store on `channel`).
    vlnet::DeviceAddress *device = nullptr;
    std::string presentationUrl; // empty for "host[:port]" addresses
    std::string user;            // the client's, else the URL's
    std::string password;
    bool relay = false;          // ask the relay server for the device's channel first (TCP)
    vlnet::RelayTarget relayTarget;
    // The client's record of why the last attempt failed (the session and the relay query
    // write it); may be null.
    vlnet::ClientFailure *failure = nullptr;
};

// The connection loop both transports share.
class CAVSource_RTSP : public CAVSource {
public:
    explicit CAVSource_RTSP(RtspTarget where) : target(std::move(where)) {}
    int32_t Start() override;
    void Run() final;

protected:
    enum class Outcome { Stopped, Lost, Failed };

    // The stream's parameters, compared after a reconnection.
    struct StreamParams {
        uint8_t audioCodec = 0;
        uint32_t frameRate = 0;
        uint32_t height = 0;
        uint32_t width = 0;
        uint8_t videoCodec = 0;
        bool operator==(const StreamParams &) const = default;
    };

    // Before the session starts: 1 to go on, any other value fails the attempt quietly.
    virtual int PrepareAttempt() { return 1; }
    // The stream plays: runs until it is stopped or lost.
    virtual Outcome Connected(bool isRetry) = 0;
    // Undoes what Connected started (after a loss, and at the end of the thread).
    virtual void StopConnected() = 0;
    // Whether `state` shows the waiting (4) and given-up (5) states.
    virtual bool WritesWaitStates() const = 0;

    StreamParams Current() const;
    // A reconnection that finds another picture size or codec ends the recordings: what was
    // recorded so far cannot go on in one file.
    void EndRecordingsIfChanged(bool isRetry);
    bool StartDisplay();
    void StopDisplay();
    void StartEvents();
    void Report(int32_t state, int32_t linkValue);
    vlnet::LiveMediaParts MediaParts();
    // Stops the thread before the members it uses go away; every destructor calls it.
    void Halt();

    RtspTarget target;
    CRtspSession session;
    std::unique_ptr<CEventReceiver2> eventReceiver;
    vlnet::Event stopEvent{false, false};
    // Set once an attempt reaches the connected state; cleared at every attempt.
    std::atomic<int32_t> playing{0};
    StreamParams saved;

private:
    bool displayStarted = false;
};

class CAVSource_RTSP_UDP final : public CAVSource_RTSP {
public:
    explicit CAVSource_RTSP_UDP(RtspTarget where) : CAVSource_RTSP(std::move(where)) {}
    ~CAVSource_RTSP_UDP() override;

    void Release() override;
    void Stop() override;

private:
    Outcome Connected(bool isRetry) override;
    void StopConnected() override;
    bool WritesWaitStates() const override { return false; }
    void StopReceivers();

    std::unique_ptr<CRTPVideoReceiver> videoReceiver;
    std::unique_ptr<CRTPAudioReceiver> audioReceiver;
    vlnet::Event lostEvent{false, false};
};

class CAVSource_RTSP_TCP final : public CAVSource_RTSP {
public:
    // Interleaved units longer than this are read and dropped.
    static constexpr size_t kReceiveBuffer = 3096;

    explicit CAVSource_RTSP_TCP(RtspTarget where) : CAVSource_RTSP(std::move(where)) {}
    ~CAVSource_RTSP_TCP() override;

    void Release() override;
    void Stop() override;

private:
    int PrepareAttempt() override;
    Outcome Connected(bool isRetry) override;
    void StopConnected() override;
    bool WritesWaitStates() const override { return true; }

    std::unique_ptr<vlnet::LiveVideoPath> video;
    std::unique_ptr<vlnet::LiveAudioPath> audio;
};
