/*
 * Gives the verbs their common ground: error lines with their exit status, passwords taken in and
 * masked, a millisecond clock, words for the library's codes, and the interrupt flag. A verb
 * returns what Fail or FailOptions returns, so the message and the status 1 come from one place.
 * NotificationText picks a name table by the notification's code and falls back to the bare number
 * for values the table lacks. CatchInterrupts must run before SIGINT or SIGTERM sets interrupted,
 * and from then on a verb has to poll that flag to end.
 */
#include "tools/verbs/support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vlnet::tools {

// The format must take exactly one string. Text from the user belongs in what, never in format,
// where a percent sign would be read as a conversion.
int Fail(const char *format, const char *what) {
    std::fprintf(stderr, "vlnet: ");
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
    return 1;
}

// A missing value has its own wording, such as "vlnet: --user needs U"; what is neither a bad nor
// a missing value is reported as an unknown option.
int FailOptions(const char *verb, const OptionError &error) {
    if (error.kind == OptionError::Kind::BadValue) {
        return Fail(
            "%s",
            (error.option + " takes " + error.expected + ", not \"" + error.value + "\"").c_str());
    }
    if (error.kind == OptionError::Kind::MissingValue) {
        return Fail("%s", (error.option + " needs " + error.expected).c_str());
    }
    return Fail("%s",
                (std::string("unknown ") + verb + " option " + error.option + " (see vlnet --help)")
                    .c_str());
}

std::string Shown(std::string_view address) {
    const size_t scheme = address.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    // Without a slash find returns npos, the largest size_t, and min brings it back to the end of
    // the text.
    const size_t authorityEnd = std::min(address.find('/', from), address.size());
    // Searching backwards takes the last '@' of the authority, so a password that contains one is
    // masked whole.
    const size_t at = address.rfind('@', authorityEnd);
    if (at == std::string_view::npos || at < from) {
        return std::string(address);
    }
    const size_t colon = address.find(':', from);
    // A colon behind the '@' belongs to the port: with a user name alone there is nothing to mask.
    if (colon == std::string_view::npos || colon > at) {
        return std::string(address);
    }
    return std::string(address.substr(0, colon + 1)) + "***" + std::string(address.substr(at));
}

// An unset variable is no error: the password field stays as the caller left it.
bool TakePasswordFromEnvironment(ClientParams &params) {
    const char *password = std::getenv("VLNET_PASSWORD");
    if (password != nullptr && !CopyField(params.password, password)) {
        Fail("%s", "$VLNET_PASSWORD is too long");
        return false;
    }
    return true;
}

// Cut to 32 bits, the count wraps after about 49.7 days, so a single value means nothing and only
// unsigned differences between two may be used.
uint32_t NowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TimeIsUp(uint32_t started, long limitSeconds) {
    // The unsigned difference holds across a wrap: started at 4294967000 and now at 4704 gives
    // 5000 ms, which ends a limit of 5 seconds.
    return limitSeconds > 0 && NowMs() - started >= static_cast<uint32_t>(limitSeconds) * 1000;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

uint64_t PicturesShown(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    // The caller fills in the structure's size before the call. A failed call counts as 0
    // pictures, the same as a client that has shown none yet.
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
    // A code outside the list is kept apart from VLNET_VIDEO_NONE, unlike in AudioName, where both
    // read "none".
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

const char *StateName(int32_t state) {
    switch (state) {
    case VLNET_STATE_RUNNING:
        return "playing";
    case VLNET_STATE_CONNECTING:
        return "connecting";
    case VLNET_STATE_LOST:
        return "lost";
    case VLNET_STATE_WAITING:
        return "waiting";
    case VLNET_STATE_GAVE_UP:
        return "given up";
    default:
        return "?";
    }
}

namespace {

const char *LinkName(int32_t value) {
    switch (value) {
    case VLNET_LINK_RUNNING:
        return "playing";
    case VLNET_LINK_CONNECTING:
        return "connecting";
    case VLNET_LINK_LOST:
        return "stream lost";
    case VLNET_LINK_WAITING:
        return "waiting before the next attempt";
    case VLNET_LINK_GAVE_UP:
        return "given up";
    case VLNET_LINK_AUTH_REFUSED:
        return "the device refused the user name or password";
    case VLNET_LINK_RELAY_QUERY_FAILED:
        return "the relay channel query failed";
    case VLNET_LINK_RELAY_CHANNEL_ZERO:
        return "the relay has no channel for the device";
    default:
        return "?";
    }
}

// Null for an unlisted value lets NotificationText print the number instead; VideoEventName does
// the same.
const char *RecordName(int32_t value) {
    switch (value) {
    case VLNET_RECORD_STARTED:
        return "recording started";
    case VLNET_RECORD_STOPPED:
        return "recording stopped";
    case VLNET_ALARM_RECORD_STARTED:
        return "alarm recording started";
    case VLNET_ALARM_RECORD_STOPPED:
        return "alarm recording stopped";
    case VLNET_RECORD_ENDED:
        return "recording ended by the library";
    case VLNET_ALARM_RECORD_ENDED:
        return "alarm recording ended at its time limit";
    case VLNET_RECORD_SEGMENT_CLOSED:
        return "recording file complete, the recording goes on in the next";
    case VLNET_ALARM_RECORD_SEGMENT_CLOSED:
        return "alarm recording file complete, the recording goes on in the next";
    default:
        return nullptr;
    }
}

const char *VideoEventName(int32_t value) {
    switch (value) {
    case VLNET_VIDEO_ABSENT:
        return "no video: the stream has no video track";
    case VLNET_VIDEO_UNDECODABLE:
        return "no video: no decoder here for its codec";
    case VLNET_VIDEO_DECODER_LOST:
        return "no video: its decoder failed, the sound goes on";
    default:
        return nullptr;
    }
}

void OnSignal(int) {
    // Only an atomic store happens here, since a signal handler may neither print nor allocate;
    // the verb's own loop does the rest.
    interrupted = 1;
}

} // namespace

std::string NotificationText(int32_t code, int32_t value) {
    const auto numbered = [&](const char *what, const char *meaning) {
        return std::string(what) + " " + std::to_string(value) + " (" + meaning + ")";
    };
    switch (code) {
    case VLNET_NOTIFY_LINK:
        return numbered("link", LinkName(value));
    case VLNET_NOTIFY_MOTION: {
        char regions[32];
        // The 18 characters before the digits, at most 8 hex digits and the terminating zero fit
        // in 32 bytes. A value of 5 reads "motion, regions 0x0005".
        std::snprintf(regions, sizeof regions, "motion, regions 0x%04x",
                      static_cast<unsigned>(value));
        return regions;
    }
    case VLNET_NOTIFY_ALARM:
        return "alarm " + std::to_string(value);
    case VLNET_NOTIFY_RECORD: {
        const char *name = RecordName(value);
        return name != nullptr ? name : numbered("recording", "?");
    }
    case VLNET_NOTIFY_END_OF_FILE:
        return "end of file";
    case VLNET_NOTIFY_VIDEO: {
        const char *name = VideoEventName(value);
        return name != nullptr ? name : numbered("video", "?");
    }
    default:
        return "code " + std::to_string(code) + " value " + std::to_string(value);
    }
}

std::atomic<int> interrupted{0};

// Replaces the default action that ends the process, so call it only when a loop that checks
// interrupted is about to run.
void CatchInterrupts() {
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
}

} // namespace vlnet::tools
