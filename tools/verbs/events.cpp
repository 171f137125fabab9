// vlnet events ADDRESS: a device's motion and alarm events as they come.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

// Listen passes limitSeconds straight to TimeIsUp. The default of 0 relies on TimeIsUp taking 0 as
// no limit; otherwise the wait would end at its first test.
struct EventsOptions {
    int32_t channel = 0;
    long limitSeconds = 0;
    std::vector<Option> Table() {
        return {Number("--channel", "N", channel), Number("--seconds", "LIMIT", limitSeconds)};
    }
};

void VLNET_CALL PrintEvent(VLNET_HANDLE, int32_t code, int32_t value, uint32_t) {
    if (code == VLNET_NOTIFY_MOTION) {
        // The value is printed in hexadecimal, padded to four digits: 5 becomes 0x0005. The cast
        // is there because %x takes an unsigned argument.
        std::printf("motion: regions 0x%04x\n", static_cast<unsigned>(value));
    } else if (code == VLNET_NOTIFY_ALARM) {
        std::printf("alarm: %d\n", value);
    } else {
        std::printf("notification: %s\n", NotificationText(code, value).c_str());
    }
    std::fflush(stdout);
}

// Listens until the interrupt, the time limit or the channel's end; false when the device
// closed it or did not take the login.
int Listen(const char *address, const EventsOptions &options) {
    // The client lives in this function's scope, so it is destroyed on each return from here,
    // before Run calls VLNET_Cleanup. Moving it into Run would turn that order round.
    const DeviceClient client(address, options.channel, true);
    if (!client) {
        std::fprintf(stderr,
                     "vlnet: %s did not accept the event login (unreachable, or it refused)\n",
                     address);
        return 1;
    }
    CatchInterrupts();
    std::printf("listening for events from %s (Ctrl-C ends)\n", address);
    std::fflush(stdout);
    const uint32_t started = NowMs();
    // The loop just waits, testing its three ends between sleeps of 100 ms; the events themselves
    // are printed by PrintEvent, which the library calls.
    while (interrupted == 0 && VLNET_GetClientState(client.get()) == VLNET_STATE_RUNNING &&
           !TimeIsUp(started, options.limitSeconds)) {
        SleepMs(100);
    }
    // The loop does not say which test ended it, so the state is asked again. A channel that
    // closes just as the interrupt or the limit comes counts as closed and gives status 1.
    if (VLNET_GetClientState(client.get()) != VLNET_STATE_RUNNING) {
        std::fprintf(stderr, "vlnet: the device closed the event channel\n");
        return 1;
    }
    return 0;
}

int Run(int argc, char **argv) {
    EventsOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("events", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    // The field must also hold the terminating zero, so a text as long as the field is already too
    // long. sizeof does not evaluate its operand, so no ClientParams is built. Refusing before
    // VLNET_Startup means there is nothing to clean up.
    if (std::strlen(arguments[0]) >= sizeof ClientParams{}.address) {
        return Fail("%s", "the address is too long");
    }
    // The callback is registered before Listen opens the client, so that events arriving right
    // after the login are printed.
    VLNET_Startup(0, 0, &PrintEvent, 0);
    const int status = Listen(arguments[0], options);
    VLNET_Cleanup();
    return status;
}

} // namespace

const Verb kEventsVerb{"events", "events ADDRESS [--channel N] [--seconds LIMIT]",
                       "Prints a device's motion and alarm events as they come.",
                       &OwnTable<EventsOptions>, &Run};

} // namespace vlnet::tools
