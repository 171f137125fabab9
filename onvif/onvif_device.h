// An ONVIF camera seen from the client: its information, media profiles and stream addresses,
// PTZ and events, over SOAP 1.2 on plain HTTP. The requests and the reading of the answers are
// pure (onvif/soap_*.h); this is the blocking shell around them.
//
// One Device per camera. A Device is not thread-safe: one thread at a time calls it (a caller
// that shares one puts its own lock around it). Each HTTP exchange blocks for at most
// Options::timeout (Pull: plus its wait). A call makes one exchange, more the first time: the
// device's clock (for WS-Security) and its services are read once and remembered, and a Digest
// challenge costs one more exchange when it is new.
//
// Every failure is a Failure whose text a user can read:
//   "credentials refused"               the device refused the user and password (an HTTP 401
//                                       after they were sent, or a SOAP fault saying so)
//   "answer too large (over 1 MiB)"     past Options::maxAnswerBytes, refused unread
//   "malformed answer: ..."             not XML, not SOAP, a document type, a field missing
//   "timed out after N ms", "connection refused", "cannot resolve HOST"
//   "SOAP fault: REASON"                any other fault of the device
//   "only http:// addresses are supported (https is not)"
//   "the device has no PTZ service" (media, events)
//   "the device asks for HTTP Basic login, which is not sent over plain HTTP"
// Passwords never appear in a text, a log or an address.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace onvif {

// The text every authentication failure carries, exactly: the page and `vlnet discover` show it.
inline constexpr const char *kCredentialsRefused = "credentials refused";

struct Failure {
    std::string text;
};

// A value or the Failure that took its place. value() (and * and ->) of a failure throws
// std::bad_variant_access: check ok() first.
template <typename T> class Result {
public:
    Result(T value) : state_(std::move(value)) {} // NOLINT(google-explicit-constructor)
    Result(Failure f) : state_(std::move(f)) {}   // NOLINT(google-explicit-constructor)
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(state_); }
    const T &value() const { return std::get<0>(state_); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    // Empty when ok().
    const std::string &error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).text;
    }

private:
    std::variant<T, Failure> state_;
};

template <> class Result<void> {
public:
    Result() = default;
    Result(Failure f) : failure_(std::move(f)), ok_(false) {} // NOLINT(google-explicit-constructor)
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string &error() const { return failure_.text; }

private:
    Failure failure_;
    bool ok_ = true;
};

struct Credentials {
    std::string user;     // empty: requests go without WS-Security and without HTTP login
    std::string password; // never logged
};

struct Options {
    std::chrono::milliseconds timeout{5000}; // per HTTP exchange: connect, send and read
    std::size_t maxAnswerBytes = 1 << 20;    // 1 MiB: a longer answer is refused unread
};

struct DeviceInfo {
    std::string manufacturer, model, firmware, serial, hardware;
};

// A media profile (media1's GetProfiles, else media2's).
struct Profile {
    std::string token, name;
    std::string encoding; // "H264", "H265", "JPEG", "MPEG4" as the device names it; empty: none
    int width = 0, height = 0;
    bool ptz = false; // the profile carries a PTZ configuration
};

struct Preset {
    std::string token, name;
};

struct Event {
    enum class Kind { Motion, Alarm };
    Kind kind = Kind::Motion;
    bool on = false;
    std::string source; // the message's source item value (a video source or input token)
    std::string topic;  // as the device wrote it, prefix and all: "tns1:VideoSource/MotionAlarm"
    std::chrono::system_clock::time_point time; // the message's UtcTime
};

// A pull-point subscription; Device::Pull renews it before its termination time.
struct Subscription {
    std::string address; // the pull point's own address (http:// on the device)
    std::chrono::system_clock::time_point terminates; // host clock
    std::chrono::seconds lifetime{60};                // asked for at creation and each renewal
};

// The services a device listed (GetServices, else GetCapabilities); empty: not offered.
struct Services {
    std::string device, media, media2, ptz, events;
};

class Device {
public:
    // deviceServiceUrl: "http://HOST[:PORT]/onvif/device_service" (user info in it is refused:
    // credentials go in Credentials). The other services' addresses are taken from the device's
    // answer, their host and port always the ones of deviceServiceUrl.
    Device(const std::string &deviceServiceUrl, Credentials credentials, Options options = {});
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    Device(Device &&) noexcept; // a moved-from Device may only be destroyed or assigned to
    Device &operator=(Device &&) noexcept;

    // The device's clock less the host's (GetSystemDateAndTime, read once and remembered; the
    // WS-Security timestamps are corrected by it).
    Result<std::chrono::seconds> ClockOffset();
    Result<DeviceInfo> Information();
    Result<Services> ServiceAddresses();

    Result<std::vector<Profile>> Profiles();
    // The RTSP address of a profile (RTP-Unicast over RTSP), as the device gave it.
    Result<std::string> StreamUri(const std::string &profileToken);
    // The snapshot address (media1, or media2 where that is all the device offers).
    Result<std::string> SnapshotUri(const std::string &profileToken);

    // Velocities in [-1, 1]; zero for an axis that should not move.
    Result<void> Move(const std::string &profileToken, float pan, float tilt, float zoom);
    Result<void> Stop(const std::string &profileToken);
    Result<std::vector<Preset>> Presets(const std::string &profileToken);
    Result<void> GotoPreset(const std::string &profileToken, const std::string &presetToken);

    Result<Subscription> Subscribe(std::chrono::seconds lifetime = std::chrono::seconds(60));
    // Waits up to `wait` on the device for messages; renews the subscription first when less
    // than a third of its lifetime is left. Motion and digital-input messages only; others are
    // dropped.
    Result<std::vector<Event>> Pull(Subscription &subscription, std::chrono::seconds wait);
    Result<void> Renew(Subscription &subscription);
    Result<void> Unsubscribe(Subscription &subscription);

    // deviceServiceUrl without user info, for logs and messages.
    const std::string &Address() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace onvif
