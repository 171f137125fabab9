// vlnet: a command-line host of the client library.
//
//   vlnet info FILE                 what a record or device AVI file holds
//   vlnet play FILE [options]       plays it in a window of its own when an X display is there
//                                   (--window XID: into that window; --headless: none), sound
//                                   through ALSA
//   vlnet live ADDRESS [options]    shows a camera's live stream (in a window when an X display
//                                   is there), records it, saves a snapshot, prints the link
//                                   state and the bit rate
//   vlnet md get|set|start|stop, alarm-stop, video get|set, ptz, events ADDRESS ...
//                                   device control over the control protocol
//   vlnet relay-query RELAY TARGET-HOST TARGET-PORT CHANNEL USER
//                                   which relay channel carries a device
//   vlnet mkrec OUT --h264 FILE [--alaw FILE] [--fps N] [--size WxH]
//                                   records an H.264 byte stream (and G.711 A-law audio) into a
//                                   record file through the library's own recorder
//   vlnet find [options]            lists recordings on the record disks, as Replay's search
//
// It is a host like any other: it uses the library through vlnet.h alone.
#include "tools/media_tools.h"
#include "tools/mp4_export.h"
#include "tools/player_window.h"
#include "tools/serve/web_server.h"
#include "tools/vlnet_find.h"
#include "tools/vlnet_usage.h"
#include "vlnet.h"


#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Progress is drawn on a terminal only, not into a file or a pipe.
bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// An address as it may be shown: the password of a URL's "user:password@" becomes "***", so it
// reaches no terminal, log or window title.
std::string Shown(std::string_view address) {
    const size_t scheme = address.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t authorityEnd = std::min(address.find('/', from), address.size());
    const size_t at = address.rfind('@', authorityEnd);
    if (at == std::string_view::npos || at < from) {
        return std::string(address);
    }
    const size_t colon = address.find(':', from);
    if (colon == std::string_view::npos || colon > at) {
        return std::string(address);
    }
    return std::string(address.substr(0, colon + 1)) + "***" + std::string(address.substr(at));
}

int Fail(const char *format, const char *what) {
    std::fprintf(stderr, "vlnet: ");
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
    return 1;
}

// Milliseconds of a steady clock, for the tool's own waits and reports.
uint32_t NowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pictures the client has handed to its window (or counted, without one).
uint64_t PicturesShown(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    return VLNET_GetClientStats(client, &stats) == 1 ? stats.picturesShown : 0;
}

const char *VideoName(int codec) {
    switch (codec) {
    case VLNET_VIDEO_H264:
        return "H.264";
    case VLNET_VIDEO_MJPEG:
        return "Motion JPEG";
    case VLNET_VIDEO_MPEG4:
        return "MPEG-4 Part 2";
    case VLNET_VIDEO_H265:
        return "H.265";
    case VLNET_VIDEO_NONE:
        return "none";
    default:
        return "none named";
    }
}

const char *AudioName(int codec) {
    switch (codec) {
    case VLNET_AUDIO_G711A:
        return "G.711 A-law";
    case VLNET_AUDIO_G711U:
        return "G.711 mu-law";
    case VLNET_AUDIO_G726_16:
        return "G.726 16 kbit/s";
    case VLNET_AUDIO_G726_24:
        return "G.726 24 kbit/s";
    case VLNET_AUDIO_G726_32:
        return "G.726 32 kbit/s";
    case VLNET_AUDIO_G726_40:
        return "G.726 40 kbit/s";
    default:
        return "none";
    }
}

int Info(const char *path) {
    std::string why;
    const auto info = vlnet::tools::SummariseRecordFile(path, why);
    if (!info) {
        return Fail("%s", (std::string(path) + ": " + why).c_str());
    }
    std::printf("file:        %s\n", path);
    std::printf("kind:        %s\n", info->kind.c_str());
    std::printf("video:       %s\n", VideoName(info->videoCodec));
    if (!info->avi) {
        // The header names an audio codec whether or not sound was recorded.
        std::printf("audio:       %s\n",
                    info->timed && info->audioRecords == 0 ? "none recorded"
                                                           : AudioName(info->audioCodec));
        if (info->videoCodec == VLNET_VIDEO_NONE) {
            std::printf("picture:     none\n"); // the header's size is the default's
        } else {
            std::printf("picture:     %u x %u\n", info->width, info->height);
        }
        if (info->timed) {
            std::printf("pictures:    %zu\n", info->videoFrames);
        }
    }
    std::printf("frame rate:  %u\n", info->frameRate);
    if (!info->avi) {
        std::printf("index:       %zu points%s\n", info->indexPoints,
                    info->scanned ? " (rebuilt by scanning: no trailer)" : "");
    }
    if (info->timed) {
        std::printf("duration:    %u.%u s\n", (info->durationMs + 50) / 1000,
                    (info->durationMs + 50) % 1000 / 100);
    } else {
        std::printf("duration:    %u s\n", info->totalSeconds);
    }
    return 0;
}

const char *LinkName(int32_t value) {
    switch (value) {
    case VLNET_LINK_RUNNING: return "playing";
    case VLNET_LINK_CONNECTING: return "connecting";
    case VLNET_LINK_LOST: return "stream lost";
    case VLNET_LINK_WAITING: return "waiting before the next attempt";
    case VLNET_LINK_GAVE_UP: return "given up";
    case VLNET_LINK_AUTH_REFUSED: return "the device refused the user name or password";
    case VLNET_LINK_RELAY_QUERY_FAILED: return "the relay channel query failed";
    case VLNET_LINK_RELAY_CHANNEL_ZERO: return "the relay has no channel for the device";
    default: return "?";
    }
}

