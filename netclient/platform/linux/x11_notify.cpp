#include "platform/window_notify.h"

#include "vlnet.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vlnet {
namespace {

// XCB rather than Xlib: a request's error comes back to this call alone, so a window that the
// host already destroyed neither ends the process nor disturbs the host's own Xlib handlers.
std::mutex connectionLock;
xcb_connection_t *connection = nullptr; // guarded by connectionLock
xcb_atom_t notifyAtom = XCB_ATOM_NONE;  // guarded by connectionLock

bool Connect() {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
        return false;
    }
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
        connection, 0, static_cast<uint16_t>(std::strlen(VLNET_NOTIFY_ATOM)), VLNET_NOTIFY_ATOM);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        xcb_disconnect(connection);
        connection = nullptr;
        return false;
    }
    notifyAtom = reply->atom;
    std::free(reply);
    return true;
}

} // namespace

bool PostNotifyMessage(uint32_t window, uint32_t message, int32_t code, int32_t value) {
    const std::lock_guard<std::mutex> guard(connectionLock);
    if (connection != nullptr && xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection); // the server went away; try a fresh connection
        connection = nullptr;
    }
    if (connection == nullptr && !Connect()) {
        return false;
    }
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = notifyAtom;
    event.data.data32[0] = message;
    event.data.data32[1] = static_cast<uint32_t>(code);
    event.data.data32[2] = static_cast<uint32_t>(value);

    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    return true;
}

void CloseNotifyConnection() {
    const std::lock_guard<std::mutex> guard(connectionLock);
    if (connection != nullptr) {
        xcb_disconnect(connection);
        connection = nullptr;
        notifyAtom = XCB_ATOM_NONE;
    }
}

} // namespace vlnet
