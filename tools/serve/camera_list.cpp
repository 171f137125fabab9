/*
 * Makes one hub per configured camera and holds them, in the configuration's order, for the life
 * of the list. Starting, stopping and both lookups are walks over that one vector, so where two
 * hubs would match, the earlier camera wins. The vector is filled in the constructor and not
 * changed afterwards, which keeps the raw hub pointers from Find and ForNotice valid as long as
 * the list lives. The page's status is gathered from the hubs anew at each call, nothing of it
 * being kept here.
 */
#include "tools/serve/camera_list.h"

namespace vlnet::serve {

CameraList::CameraList(const std::vector<CameraConfig> &cameras, const Poster &post,
                       const DeviceNotify &notify,
                       const std::function<bool(const CameraConfig &)> &recorded) {
    uint16_t index = 0;
    for (const CameraConfig &camera : cameras) {
        // The first camera gets index 0, so the index is also its place in the configuration's
        // cameras, and the routes look it up there. An empty `recorded` counts as "not recorded";
        // calling it untested would throw.
        hubs_.push_back(std::make_unique<CameraHub>(index++, camera, post,
                                                    MakeCameraDevice(camera), notify,
                                                    recorded && recorded(camera)));
    }
}

bool CameraList::Start(std::string &why) {
    for (auto &hub : hubs_) {
        if (!hub->Start(why)) {
            // The cameras ahead of this one stay started; nothing here stops them.
            return false;
        }
    }
    return true;
}

void CameraList::Stop() {
    for (auto &hub : hubs_) {
        hub->Stop();
    }
}

CameraHub *CameraList::Find(const std::string &name) const {
    for (const auto &hub : hubs_) {
        if (hub->Name() == name) {
            return hub.get();
        }
    }
    return nullptr;
}

CameraHub *CameraList::ForNotice(VLNET_HANDLE client, int32_t code) const {
    for (const auto &hub : hubs_) {
        // A closed stream's handle is null, so a null client names no camera and is refused before
        // the hub is asked.
        if (client != nullptr && hub->TakesNotice(client, code)) {
            return hub.get();
        }
    }
    return nullptr;
}

nlohmann::json CameraList::Json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto &hub : hubs_) {
        const CameraStatus &s = hub->Status();
        list.push_back({{"index", hub->Index()},
                        {"name", hub->Name()},
                        {"state", s.state.empty() ? "connecting" : s.state},
                        {"failure", s.failure},
                        {"codec", s.codec},
                        {"audioCodec", s.audioCodec},
                        {"width", s.width},
                        {"height", s.height},
                        {"frameRate", s.frameRate},
                        {"kbps", s.kbps},
                        {"recording", s.recording},
                        {"alarmRecording", s.alarmRecording},
                        {"presets", hub->Device() != nullptr},
                        {"talk", hub->Talk().Offered()},
                        {"talkBusy", hub->Talk().Busy()},
                        {"talkConnected", s.talkConnected}});
        // Only a camera with a wall stream has these two keys, added to the entry just pushed; a
        // reader must expect them to be absent.
        if (s.wall) {
            list.back()["mainOpen"] = s.mainOpen;
            list.back()["wall"] = {{"open", s.wall->open},     {"state", s.wall->state},
                                   {"codec", s.wall->codec},   {"width", s.wall->width},
                                   {"height", s.wall->height}, {"frameRate", s.wall->frameRate},
                                   {"kbps", s.wall->kbps}};
        }
    }
    return list;
}

SharedMessage CameraList::Message() const {
    auto message = std::make_shared<OutMessage>();
    message->bytes = nlohmann::json{{"type", "cameras"}, {"cameras", Json()}}.dump();
    return message;
}

} // namespace vlnet::serve
