// The exports of the library: process-wide calls, client state and queries, the view, audio
// and replay setters, recording and alarm output. They run on the caller's thread while the
// client's threads run; control fields are single atomic stores that those threads poll.
#include "vlnet.h"

#include "client_assembly.h"
#include "client_context.h"
#include "library_state.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "platform/x11_notify.h"
#include "media/av_display.h"
#include "source/av_source.h"
#include "source/conduit.h"

#include <dlfcn.h>
#include <xvid.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

using vlnet::Library;
using vlnet::Load;
using vlnet::Store;

namespace {

constexpr uint32_t kAlarmRecordCapMs = 1800000; // an alarm recording never runs past 30 minutes

uint32_t SecondsToMs(uint64_t seconds) {
    return static_cast<uint32_t>(std::min<uint64_t>(seconds * 1000, UINT32_MAX));
}

bool HasText(const char *text) { return text != nullptr && text[0] != '\0'; }

} // namespace

extern "C" {

// ---- Library --------------------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_Startup(int32_t a, int32_t b, VLNET_NotifyCallback callback,
                                           int32_t d) {
    auto &lib = Library();
    lib.startupA = a;
    lib.startupB = b;
    lib.startupD = d;
    lib.notifyCallback = callback;
    {
        // Forget, without unloading, any codec module of an earlier start.
        const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
        lib.codecModule = nullptr;
    }
    xvid_gbl_init_t init{};
    init.version = XVID_MAKE_VERSION(1, 1, 3);
    init.cpu_flags = 0;
    init.debug = 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_Cleanup(void) {
    auto &lib = Library();
    {
        const std::lock_guard<std::mutex> guard(lib.logStreamLock);
        if (lib.logStream != nullptr) {
            std::fclose(lib.logStream);
            lib.logStream = nullptr;
        }
    }
    vlnet::CloseNotifyConnection();
    const std::lock_guard<std::recursive_mutex> guard(lib.libavcodecLoadLock);
    if (lib.codecModule == nullptr) {
        return 0;
    }
    const int result = dlclose(lib.codecModule);
    lib.codecModule = nullptr;
    return result == 0 ? 1 : 0;
}

VLNET_API int32_t VLNET_CALL VLNET_SetWaitTime(int32_t connectSec, int32_t retries,
                                               int32_t intervalSec) {
    const vlnet::WaitTimes times = vlnet::NormaliseWaitTimes(connectSec, retries, intervalSec);
    auto &lib = Library();
    lib.connectTimeoutSec = times.connectSec;
    lib.reconnectCount = times.retries;
    lib.reconnectIntervalSec = times.intervalSec;
    return 1;
}

VLNET_API int32_t VLNET_Log(const char *format, ...) {
    auto &lib = Library();
    const std::lock_guard<std::mutex> guard(lib.logStreamLock);
    if (lib.logStream == nullptr || format == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(lib.logStream, format, args);
    va_end(args);
    return written < 0 ? 0 : written;
}

VLNET_API VLNET_AVCallback VLNET_CALL VLNET_SetAVCallback(VLNET_AVCallback callback) {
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
VLNET_HANDLE StartFilled(std::unique_ptr<ClientContext> client) {
    if (!client) {
        return nullptr;
    }
    if (!vlnet::BuildClient(*client) || !vlnet::StartClient(*client)) {
        vlnet::StopClient(*client);
        vlnet::DestroyClient(*client);
        return nullptr;
    }
    return client.release();
}

// Stopping a live client and closing a file do the same.
int32_t StopAndFree(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    vlnet::StopClient(*client);
    vlnet::DestroyClient(*client);
    delete client;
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
    return StartFilled(vlnet::FillRelayClient(*params, targetHost, targetPort, targetChannel,
                                              targetUser, targetPassword, relayMode));
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStop(VLNET_HANDLE client) { return StopAndFree(client); }

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_OpenFile(const char *path, VLNET_WND videoWnd,
                                                 int32_t startPaused) {
    std::unique_ptr<ClientContext> client = vlnet::FillFileClient(path, videoWnd);
    if (!client) {
        return nullptr;
    }
    bool started = vlnet::BuildClient(*client);
    if (started && startPaused != 0) {
        client->playState = VLNET_PAUSE; // before any of its threads looks at it
    }
    started = started && vlnet::StartClient(*client);
    if (!started) {
        vlnet::StopClient(*client); // joins whatever Start had already set running
        vlnet::DestroyClient(*client);
        return nullptr;
    }
    return client.release();
}

VLNET_API int32_t VLNET_CALL VLNET_CloseFile(VLNET_HANDLE client) { return StopAndFree(client); }

// ---- Client state -----------------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_GetClientState(VLNET_HANDLE client) {
    return client == nullptr ? VLNET_STATE_NO_CLIENT : Load(client->state);
}

VLNET_API int32_t VLNET_CALL VLNET_GetClientParam(VLNET_HANDLE client, ClientStreamInfo *info) {
    if (client == nullptr || info == nullptr) {
        return 0;
    }
    info->streamWidth = static_cast<uint16_t>(Load(client->streamWidth));
    info->streamHeight = static_cast<uint16_t>(Load(client->streamHeight));
    info->frameRate = static_cast<uint16_t>(Load(client->frameRate));
    info->videoCodec = Load(client->videoCodec);
    info->audioCodec = Load(client->audioCodec);
    info->bitRate = Load(client->bitRate);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_GetBitStreamInfo(VLNET_HANDLE client, int32_t *bitRateKbps,
                                                    int32_t *decodeRateX100) {
    if (client == nullptr) {
        return 0;
    }
    if (bitRateKbps != nullptr) {
        *bitRateKbps = Load(client->bitRateKbps);
    }
    if (decodeRateX100 != nullptr) {
        *decodeRateX100 = Load(client->decodeRateX100);
    }
    return 1;
}

// ---- View, display and audio --------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ClientStartView(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->params.viewOn, 1);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopView(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->params.viewOn, 0);
    while (Load(client->drawing) != 0) {
        vlnet::SleepMs(10); // the display thread clears it when the picture is out
    }
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSetWnd(VLNET_HANDLE client, VLNET_WND videoWnd) {
    if (client != nullptr) {
        if (CAVDisplay *display = client->source ? client->source->Display() : nullptr) {
            display->SetWindow(videoWnd);
        } else {
            Store(client->params.videoWnd, videoWnd);
        }
    }
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientRefreshWnd(VLNET_HANDLE client) {
    if (client == nullptr || Load(client->params.viewOn) == 0) {
        return 0;
    }
    CAVDisplay *display = client->source ? client->source->Display() : nullptr;
    return display != nullptr ? display->Presenter().Refresh() : 0;
}

VLNET_API void VLNET_CALL VLNET_VideoEnhanceMode(VLNET_HANDLE client, int32_t mode) {
    if (client == nullptr) {
        return;
    }
    if (CAVDisplay *display = client->source ? client->source->Display() : nullptr) {
        display->Presenter().SetEnhanceMode(static_cast<uint8_t>(mode));
    } else {
        Store(client->params.enhanceMode, static_cast<uint8_t>(mode));
    }
}

VLNET_API int32_t VLNET_CALL VLNET_ClientCapturePicture(VLNET_HANDLE client, const char *path) {
    if (client == nullptr || !HasText(path)) {
        return 0;
    }
    CAVDisplay *display = client->source ? client->source->Display() : nullptr;
    return display != nullptr ? display->RequestSnapshot(path) : 0;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientShowcallback(int32_t, int32_t, int32_t) { return 1; }

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientVerticalFlip(VLNET_HANDLE client, int32_t flag) {
    if (client != nullptr) {
        Store(client->verticalFlip, flag);
    }
    return client;
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientRotate180(VLNET_HANDLE client, int32_t flag) {
    if (client != nullptr) {
        Store(client->rotate180, flag);
    }
    return client;
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetVertBlank(VLNET_HANDLE client, int32_t value) {
    if (client != nullptr) {
        Store(client->vertBlank, value);
    }
    return client;
}

VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetRestoreFrame(VLNET_HANDLE client, int32_t value) {
    if (client != nullptr) {
        Store(client->restoreFrame, value);
    }
    return client;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientShowMDRegion(VLNET_HANDLE client, int32_t flags) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->showMdRegion, static_cast<uint32_t>(flags));
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientPlayAudio(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->audioOn, 1);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAudio(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->audioOn, 0);
    if (client->audioConduit != nullptr) {
        client->audioConduit->Clear(); // drop what was queued so the sound stops now
    }
    return 1;
}

// ---- Replay controls -------------------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ReplayPause(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->playState, VLNET_PAUSE);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ReplayContinue(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->playState, VLNET_PLAY);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ReplayStepByStep(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->playState, VLNET_STEP);
    Store(client->stepRequest, 1);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedFast(VLNET_HANDLE client) {
    if (client == nullptr || Load(client->speed) >= 4) {
        return 0;
    }
    Store(client->speed, Load(client->speed) + 1);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedNormal(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    Store(client->speed, 0);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_SpeedSlow(VLNET_HANDLE client) {
    if (client == nullptr || Load(client->speed) < -3) {
        return 0;
    }
    Store(client->speed, Load(client->speed) - 1);
    return 1;
}

VLNET_API uint32_t VLNET_CALL VLNET_ReplayTotalTime(VLNET_HANDLE client) {
    return client == nullptr ? 0 : Load(client->totalSeconds);
}

VLNET_API uint32_t VLNET_CALL VLNET_ReplayCurTime(VLNET_HANDLE client) {
    if (client == nullptr) {
        return 0;
    }
    return std::min(Load(client->currentSeconds), Load(client->totalSeconds));
}

VLNET_API int32_t VLNET_CALL VLNET_ReplaySeek(VLNET_HANDLE client, uint32_t seconds) {
    if (client == nullptr) {
        return 0;
    }
    const uint32_t total = Load(client->totalSeconds);
    if (total == 0) {
        return 0;
    }
    const uint32_t target = std::min(seconds, total);
    // The reader acts on seekPending, so it must see the target first.
    Store(client->seekTarget, target);
    Store(client->currentSeconds, target);
    Store(client->seekPending, 1);
    if (Load(client->playState) == VLNET_PAUSE) {
        Store(client->seekWhilePaused, 1);
    }
    return 1;
}

// ---- Recording and alarm output -------------------------------------------------

VLNET_API int32_t VLNET_CALL VLNET_ClientStartRecord(VLNET_HANDLE client, const char *path,
                                                     int32_t seconds) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    CAVSource &source = *client->source;
    if (source.IsRecording() != 0) {
        return 1;
    }
    if (!HasText(path) || !vlnet::CopyField(client->recordPath, path)) {
        return 0;
    }
    Store(client->recordStartTick, vlnet::GetTickCountMs());
    Store(client->recordDurationMs, SecondsToMs(static_cast<uint32_t>(seconds)));
    return source.StartRecord();
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopRecord(VLNET_HANDLE client) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    if (client->source->IsRecording() == 0) {
        return 1;
    }
    return client->source->StopRecord();
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmRecord(VLNET_HANDLE client, const char *path,
                                                          uint32_t seconds) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    CAVSource &source = *client->source;
    const uint32_t now = vlnet::GetTickCountMs();
    if (source.IsAlarmRecording() != 0) {
        // Another alarm: the recording now ends `seconds` from here, within its 30 minutes.
        const uint32_t elapsed = now - Load(client->alarmRecordStartTick);
        const uint64_t end = static_cast<uint64_t>(seconds) * 1000 + elapsed;
        Store(client->alarmRecordDurationMs,
              static_cast<uint32_t>(std::min<uint64_t>(end, kAlarmRecordCapMs)));
        return 1;
    }
    if (!HasText(path) || !vlnet::CopyField(client->alarmRecordPath, path)) {
        return 0;
    }
    Store(client->alarmRecordDurationMs, SecondsToMs(seconds));
    Store(client->alarmRecordStartTick, now);
    return source.StartAlarmRecord();
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmRecord(VLNET_HANDLE client) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    if (client->source->IsAlarmRecording() == 0) {
        return 1;
    }
    return client->source->StopAlarmRecord();
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmOut(VLNET_HANDLE client) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    if (client->source->IsAlarmOut() != 0) {
        return 1;
    }
    return client->source->StartAlarmOut();
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmOut(VLNET_HANDLE client) {
    if (client == nullptr || !client->source) {
        return 0;
    }
    if (client->source->IsAlarmOut() == 0) {
        return 1;
    }
    return client->source->StopAlarmOut();
}

} // extern "C"
