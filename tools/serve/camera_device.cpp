/*
 * Translates between a camera device's terms and the program's own: a page's move name into
 * velocities, a device event into a notice code, and a list of profiles into the one fit for small
 * views. The three functions share no state, and an empty result means there is nothing to send or
 * open.
 */
#include "tools/serve/camera_device.h"

#include "vlnet.h"

#include <cstdint>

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
    // Motion is reported at both ends, an alarm only when it begins, so its end stops here.
    if (!event.on) {
        return std::nullopt;
    }
    return Notice{VLNET_NOTIFY_ALARM, 1};
}

std::optional<std::string> WallProfile(const std::vector<ProfilePicture> &profiles,
                                       const std::string &mainToken) {
    const auto area = [](const ProfilePicture &p) {
        return static_cast<int64_t>(p.width) * p.height;
    };
    const ProfilePicture *main = nullptr;
    const ProfilePicture *smallest = nullptr;
    for (const ProfilePicture &profile : profiles) {
        if (profile.token == mainToken) {
            main = &profile;
        } else if (profile.width > 0 && profile.height > 0 &&
                   (smallest == nullptr || area(profile) < area(*smallest))) {
            smallest = &profile;
        }
    }
    // With a 1920x1080 main picture (2,073,600) and others of 1280x720 and 640x360, the last
    // (230,400) is taken. A main profile of unknown size has area 0 and rules nothing out.
    if (main == nullptr || smallest == nullptr ||
        (area(*main) > 0 && area(*smallest) >= area(*main))) {
        return std::nullopt;
    }
    return smallest->token;
}

} // namespace vlnet::serve