// A notification in words: "link 0 (playing)", "recording started", "end of file"...
std::string NotificationText(int32_t code, int32_t value) {
    const auto numbered = [&](const char *what, const char *meaning) {
        return std::string(what) + " " + std::to_string(value) + " (" + meaning + ")";
    };
    switch (code) {
    case VLNET_NOTIFY_LINK:
        return numbered("link", LinkName(value));
    case VLNET_NOTIFY_MOTION: {
        char regions[32];
        std::snprintf(regions, sizeof regions, "motion, regions 0x%04x",
                      static_cast<unsigned>(value));
        return regions;
    }
    case VLNET_NOTIFY_ALARM:
        return "alarm " + std::to_string(value);
    case VLNET_NOTIFY_RECORD:
        switch (value) {
        case VLNET_RECORD_STARTED: return "recording started";
        case VLNET_RECORD_STOPPED: return "recording stopped";
        case VLNET_ALARM_RECORD_STARTED: return "alarm recording started";
        case VLNET_ALARM_RECORD_STOPPED: return "alarm recording stopped";
        case VLNET_RECORD_ENDED: return "recording ended by the library";
        case VLNET_ALARM_RECORD_ENDED: return "alarm recording ended at its time limit";
        default: return numbered("recording", "?");
        }
    case VLNET_NOTIFY_END_OF_FILE:
        return "end of file";
    case VLNET_NOTIFY_VIDEO:
        switch (value) {
        case VLNET_VIDEO_ABSENT: return "no video: the stream has no video track";
        case VLNET_VIDEO_UNDECODABLE: return "no video: no decoder here for its codec";
        case VLNET_VIDEO_DECODER_LOST: return "no video: its decoder failed, the sound goes on";
        default: return numbered("video", "?");
        }
    default:
        return "code " + std::to_string(code) + " value " + std::to_string(value);
    }
}

std::atomic<int> endOfFile{0};
bool printNotifications = false;

void VLNET_CALL OnNotify(VLNET_HANDLE, int32_t code, int32_t value, uint32_t) {
    if (printNotifications) {
        std::printf("notification: %s\n", NotificationText(code, value).c_str());
        std::fflush(stdout);
    }
    if (code == VLNET_NOTIFY_END_OF_FILE) {
        endOfFile = 1;
    }
}

// Why a played file gave no sound, as " (...)": the file has none, the device did not open, or
// the file was not played at normal speed.
std::string WhyNoSound(const char *path, const VLNET_CLIENT_STATS &stats, bool paused,
                       bool normalSpeed) {
    std::string why;
    const auto summary = vlnet::tools::SummariseRecordFile(path, why);
    if (summary && summary->timed && summary->audioRecords == 0) {
        return " (the file holds no sound)";
    }
    if (stats.soundDeviceFailed != 0) {
        const char *device = std::getenv("VLNET_AUDIO_DEVICE");
        return std::string(" (no sound device: \"") +
               (device != nullptr && *device != '\0' ? device : "default") +
               "\" did not open; VLNET_AUDIO_DEVICE names another)";
    }
    if (paused) {
        return " (paused)";
    }
    return normalSpeed ? " (none came in time)" : " (sound plays at normal speed only)";
}

int Play(int argc, char **argv) {
    const char *path = argv[0];
    bool paused = false;
    int speed = 0;
    long seekTo = -1;
    long limitSeconds = 0;
    bool headless = false;
    unsigned long givenWindow = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--paused") {
            paused = true;
        } else if (arg == "--notify") {
            printNotifications = true;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--window" && value != nullptr) {
            givenWindow = std::strtoul(value, nullptr, 0);
            ++i;
        } else if (arg == "--speed" && value != nullptr) {
            speed = std::atoi(value);
            ++i;
        } else if (arg == "--seek" && value != nullptr) {
            seekTo = std::atol(value);
            ++i;
        } else if (arg == "--seconds" && value != nullptr) {
            limitSeconds = std::atol(value);
            ++i;
        } else {
            return Fail("unknown play option %s (see vlnet --help)", arg.c_str());
        }
    }
    if (speed < -4 || speed > 4) {
        return Fail("%s", "--speed takes a step from -4 to 4");
    }
    const bool normalSpeed = speed == 0;
    VLNET_Startup(0, 0, &OnNotify, 0);
    PlayerWindow own;
    uint32_t window = static_cast<uint32_t>(givenWindow);
    if (window == 0 && !headless && own.Open(path)) {
        window = own.Handle();
    }
    VLNET_HANDLE client = VLNET_OpenFile(path, window, paused ? 1 : 0);
    if (client == nullptr) {
        VLNET_Cleanup();
        return Fail("cannot play %s: not a playable record or device AVI file", path);
    }
    for (; speed > 0; --speed) {
        VLNET_SpeedFast(client);
    }
    for (; speed < 0; ++speed) {
        VLNET_SpeedSlow(client);
    }
    if (seekTo >= 0) {
        VLNET_ReplaySeek(client, static_cast<uint32_t>(seekTo));
    }
    if (own.Handle() != 0) {
        ClientStreamInfo stream{};
        VLNET_GetClientParam(client, &stream);
        own.Resize(stream.streamWidth, stream.streamHeight);
    }
    std::printf("playing %s: %u s%s%s\n", path, VLNET_ReplayTotalTime(client),
                paused ? ", paused" : "",
                window != 0 ? "" : " (no window: pictures are counted only)");
    std::fflush(stdout);
    const uint32_t started = NowMs();
    uint32_t lastShown = 0xFFFFFFFF;
    bool windowOpen = true;
    while (endOfFile == 0 && windowOpen) {
        SleepMs(100);
        if (own.Handle() != 0) {
            windowOpen = own.Pump(client);
        }
        const uint32_t now = VLNET_ReplayCurTime(client);
        if (now != lastShown) {
            std::printf("position %u / %u s\n", now, VLNET_ReplayTotalTime(client));
            std::fflush(stdout);
            lastShown = now;
        }
        if (limitSeconds > 0 && NowMs() - started >= static_cast<uint32_t>(limitSeconds) * 1000) {
            break;
        }
    }
    // Let the pictures still queued at the end reach the screen: wait while they keep coming.
    uint64_t pictures = PicturesShown(client);
    for (int i = 0; i < 10 && endOfFile != 0; ++i) {
        SleepMs(200);
        const uint64_t now = PicturesShown(client);
        if (now == pictures) {
            break;
        }
        pictures = now;
    }
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    VLNET_GetClientStats(client, &stats);
    const double soundSeconds = static_cast<double>(stats.soundBytesPlayed) / 16000.0;
    std::printf("%s: %llu pictures shown, %.1f s of sound played%s\n",
                endOfFile != 0 ? "end of file" : "stopped",
                static_cast<unsigned long long>(pictures), soundSeconds,
                stats.soundBytesPlayed == 0
                    ? WhyNoSound(path, stats, paused, normalSpeed).c_str()
                    : "");
    VLNET_CloseFile(client);
    VLNET_Cleanup();
    return 0;
}

