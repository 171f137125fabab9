/*
 * Builds the process-wide state on first use and replaces out-of-range waiting times with
 * defaults.
 */
#include "library_state.h"

namespace vlnet {

LibraryState &Library() {
    static LibraryState state;
    return state;
}

WaitTimes NormaliseWaitTimes(int32_t connectSec, int32_t retries, int32_t intervalSec) {
    WaitTimes times{connectSec, retries, intervalSec};
    if (times.connectSec <= 0) {
        times.connectSec = 5;
    }
    // -1 passes through unchanged, as does 0; -2 becomes 1.
    if (times.retries < 0 && times.retries != -1) {
        times.retries = 1;
    }
    if (times.intervalSec < 0) {
        times.intervalSec = 10;
    }
    return times;
}

} // namespace vlnet
