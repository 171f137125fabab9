// The built-in on-screen layer: motion-detection regions (scaled from the device's 704 x 576
// grid), "Rec" while recording and "Alarm" while the alarm output is on. Called by the presenter
// on the decode thread with a cairo_t * on the picture about to be shown; a host's draw callback
// registered with VLNET_SetDrawCallback takes its place.
#pragma once

#include "vlnet.h"

#include <cstdint>

namespace vlnet {

// dc is a cairo_t *, view the client's ViewState *. 0 when drawn, 1 when there was nothing to
// draw on.
int32_t VLNET_CALL DrawOverlay(VLNET_HANDLE handle, void *dc, void *view);

// Alarmed regions stay marked this long after their last alarm.
inline constexpr uint32_t kRegionAlarmMs = 3000;

} // namespace vlnet
