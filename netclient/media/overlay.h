// The built-in on-screen layer: motion-detection regions (scaled from the device's 704 x 576
// grid), "Rec" while recording and "Alarm" while the alarm output is on. Called by the presenter
// on the decode thread with the platform's drawing context on the picture about to be shown; a
// host's draw callback registered with VLNET_SetDrawCallback takes its place.
//
// What is drawn and where is decided once, by LayOutOverlay; each platform's painter
// (overlay.cpp with cairo, overlay_gdi.cpp with GDI, one of them compiled) draws that list.
#pragma once

#include "vlnet.h"

#include <cstdint>
#include <vector>

namespace vlnet {

struct ViewState;

// dc is the platform's drawing context (a cairo_t * on X11, an HDC on Windows), view the
// client's ViewState *. 0 when drawn, 1 when there was nothing to draw on.
int32_t VLNET_CALL DrawOverlay(VLNET_HANDLE handle, void *dc, void *view);

// Alarmed regions stay marked this long after their last alarm.
inline constexpr uint32_t kRegionAlarmMs = 3000;

// The layer's text: bold Arial of this many pixels, its point the text's top-left corner.
inline constexpr int kOverlayFontPixels = 15;

// One thing the layer draws, in window pixels: a one-pixel frame just inside the rectangle
// left..right, top..bottom (right and bottom excluded), or a text at (left, top).
struct OverlayMark {
    enum class Kind { Frame, Text };
    enum class Colour { White, Red };
    Kind kind = Kind::Frame;
    Colour colour = Colour::White;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    char text[8] = {};
};

// The view DrawOverlay is to draw, or nullptr when there is nothing to draw on.
ViewState *OverlayView(VLNET_HANDLE handle, void *dc, void *view);

// What the layer shows at `now` (a tick), in drawing order, for the view's window size. Forgets
// the alarms of regions alarmed kRegionAlarmMs or more ago (their bits in mdAlarmMask).
std::vector<OverlayMark> LayOutOverlay(ViewState &view, uint32_t now);

} // namespace vlnet