int MakeRecording(int argc, char **argv) {
    const std::string out = argv[0];
    std::string h264;
    std::string alaw;
    unsigned fps = 25;
    unsigned width = 0;
    unsigned height = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--h264") {
            h264 = argv[i + 1];
        } else if (arg == "--alaw") {
            alaw = argv[i + 1];
        } else if (arg == "--fps") {
            fps = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (arg == "--size" && std::sscanf(argv[i + 1], "%ux%u", &width, &height) == 2) {
        } else {
            return Fail("unknown mkrec option %s (see vlnet --help)", arg.c_str());
        }
    }
    if (h264.empty() || fps < 1 || fps > 30) {
        return Fail("%s", "mkrec needs --h264 FILE and a frame rate from 1 to 30");
    }
    const auto frames = vlnet::tools::SplitH264AccessUnits(vlnet::tools::ReadWholeFile(h264));
    if (frames.empty()) {
        return Fail("%s holds no access units (make it with -bsf:v h264_metadata=aud=insert)",
                    h264.c_str());
    }
    std::vector<vlnet::tools::Bytes> voice;
    if (!alaw.empty()) {
        voice = vlnet::tools::MakeVoiceFrames(vlnet::tools::ReadWholeFile(alaw), 320); // 40 ms
    }
    vlnet::tools::RecordBuilder builder;
    vlnet::tools::RecordBuilder::Stream stream;
    stream.audioCodec = voice.empty() ? 0 : VLNET_AUDIO_G711A;
    stream.width = static_cast<uint16_t>(width);
    stream.height = static_cast<uint16_t>(height);
    stream.frameRate = fps;
    if (!builder.Open(out, stream)) {
        return Fail("cannot create %s", out.c_str());
    }
    size_t audioAt = 0;
    size_t keys = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool key = vlnet::tools::IsH264KeyFrame(frames[i]);
        keys += key ? 1 : 0;
        builder.AddVideo(frames[i], key);
        // Audio keeps pace with the video clock: 320 samples (40 ms) per voice frame.
        while (audioAt < voice.size() && audioAt * 40 < (i + 1) * 1000 / fps) {
            builder.AddAudio(voice[audioAt++]);
        }
    }
    if (!builder.Close()) {
        return Fail("%s: no key frame in the stream, nothing recorded", h264.c_str());
    }
    std::printf("recorded %zu frames (%zu key frames) and %zu audio frames into %s\n",
                frames.size(), keys, audioAt, out.c_str());
    return 0;
}

std::atomic<int> interrupted{0};
void OnSignal(int) { interrupted = 1; }

// ---- Live streams -----------------------------------------------------------------------

const char *StateName(int32_t state) {
    switch (state) {
    case VLNET_STATE_RUNNING: return "playing";
    case VLNET_STATE_CONNECTING: return "connecting";
    case VLNET_STATE_LOST: return "lost";
    case VLNET_STATE_WAITING: return "waiting";
    case VLNET_STATE_GAVE_UP: return "given up";
    default: return "?";
    }
}

std::atomic<int> gaveUp{0};
std::atomic<int> recording{0}; // the normal recording is open

std::atomic<int> attemptOpen{0}; // an attempt is under way and has neither played nor failed
// UDP was not named on the command line, so a server that does not offer it is asked for TCP.
std::atomic<int> tcpFallbackAllowed{0};
std::atomic<int> transportRefused{0}; // the server answered 461 to the UDP attempt

// Why the client failed, on stderr: "vlnet: <what>: <reason>" (nothing without a reason).
void PrintFailure(VLNET_HANDLE client, const char *what) {
    char reason[128] = "";
    if (VLNET_GetClientFailure(client, reason, sizeof reason) > VLNET_FAILURE_NONE) {
        std::fprintf(stderr, "vlnet: %s: %s\n", what, reason);
    }
}

