// vlnet talk ADDRESS: a live client of the device, without a view, and a voice conversation
// with it.
#include "tools/verbs/link_report.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

// Table() ties each option to a field, so the fields' first values are the defaults: RTSP over
// UDP, channel 1 and no time limit. The object must outlive the table.
struct TalkOptions {
    int32_t transport = VLNET_TRANSPORT_RTSP_UDP;
    std::string user;
    int32_t channel = 1;
    long limitSeconds = 0;
    std::vector<Option> Table() {
        return {Choose("--tcp", transport, int32_t{VLNET_TRANSPORT_RTSP_TCP}),
                Text("--user", "U", user), Number("--channel", "N", channel),
                Number("--seconds", "LIMIT", limitSeconds)};
    }
};

void PrintTalkCounts(VLNET_HANDLE client, VLNET_CLIENT_STATS &stats) {
    // Set before each call, as the library is told the size of the structure it fills.
    stats.size = sizeof stats;
    VLNET_GetClientStats(client, &stats);
    std::printf("talk %s, %llu packets sent, %llu frames received\n",
                stats.talkConnected != 0 ? "connected" : "connecting",
                static_cast<unsigned long long>(stats.talkPacketsSent),
                static_cast<unsigned long long>(stats.talkFramesReceived));
    // Into a pipe or a file stdout is buffered, and the line would otherwise show up late.
    std::fflush(stdout);
}

// Until the interrupt or the time limit, the counts once a second; the last counts.
VLNET_CLIENT_STATS Converse(VLNET_HANDLE client, long limitSeconds) {
    // Starts the clock for both the limit and the reports, so the first counts appear after about
    // a second.
    const uint32_t started = NowMs();
    uint32_t lastReport = started;
    VLNET_CLIENT_STATS stats{};
    while (interrupted == 0) {
        // This step bounds how long an interrupt or the time limit can go unnoticed, about a tenth
        // of a second.
        SleepMs(100);
        const uint32_t now = NowMs();
        if (now - lastReport >= 1000) {
            lastReport = now;
            PrintTalkCounts(client, stats);
        }
        if (TimeIsUp(started, limitSeconds)) {
            break;
        }
    }
    // These are the counts last printed, or zeros if the talk ended before the first report.
    return stats;
}

// Every way out after VLNET_Startup passes VLNET_Cleanup, and a started client is stopped before
// it. Keep that order when adding a return.
int Talk(const ClientParams &params, long limitSeconds) {
    VLNET_Startup(0, 0, &OnLiveNotify, 0);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    if (client == nullptr) {
        VLNET_Cleanup();
        return Fail("cannot start a client for %s", Shown(params.address).c_str());
    }
    // The device's banner, which the stream's answers carry, chooses the voice codec.
    for (int i = 0;
         i < 50 && VLNET_GetClientState(client) != VLNET_STATE_RUNNING && linkReport.gaveUp == 0;
         ++i) {
        SleepMs(100);
    }
    if (VLNET_ClientStartTalk(client) != 1) {
        VLNET_ClientStop(client);
        VLNET_Cleanup();
        return Fail("cannot talk to %s", Shown(params.address).c_str());
    }
    // Until here Ctrl-C ends the process at once; from here it only sets interrupted, which
    // Converse polls so that the client is stopped in order.
    CatchInterrupts();
    std::printf("talking to %s: the microphone is $VLNET_CAPTURE_DEVICE, the device's voice goes "
                "to $VLNET_AUDIO_DEVICE (Ctrl-C ends)\n",
                Shown(params.address).c_str());
    std::fflush(stdout);
    // A copy taken while the client still lives, so the closing line can be printed after the
    // cleanup.
    const VLNET_CLIENT_STATS stats = Converse(client, limitSeconds);
    VLNET_ClientStopTalk(client);
    VLNET_ClientStop(client);
    VLNET_Cleanup();
    std::printf("talk ended: %llu packets sent, %llu frames received\n",
                static_cast<unsigned long long>(stats.talkPacketsSent),
                static_cast<unsigned long long>(stats.talkFramesReceived));
    return 0;
}

int Run(int argc, char **argv) {
    TalkOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("talk", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    // Starts zeroed, so fields that no option sets stay zero and an unset password is empty.
    ClientParams params{};
    params.transport = options.transport;
    params.channel = options.channel;
    if (!CopyField(params.address, arguments[0])) {
        return Fail("%s", "the address is too long");
    }
    if (!CopyField(params.userName, options.user.c_str())) {
        return Fail("%s", "the user name is too long");
    }
    if (!TakePasswordFromEnvironment(params)) {
        // The helper has already printed the reason.
        return 1;
    }
    return Talk(params, options.limitSeconds);
}

} // namespace

const Verb kTalkVerb{"talk", "talk ADDRESS [--tcp] [--user U] [--channel N] [--seconds LIMIT]",
                     "Holds a two-way voice conversation with a device.", &OwnTable<TalkOptions>,
                     &Run};

} // namespace vlnet::tools
