// What the library keeps once per process: the start-up values, the callbacks, the waiting-time
// settings, the decoder locks and the run-time codec module. Plain settings are atomics read
// without a lock; each decoder lock guards only calls into one decoder library.
#pragma once

#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace vlnet {

struct LibraryState {
    std::atomic<VLNET_NotifyCallback> notifyCallback{nullptr};
    std::atomic<int32_t> startupA{0};
    std::atomic<int32_t> startupB{0};
    std::atomic<int32_t> startupD{0};
    std::atomic<VLNET_AVCallback> avCallback{nullptr};
    std::atomic<VLNET_DrawCallback> drawCallback{nullptr};

    std::atomic<int32_t> connectTimeoutSec{5};
    std::atomic<int32_t> reconnectCount{1}; // -1 = without end
    std::atomic<int32_t> reconnectIntervalSec{10};

    // Serialises creating and destroying H.264 decoders and opening and closing libavcodec ones.
    std::recursive_mutex h264Lock;
    // Serialises creating and destroying MJPEG decoders.
    std::recursive_mutex mjpegLock;
    // Serialises loading the libavcodec module; also guards codecModule.
    std::recursive_mutex libavcodecLoadLock;
    void *codecModule = nullptr; // dlopen handle of libavcodec; guarded by libavcodecLoadLock

    // Stream written by VLNET_Log; the library never opens one itself.
    std::mutex logStreamLock;
    FILE *logStream = nullptr; // guarded by logStreamLock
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
