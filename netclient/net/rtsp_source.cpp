/*
 * Keeps a live RTSP stream running as a loop of attempts. Run opens the session's sockets, lets
 * PrepareAttempt and the session's Start bring the stream up, and stays in the transport's
 * Connected until it is stopped, fails or loses the stream. The UDP source gives the media to two
 * receivers with threads of their own and only watches over them, while the TCP source reads and
 * feeds the media itself. Stop sets the stop flag before it wakes the waits, so that a woken
 * thread can tell a stop from a loss. Start must have succeeded first, since it configures the
 * session and makes the event receiver that the later steps use without testing.
 */
#include "rtsp_source.h"

#include "net/device_commands.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/conduit.h"

#include <algorithm>
#include <cstring>
#include <vector>

using vlnet::Load;
using vlnet::Store;

namespace {
// PCM bytes the player may lag before the backlog is dropped (interleaved audio arrives in
// bursts behind the video, so it may lag more than over UDP).
constexpr int32_t kInterleavedAudioBacklog = 3072;
} // namespace

// ---- The shared connection loop ----

int32_t CAVSource_RTSP::Start() {
    // Run and the connected parts use the device and the display without testing them again, so a
    // missing one is refused here.
    if (target.device == nullptr || bound.display == nullptr) {
        return 0;
    }
    const vlnet::DeviceAddress &device = *target.device;
    vlnet::RtspSessionConfig config;
    config.host = device.host;
    config.port = device.port;
    // Read through Load because a relay attempt may store another channel in the same field.
    config.channel = Load(device.channel);
    config.transport = device.transport;
    config.presentationUrl = target.presentationUrl;
    config.user = target.user;
    config.password = target.password;
    config.waits = bound.waits;
    config.failure = target.failure;
    session.Init(config, bound.stream);
    // Made here rather than on connecting, because StopConnected calls it even when no attempt
    // ever connected.
    eventReceiver = std::make_unique<CEventReceiver2>(device, bound.view, bound.events);
    return AllocateRecordBuffers() ? 1 : 0;
}

// A negative state means that only the link notification goes out: a refused login, for example,
// leaves the reported state as it was.
void CAVSource_RTSP::Report(int32_t state, int32_t linkValue) {
    if (state >= 0) {
        bound.events->ReportState(state);
    }
    bound.events->Notify(VLNET_NOTIFY_LINK, linkValue);
}

// The recorder is passed by address and belongs to this source, so what is built from these parts
// must be gone before the source is.
vlnet::LiveMediaParts CAVSource_RTSP::MediaParts() {
    vlnet::LiveMediaParts parts;
    parts.videoConduit = videoConduit;
    parts.audioConduit = audioConduit;
    parts.recorder = &Recorder();
    parts.stream = bound.stream;
    parts.view = bound.view;
    parts.audio = bound.audio;
    parts.stats = bound.stats;
    parts.failure = target.failure;
    parts.events = bound.events;
    parts.tap = bound.tap;
    return parts;
}

// Joining comes last: without the event and the abort before it, the join would wait for a thread
// blocked in a pause or on the network.
void CAVSource_RTSP::Halt() {
    RequestStop();
    stopEvent.Set();
    session.Abort(true);
    Join();
}

CAVSource_RTSP::StreamParams CAVSource_RTSP::Current() const {
    const vlnet::StreamDescription &stream = *bound.stream;
    // Filled by position, so the order here must follow the fields of StreamParams.
    return {Load(stream.audioCodec), Load(stream.frameRate), Load(stream.streamHeight),
            Load(stream.streamWidth), Load(stream.videoCodec)};
}

// Must run before Connected refreshes `saved`, or the comparison would find no change. A retry
// that comes back 1280 wide instead of 1920 ends both kinds of recording, while one with the same
// parameters lets them go on.
void CAVSource_RTSP::EndRecordingsIfChanged(bool isRetry) {
    if (!isRetry || Current() == saved) {
        return;
    }
    if (IsRecording() != 0) {
        StopRecord();
        bound.events->Notify(VLNET_NOTIFY_RECORD, VLNET_RECORD_ENDED);
    }
    if (IsAlarmRecording() != 0) {
        StopAlarmRecord();
    }
}

bool CAVSource_RTSP::StartDisplay() {
    displayStarted = bound.display->StartDisplay();
    return displayStarted;
}