void VLNET_CALL OnLiveNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t) {
    if (code == VLNET_NOTIFY_LINK) {
        // Each failed attempt, a lost stream and the end say why.
        if (value == VLNET_LINK_CONNECTING) {
            attemptOpen = 1;
        } else if (value == VLNET_LINK_RUNNING) {
            attemptOpen = 0;
        } else if (value == VLNET_LINK_LOST) {
            PrintFailure(client, "stream lost");
        } else if ((value == VLNET_LINK_WAITING || value == VLNET_LINK_GAVE_UP) &&
                   tcpFallbackAllowed != 0 &&
                   VLNET_GetClientFailure(client, nullptr, 0) == VLNET_FAILURE_TRANSPORT) {
            attemptOpen = 0;
            transportRefused = 1;
            return; // the main loop starts the client again over TCP
        } else if ((value == VLNET_LINK_WAITING || value == VLNET_LINK_GAVE_UP) &&
                   attemptOpen.exchange(0) != 0) {
            PrintFailure(client, "attempt failed");
        }
        if (value == VLNET_LINK_GAVE_UP) {
            PrintFailure(client, "given up");
        }
    }
    if (code == VLNET_NOTIFY_LINK && value == VLNET_LINK_GAVE_UP) {
        gaveUp = 1;
    }
    if (code == VLNET_NOTIFY_RECORD &&
        (value == VLNET_RECORD_STOPPED || value == VLNET_RECORD_ENDED)) {
        recording = 0;
    }
    if (!printNotifications) {
        return;
    }
    std::printf("notification: %s\n", NotificationText(code, value).c_str());
    std::fflush(stdout);
}

// A file named on the command line as the library takes it, with its folder: the library makes
// a recording's or a snapshot's folders and refuses a bare name, which here means the current
// folder.
std::string WithFolder(const char *path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.string();
}

bool FileExists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// How many pictures a live recording holds, beside the count shown live: ": N pictures", with
// why the two differ when they do.
std::string RecordedAgainstShown(const std::string &path, uint64_t shown) {
    std::string why;
    const auto summary = vlnet::tools::SummariseRecordFile(path, why);
    if (!summary || !summary->timed || summary->videoCodec == VLNET_VIDEO_NONE) {
        return "";
    }
    const uint64_t recorded = summary->videoFrames;
    std::string text = ": " + std::to_string(recorded) + " pictures";
    if (recorded > shown) {
        text += " (" + std::to_string(recorded - shown) +
                " came in but were not yet shown when it stopped)";
    } else if (recorded < shown) {
        text += " (the recording starts at the first key frame after it was asked for)";
    }
    return text;
}

