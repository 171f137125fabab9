// What the library keeps once per process: the start-up values, the callbacks, the waiting-time
// settings. Plain settings are atomics read without a lock.
// Clients are given what they need of it when they are built (client assembly); nothing below
// the core reads it.
#pragma once

#include "pipeline/client_parts.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace vlnet {

struct LibraryState {
    std::atomic<VLNET_NotifyCallback> notifyCallback{nullptr};
    std::atomic<VLNET_AVCallback> avCallback{nullptr};
    std::atomic<VLNET_DrawCallback> drawCallback{nullptr};

    // VLNET_SetWaitTime's settings: every client reads them at each connection attempt.
    WaitSettings waits;
};

LibraryState &Library();

// VLNET_SetWaitTime's rules, kept apart so that they read as a table.
struct WaitTimes {
    int32_t connectSec;
    int32_t retries;
    int32_t intervalSec;
};
WaitTimes NormaliseWaitTimes(int32_t connectSec, int32_t retries, int32_t intervalSec);

} // namespace vlnet
