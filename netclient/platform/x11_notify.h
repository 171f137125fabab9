// Posts notifications as X11 ClientMessages: the stand-in for PostMessage to a host window.
// Called from any thread; the library's one notification connection is guarded internally.
#pragma once

#include <cstdint>

namespace vlnet {

// Sends a ClientMessage of type VLNET_NOTIFY (format 32: l[0] message, l[1] code, l[2] value)
// to the window. False when no X display can be opened or the window is invalid.
bool PostNotifyMessage(uint32_t window, uint32_t message, int32_t code, int32_t value);

// Closes the notification connection, if open (library clean-up).
void CloseNotifyConnection();

} // namespace vlnet