int Live(int argc, char **argv) {
    ClientParams params{};
    params.transport = VLNET_TRANSPORT_RTSP_UDP;
    params.viewOn = 1;
    params.channel = 1;
    if (std::strlen(argv[0]) >= sizeof params.address) {
        return Fail("%s", "the address is too long");
    }
    std::strncpy(params.address, argv[0], sizeof params.address - 1);
    std::string record;
    long recordSeconds = 0;
    std::string alarmRecord;
    long alarmSeconds = 60;
    std::string snapshot;
    long limitSeconds = 0;
    int32_t retries = 1;
    int32_t retryInterval = 10;
    bool headless = false;
    bool lowDelay = false;
    unsigned long givenWindow = 0;
    unsigned windowWidth = 0;
    unsigned windowHeight = 0;
    bool transportGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--tcp" || arg == "--udp" || arg == "--udp-stream") {
            params.transport = arg == "--tcp"   ? VLNET_TRANSPORT_RTSP_TCP
                               : arg == "--udp" ? VLNET_TRANSPORT_RTSP_UDP
                                                : VLNET_TRANSPORT_UDP;
            transportGiven = true;
        } else if (arg == "--notify") {
            printNotifications = true;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--low-delay") {
            lowDelay = true;
        } else if (value == nullptr) {
            return Fail("unknown live option %s (see vlnet --help)", arg.c_str());
        } else if (arg == "--user") {
            if (std::strlen(value) >= sizeof params.userName) {
                return Fail("%s", "the user name is too long");
            }
            std::strncpy(params.userName, value, sizeof params.userName - 1);
            ++i;
        } else if (arg == "--channel") {
            params.channel = std::atoi(value);
            ++i;
        } else if (arg == "--record") {
            record = WithFolder(value);
            ++i;
        } else if (arg == "--record-seconds") {
            recordSeconds = std::atol(value);
            ++i;
        } else if (arg == "--alarm-record") {
            alarmRecord = WithFolder(value);
            ++i;
        } else if (arg == "--alarm-seconds") {
            alarmSeconds = std::atol(value);
            ++i;
        } else if (arg == "--snapshot") {
            snapshot = WithFolder(value);
            ++i;
        } else if (arg == "--seconds") {
            limitSeconds = std::atol(value);
            ++i;
        } else if (arg == "--retries") {
            retries = std::atoi(value);
            ++i;
        } else if (arg == "--retry-interval") {
            retryInterval = std::atoi(value);
            ++i;
        } else if (arg == "--window") {
            givenWindow = std::strtoul(value, nullptr, 0);
            ++i;
        } else if (arg == "--window-size") {
            if (std::sscanf(value, "%ux%u", &windowWidth, &windowHeight) != 2 || windowWidth < 16 ||
                windowHeight < 16 || windowWidth > 8192 || windowHeight > 8192) {
                return Fail("%s", "--window-size is WIDTHxHEIGHT, 16 to 8192 each");
            }
            ++i;
        } else {
            return Fail("unknown live option %s (see vlnet --help)", arg.c_str());
        }
    }
    // The password comes from the environment so that it does not show in the process list.
    if (const char *password = std::getenv("VLNET_PASSWORD"); password != nullptr) {
        if (std::strlen(password) >= sizeof params.password) {
            return Fail("%s", "$VLNET_PASSWORD is too long");
        }
        std::strncpy(params.password, password, sizeof params.password - 1);
    }
    if (recordSeconds < 0 || alarmSeconds < 0 || limitSeconds < 0) {
        return Fail("%s", "times are whole seconds, 0 or more");
    }
    VLNET_Startup(0, 0, &OnLiveNotify, 0);
    VLNET_SetWaitTime(5, retries, retryInterval);
    PlayerWindow own;
    params.videoWnd = static_cast<uint32_t>(givenWindow);
    const bool sizeGiven = windowWidth > 0;
    if (params.videoWnd == 0 && !headless &&
        own.Open(Shown(params.address).c_str(),
                 static_cast<uint16_t>(sizeGiven ? windowWidth : 640),
                 static_cast<uint16_t>(sizeGiven ? windowHeight : 480))) {
        params.videoWnd = own.Handle();
    }
    tcpFallbackAllowed = transportGiven ? 0 : 1;
    // A client with its recordings; started again over TCP when UDP is refused.
    auto startClient = [&]() -> VLNET_HANDLE {
        VLNET_HANDLE started = VLNET_ClientStart(&params);
        if (started == nullptr) {
            return nullptr;
        }
        VLNET_SetLowDelay(started, lowDelay ? 1 : 0);
        if (!record.empty()) {
            recording = 1;
            if (VLNET_ClientStartRecord(started, record.c_str(),
                                        static_cast<int32_t>(recordSeconds)) != 1) {
                recording = 0;
                std::fprintf(stderr, "vlnet: cannot record into %s\n", record.c_str());
            }
        }
        if (!alarmRecord.empty() &&
            VLNET_ClientStartAlarmRecord(started, alarmRecord.c_str(),
                                         static_cast<uint32_t>(alarmSeconds)) != 1) {
            std::fprintf(stderr, "vlnet: cannot record alarms into %s\n", alarmRecord.c_str());
        }
        return started;
    };
    VLNET_HANDLE client = startClient();
    if (client == nullptr) {
        VLNET_Cleanup();
        return Fail("cannot start a client for %s", Shown(params.address).c_str());
    }
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
    std::printf("live %s over %s%s (Ctrl-C ends)\n", Shown(params.address).c_str(),
                params.transport == VLNET_TRANSPORT_RTSP_TCP ? "TCP"
                : params.transport == VLNET_TRANSPORT_UDP    ? "the device's UDP stream"
                                                             : "UDP",
                params.videoWnd != 0 ? "" : ", no window: pictures are counted only");
    std::fflush(stdout);
    if (!snapshot.empty()) {
        std::error_code ignored;
        std::filesystem::remove(snapshot, ignored); // so that its appearance tells the snapshot was written
    }
    const uint32_t started = NowMs();
    uint32_t lastReport = started;
    bool windowOpen = true;
    bool sized = false;
    bool snapshotAsked = false;
    bool snapshotDone = false;
    auto pictures = [&] { return PicturesShown(client); };
    while (interrupted == 0 && gaveUp == 0 && windowOpen) {
        SleepMs(100);
        // Seen at once, not only when the client gives up or waits for its next attempt.
        if (transportRefused.exchange(0) != 0 ||
            (tcpFallbackAllowed != 0 &&
             VLNET_GetClientFailure(client, nullptr, 0) == VLNET_FAILURE_TRANSPORT)) {
            PrintFailure(client, "UDP not offered, trying TCP");
            VLNET_ClientStop(client);
            tcpFallbackAllowed = 0;
            params.transport = VLNET_TRANSPORT_RTSP_TCP;
            client = startClient();
            if (client == nullptr) {
                VLNET_Cleanup();
                return Fail("cannot start a client for %s", Shown(params.address).c_str());
            }
            std::printf("live %s over TCP\n", Shown(params.address).c_str());
            std::fflush(stdout);
            continue;
        }
        if (own.Handle() != 0) {
            windowOpen = own.Pump(client);
            ClientStreamInfo stream{};
            if (!sized && !sizeGiven && pictures() > 0 &&
                VLNET_GetClientParam(client, &stream) == 1) {
                own.Resize(stream.streamWidth, stream.streamHeight); // the stream's own size
                sized = true;
            }
        }
        if (!snapshot.empty() && !snapshotAsked && pictures() > 0) {
            snapshotAsked = VLNET_ClientCapturePicture(client, snapshot.c_str()) == 1;
            if (!snapshotAsked) {
                std::fprintf(stderr, "vlnet: cannot save a snapshot as %s\n", snapshot.c_str());
                snapshot.clear();
            }
        }
        if (snapshotAsked && !snapshotDone && FileExists(snapshot)) {
            snapshotDone = true;
            std::printf("snapshot saved as %s\n", snapshot.c_str());
        }
        const uint32_t now = NowMs();
        if (now - lastReport >= 1000) {
            lastReport = now;
            int32_t kbps = 0;
            int32_t decodeRate = 0;
            VLNET_GetBitStreamInfo(client, &kbps, &decodeRate);
            ClientStreamInfo info{};
            VLNET_GetClientParam(client, &info);
            const int32_t state = VLNET_GetClientState(client);
            // The client's stream size is a default until a picture states its own.
            VLNET_CLIENT_STATS seen{};
            seen.size = sizeof seen;
            char size[32] = "size unknown";
            if (VLNET_GetClientStats(client, &seen) == 1 && seen.pictureWidth > 0) {
                std::snprintf(size, sizeof size, "%dx%d", seen.pictureWidth, seen.pictureHeight);
            }
            std::printf("state %d (%s), %d kbit/s, %s, %s, %llu pictures shown%s\n", state,
                        StateName(state), kbps, size, VideoName(info.videoCodec),
                        static_cast<unsigned long long>(pictures()),
                        recording != 0 ? ", recording" : "");
            std::fflush(stdout);
        }
        if (limitSeconds > 0 && now - started >= static_cast<uint32_t>(limitSeconds) * 1000) {
            break;
        }
    }
    const uint64_t shown = pictures();
    const bool refused = gaveUp != 0;
    if (!refused) {
        PrintFailure(client, "last failure"); // a stream that never came, or cannot be shown
    }
    VLNET_ClientStop(client); // ends the recordings, writing their index
    VLNET_Cleanup();
    std::printf("%s: %llu pictures shown\n", refused ? "given up" : "stopped",
                static_cast<unsigned long long>(shown));
    if (!record.empty() && FileExists(record)) {
        std::printf("recorded into %s%s\n", record.c_str(),
                    RecordedAgainstShown(record, shown).c_str());
    }
    if (snapshotAsked && !snapshotDone) {
        std::fprintf(stderr, "vlnet: the snapshot was not written\n");
    }
    return refused ? 1 : 0;
}

