/*
 * Turns the library's notifications into failure lines on stderr and into the flags that the
 * verb's loop polls. Link changes pass through OnLink first, which tracks whether an attempt is
 * open so that its failure is told once. When UDP is refused and a fallback is allowed, it raises
 * transportRefused and stays silent, leaving the restart to the loop. The fallback and printing
 * flags are just read here, so the verb sets them before it starts the client.
 */
#include "tools/verbs/link_report.h"

#include "tools/verbs/support.h"

#include <cstdio>

namespace vlnet::tools {

LinkReport linkReport;

void PrintFailure(VLNET_HANDLE client, const char *what) {
    char reason[128] = "";
    if (VLNET_GetClientFailure(client, reason, sizeof reason) > VLNET_FAILURE_NONE) {
        std::fprintf(stderr, "vlnet: %s: %s\n", what, reason);
    }
}

namespace {

// False: the notification is the UDP refusal that the verb answers by itself, unprinted.
bool OnLink(VLNET_HANDLE client, int32_t value) {
    LinkReport &r = linkReport;
    const bool ending = value == VLNET_LINK_WAITING || value == VLNET_LINK_GAVE_UP;
    if (value == VLNET_LINK_CONNECTING) {
        r.attemptOpen = 1;
    } else if (value == VLNET_LINK_RUNNING) {
        r.attemptOpen = 0;
    } else if (value == VLNET_LINK_LOST) {
        PrintFailure(client, "stream lost");
    } else if (ending && r.tcpFallbackAllowed != 0 &&
               VLNET_GetClientFailure(client, nullptr, 0) == VLNET_FAILURE_TRANSPORT) {
        r.attemptOpen = 0;
        r.transportRefused = 1;
        return false; // the verb's loop starts the client again over TCP
    } else if (ending && r.attemptOpen.exchange(0) != 0) {
        // The exchange above clears the flag as it reads it, so a second ending state without a
        // new attempt prints nothing more.
        PrintFailure(client, "attempt failed");
    }
    if (value == VLNET_LINK_GAVE_UP) {
        PrintFailure(client, "given up");
        r.gaveUp = 1;
    }
    return true;
}

} // namespace

void VLNET_CALL OnLiveNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t) {
    // Returning here keeps the refusal that leads to the TCP attempt out of the output even when
    // notifications are printed.
    if (code == VLNET_NOTIFY_LINK && !OnLink(client, value)) {
        return;
    }
    if (code == VLNET_NOTIFY_RECORD &&
        (value == VLNET_RECORD_STOPPED || value == VLNET_RECORD_ENDED)) {
        linkReport.recording = 0;
    }
    if (!linkReport.printNotifications) {
        return;
    }
    std::printf("notification: %s\n", NotificationText(code, value).c_str());
    std::fflush(stdout);
}

} // namespace vlnet::tools
