// Notify: the one road of every event to the host. Called from any of the client's threads and
// from the caller's thread, through the client record's EventSink.
#pragma once

#include <cstdint>

struct ClientContext;

namespace vlnet {

// The host's callback if one is registered (exceptions caught), else an X11 ClientMessage to the
// client's notifyWnd, else nothing.
void Notify(const ClientContext *client, int32_t code, int32_t value);

// End of file: reaches the callback only (userData 0), never a window.
void NotifyEndOfFile(const ClientContext *client);

} // namespace vlnet
