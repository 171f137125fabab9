// vlnet play FILE: plays a record or device AVI file in a window of its own (--window XID: in
// that one; --headless: none, the pictures are counted), its sound through the audio device.
#include "tools/media_tools.h"
#include "tools/player_window.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstdlib>

namespace vlnet::tools {

namespace {

struct PlayOptions {
    bool paused = false;
    int speed = 0;
    long seekTo = -1;
    long limitSeconds = 0;
    bool notify = false;
    uint32_t window = 0;
    bool headless = false;
    std::vector<Option> Table() {
        return {Flag("--paused", paused),
                Number("--speed", "-4..4", speed),
                Number("--seek", "SECONDS", seekTo),
                Number("--seconds", "LIMIT", limitSeconds),
                Flag("--notify", notify),
                Number("--window", "XID", window, 0, UINT32_MAX, 0),
                Flag("--headless", headless)};
    }
};

std::atomic<int> endOfFile{0};
std::atomic<bool> printNotifications{false};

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
    const auto summary = SummariseRecordFile(path, why);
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

// The speed in steps from normal, and where to start.
void Position(VLNET_HANDLE client, const PlayOptions &options) {
    for (int speed = options.speed; speed > 0; --speed) {
        VLNET_SpeedFast(client);
    }
    for (int speed = options.speed; speed < 0; ++speed) {
        VLNET_SpeedSlow(client);
    }
    if (options.seekTo >= 0) {
        VLNET_ReplaySeek(client, static_cast<uint32_t>(options.seekTo));
    }
}

// Prints the position as it moves until the end of the file, the window's closing or the time
// limit.
void FollowPosition(VLNET_HANDLE client, PlayerWindow &own, long limitSeconds) {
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
        if (TimeIsUp(started, limitSeconds)) {
            break;
        }
    }
}

// Lets the pictures still queued at the end reach the screen: waits while they keep coming.
uint64_t DrainPictures(VLNET_HANDLE client) {
    uint64_t pictures = PicturesShown(client);
    for (int i = 0; i < 10 && endOfFile != 0; ++i) {
        SleepMs(200);
        const uint64_t now = PicturesShown(client);
        if (now == pictures) {
            break;
        }
        pictures = now;
    }
    return pictures;
}

void Report(VLNET_HANDLE client, const char *path, uint64_t pictures, const PlayOptions &options) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    VLNET_GetClientStats(client, &stats);
    const double soundSeconds = static_cast<double>(stats.soundBytesPlayed) / 16000.0;
    std::printf("%s: %llu pictures shown, %.1f s of sound played%s\n",
                endOfFile != 0 ? "end of file" : "stopped",
                static_cast<unsigned long long>(pictures), soundSeconds,
                stats.soundBytesPlayed == 0
                    ? WhyNoSound(path, stats, options.paused, options.speed == 0).c_str()
                    : "");
}

int Play(const char *path, const PlayOptions &options) {
    printNotifications = options.notify;
    VLNET_Startup(0, 0, &OnNotify, 0);
    PlayerWindow own;
    uint32_t window = options.window;
    if (window == 0 && !options.headless && own.Open(path)) {
        window = own.Handle();
    }
    VLNET_HANDLE client = VLNET_OpenFile(path, window, options.paused ? 1 : 0);
    if (client == nullptr) {
        VLNET_Cleanup();
        return Fail("cannot play %s: not a playable record or device AVI file", path);
    }
    Position(client, options);
    if (own.Handle() != 0) {
        ClientStreamInfo stream{};
        VLNET_GetClientParam(client, &stream);
        own.Resize(stream.streamWidth, stream.streamHeight);
    }
    std::printf("playing %s: %u s%s%s\n", path, VLNET_ReplayTotalTime(client),
                options.paused ? ", paused" : "",
                window != 0 ? "" : " (no window: pictures are counted only)");
    std::fflush(stdout);
    FollowPosition(client, own, options.limitSeconds);
    Report(client, path, DrainPictures(client), options);
    VLNET_CloseFile(client);
    VLNET_Cleanup();
    return 0;
}

int Run(int argc, char **argv) {
    PlayOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("play", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    if (options.speed < -4 || options.speed > 4) {
        return Fail("%s", "--speed takes a step from -4 to 4");
    }
    return Play(arguments[0], options);
}

} // namespace

const Verb kPlayVerb{
    "play",
    "play FILE [--paused] [--speed -4..4] [--seek SECONDS] [--seconds LIMIT] [--notify]\n"
    "     [--window XID | --headless]",
    "Plays a record or device AVI file in a window of its own, or counts its pictures.",
    &OwnTable<PlayOptions>, &Run};

} // namespace vlnet::tools
