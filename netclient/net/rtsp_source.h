// CAVSource_RTSP_UDP: the live source for RTSP with RTP over UDP. Its thread connects (with the
// retries of VLNET_SetWaitTime), starts the decoder, the RTP receivers and the event channel,
// watches for loss of the stream and reconnects without limit after a loss, reporting each step
// to the host.
//
// Threads: Start, Stop and Release on the host's thread; Run on the source's thread, which alone
// starts and stops the receivers, the display and the event channel. Stop only sets flags and
// wakes blocked sockets, then joins.
#pragma once

#include "net/event_receiver.h"
#include "net/rtp_receiver.h"
#include "net/rtsp_session.h"
#include "platform/event.h"
#include "source/av_source.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CAVSource_RTSP_UDP final : public CAVSource {
public:
    CAVSource_RTSP_UDP() = default;
    ~CAVSource_RTSP_UDP() override;

    int32_t Start() override;
    void Release() override;
    void Run() override;
    void Stop() override;

private:
    // The stream's parameters, compared after a reconnection.
    struct StreamParams {
        uint8_t audioCodec = 0;
        uint32_t frameRate = 0;
        uint32_t height = 0;
        uint32_t width = 0;
        uint8_t videoCodec = 0;
        bool operator==(const StreamParams &) const = default;
    };
    StreamParams Current() const;
    enum class Outcome { Stopped, Lost, Failed };
    Outcome Connected(bool isRetry);
    void StopMedia();
    bool Waited(uint32_t ms);

    CRtspSession session;
    std::unique_ptr<CRTPVideoReceiver> videoReceiver;
    std::unique_ptr<CRTPAudioReceiver> audioReceiver;
    std::unique_ptr<CEventReceiver2> eventReceiver;
    vlnet::Event stopEvent{false, false};
    vlnet::Event lostEvent{false, false};
    std::atomic<int32_t> playing{0};
    bool displayStarted = false;
    StreamParams saved;
};
