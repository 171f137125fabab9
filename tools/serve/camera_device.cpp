#include "tools/serve/camera_device.h"

#include "vlnet.h"

namespace vlnet::serve {

std::optional<PtzVelocity> VelocityFor(const std::string &move) {
    // Half speed: a held button moves the camera steadily, not at its fastest.
    constexpr float kSpeed = 0.5F;
    if (move == "up") {
        return PtzVelocity{0, kSpeed, 0};
    }
    if (move == "down") {
        return PtzVelocity{0, -kSpeed, 0};
    }
    if (move == "left") {
        return PtzVelocity{-kSpeed, 0, 0};
    }
    if (move == "right") {
        return PtzVelocity{kSpeed, 0, 0};
    }
    if (move == "zoomin") {
        return PtzVelocity{0, 0, kSpeed};
    }
    if (move == "zoomout") {
        return PtzVelocity{0, 0, -kSpeed};
    }
    return std::nullopt;
}

std::optional<Notice> NoticeFor(const DeviceEvent &event) {
    if (event.kind == DeviceEvent::Kind::Motion) {
        // The maker's motion value is a mask of regions: the device's whole picture is one.
        return Notice{VLNET_NOTIFY_MOTION, event.on ? 1 : 0};
    }
    if (!event.on) {
        return std::nullopt;
    }
    return Notice{VLNET_NOTIFY_ALARM, 1};
}

} // namespace vlnet::serve
