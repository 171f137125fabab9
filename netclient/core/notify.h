// Notify: the one road of every event to the host. Called from any of the client's threads and
// from the caller's thread, through the client record's EventSink.
#pragma once

#include "vlnet.h"

#include <cstdint>

namespace vlnet {

// Where a client's notifications go when no callback is set, and the callback's user data; all
// zero for a file client.
struct NotifyTarget {
    VLNET_WND window = 0;
    uint32_t message = 0;
    uint32_t userData = 0;
};

// The host's callback if one is registered (exceptions caught; it is given the client's handle),
// else an X11 ClientMessage to the target's window, else nothing.
void Notify(VLNET_HANDLE handle, const NotifyTarget &target, int32_t code, int32_t value);

// End of file: reaches the callback only (userData 0), never a window.
void NotifyEndOfFile(VLNET_HANDLE handle);

} // namespace vlnet