// The flag makes a repeated call harmless, which matters because Run calls StopConnected after a
// loss and again at its end.
void CAVSource_RTSP::StopDisplay() {
    if (displayStarted) {
        bound.display->StopDisplay();
        displayStarted = false;
    }
}

// The count covers retries, as the first attempt is not charged. With a count of 2, the attempts
// fail with 2, 1 and 0 left, so three are made before giving up; a count of 0 allows one, and -1
// has no end.
void CAVSource_RTSP::Run() {
    const vlnet::WaitSettings &waits = *bound.waits;
    int32_t attemptsLeft = waits.reconnectCount.load();
    bool isRetry = false;
    while (!StopRequested()) {
        if (attemptsLeft != -1 && isRetry) {
            --attemptsLeft;
        }
        playing = 0;
        Report(VLNET_STATE_CONNECTING, VLNET_LINK_CONNECTING);
        // Ends the loop at once instead of retrying, whether the name did not resolve, a socket
        // could not be made or the session was aborted.
        if (session.OpenSockets() != 0) {
            break;
        }
        int result = PrepareAttempt();
        if (result == 1) {
            result = session.Start();
            if (result == 1) {
                // Only a loss leads to another connection. A stop or a local failure leaves the
                // loop, and its clean-up is done below it.
                if (Connected(isRetry) != Outcome::Lost || StopRequested()) {
                    break;
                }
                session.RecordLoss();
                Report(VLNET_STATE_LOST, VLNET_LINK_LOST);
                // Comes before CloseAll, because the UDP source still says TEARDOWN on the control
                // connection and its receivers must stop before their sockets close.
                StopConnected();
                session.CloseAll();
                isRetry = true;
                attemptsLeft = -1; // after a loss the source tries again without end
                // Skips the pause, so the first reconnection after a loss starts at once; if that
                // attempt fails, the pauses apply.
                continue;
            }
            // A refusal is only announced here. It is then retried and counted like other failed
            // attempts.
            if (result == -1) {
                Report(-1, VLNET_LINK_AUTH_REFUSED);
            }
        }
        session.CloseAll();
        if (attemptsLeft != -1 && attemptsLeft <= 0) {
            if (WritesWaitStates()) {
                bound.events->ReportState(VLNET_STATE_GAVE_UP);
            }
            break;
        }
        const int32_t pauses = waits.reconnectIntervalSec.load() * 10;
        bool stopped = false;
        // The pause is cut into waits of 100 ms, so 5 seconds make 50 of them, and a stop ends it
        // early. An interval of 0 makes no wait at all.
        for (int32_t i = 0; i < pauses && !stopped; ++i) {
            stopped = stopEvent.Wait(100) || StopRequested();
        }
        if (stopped || StopRequested()) {
            break;
        }
        Report(WritesWaitStates() ? VLNET_STATE_WAITING : -1, VLNET_LINK_WAITING);
        isRetry = true;
    }
    StopConnected();
    session.CloseAll();
    // A requested stop is not announced as giving up.
    if (!StopRequested()) {
        Report(-1, VLNET_LINK_GAVE_UP);
    }
}

// Needs the session id, so it belongs after the session's Start has succeeded.
void CAVSource_RTSP::StartEvents() {
    if (session.ForeignServer()) {
        return; // a standard server has no event channel to log in to
    }
    // The event thread logs in by itself: the stream never waits for the event channel.
    eventReceiver->StartWithLogin(session.SessionId());
}

// ---- RTP over UDP ----

CAVSource_RTSP_UDP::~CAVSource_RTSP_UDP() {
    // Connected waits on this event, which Halt does not set, so without it the join could sit out
    // the rest of that wait.
    lostEvent.Set();
    Halt();
}

void CAVSource_RTSP_UDP::Release() {
    session.Destroy();
    videoReceiver.reset();
    audioReceiver.reset();
    eventReceiver.reset();
    FreeRecordBuffers();
}

void CAVSource_RTSP_UDP::Stop() {
    RequestStop();
    stopEvent.Set();
    lostEvent.Set(); // wakes the connected part's wait
    // Also shortens what the source's thread may spend on its last exchange with the device.
    session.SetTimeouts(500, 500);
    // The receivers wake now; the control connection only while no stream plays, so that the
    // thread can still say TEARDOWN on it.
    session.Abort(playing == 0);
    StopBase();
}

