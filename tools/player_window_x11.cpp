#include "tools/player_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

struct PlayerWindow::State {
    xcb_connection_t *connection = nullptr;
    uint32_t window = 0;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;

    xcb_atom_t Atom(const char *name) const {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
};

PlayerWindow::PlayerWindow() : state(std::make_unique<State>()) {}

PlayerWindow::~PlayerWindow() {
    if (state->connection != nullptr) {
        xcb_disconnect(state->connection);
    }
}

bool PlayerWindow::Open(const char *title, uint16_t width, uint16_t height) {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        return false;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    state->connection = connection;
    if (xcb_connection_has_error(connection) != 0) {
        return false;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    state->window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, state->window, screen->root, 0, 0, width,
                      height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, state->window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(title)), title);
    state->protocols = state->Atom("WM_PROTOCOLS");
    state->deleteWindow = state->Atom("WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, state->window, state->protocols,
                        XCB_ATOM_ATOM, 32, 1, &state->deleteWindow);
    xcb_map_window(connection, state->window);
    xcb_flush(connection);
    return true;
}

void PlayerWindow::Resize(uint32_t width, uint32_t height) {
    const uint32_t size[] = {width, height};
    xcb_configure_window(state->connection, state->window,
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(state->connection);
}

bool PlayerWindow::Pump(VLNET_HANDLE client) {
    while (xcb_generic_event_t *event = xcb_poll_for_event(state->connection)) {
        const uint8_t type = event->response_type & 0x7F;
        bool closed = false;
        if (type == XCB_EXPOSE || type == XCB_CONFIGURE_NOTIFY) {
            VLNET_ClientRefreshWnd(client); // the last picture again, at the new size
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            closed = message->type == state->protocols &&
                     message->data.data32[0] == state->deleteWindow;
        }
        std::free(event);
        if (closed) {
            return false;
        }
    }
    return xcb_connection_has_error(state->connection) == 0;
}

uint32_t PlayerWindow::Handle() const { return state->window; }
