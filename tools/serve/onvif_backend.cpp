// The ONVIF device behind CameraDevice: onvif::Device, one for the commands and the stream's
// address (behind a lock: a Device is not thread-safe) and one for the camera's thread's event
// pulls, which wait on the device and must not hold up a move.
#include "tools/serve/camera_device.h"

#ifndef VLNET_SERVE_NO_ONVIF
#include "onvif/onvif_device.h"
#endif

#include <mutex>

namespace vlnet::serve {

namespace {

#ifdef VLNET_SERVE_NO_ONVIF
// A build without the ONVIF client: every ask says so, on the camera's page.
class OnvifBackend : public CameraDevice {
public:
    explicit OnvifBackend(const CameraConfig & /*camera*/) {}
    bool StreamAddress(std::string & /*address*/, std::string &why) override { return No(why); }
    bool Move(const PtzVelocity & /*velocity*/, std::string &why) override { return No(why); }
    bool StopMove(std::string &why) override { return No(why); }
    bool Presets(std::vector<DevicePreset> & /*presets*/, std::string &why) override {
        return No(why);
    }
    bool GotoPreset(const std::string & /*token*/, std::string &why) override { return No(why); }
    bool Subscribe(std::string &why) override { return No(why); }
    bool Pull(std::vector<DeviceEvent> & /*events*/, std::chrono::seconds /*wait*/,
              std::string &why) override {
        return No(why);
    }
    void Unsubscribe() override {}

private:
    // Fails the way a device that gives no answer does, so callers need no case of their own:
    // ResolveStream hands the text to DeviceFailure, and KeepEvents logs it once, since it is the
    // same at each try.
    static bool No(std::string &why) {
        why = "this build of vlnet has no ONVIF client";
        return false;
    }
};
#else

class OnvifBackend : public CameraDevice {
public:
    // Both Devices get the same address and login; they are kept apart so that a waiting pull
    // never holds the one that lock_ guards.
    explicit OnvifBackend(const CameraConfig &camera)
        : wanted_(camera.profile), control_(camera.onvif, {camera.user, camera.password}),
          events_(camera.onvif, {camera.user, camera.password}) {}

    bool StreamAddress(std::string &address, std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock_);
        // Asked again each time: a device may have changed its profiles since.
        profile_.clear();
        // With profile_ just cleared, this has to ask the device for its profiles. If it fails,
        // profile_ stays empty and the next command asks again.
        if (!FindProfile(why)) {
            return false;
        }
        auto uri = control_.StreamUri(profile_);
        if (!uri) {
            why = uri.error();
            return false;
        }
        address = *uri;
        return true;
    }

    std::string WallStreamAddress() override {
        const std::lock_guard<std::mutex> guard(lock_);
        // Works from what the last FindProfile left in pictures_ and profile_, so StreamAddress
        // must have succeeded first; ResolveStream calls the two in that order.
        const auto token = WallProfile(pictures_, profile_);
        if (!token) {
            return {};
        }
        auto uri = control_.StreamUri(*token);
        // A failure here looks the same as a device with no smaller stream: the main stream plays
        // on without it and no reason is reported.
        return uri ? *uri : std::string{};
    }

    bool Move(const PtzVelocity &velocity, std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock_);
        // FindProfile comes first because the command needs a token in profile_; a move may come
        // before the stream's address was ever asked for. When it fails, the device gets no
        // command and `why` keeps the reason.
        return FindProfile(why) &&
               Done(control_.Move(profile_, velocity.pan, velocity.tilt, velocity.zoom), why);
    }

