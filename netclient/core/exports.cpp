// The exports of the library: process-wide calls, client state and queries, the view, audio
// and replay setters, recording and alarm output. They run on the caller's thread while the
// client's threads run; control fields are single atomic stores that those threads poll.
#include "vlnet.h"

#include "client_assembly.h"
#include "client_call.h"
#include "client_context.h"
#include "client_registry.h"
#include "library_state.h"
#include "media/av_display.h"
#include "media/codec_library.h"
#include "media/video_decoder.h"
#include "net/device_commands.h"
#include "net/event_receiver.h"
#include "net/mctp.h"
#include "platform/jthread.h"
#include "platform/shared_field.h"
#include "platform/sockets.h"
#include "platform/ticks.h"
#include "platform/window_notify.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"
#include "talk/talk.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

using Client = vlnet::ClientContext; // ::ClientContext is the handle's opaque type
using vlnet::Library;
using vlnet::Load;
using vlnet::Store;
using vlnet::WithClient;

namespace {

// The product is formed in 64 bits and then capped, because 32 bits would wrap. 4294967 seconds
// still fit as 4294967000 ms; 4294968 seconds would exceed the limit and become 4294967295 ms,
// about 49.7 days.
uint32_t SecondsToMs(uint64_t seconds) {
    return static_cast<uint32_t>(std::min<uint64_t>(seconds * 1000, UINT32_MAX));
}

bool HasText(const char *text) { return text != nullptr && text[0] != '\0'; }

// The recording and alarm exports act on the client's source: 0 for a handle that is not live
// and for a client without one (a device client).
template <typename Use> int32_t WithSource(VLNET_HANDLE handle, Use &&use) {
    return WithClient(handle, 0, [&use](Client &client) -> int32_t {
        return client.source ? use(*client.source) : 0;
    });
}

} // namespace

