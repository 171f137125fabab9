/*
 * Passes the library's notifications on to the parts they concern. An end of file goes to the
 * playback sessions; other codes go to the camera hub that takes the client's notice, and from
 * there as a JSON text to the viewers. Notices from a camera's own device enter at CameraNotified,
 * past the client lookup.
 */
#include "tools/serve/camera_events.h"

#include "tools/serve/http_reply.h"

namespace vlnet::serve {

std::optional<std::string> EventText(const std::string &camera, int32_t code, int32_t value,
                                     std::time_t now) {
    const char *event = code == VLNET_NOTIFY_MOTION   ? "motion"
                        : code == VLNET_NOTIFY_ALARM  ? "alarm"
                        : code == VLNET_NOTIFY_RECORD ? "record"
                                                      : nullptr;
    if (event == nullptr) {
        return std::nullopt;
    }
    return Json{{"type", "event"},
                {"camera", camera},
                {"event", event},
                {"value", value},
                {"time", LocalTimeText(now)}}
        .dump();
}

void Notified(const EventTargets &to, VLNET_HANDLE client, int32_t code, int32_t value) {
    if (code == VLNET_NOTIFY_END_OF_FILE) {
        to.playback.Ended(client);
        return;
    }
    if (CameraHub *hub = to.cameras.ForNotice(client, code)) {
        CameraNotified(to, *hub, code, value);
    }
}

void CameraNotified(const EventTargets &to, CameraHub &hub, int32_t code, int32_t value) {
    // Link changes have no event text, so they must be noted before the return below.
    if (code == VLNET_NOTIFY_LINK) {
        hub.NoteLink(value);
    }
    const auto text = EventText(hub.Name(), code, value, std::time(nullptr));
    if (!text) {
        return;
    }
    // Noted before the status message is fetched at the end, so that it can show the new recording
    // state.
    if (code == VLNET_NOTIFY_RECORD) {
        hub.NoteRecord(value);
    }
    auto message = std::make_shared<OutMessage>();
    message->bytes = *text;
    to.viewers.Broadcast(message);
    if (code == VLNET_NOTIFY_RECORD) {
        to.viewers.Broadcast(to.cameras.Message());
    }
}

} // namespace vlnet::serve