void CAVSource_RTSP_UDP::StopReceivers() {
    if (videoReceiver) {
        videoReceiver->Stop();
    }
    if (audioReceiver) {
        audioReceiver->Stop();
    }
    videoReceiver.reset();
    audioReceiver.reset();
}

// After a loss Run comes here a second time. By then the receivers are gone, TearDown finds no
// control socket and the display flag is off.
void CAVSource_RTSP_UDP::StopConnected() {
    StopReceivers();
    session.TearDown();
    eventReceiver->Stop();
    StopDisplay();
}

CAVSource_RTSP::Outcome CAVSource_RTSP_UDP::Connected(bool isRetry) {
    // The event is still set after an earlier loss and would end this connection at once. If a
    // stop's signal is cleared with it, the loop below still sees the stop flag.
    lostEvent.Reset();
    if (!StartDisplay()) {
        return Outcome::Failed;
    }
    EndRecordingsIfChanged(isRetry);
    playing = 1;
    Report(VLNET_STATE_RUNNING, VLNET_LINK_RUNNING);

    vlnet::RtpEndpoint videoEnd;
    videoEnd.socket = session.VideoSocket();
    std::memcpy(&videoEnd.device, &session.PeerAddress(), sizeof videoEnd.device);
    videoEnd.deviceLength = sizeof videoEnd.device;
    vlnet::RtpEndpoint audioEnd = videoEnd;
    audioEnd.socket = session.AudioSocket();
    // RTP comes from the device's server ports: resend requests go to the video one.
    if (session.VideoServerPort() != 0) {
        // The port lies at the same offset in the IPv4 and IPv6 address structures, so the cast
        // serves both. The audio end was copied before this change and keeps the original port.
        auto &address = reinterpret_cast<sockaddr_in &>(videoEnd.device);
        address.sin_port = htons(session.VideoServerPort());
    }
    const vlnet::LiveMediaParts parts = MediaParts();
    // Only the video receiver gets the lost event, so missing audio alone does not end the
    // connection.
    videoReceiver = std::make_unique<CRTPVideoReceiver>(videoEnd, parts, &lostEvent);
    audioReceiver = std::make_unique<CRTPAudioReceiver>(audioEnd, parts);
    // Set before the thread starts, so the receiver has it before its first packet.
    videoReceiver->SetCodecConfig(session.CodecConfig(), session.StandardServer());
    if (!videoReceiver->StartThread()) {
        return Outcome::Failed;
    }
    if (!audioReceiver->StartThread()) {
        // The video receiver is already running at this point and must be stopped with the other.
        StopReceivers();
        return Outcome::Failed;
    }
    StartEvents();
    saved = Current();
    const uint32_t keepAliveMs = session.KeepAliveIntervalMs();
    uint32_t lastKeepAlive = vlnet::GetTickCountMs();
    while (!StopRequested()) {
        // Stop sets the lost event too, so one wait serves both; the flag tells them apart.
        const bool woken = lostEvent.Wait(keepAliveMs != 0 ? std::min(keepAliveMs, 1000U) : 1000U);
        if (StopRequested() || stopEvent.IsSet()) {
            return Outcome::Stopped;
        }
        if (woken) {
            return Outcome::Lost;
        }
        if (keepAliveMs != 0 && vlnet::GetTickCountMs() - lastKeepAlive >= keepAliveMs) {
            session.SendKeepAlive();
            lastKeepAlive = vlnet::GetTickCountMs();
        }
    }
    return Outcome::Stopped;
}

// ---- RTP interleaved on the RTSP connection ----


CAVSource_RTSP_TCP::~CAVSource_RTSP_TCP() { Halt(); }

void CAVSource_RTSP_TCP::Release() {
    session.Destroy();
    eventReceiver.reset();
    FreeRecordBuffers();
    video.reset();
    audio.reset();
}

void CAVSource_RTSP_TCP::Stop() {
    RequestStop();
    stopEvent.Set();
    if (playing != 0) {
        // Has to come before the abort below, which shuts down the connection the TEARDOWN travels
        // on.
        session.TearDownNoWait();
    }
    session.Abort(true); // the blocked read, or a connect in progress, returns now
    StopBase();
}

