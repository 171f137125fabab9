// The library's notifications, turned into what the page is told: a camera's motion, alarm and
// recording events ({"type": "event", "camera", "event", "value", "time"}), its status again
// when a recording started or stopped, and a playback's end.
//
// Threads: the server's thread (the library's callback posts them there).
#pragma once

#include "tools/serve/camera_list.h"
#include "tools/serve/playback_sessions.h"
#include "tools/serve/viewer_list.h"

#include <ctime>
#include <optional>
#include <string>

namespace vlnet::serve {

// The event's text for a camera's notification; nothing for a code the page is not told of.
std::optional<std::string> EventText(const std::string &camera, int32_t code, int32_t value,
                                     std::time_t now);

struct EventTargets {
    CameraList &cameras;
    PlaybackSessions &playback;
    ViewerList &viewers;
};
void Notified(const EventTargets &to, VLNET_HANDLE client, int32_t code, int32_t value);
// The same for a camera's notice that came from its device (an ONVIF event), not the library.
void CameraNotified(const EventTargets &to, CameraHub &hub, int32_t code, int32_t value);

} // namespace vlnet::serve
