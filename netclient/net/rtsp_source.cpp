#include "rtsp_source.h"

#include "core/client_context.h"
#include "core/library_state.h"
#include "core/notify.h"
#include "media/av_display.h"
#include "platform/shared_field.h"

#include <cstring>

using vlnet::Load;
using vlnet::Notify;
using vlnet::Store;

CAVSource_RTSP_UDP::~CAVSource_RTSP_UDP() {
    stopFlag = 1;
    stopEvent.Set();
    session.Shutdown();
    Join();
}

int32_t CAVSource_RTSP_UDP::Start() {
    session.Init(client);
    display = std::make_unique<CAVDisplay>();
    display->BindClient(client);
    eventReceiver = std::make_unique<CEventReceiver2>(client);
    return AllocateRecordBuffers() ? 1 : 0;
}

void CAVSource_RTSP_UDP::Release() {
    session.Destroy();
    videoReceiver.reset();
    audioReceiver.reset();
    eventReceiver.reset();
    display.reset();
    FreeRecordBuffers();
}

void CAVSource_RTSP_UDP::Stop() {
    stopFlag = 1;
    stopEvent.Set();
    session.SetTimeouts(500, 500);
    session.Shutdown(); // blocked receives and a connect in progress return now
    StopBase();
}

CAVSource_RTSP_UDP::StreamParams CAVSource_RTSP_UDP::Current() const {
    return {Load(client->audioCodec), Load(client->frameRate), Load(client->streamHeight),
            Load(client->streamWidth), Load(client->videoCodec)};
}

bool CAVSource_RTSP_UDP::Waited(uint32_t ms) {
    // True when the wait ran out; false when a stop came first.
    return !stopEvent.Wait(ms) && stopFlag == 0;
}

void CAVSource_RTSP_UDP::StopMedia() {
    if (videoReceiver) {
        videoReceiver->Stop();
    }
    if (audioReceiver) {
        audioReceiver->Stop();
    }
    videoReceiver.reset();
    audioReceiver.reset();
}

CAVSource_RTSP_UDP::Outcome CAVSource_RTSP_UDP::Connected(bool isRetry) {
    if (display->CreateDecoder() != 1) {
        return Outcome::Failed;
    }
    if (!display->StartThread()) {
        display->DestroyDecoder();
        return Outcome::Failed;
    }
    displayStarted = true;
    if (isRetry && !(Current() == saved)) {
        // Another picture size or codec: what was recorded so far cannot go on in one file.
        if (IsRecording() != 0) {
            StopRecord();
            Notify(client, VLNET_NOTIFY_RECORD, VLNET_RECORD_ENDED);
        }
        if (IsAlarmRecording() != 0) {
            StopAlarmRecord();
        }
    }
    playing = 1;
    Store(client->state, VLNET_STATE_RUNNING);
    Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING);

    vlnet::RtpEndpoint video;
    video.socket = session.VideoSocket();
    std::memcpy(&video.device, &session.PeerAddress(), sizeof video.device);
    video.deviceLength = sizeof video.device;
    vlnet::RtpEndpoint audio = video;
    audio.socket = session.AudioSocket();
    // RTP comes from the device's server ports: resend requests go to the video one.
    if (session.VideoServerPort() != 0) {
        auto &address = reinterpret_cast<sockaddr_in &>(video.device);
        address.sin_port = htons(session.VideoServerPort());
    }
    videoReceiver = std::make_unique<CRTPVideoReceiver>(video, videoConduit, &lostEvent, this,
                                                        client);
    audioReceiver = std::make_unique<CRTPAudioReceiver>(audio, audioConduit, this, client);
    if (!videoReceiver->StartThread()) {
        return Outcome::Failed;
    }
    if (!audioReceiver->StartThread()) {
        StopMedia();
        return Outcome::Failed;
    }
    eventReceiver->stopRequested = 0;
    if (eventReceiver->Login(session.SessionId()) && !eventReceiver->StartThread()) {
        StopMedia();
        return Outcome::Failed;
    }
    saved = Current();
    while (true) {
        if (stopEvent.Wait(100) || stopFlag != 0) {
            return Outcome::Stopped;
        }
        if (lostEvent.IsSet()) {
            return Outcome::Lost;
        }
    }
}

void CAVSource_RTSP_UDP::Run() {
    auto &lib = vlnet::Library();
    int32_t attemptsLeft = lib.reconnectCount.load();
    bool isRetry = false;
    while (stopFlag == 0) {
        if (attemptsLeft != -1 && isRetry) {
            --attemptsLeft;
        }
        lostEvent.Reset();
        Store(client->state, VLNET_STATE_CONNECTING);
        Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_CONNECTING);
        if (session.OpenSockets() != 0) {
            break;
        }
        const int result = session.Start();
        if (result == 1) {
            const Outcome outcome = Connected(isRetry);
            if (outcome != Outcome::Lost) {
                break;
            }
            Store(client->state, VLNET_STATE_LOST);
            Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_LOST);
            StopMedia();
            session.TearDown();
            eventReceiver->Stop();
            display->StopThread();
            display->DestroyDecoder();
            displayStarted = false;
            session.CloseAll();
            isRetry = true;
            attemptsLeft = -1; // after a loss the source tries again without end
            continue;
        }
        if (result == -1) {
            Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_AUTH_REFUSED);
        }
        session.CloseAll();
        if (attemptsLeft != -1 && attemptsLeft <= 0) {
            break;
        }
        const int32_t pauses = lib.reconnectIntervalSec.load() * 10;
        bool stopped = false;
        for (int32_t i = 0; i < pauses && !stopped; ++i) {
            stopped = !Waited(100);
        }
        if (stopped || stopFlag != 0) {
            break;
        }
        Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_WAITING);
        isRetry = true;
    }
    // End of the thread.
    StopMedia();
    session.TearDown();
    session.CloseAll();
    eventReceiver->Stop();
    if (displayStarted) {
        display->StopThread();
        display->DestroyDecoder();
        displayStarted = false;
    }
    if (stopFlag == 0) {
        Notify(client, VLNET_NOTIFY_LINK, VLNET_LINK_GAVE_UP);
    }
}