extern "C" {

// ---- Library --------------------------------------------------------------

// The three integers are the original start-up's settings, which nothing in this library uses.
VLNET_API int32_t VLNET_CALL VLNET_Startup(int32_t /*a*/, int32_t /*b*/,
                                           VLNET_NotifyCallback callback, int32_t /*d*/) {
    // Comes first, so that a failed start returns before the callback or the decoder state has
    // been changed.
    if (!vlnet::StartSockets()) {
        return 0;
    }
    Library().notifyCallback = callback;
    vlnet::ForgetLibavcodec(); // a module of an earlier start is forgotten, not unloaded
    vlnet::InitialiseMpeg4Decoder();
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_Cleanup(void) {
    // Must run before the rest: the clients still queued for the closer thread need the
    // notification connection, the decoder module and the sockets until they are stopped. Clients
    // that are still registered are not stopped here; the host does that itself beforehand.
    vlnet::FinishClosing(); // clients closed from callbacks are stopped by now
    vlnet::CloseNotifyConnection();
    // The result is kept until the end so that the sockets are closed whether or not the unloading
    // worked.
    const int result = vlnet::UnloadLibavcodec();
    vlnet::StopSockets();
    return result == 0 ? 1 : 0; // none loaded, or a failed unload: 0
}

VLNET_API int32_t VLNET_CALL VLNET_GetVersion(void) { return VLNET_VERSION; }

VLNET_API int32_t VLNET_CALL VLNET_SetWaitTime(int32_t connectSec, int32_t retries,
                                               int32_t intervalSec) {
    // The three values are normalised together before any of them is stored, so clients see only
    // adjusted times. The settings belong to the library and are not copied per client, so running
    // clients pick up a change at a later attempt.
    const vlnet::WaitTimes times = vlnet::NormaliseWaitTimes(connectSec, retries, intervalSec);
    auto &lib = Library();
    lib.waits.connectTimeoutSec = times.connectSec;
    lib.waits.reconnectCount = times.retries;
    lib.waits.reconnectIntervalSec = times.intervalSec;
    return 1;
}

// The library opens no log stream of its own and offers no way to give it one, so a message has
// nowhere to go: nothing is written and nothing counted.
VLNET_API int32_t VLNET_Log(const char * /*format*/, ...) { return 0; }

VLNET_API VLNET_AVCallback VLNET_CALL VLNET_SetAVCallback(VLNET_AVCallback callback) {
    // The return value is the callback just passed in, not the one it replaces; a host that wants
    // to restore the old one has to remember it.
    Library().avCallback = callback;
    return callback;
}

VLNET_API VLNET_DrawCallback VLNET_CALL VLNET_SetDrawCallback(VLNET_DrawCallback callback) {
    Library().drawCallback = callback;
    return callback;
}

// ---- Client lifecycle ---------------------------------------------------------

namespace {

// Builds and starts a filled client; null (and nothing left behind) when any step fails.
VLNET_HANDLE StartFilled(std::unique_ptr<vlnet::ClientContext> filled, int32_t startPaused = 0) {
    // A null here means that the fill function rejected the parameters; no record exists and there
    // is nothing to undo.
    if (!filled) {
        return nullptr;
    }
    // From here on the record is shared, as the registry and the exports need it. It is deleted
    // through the base type, so the virtual destructor of ClientContext is what brings the kind's
    // own destructor into play.
    const vlnet::ClientRef client(filled.release());
    bool started = vlnet::BuildClient(*client);
    // The pause has to fall between building and starting: a plain assignment is enough while no
    // thread runs, and a later one could let the first pictures through.
    if (started && startPaused != 0) {
        client->playback.playState = VLNET_PAUSE; // before any of its threads looks at it
    }
    // StartClient is skipped when building failed, but StopClient runs in both cases and therefore
    // has to cope with a client that is only partly built. The record is freed on return, after
    // its threads have ended.
    if (!started || !vlnet::StartClient(*client)) {
        vlnet::StopClient(*client); // joins whatever Start had already set running
        return nullptr;
    }
    // Registered last, so a handle can be found only once its client has started. A callback that
    // arrives earlier may already carry the handle, but an export called with it finds nothing.
    vlnet::RegisterClient(client);
    return client->handle;
}

// Stopping a live client and closing a file do the same. A handle that is not live is
// answered as a null one; from a callback the stop is finished by the closer thread.
int32_t StopAndFree(VLNET_HANDLE handle) {
    // Removal happens under the registry's lock and settles who does the stopping: of two
    // simultaneous calls for one handle, one receives the client and the other returns 0.
    vlnet::ClientRef client = vlnet::UnregisterClient(handle);
    if (!client) {
        return 0;
    }
    // The reference is moved away so that this function does not keep the record alive. On a host
    // thread the client's threads have ended when the call returns; from a callback, 1 means only
    // that the client was handed to the closer thread.
    vlnet::CloseClient(std::move(client));
    return 1;
}

} // namespace

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientStart(const ClientParams *params) {
    return params == nullptr ? nullptr : StartFilled(vlnet::FillLiveClient(*params));
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientStart_Trans(const ClientParams *params,
                                                          const char *targetHost,
                                                          int32_t targetPort,
                                                          int32_t targetChannel,
                                                          const char *targetUser,
                                                          const char *targetPassword,
                                                          int32_t relayMode) {
    if (params == nullptr) {
        return nullptr;
    }
    // Only relayMode 1 makes the RTSP sources connect through the relay (TargetOf); other values
    // are stored but lead to a direct connection. The UDP source is given the device alone,
    // without the relay target.
    return StartFilled(vlnet::FillRelayClient(*params, targetHost, targetPort, targetChannel,
                                              targetUser, targetPassword, relayMode));
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStop(VLNET_HANDLE client) { return StopAndFree(client); }

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_OpenFile(const char *path, VLNET_WND videoWnd,
                                                 int32_t startPaused) {
    // FillFileClient checks the path for null and for length. Any startPaused other than 0 opens
    // the file paused.
    return StartFilled(vlnet::FillFileClient(path, videoWnd), startPaused);
}

VLNET_API int32_t VLNET_CALL VLNET_CloseFile(VLNET_HANDLE client) { return StopAndFree(client); }

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientOpenDevice(const ClientParams *params,
                                                        int32_t events) {
    // This kind skips BuildClient and StartClient, since it has no source, conduits, display or
    // sound. The event channel is its only thread at this point, and only when events are
    // requested.
    std::unique_ptr<vlnet::DeviceClient> filled =
        params != nullptr ? vlnet::FillDeviceClient(*params) : nullptr;
    if (!filled) {
        return nullptr;
    }
    // Held by its own type here because the event channel and the device are not members of
    // ClientContext.
    const std::shared_ptr<vlnet::DeviceClient> client(filled.release());
    if (events != 0) {
        // The receiver gets plain pointers to the view and to the record as its event sink. The
        // record owns the receiver, so a shared reference back would keep both alive for ever;
        // instead DeviceClient's destructor frees the receiver while the record is still whole.
        client->events =
            std::make_unique<CEventReceiver2>(client->device, &client->view, client.get());
        // The login has to succeed before the thread is started. Either failure ends in Stop, and
        // the unregistered record is then freed on return, so the host never sees its handle.
        if (!client->events->Login("0") || !client->events->StartThread()) {
            client->events->Stop();
            return nullptr;
        }
    }
    vlnet::RegisterClient(client);
    return client->handle;
}

// ---- Client state -----------------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_GetClientState(VLNET_HANDLE handle) {
    return WithClient(handle, VLNET_STATE_NO_CLIENT, [](Client &client) -> int32_t {
        const vlnet::DeviceLink *link = client.Link();
        if (link != nullptr && link->events) {
            // A device client: its event channel is its link.
            return link->events->IsRunning() ? VLNET_STATE_RUNNING : VLNET_STATE_LOST;
        }
        return Load(client.state);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_GetClientParam(VLNET_HANDLE handle, ClientStreamInfo *info) {
    return WithClient(handle, 0, [info](Client &client) -> int32_t {
        if (info == nullptr) {
            return 0;
        }
        const vlnet::StreamDescription &stream = client.stream;
        info->streamWidth = static_cast<uint16_t>(Load(stream.streamWidth));
        info->streamHeight = static_cast<uint16_t>(Load(stream.streamHeight));
        info->frameRate = static_cast<uint16_t>(Load(stream.frameRate));
        info->videoCodec = Load(stream.videoCodec);
        info->audioCodec = Load(stream.audioCodec);
        info->bitRate = Load(stream.bitRate);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_GetBitStreamInfo(VLNET_HANDLE handle, int32_t *bitRateKbps,
                                                    int32_t *decodeRateX100) {
    return WithClient(handle, 0, [=](Client &client) -> int32_t {
        if (bitRateKbps != nullptr) {
            *bitRateKbps = client.stats.BitRateNow(vlnet::GetTickCountMs());
        }
        if (decodeRateX100 != nullptr) {
            *decodeRateX100 = Load(client.stats.decodeRateX100);
        }
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_GetClientStats(VLNET_HANDLE handle, VLNET_CLIENT_STATS *out) {
    return WithClient(handle, 0, [out](Client &client) -> int32_t {
        if (out == nullptr ||
            out->size < offsetof(VLNET_CLIENT_STATS, picturesDecoded) + sizeof(uint64_t)) {
            return 0;
        }
        const vlnet::ClientStatistics &stats = client.stats;
        const auto read = [](const std::atomic<uint64_t> &counter) {
            return counter.load(std::memory_order_relaxed);
        };
        VLNET_CLIENT_STATS filled{};
        filled.size = out->size;
        filled.picturesDecoded = read(stats.picturesDecoded);
        filled.picturesShown = read(stats.picturesShown);
        filled.framesDropped = read(stats.framesDropped);
        filled.packetsReceived = read(stats.packetsReceived);
        filled.packetsLost = read(stats.packetsLost);
        filled.bytesReceived = read(stats.bytesReceived);
        filled.bytesRecorded = client.source ? client.source->Recorder().BytesRecorded() : 0;
        filled.soundBytesPlayed = client.audio.bytesPlayed.load(std::memory_order_relaxed);
        filled.pictureWidth = Load(stats.pictureWidth);
        filled.pictureHeight = Load(stats.pictureHeight);
        // The player marks its device closed when it could not open it or lost it, and when the
        // client stops; a client that can still be asked has not stopped.
        filled.soundDeviceFailed = Load(client.audio.soundClosed);
        if (vlnet::DeviceLink *link = client.Link()) {
            // Another thread may replace the talk meanwhile; it is taken out under this lock.
            const std::lock_guard<std::mutex> guard(link->talkLock);
            if (const CTalk2VS *talk = link->talk.get()) {
                filled.talkConnected = talk->Connected() ? 1 : 0;
                filled.talkPacketsSent = talk->PacketsSent();
                filled.talkFramesReceived = talk->FramesReceived();
            }
        }
        // Only what fits the caller's block: an older, shorter block stays intact past its end.
        const size_t fits = std::min<size_t>(out->size, sizeof filled);
        std::memcpy(reinterpret_cast<uint8_t *>(out) + sizeof filled.size,
                    reinterpret_cast<const uint8_t *>(&filled) + sizeof filled.size,
                    fits - sizeof filled.size);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_GetClientFailure(VLNET_HANDLE handle, char *text, int32_t size) {
    return WithClient(handle, -1, [text, size](Client &client) -> int32_t {
        const bool fills = text != nullptr && size > 0;
        return client.failure.Get(fills ? text : nullptr, fills ? static_cast<size_t>(size) : 0);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_SetFrameCallback(VLNET_HANDLE handle,
                                                    VLNET_FrameCallback callback, void *userData) {
    return WithClient(handle, 0, [=](Client &client) -> int32_t {
        vlnet::FrameTap *tap = client.Tap();
        if (tap == nullptr) {
            return 0;
        }
        tap->Set(callback, userData);
        return 1;
    });
}

// ---- View, display and audio --------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ClientStartView(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.view.viewOn, 1);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopView(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.view.viewOn, 0);
        // From a callback this may be the display thread itself, which would never clear it.
        while (!vlnet::IsLibraryThread() && Load(client.view.drawing) != 0) {
            vlnet::SleepMs(10); // the display thread clears it when the picture is out
        }
        return 1;
    });
}

// Answers 1 whatever the handle, as it always has.
VLNET_API int32_t VLNET_CALL VLNET_ClientSetWnd(VLNET_HANDLE handle, VLNET_WND videoWnd) {
    return WithClient(handle, 1, [videoWnd](Client &client) -> int32_t {
        if (client.display) {
            client.display->SetWindow(videoWnd);
        } else {
            Store(client.view.videoWnd, videoWnd);
        }
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientRefreshWnd(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        if (Load(client.view.viewOn) == 0) {
            return 0;
        }
        return client.display ? client.display->Refresh() : 0;
    });
}

VLNET_API void VLNET_CALL VLNET_VideoEnhanceMode(VLNET_HANDLE handle, int32_t mode) {
    WithClient(handle, [mode](Client &client) {
        if (client.display) {
            client.display->SetEnhanceMode(static_cast<uint8_t>(mode));
        } else {
            Store(client.view.enhanceMode, static_cast<uint8_t>(mode));
        }
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientCapturePicture(VLNET_HANDLE handle, const char *path) {
    return WithClient(handle, 0, [path](Client &client) -> int32_t {
        if (!HasText(path)) {
            return 0;
        }
        return client.display ? client.display->RequestSnapshot(path) : 0;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientShowcallback(int32_t, int32_t, int32_t) { return 1; }

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientVerticalFlip(VLNET_HANDLE handle, int32_t flag) {
    return WithClient(handle, nullptr, [=](Client &client) {
        Store(client.view.verticalFlip, flag);
        return handle;
    });
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientRotate180(VLNET_HANDLE handle, int32_t flag) {
    return WithClient(handle, nullptr, [=](Client &client) {
        Store(client.view.rotate180, flag);
        return handle;
    });
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetVertBlank(VLNET_HANDLE handle, int32_t value) {
    return WithClient(handle, nullptr, [=](Client &client) {
        Store(client.view.vertBlank, value);
        return handle;
    });
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetRestoreFrame(VLNET_HANDLE handle, int32_t value) {
    return WithClient(handle, nullptr, [=](Client &client) {
        Store(client.view.restoreFrame, value);
        return handle;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_SetLowDelay(VLNET_HANDLE handle, int32_t on) {
    return WithClient(handle, 0, [on](Client &client) -> int32_t {
        Store(client.view.lowDelay, on != 0 ? 1 : 0); // the decode thread reads it per picture
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientShowMDRegion(VLNET_HANDLE handle, int32_t flags) {
    return WithClient(handle, 0, [flags](Client &client) -> int32_t {
        Store(client.view.showMdRegion, static_cast<uint32_t>(flags));
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientPlayAudio(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.audio.audioOn, 1);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAudio(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.audio.audioOn, 0);
        if (client.audioConduit) {
            client.audioConduit->Clear(); // drop what was queued so the sound stops now
        }
        return 1;
    });
}

// ---- Replay controls -------------------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ReplayPause(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.playback.playState, VLNET_PAUSE);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ReplayContinue(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.playback.playState, VLNET_PLAY);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ReplayStepByStep(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.playback.playState, VLNET_STEP);
        Store(client.playback.stepRequest, 1);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedFast(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        if (Load(client.playback.speed) >= 4) {
            return 0;
        }
        Store(client.playback.speed, Load(client.playback.speed) + 1);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedNormal(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        Store(client.playback.speed, 0);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedSlow(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> int32_t {
        if (Load(client.playback.speed) < -3) {
            return 0;
        }
        Store(client.playback.speed, Load(client.playback.speed) - 1);
        return 1;
    });
}

VLNET_API uint32_t VLNET_CALL VLNET_ReplayTotalTime(VLNET_HANDLE handle) {
    return WithClient(
        handle, 0, [](Client &client) -> uint32_t { return Load(client.playback.totalSeconds); });
}

VLNET_API uint32_t VLNET_CALL VLNET_ReplayCurTime(VLNET_HANDLE handle) {
    return WithClient(handle, 0, [](Client &client) -> uint32_t {
        return std::min(Load(client.playback.currentSeconds), Load(client.playback.totalSeconds));
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ReplaySeek(VLNET_HANDLE handle, uint32_t seconds) {
    return WithClient(handle, 0, [seconds](Client &client) -> int32_t {
        vlnet::PlaybackCommands &playback = client.playback;
        const uint32_t total = Load(playback.totalSeconds);
        if (total == 0) {
            return 0;
        }
        const uint32_t target = std::min(seconds, total);
        // The reader acts on seekPending, so it must see the target first.
        Store(playback.seekTarget, target);
        Store(playback.currentSeconds, target);
        Store(playback.seekPending, 1);
        // Paused or stepping, the transport lets one picture of the new place through.
        if (Load(playback.playState) != VLNET_PLAY) {
            Store(playback.seekWhilePaused, 1);
        }
        return 1;
    });
}

// ---- Recording and alarm output -------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ClientStartRecord(VLNET_HANDLE handle, const char *path,
                                                     int32_t seconds) {
    return WithSource(handle, [=](CAVSource &source) -> int32_t {
        if (source.IsRecording() != 0) {
            return 1;
        }
        if (!HasText(path) || !vlnet::PathFits(path)) {
            return 0;
        }
        return source.StartRecord(path, vlnet::GetTickCountMs(),
                                  SecondsToMs(static_cast<uint32_t>(seconds)));
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopRecord(VLNET_HANDLE handle) {
    return WithSource(handle, [](CAVSource &source) -> int32_t {
        return source.IsRecording() == 0 ? 1 : source.StopRecord();
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSwitchRecord(VLNET_HANDLE handle, const char *path) {
    return WithSource(handle, [=](CAVSource &source) -> int32_t {
        if (!HasText(path) || !vlnet::PathFits(path)) {
            return 0;
        }
        return source.SwitchRecord(path);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSetPreRoll(VLNET_HANDLE handle, uint32_t seconds) {
    return WithSource(handle, [=](CAVSource &source) -> int32_t {
        if (seconds > 60) {
            return 0;
        }
        source.Recorder().SetPreRollMs(seconds * 1000);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmRecord(VLNET_HANDLE handle, const char *path,
                                                          uint32_t seconds) {
    return WithSource(handle, [=](CAVSource &source) -> int32_t {
        const uint32_t now = vlnet::GetTickCountMs();
        if (source.IsAlarmRecording() != 0) {
            // Another alarm: the recording now ends `seconds` from here, within its 30 minutes.
            source.Recorder().ExtendAlarm(seconds, now);
            return 1;
        }
        if (!HasText(path) || !vlnet::PathFits(path)) {
            return 0;
        }
        return source.StartAlarmRecord(path, now, SecondsToMs(seconds));
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmRecord(VLNET_HANDLE handle) {
    return WithSource(handle, [](CAVSource &source) -> int32_t {
        return source.IsAlarmRecording() == 0 ? 1 : source.StopAlarmRecord();
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmOut(VLNET_HANDLE handle) {
    return WithSource(handle, [](CAVSource &source) -> int32_t {
        return source.IsAlarmOut() != 0 ? 1 : source.StartAlarmOut();
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmOut(VLNET_HANDLE handle) {
    return WithSource(handle, [](CAVSource &source) -> int32_t {
        return source.IsAlarmOut() == 0 ? 1 : source.StopAlarmOut();
    });
}

} // extern "C"