// The relay is asked again before each attempt. A result of 0 sends Run into its usual pause and
// retry.
int CAVSource_RTSP_TCP::PrepareAttempt() {
    if (!target.relay) {
        return 1;
    }
    const int32_t channel = vlnet::QueryRelayChannel(*target.device, target.relayTarget);
    if (channel > 0) {
        // The relay carries the device under this channel: the session, the event channel and
        // the device commands name it from now on.
        Store(target.device->channel, channel);
        // Must precede the session's Start, which builds the request address from this channel
        // when no URL was given.
        session.SetChannel(channel);
        eventReceiver->SetChannel(channel);
        return 1;
    }
    if (target.failure != nullptr) {
        target.failure->Set(VLNET_FAILURE_RELAY, channel < 0
                                                     ? "relay channel query failed"
                                                     : "the relay has no channel for the device");
    }
    Report(-1, channel < 0 ? VLNET_LINK_RELAY_QUERY_FAILED : VLNET_LINK_RELAY_CHANNEL_ZERO);
    return 0;
}

// Sends no TEARDOWN: after a loss the connection for it is gone, and on a stop during play Stop
// has already sent it.
void CAVSource_RTSP_TCP::StopConnected() {
    eventReceiver->Stop();
    StopDisplay();
}

CAVSource_RTSP::Outcome CAVSource_RTSP_TCP::Connected(bool isRetry) {
    EndRecordingsIfChanged(isRetry);
    playing = 1;
    Report(VLNET_STATE_RUNNING, VLNET_LINK_RUNNING);
    Store(bound.view->restoreFrame, 0);
    StartEvents();
    if (!StartDisplay()) {
        return Outcome::Failed;
    }
    // The two paths are made at the first connection and kept for later ones; their Begin calls
    // start them afresh each time.
    if (!video) {
        const vlnet::LiveMediaParts parts = MediaParts();
        video = std::make_unique<vlnet::LiveVideoPath>(parts);
        audio = std::make_unique<vlnet::LiveAudioPath>(parts, kInterleavedAudioBacklog);
    }
    if (!audio->Begin()) {
        return Outcome::Failed;
    }
    // Media left over from a lost connection must not run into the new stream.
    videoConduit->Clear();
    audioConduit->Clear();
    saved = Current();
    video->Begin(session.CodecConfig(), session.StandardServer());
    vlnet::BitRateMeter bitRate(*bound.stats);
    vlnet::ClientStatistics &stats = *bound.stats;
    bitRate.Begin(vlnet::GetTickCountMs());
    const uint32_t keepAliveMs = session.KeepAliveIntervalMs();
    uint32_t lastKeepAlive = vlnet::GetTickCountMs();
    std::vector<uint8_t> unit(kReceiveBuffer);
    while (true) {
        size_t length = 0;
        const int channel = session.ReadInterleaved(unit.data(), unit.size(), &length);
        // Tested before the result, because the stop's shutdown makes the read fail as well and
        // would otherwise pass for a loss.
        if (StopRequested()) {
            return Outcome::Stopped;
        }
        if (channel < 0) {
            return Outcome::Lost;
        }
        const uint32_t now = vlnet::GetTickCountMs();
        // Unsigned subtraction holds when the tick counter wraps: from 0xFFFFFF00 to 0x00000100 it
        // gives 512 ms.
        if (keepAliveMs != 0 && now - lastKeepAlive >= keepAliveMs) {
            session.SendKeepAlive(); // its answer comes back among the media and is passed over
            lastKeepAlive = now;
        }
        vlnet::RtpPacket packet{};
        // Channels 0 and 2 carry video and audio. Whatever is passed over here does not enter the
        // statistics either.
        if ((channel != 0 && channel != 2) || !vlnet::ParseRtp(unit.data(), length, packet)) {
            continue; // RTCP and RTSP text carry nothing for the picture
        }
        stats.Count(stats.packetsReceived);
        stats.Count(stats.bytesReceived, length);
        if (channel == 0) {
            // Leaves out the fixed RTP header of 12 bytes, so a unit of 1412 counts as 1400, while
            // the byte total above takes the full length. The subtraction relies on ParseRtp
            // having refused anything shorter than that header.
            bitRate.Count(length - 12, now);
            video->Feed(packet);
        } else {
            audio->Feed(packet);
        }
    }
}
