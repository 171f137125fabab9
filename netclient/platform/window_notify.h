// Posts a notification to a host window: PostMessageA on Windows (linux/x11_notify.cpp: an X11
// ClientMessage, the stand-in for it). Called from any thread; the X11 side's one notification
// connection is guarded internally.
#pragma once

#include <cstdint>

namespace vlnet {

// Windows: PostMessageA(window, message, code, value). X11: a ClientMessage of type
// VLNET_NOTIFY (format 32: l[0] message, l[1] code, l[2] value). False when the message cannot
// be posted (no display, an invalid window).
bool PostNotifyMessage(uint32_t window, uint32_t message, int32_t code, int32_t value);

// Closes the notification connection, if one is open (library clean-up).
void CloseNotifyConnection();

} // namespace vlnet
