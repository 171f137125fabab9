// What `vlnet live` and `vlnet talk` hear from the library about their client's link: each
// failed attempt, a lost stream and the end say why on stderr; the state the verbs' loops read.
// OnLiveNotify runs on the library's threads; the flags are atomics for that.
#pragma once

#include "vlnet.h"

#include <atomic>

namespace vlnet::tools {

struct LinkReport {
    std::atomic<int> gaveUp{0};
    std::atomic<int> recording{0};   // the normal recording is open
    std::atomic<int> attemptOpen{0}; // an attempt is under way and has neither played nor failed
    // UDP was not named on the command line, so a server that does not offer it is asked for TCP.
    std::atomic<int> tcpFallbackAllowed{0};
    std::atomic<int> transportRefused{0}; // the server answered 461 to the UDP attempt
    std::atomic<bool> printNotifications{false};
};
extern LinkReport linkReport;

// Why the client failed, on stderr: "vlnet: <what>: <reason>" (nothing without a reason).
void PrintFailure(VLNET_HANDLE client, const char *what);

// The notification callback for VLNET_Startup.
void VLNET_CALL OnLiveNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t);

} // namespace vlnet::tools
