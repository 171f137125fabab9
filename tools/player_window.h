// A top-level window of vlnet's own for the pictures, closed by its close button: an X11 window
// (player_window_x11.cpp) or a Win32 one (player_window_win32.cpp).
#pragma once

#include "vlnet.h"

#include <cstdint>
#include <memory>

class PlayerWindow {
public:
    PlayerWindow();
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow &) = delete;
    PlayerWindow &operator=(const PlayerWindow &) = delete;

    // False when no window can be made (no display).
    bool Open(const char *title, uint16_t width = 640, uint16_t height = 480);
    void Resize(uint32_t width, uint32_t height);
    // Handles what the window system sent (a new size shows the last picture again); false once
    // the user closed the window.
    bool Pump(VLNET_HANDLE client);
    // The window as the library takes it (VLNET_WND).
    uint32_t Handle() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