// ---- Device control ---------------------------------------------------------------------

// A device client for ADDRESS ("host" or "host:port") and --channel: no stream, only the
// device's commands (and its events when asked for).
class DeviceClient {
public:
    DeviceClient(const char *address, int argc, char **argv, bool events = false)
        : address_(address) {
        ClientParams params{};
        if (std::strlen(address) >= sizeof params.address) {
            return;
        }
        std::strncpy(params.address, address, sizeof params.address - 1);
        for (int i = 0; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--channel") == 0) {
                params.channel = std::atoi(argv[i + 1]);
            }
        }
        handle_ = VLNET_ClientOpenDevice(&params, events ? 1 : 0);
    }
    ~DeviceClient() {
        if (handle_ != nullptr) {
            VLNET_ClientStop(handle_);
        }
    }
    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    VLNET_HANDLE get() const { return handle_; }
    const std::string &Address() const { return address_; }

private:
    std::string address_;
    VLNET_HANDLE handle_ = nullptr;
};

int Unreachable(const DeviceClient &client) {
    std::fprintf(stderr, "vlnet: %s did not accept the command (unreachable, or it refused)\n",
                 Shown(client.Address()).c_str());
    return 1;
}

int Md(int argc, char **argv) {
    if (argc < 2) {
        return -1;
    }
    const std::string what = argv[0];
    const DeviceClient client(argv[1], argc, argv);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (what == "start" || what == "stop") {
        const int32_t ok = what == "start" ? VLNET_ClientStartMD(client.get())
                                           : VLNET_ClientStopMD(client.get());
        if (ok != 1) {
            return Unreachable(client);
        }
        std::printf("motion detection %sed\n", what == "start" ? "start" : "stopp");
        return 0;
    }
    MdInfo info{};
    if (VLNET_ClientGetMDInfo(client.get(), &info) != 1) {
        return Unreachable(client);
    }
    if (what == "set") {
        // vlnet md set ADDRESS REGION LEFT TOP RIGHT BOTTOM [--off]
        if (argc < 7) {
            return -1;
        }
        const int region = std::atoi(argv[2]);
        if (region < 0 || region > 15) {
            return Fail("%s", "regions are numbered 0 to 15");
        }
        bool off = false;
        for (int i = 7; i < argc; ++i) {
            off = off || std::strcmp(argv[i], "--off") == 0;
        }
        info.enable[region] = off ? 0 : 1;
        info.regions[region] = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                std::atoi(argv[6])};
        if (VLNET_ClientSaveMDInfo(client.get(), &info) != 1) {
            return Unreachable(client);
        }
    } else if (what != "get") {
        return Fail("unknown md command %s", what.c_str());
    }
    for (int i = 0; i < 16; ++i) {
        const MdRegion &r = info.regions[i];
        std::printf("region %2d %s  %d %d %d %d\n", i, info.enable[i] != 0 ? "on " : "off", r.left,
                    r.top, r.right, r.bottom);
    }
    return 0;
}

int AlarmStop(int argc, char **argv) {
    if (argc < 2) {
        return -1;
    }
    const DeviceClient client(argv[0], argc, argv);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (VLNET_ClientStopAlarm(client.get(), std::atoi(argv[1])) != 1) {
        return Unreachable(client);
    }
    std::printf("alarm %d stopped\n", std::atoi(argv[1]));
    return 0;
}

int Video(int argc, char **argv) {
    if (argc < 2) {
        return -1;
    }
    const DeviceClient client(argv[1], argc, argv);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (std::strcmp(argv[0], "set") == 0) {
        if (argc < 5) {
            return -1;
        }
        int mode = 0;
        for (int i = 5; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--mode") == 0) {
                mode = std::atoi(argv[i + 1]);
            }
        }
        if (VLNET_ClientSetVideoParam(client.get(), std::atoi(argv[2]), std::atoi(argv[3]),
                                      std::atoi(argv[4]), mode) != 1) {
            return Unreachable(client);
        }
    } else if (std::strcmp(argv[0], "get") != 0) {
        return Fail("unknown video command %s", argv[0]);
    }
    uint8_t a = 0, b = 0, c = 0;
    if (VLNET_ClientGetVideoParam(client.get(), &a, &b, &c) != 1) {
        return Unreachable(client);
    }
    std::printf("video parameters %u %u %u\n", a, b, c);
    return 0;
}

int Ptz(int argc, char **argv) {
    if (argc < 3) {
        return -1;
    }
    const DeviceClient client(argv[0], argc, argv);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (VLNET_ClientPTZCtrl(client.get(), std::atoi(argv[1]), std::atoi(argv[2])) != 1) {
        return Unreachable(client);
    }
    std::printf("pan/tilt/zoom command %s %s sent\n", argv[1], argv[2]);
    return 0;
}

