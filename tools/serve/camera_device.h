// A camera's device side beyond its stream, for a camera the library does not command itself
// (an ONVIF device): where its stream is, its pan/tilt/zoom and presets, and its events. One
// backend each behind this interface, made by MakeCameraDevice alone; tests give their own.
//
// Threads: StreamAddress, Move, StopMove, Presets and GotoPreset may be called from several
// threads (the camera's own thread and the workers), one at a time by the backend's lock;
// Subscribe, Pull and Unsubscribe from the camera's thread alone. All of them block.
#pragma once

#include "tools/serve/serve_config.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

struct DevicePreset {
    std::string token;
    std::string name;
};

struct DeviceEvent {
    enum class Kind { Motion, Alarm };
    Kind kind = Kind::Motion;
    bool on = false;
};

// A page's move as the device's velocities, each in [-1, 1]; nothing for a name that is none
// of kPtzMoves.
struct PtzVelocity {
    float pan = 0;
    float tilt = 0;
    float zoom = 0;
};
std::optional<PtzVelocity> VelocityFor(const std::string &move);

// A device event as the library's notification (code and value), so that it takes the road of
// the maker's motion and alarm notices (the page's events, the recorder's event recordings);
// nothing for one that has none (an alarm's end: the maker's devices report alarms alone).
struct Notice {
    int32_t code = 0;
    int32_t value = 0;
};
std::optional<Notice> NoticeFor(const DeviceEvent &event);

// A device's media profile as far as the wall stream's choice needs it.
struct ProfilePicture {
    std::string token;
    int width = 0; // 0: the device did not say
    int height = 0;
};
// The profile whose stream serves as the camera's wall stream: of a device with more than one,
// the one with the smallest picture other than `mainToken`'s, when it is smaller than the main
// one's (a picture the device gives no size for is not taken). Nothing for a device of one.
std::optional<std::string> WallProfile(const std::vector<ProfilePicture> &profiles,
                                       const std::string &mainToken);

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    // The RTSP address of the camera's stream (without credentials: the library is given them).
    virtual bool StreamAddress(std::string &address, std::string &why) = 0;
    // Asked right after StreamAddress: the address of the WallProfile's stream, empty when the
    // device has none (or did not answer: the camera then goes on with its main stream alone).
    virtual std::string WallStreamAddress() { return {}; }
    virtual bool Move(const PtzVelocity &velocity, std::string &why) = 0;
    virtual bool StopMove(std::string &why) = 0;
    virtual bool Presets(std::vector<DevicePreset> &presets, std::string &why) = 0;
    virtual bool GotoPreset(const std::string &token, std::string &why) = 0;
    // Events: a subscription kept by the device's own renewals while it is pulled.
    virtual bool Subscribe(std::string &why) = 0;
    virtual bool Pull(std::vector<DeviceEvent> &events, std::chrono::seconds wait,
                      std::string &why) = 0;
    virtual void Unsubscribe() = 0;
};

// The camera's device: an ONVIF device for a camera given by its `onvif` address, else none (a
// maker's camera, commanded through the library).
std::unique_ptr<CameraDevice> MakeCameraDevice(const CameraConfig &camera);

} // namespace vlnet::serve