    bool StopMove(std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock_);
        return FindProfile(why) && Done(control_.Stop(profile_), why);
    }

    bool Presets(std::vector<DevicePreset> &presets, std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!FindProfile(why)) {
            return false;
        }
        auto listed = control_.Presets(profile_);
        if (!listed) {
            why = listed.error();
            return false;
        }
        // Cleared only once the device has answered, so a failed call leaves the caller's list as
        // it was.
        presets.clear();
        for (const onvif::Preset &preset : *listed) {
            presets.push_back({preset.token, preset.name});
        }
        return true;
    }

    bool GotoPreset(const std::string &token, std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock_);
        return FindProfile(why) && Done(control_.GotoPreset(profile_, token), why);
    }

    bool Subscribe(std::string &why) override {
        // Takes no lock_: events_ and subscription_ belong to the camera's thread, and holding the
        // lock here would make a move wait.
        auto made = events_.Subscribe();
        if (!made) {
            why = made.error();
            return false;
        }
        subscription_ = *made;
        return true;
    }

    bool Pull(std::vector<DeviceEvent> &events, std::chrono::seconds wait,
              std::string &why) override {
        // May wait on the device for as long as `wait`, which is why it goes through events_ and
        // not control_. It needs the subscription that Subscribe stored.
        auto pulled = events_.Pull(subscription_, wait);
        if (!pulled) {
            why = pulled.error();
            return false;
        }
        events.clear();
        for (const onvif::Event &event : *pulled) {
            // Two kinds come out: whatever is not Motion is passed on as an Alarm.
            events.push_back({event.kind == onvif::Event::Kind::Motion ? DeviceEvent::Kind::Motion
                                                                       : DeviceEvent::Kind::Alarm,
                              event.on});
        }
        return true;
    }

    void Unsubscribe() override {
        // An empty address means there is no subscription. Resetting it below makes a second call
        // do nothing, so KeepEvents can call this after a failed pull and Run at the end.
        if (!subscription_.address.empty()) {
            events_.Unsubscribe(subscription_);
            subscription_ = {};
        }
    }

private:
    // Turns the client's result into the bool and reason of CameraDevice; `why` is left untouched
    // on success.
    static bool Done(const onvif::Result<void> &result, std::string &why) {
        if (!result) {
            why = result.error();
        }
        return result.ok();
    }

    // The configured profile (by name or token), else the first; remembered until the stream's
    // address is asked for again. Under lock_.
    bool FindProfile(std::string &why) {
        // The remembered token spares each move and preset a request for the profiles.
        if (!profile_.empty()) {
            return true;
        }
        auto profiles = control_.Profiles();
        if (!profiles) {
            why = profiles.error();
            return false;
        }
        // Filled with all the profiles before one is chosen, because WallProfile needs the others
        // to pick a second stream from.
        pictures_.clear();
        for (const onvif::Profile &profile : *profiles) {
            pictures_.push_back({profile.token, profile.width, profile.height});
        }
        for (const onvif::Profile &profile : *profiles) {
            // The first match in the device's order wins, by name or by token. With wanted_ "Sub"
            // and the profiles p0 "Main" and p1 "Sub", profile_ becomes "p1"; with wanted_ empty
            // it becomes "p0".
            if (wanted_.empty() || profile.name == wanted_ || profile.token == wanted_) {
                profile_ = profile.token;
                return true;
            }
        }
        // An empty wanted_ matches the first profile there is, so getting here with it means that
        // the device listed none.
        why = wanted_.empty() ? "the device has no media profile"
                              : "the device has no media profile " + wanted_;
        return false;
    }

    const std::string wanted_;
    // Held for the whole of a request and not just for the fields, so commands to one device run
    // one after another.
    std::mutex lock_;
    onvif::Device control_; // under lock_
    std::string profile_;   // under lock_
    std::vector<ProfilePicture> pictures_; // the profiles FindProfile saw last; under lock_
    onvif::Device events_;  // the camera's thread alone
    onvif::Subscription subscription_;
};
#endif

} // namespace

std::unique_ptr<CameraDevice> MakeCameraDevice(const CameraConfig &camera) {
    // A camera without an ONVIF address has no device: callers must check for null.
    if (camera.onvif.empty()) {
        return nullptr;
    }
    return std::make_unique<OnvifBackend>(camera);
}

} // namespace vlnet::serve