int RelayQuery(int argc, char **argv) {
    if (argc < 5) {
        return -1;
    }
    std::string relay = argv[0];
    uint16_t port = 554;
    if (const size_t colon = relay.rfind(':'); colon != std::string::npos && colon > 0) {
        port = static_cast<uint16_t>(std::atoi(relay.c_str() + colon + 1));
        relay.resize(colon);
    }
    // From the environment rather than the command line, where every user could read it.
    const char *password = std::getenv("VLNET_PASSWORD");
    const int32_t channel =
        VLNET_QueryServerChannel(relay.c_str(), port, argv[1], std::atoi(argv[2]),
                                 std::atoi(argv[3]), argv[4], password != nullptr ? password : "");
    if (channel < 0) {
        static const char *const reasons[] = {"",
                                              "the answer is not a channel assignment",
                                              "no socket",
                                              "the relay cannot be reached",
                                              "the query cannot be sent",
                                              "no answer came"};
        const char *reason = channel == -11 ? "the relay's name does not resolve"
                             : channel >= -5 ? reasons[-channel]
                                             : "failed";
        std::fprintf(stderr, "vlnet: relay query failed: %s (%d)\n", reason, channel);
        return 1;
    }
    std::printf("relay channel %d\n", channel);
    return 0;
}

void VLNET_CALL PrintEvent(VLNET_HANDLE, int32_t code, int32_t value, uint32_t) {
    if (code == VLNET_NOTIFY_MOTION) {
        std::printf("motion: regions 0x%04x\n", static_cast<unsigned>(value));
    } else if (code == VLNET_NOTIFY_ALARM) {
        std::printf("alarm: %d\n", value);
    } else {
        std::printf("notification: %s\n", NotificationText(code, value).c_str());
    }
    std::fflush(stdout);
}

int Events(int argc, char **argv) {
    if (argc < 1) {
        return -1;
    }
    if (std::strlen(argv[0]) >= sizeof ClientParams{}.address) {
        return Fail("%s", "the address is too long");
    }
    long limit = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            limit = std::atol(argv[i + 1]);
        }
    }
    VLNET_Startup(0, 0, &PrintEvent, 0);
    bool lost = false;
    {
        const DeviceClient client(argv[0], argc, argv, true);
        if (!client) {
            VLNET_Cleanup();
            std::fprintf(stderr,
                         "vlnet: %s did not accept the event login (unreachable, or it refused)\n",
                         argv[0]);
            return 1;
        }
        std::signal(SIGINT, &OnSignal);
        std::signal(SIGTERM, &OnSignal);
        std::printf("listening for events from %s (Ctrl-C ends)\n", argv[0]);
        std::fflush(stdout);
        const uint32_t started = NowMs();
        while (interrupted == 0 && VLNET_GetClientState(client.get()) == VLNET_STATE_RUNNING &&
               (limit <= 0 || NowMs() - started < static_cast<uint32_t>(limit) * 1000)) {
            SleepMs(100);
        }
        lost = VLNET_GetClientState(client.get()) != VLNET_STATE_RUNNING;
    }
    VLNET_Cleanup();
    if (lost) {
        std::fprintf(stderr, "vlnet: the device closed the event channel\n");
        return 1;
    }
    return 0;
}

// A live client of the device, without a view, and a voice conversation with it.
int Talk(int argc, char **argv) {
    ClientParams params{};
    params.transport = VLNET_TRANSPORT_RTSP_UDP;
    params.channel = 1;
    if (std::strlen(argv[0]) >= sizeof params.address) {
        return Fail("%s", "the address is too long");
    }
    std::strncpy(params.address, argv[0], sizeof params.address - 1);
    long limitSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--tcp") {
            params.transport = VLNET_TRANSPORT_RTSP_TCP;
        } else if (arg == "--channel" && value != nullptr) {
            params.channel = std::atoi(value);
            ++i;
        } else if (arg == "--seconds" && value != nullptr) {
            limitSeconds = std::atol(value);
            ++i;
        } else if (arg == "--user" && value != nullptr &&
                   std::strlen(value) < sizeof params.userName) {
            std::strncpy(params.userName, value, sizeof params.userName - 1);
            ++i;
        } else {
            return Fail("unknown talk option %s (see vlnet --help)", arg.c_str());
        }
    }
    if (const char *password = std::getenv("VLNET_PASSWORD"); password != nullptr) {
        if (std::strlen(password) >= sizeof params.password) {
            return Fail("%s", "$VLNET_PASSWORD is too long");
        }
        std::strncpy(params.password, password, sizeof params.password - 1);
    }
    VLNET_Startup(0, 0, &OnLiveNotify, 0);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    if (client == nullptr) {
        VLNET_Cleanup();
        return Fail("cannot start a client for %s", Shown(params.address).c_str());
    }
    // The device's banner, which the stream's answers carry, chooses the voice codec.
    for (int i = 0; i < 50 && VLNET_GetClientState(client) != VLNET_STATE_RUNNING && gaveUp == 0;
         ++i) {
        SleepMs(100);
    }
    if (VLNET_ClientStartTalk(client) != 1) {
        VLNET_ClientStop(client);
        VLNET_Cleanup();
        return Fail("cannot talk to %s", Shown(params.address).c_str());
    }
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
    std::printf("talking to %s: the microphone is $VLNET_CAPTURE_DEVICE, the device's voice goes "
                "to $VLNET_AUDIO_DEVICE (Ctrl-C ends)\n",
                Shown(params.address).c_str());
    std::fflush(stdout);
    const uint32_t started = NowMs();
    uint32_t lastReport = started;
    VLNET_CLIENT_STATS stats{};
    while (interrupted == 0) {
        SleepMs(100);
        const uint32_t now = NowMs();
        if (now - lastReport >= 1000) {
            lastReport = now;
            stats.size = sizeof stats;
            VLNET_GetClientStats(client, &stats);
            std::printf("talk %s, %llu packets sent, %llu frames received\n",
                        stats.talkConnected != 0 ? "connected" : "connecting",
                        static_cast<unsigned long long>(stats.talkPacketsSent),
                        static_cast<unsigned long long>(stats.talkFramesReceived));
            std::fflush(stdout);
        }
        if (limitSeconds > 0 && now - started >= static_cast<uint32_t>(limitSeconds) * 1000) {
            break;
        }
    }
    VLNET_ClientStopTalk(client);
    VLNET_ClientStop(client);
    VLNET_Cleanup();
    std::printf("talk ended: %llu packets sent, %llu frames received\n",
                static_cast<unsigned long long>(stats.talkPacketsSent),
                static_cast<unsigned long long>(stats.talkFramesReceived));
    return 0;
}

int Repair(const char *path) {
    std::string why;
    size_t points = 0;
    uint64_t cut = 0;
    switch (vlnet::tools::RepairRecordFile(path, why, points, cut)) {
    case vlnet::tools::RepairResult::AlreadyWhole:
        std::printf("%s: already has its index (%zu points); nothing changed\n", path, points);
        return 0;
    case vlnet::tools::RepairResult::Repaired:
        std::printf("%s: index written (%zu points)", path, points);
        if (cut > 0) {
            std::printf(", %llu bytes of a cut-off last record left out",
                        static_cast<unsigned long long>(cut));
        }
        std::printf("\n");
        return 0;
    case vlnet::tools::RepairResult::Failed:
        break;
    }
    return Fail("%s", (std::string(path) + ": " + why).c_str());
}

int InfoVerb(int argc, char **argv) { return argc == 1 ? Info(argv[0]) : -1; }
int RepairVerb(int argc, char **argv) { return argc == 1 ? Repair(argv[0]) : -1; }
int FindVerb(int argc, char **argv) { return vlnet::tools::FindRecordings(argc, argv); }

int ServeVerb(int argc, char **argv) { return vlnet::serve::ServeVerb(argc, argv); }

int ExportVerb(int argc, char **argv) {
    if (argc != 2) {
        return -1;
    }
    const bool showProgress = StandardErrorIsTerminal();
    std::string why;
    const auto result = vlnet::tools::ExportRecordToMp4(
        argv[0], argv[1], why, [&](double done) {
            if (showProgress) {
                std::fprintf(stderr, "\rexporting: %3d%%", static_cast<int>(done * 100));
            }
        });
    if (showProgress) {
        std::fprintf(stderr, "\n");
    }
    if (!result) {
        return Fail("%s", why.c_str());
    }
    std::printf("%s: %llu pictures over %.2f s, %.2f s of sound\n", argv[1],
                static_cast<unsigned long long>(result->videoFrames), result->durationMs / 1000.0,
                static_cast<double>(result->soundSamples) / 8000.0);
    return 0;
}

// What runs each verb; -1 from a verb: its arguments do not fit its synopsis.
struct VerbRun {
    const char *verb;
    int minimumArguments;
    int (*run)(int argc, char **argv);
};

constexpr VerbRun kRuns[] = {
    {"info", 1, &InfoVerb},        {"repair", 1, &RepairVerb},  {"play", 1, &Play},
    {"mkrec", 1, &MakeRecording},  {"live", 1, &Live},          {"talk", 1, &Talk},
    {"md", 1, &Md},                {"alarm-stop", 1, &AlarmStop}, {"video", 1, &Video},
    {"ptz", 1, &Ptz},              {"events", 1, &Events},      {"relay-query", 1, &RelayQuery},
    {"find", 0, &FindVerb},        {"export", 2, &ExportVerb},  {"serve", 0, &ServeVerb},
};

} // namespace

int main(int argc, char **argv) {
    using vlnet::tools::PrintUsage;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout, nullptr);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        // The header this program was built with, and the library it loaded.
        const int32_t loaded = VLNET_GetVersion();
        std::printf("vlnet %d.%d.%d (library %d.%d.%d)\n", VLNET_VERSION_MAJOR,
                    VLNET_VERSION_MINOR, VLNET_VERSION_PATCH, loaded >> 16, (loaded >> 8) & 0xff,
                    loaded & 0xff);
        return 0;
    }
    const vlnet::tools::VerbUsage *usage = vlnet::tools::FindVerb(argv[1]);
    const VerbRun *verb = nullptr;
    for (const VerbRun &run : kRuns) {
        if (usage != nullptr && std::strcmp(run.verb, usage->verb) == 0) {
            verb = &run;
        }
    }
    if (verb == nullptr) {
        std::fprintf(stderr, "vlnet: no verb %s\n", argv[1]);
        PrintUsage(stderr, nullptr);
        return 2;
    }
    const int verbArgc = argc - 2;
    char **verbArgv = argv + 2;
    if (vlnet::tools::AsksForHelp(verbArgc, verbArgv)) {
        PrintUsage(stdout, usage);
        return 0;
    }
    const int status = verbArgc < verb->minimumArguments ? -1 : verb->run(verbArgc, verbArgv);
    if (status < 0) {
        PrintUsage(stderr, usage);
        return 2;
    }
    return status;
}
