/*
 * Turns each Device call into a SOAP request, posts it and passes the answer's text to the
 * matching soap reader. All requests go through State::Call, which adds the WS-Security header,
 * answers a Digest challenge and sorts HTTP errors from SOAP faults. Calls to a listed service
 * first go through Listed, which fetches the service list, and a secured request first needs
 * Offset, which fetches the clock. State keeps the list, the clock offset and the challenge, so
 * later calls can skip those exchanges.
 */
#include "onvif/onvif_device.h"

#include "onvif/address.h"
#include "onvif/http_digest.h"
#include "onvif/http_exchange.h"
#include "onvif/soap_answers.h"
#include "onvif/soap_requests.h"
#include "onvif/soap_xml.h"
#include "onvif/ws_security.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

namespace onvif {

namespace {

using Clock = std::chrono::system_clock;

// Two 32-bit random values of eight hex digits each make 16 characters, which fit the 20-byte
// buffer with the terminating null.
std::string ClientNonce() {
    std::random_device source;
    std::array<char, 20> text{};
    std::snprintf(text.data(), text.size(), "%08x%08x", source(), source());
    return text.data();
}

// A failure of the network itself, after which trying another operation is pointless.
bool Unreachable(const std::string &text) {
    // Matches the texts built by Post by their beginnings, so rewording one there changes what
    // counts here. "cannot " covers resolving, connecting and sending. Refused credentials count
    // too, as another operation would meet the same refusal. "no answer: ..." and "answer too
    // large" do not count, so the callers go on to their fallback.
    return text == kCredentialsRefused || text.rfind("timed out", 0) == 0 ||
           text.rfind("connection refused", 0) == 0 || text.rfind("cannot ", 0) == 0;
}

} // namespace

struct Device::State {
    Credentials credentials;
    Options options;
    std::string addressText;
    // Stays a Failure when the URL does not parse; the calls that need it return that text instead
    // of sending anything.
    Result<HttpAddress> address = Failure{"no address"};
    // Device clock less host clock; empty until it has been asked for.
    std::optional<std::chrono::seconds> offset;
    std::optional<Services> services; // as listed by the device
    // The last Digest challenge received, kept between calls so that the next request can log in
    // on its first attempt.
    std::optional<digest::Challenge> challenge;
    // Requests sent under the current challenge. It is raised before use, so the first one carries
    // 1, and it must restart whenever the nonce changes.
    uint32_t count = 0;
    // Made when first needed and kept as long as the challenge it is used with.
    std::string cnonce;

    // One SOAP exchange: the envelope (with WS-Security when `secure` and a user is set) posted,
    // a Digest challenge answered once, and the answer's text, or the failure instead of it.
    Result<std::string> Call(const HttpAddress &target, const soap::Request &request, bool secure,
                             std::string_view to = {},
                             std::chrono::milliseconds extra = std::chrono::milliseconds(0));
    Result<std::chrono::seconds> Offset();
    Result<Services> Listed();
    // The address of a listed service on the device's own host and port.
    Result<HttpAddress> Service(std::string Services::*which, const char *missing);
    // False before the list has been read, and also when neither media service is listed; Media
    // then asks for media1 and reports it missing.
    bool UseMedia2() const {
        return services && services->media.empty() && !services->media2.empty();
    }
    // The media service in use: media1, else media2 where that is all the device offers.
    Result<std::string> Media(const std::function<soap::Request(bool media2)> &request);
    // A request to a listed service, and the answer's text.
    Result<std::string> Run(std::string Services::*which, const char *missing,
                            const soap::Request &request);
};

// Sends at most two POSTs. On a first contact the first goes out without a login and gets a 401
// with a challenge, and the second answers it. With a remembered challenge the first attempt
// already carries the login.
Result<std::string> Device::State::Call(const HttpAddress &target, const soap::Request &request,
                                        bool secure, std::string_view to,
                                        std::chrono::milliseconds extra) {
    const bool login = !credentials.user.empty();
    std::string security;
    if (secure && login) {
        // Offset itself uses Call, but with secure false, so this nesting stops after one level.
        auto clock = Offset();
        if (!clock) {
            return Failure{clock.error()};
        }
        // The timestamp is the host's time moved to the device's clock: at 12:00:00 with an offset
        // of -90 s the header says 11:58:30.
        const std::string nonce = wsse::RandomNonce();
        security = wsse::SecurityHeader(credentials.user, credentials.password, nonce,
                                        wsse::FormatUtc(Clock::now() + *clock));
    }
    HttpRequest http;
    http.address = target;
    http.contentType = "application/soap+xml; charset=utf-8; action=\"" + request.action + "\"";
    // A message id is made only when `to` is given, as the requests to a pull point do.
    http.body = soap::EnvelopeText(request, security, to,
                                   to.empty() ? "" : soap::MessageId(wsse::RandomNonce()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Remembers whether this attempt carried a login, which decides below what a 401 means. It
        // depends on the user alone and not on `secure`, so the clock request can answer a
        // challenge too.
        const bool answered = challenge.has_value() && login;
        http.authorization.clear();
        if (answered) {
            if (cnonce.empty()) {
                cnonce = ClientNonce();
            }
            // The URI that is hashed must be the one in the request line; both come from the same
            // target.
            http.authorization =
                digest::Authorization(*challenge, credentials.user, credentials.password, "POST",
                                      target.target, ++count, cnonce);
        }
        auto answer = Post(http, options.timeout + extra, options.maxAnswerBytes);
        if (!answer) {
            return Failure{answer.error()};
        }
        if (answer->status == 401) {
            if (!login) {
                return Failure{"the device asks for a user and password"};
            }
            std::optional<digest::Challenge> offered;
            // The first challenge that parses is used; values of other schemes or algorithms give
            // nullopt and are passed over.
            for (const std::string &value : answer->challenges) {
                offered = offered ? offered : digest::ParseChallenge(value);
            }
            // Basic would send the password readable by anyone on the way: never over http.
            if (!offered && std::any_of(answer->challenges.begin(), answer->challenges.end(),
                                        [](const std::string &value) {
                                            return value.size() >= 5 &&
                                                   (value.compare(0, 5, "Basic") == 0 ||
                                                    value.compare(0, 5, "basic") == 0);
                                        })) {
                return Failure{"the device asks for HTTP Basic login, which is not sent over "
                               "plain HTTP"};
            }
            // The same nonce refused again is the password refused; a new one (stale) is tried.
            if (!offered || (answered && offered->nonce == challenge->nonce)) {
                challenge.reset();
                return Failure{kCredentialsRefused};
            }
            challenge = offered;
            count = 0;
            cnonce.clear();
            continue;
        }
        // A fault usually comes with status 400 or 500, so the body is parsed before the status is
        // reported. A readable envelope goes to the caller's reader, a malformed body becomes
        // "HTTP status N", and any other parse error keeps its own text.
        if (answer->status / 100 != 2) {
            soap::Envelope envelope;
            Result<void> parsed = soap::Parse(answer->body, envelope);
            if (parsed) {
                return std::move(answer->body); // the reader finds what it needs or says so
            }
            if (parsed.error().rfind("malformed answer", 0) == 0) {
                return Failure{"HTTP status " + std::to_string(answer->status)};
            }
            return Failure{parsed.error()};
        }
        return std::move(answer->body);
    }
    // Reached when both attempts got a 401, each with a usable challenge that was new to it.
    return Failure{kCredentialsRefused};
}

// Asks without WS-Security, because the security header needs this very offset.
Result<std::chrono::seconds> Device::State::Offset() {
    if (offset) {
        return *offset;
    }
    if (!address) {
        return Failure{address.error()};
    }
    auto text = Call(*address, soap::GetSystemDateAndTime(), false);
    // Returned without storing anything, so the next call asks for the clock again.
    if (!text && Unreachable(text.error())) {
        return Failure{text.error()};
    }
    auto deviceTime = text ? soap::ReadSystemDateAndTime(*text)
                           : Result<Clock::time_point>(Failure{text.error()});
    // A device that does not tell its time (a fault, a bad answer) is taken to keep the host's:
    // its logins then tell whether that was so.
    offset = deviceTime
                 ? std::chrono::duration_cast<std::chrono::seconds>(*deviceTime - Clock::now())
                 : std::chrono::seconds(0);
    return *offset;
}

// Only a successful list is stored; after a failure the next call asks the device again.
Result<Services> Device::State::Listed() {
    if (services) {
        return *services;
    }
    if (!address) {
        return Failure{address.error()};
    }
    auto text = Call(*address, soap::GetServices(), true);
    Result<Services> listed =
        text ? soap::ReadServices(*text) : Result<Services>(Failure{text.error()});
    if (!listed && Unreachable(listed.error())) {
        return listed;
    }
    // Also entered when GetServices worked but named no media service. The capabilities then
    // replace the whole list rather than being merged into it.
    if (!listed || (listed->media.empty() && listed->media2.empty())) {
        // Older devices answer GetServices with a fault; GetCapabilities is their list.
        auto old = Call(*address, soap::GetCapabilities(), true);
        Result<Services> capabilities =
            old ? soap::ReadCapabilities(*old) : Result<Services>(Failure{old.error()});
        if (!capabilities) {
            // The list without media is still good for PTZ or events, so it is kept when the
            // second request fails.
            return listed ? listed : capabilities;
        }
        listed = capabilities;
    }
    services = *listed;
    return *services;
}

// `which` selects the field of Services to read, and `missing` is the failure text when that field
// is empty. The address can be dereferenced at the end because Listed succeeds only with a parsed
// one.
Result<HttpAddress> Device::State::Service(std::string Services::*which, const char *missing) {
    auto listed = Listed();
    if (!listed) {
        return Failure{listed.error()};
    }
    const std::string &text = (*listed).*which;
    if (text.empty()) {
        return Failure{missing};
    }
    return OnDevice(*address, text);
}

Result<std::string> Device::State::Run(std::string Services::*which, const char *missing,
                                       const soap::Request &request) {
    auto service = Service(which, missing);
    if (!service) {
        return Failure{service.error()};
    }
    return Call(*service, request, true);
}

// Listed must come first, since UseMedia2 reads the stored list. Run asks for the list again but
// gets it from memory. The callback is told which service was chosen, so that the request matches
// the address it is sent to.
Result<std::string> Device::State::Media(const std::function<soap::Request(bool media2)> &request) {
    auto listed = Listed();
    if (!listed) {
        return Failure{listed.error()};
    }
    const bool media2 = UseMedia2();
    return Run(media2 ? &Services::media2 : &Services::media, "the device has no media service",
               request(media2));
}

// Does no network I/O and reports no error: a bad URL shows up in the result of the first call
// that needs the address.
Device::Device(const std::string &deviceServiceUrl, Credentials credentials, Options options)
    : state_(std::make_unique<State>()) {
    state_->credentials = std::move(credentials);
    state_->options = options;
    state_->address = ParseHttpAddress(deviceServiceUrl);
    state_->addressText = state_->address ? state_->address->Text() : std::string("(bad address)");
}

// Defined here, where State is a complete type, as destroying the unique_ptr requires.
Device::~Device() = default;
Device::Device(Device &&) noexcept = default;
Device &Device::operator=(Device &&) noexcept = default;

const std::string &Device::Address() const {
    return state_->addressText;
}

Result<std::chrono::seconds> Device::ClockOffset() {
    return state_->Offset();
}

// Goes straight to the device service address, so the service list is not needed.
Result<DeviceInfo> Device::Information() {
    if (!state_->address) {
        return Failure{state_->address.error()};
    }
    auto text = state_->Call(*state_->address, soap::GetDeviceInformation(), true);
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadDeviceInformation(*text);
}

// Gives each listed address as the other calls would use it, moved to the device's own host and
// port. One that OnDevice rejects comes out empty, the same as a service that is not offered.
Result<Services> Device::ServiceAddresses() {
    auto listed = state_->Listed();
    if (!listed) {
        return listed;
    }
    Services onDevice;
    for (auto which : {&Services::device, &Services::media, &Services::media2, &Services::ptz,
                       &Services::events}) {
        if (!((*listed).*which).empty()) {
            auto address = OnDevice(*state_->address, (*listed).*which);
            onDevice.*which = address ? address->Text() : std::string();
        }
    }
    return onDevice;
}

Result<std::vector<Profile>> Device::Profiles() {
    auto text = state_->Media([](bool media2) { return soap::GetProfiles(media2); });
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadProfiles(*text);
}

Result<std::string> Device::StreamUri(const std::string &profileToken) {
    auto text =
        state_->Media([&](bool media2) { return soap::GetStreamUri(media2, profileToken); });
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadUri(*text, "GetStreamUriResponse");
}

Result<std::string> Device::SnapshotUri(const std::string &profileToken) {
    auto text =
        state_->Media([&](bool media2) { return soap::GetSnapshotUri(media2, profileToken); });
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadUri(*text, "GetSnapshotUriResponse");
}

namespace {

constexpr const char *kNoPtz = "the device has no PTZ service";
constexpr const char *kNoEvents = "the device has no events service";

// For operations whose answer carries no data: a failed exchange passes through unchanged,
// otherwise the text is checked against the expected response name.
Result<void> Empty(const Result<std::string> &text, std::string_view response) {
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadEmpty(*text, response);
}

} // namespace

Result<void> Device::Move(const std::string &profileToken, float pan, float tilt, float zoom) {
    return Empty(
        state_->Run(&Services::ptz, kNoPtz, soap::ContinuousMove(profileToken, pan, tilt, zoom)),
        "ContinuousMoveResponse");
}

Result<void> Device::Stop(const std::string &profileToken) {
    return Empty(state_->Run(&Services::ptz, kNoPtz, soap::Stop(profileToken)), "StopResponse");
}

Result<std::vector<Preset>> Device::Presets(const std::string &profileToken) {
    auto text = state_->Run(&Services::ptz, kNoPtz, soap::GetPresets(profileToken));
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadPresets(*text);
}

Result<void> Device::GotoPreset(const std::string &profileToken, const std::string &presetToken) {
    return Empty(state_->Run(&Services::ptz, kNoPtz, soap::GotoPreset(profileToken, presetToken)),
                 "GotoPresetResponse");
}

// The subscription's address and end are filled in only after the request, its reading and the
// pull point's address have all succeeded.
Result<Subscription> Device::Subscribe(std::chrono::seconds lifetime) {
    auto service = state_->Service(&Services::events, kNoEvents);
    if (!service) {
        return Failure{service.error()};
    }
    auto text = state_->Call(*service, soap::CreatePullPointSubscription(lifetime.count()), true);
    if (!text) {
        return Failure{text.error()};
    }
    auto times = soap::ReadSubscription(*text);
    if (!times) {
        return Failure{times.error()};
    }
    // The pull point the device names is moved to the host and port it was reached on, as with the
    // listed services.
    auto pullPoint = OnDevice(*state_->address, times->address);
    if (!pullPoint) {
        return Failure{pullPoint.error()};
    }
    Subscription subscription;
    subscription.address = pullPoint->Text();
    subscription.lifetime = lifetime;
    // The device's own clock may be off: only the span it grants counts.
    subscription.terminates = Clock::now() + (times->termination - times->current);
    return subscription;
}

// Asks for the original lifetime again, counted from now. A failure leaves the subscription's end
// as it was.
Result<void> Device::Renew(Subscription &subscription) {
    auto pullPoint = ParseHttpAddress(subscription.address);
    if (!pullPoint) {
        return Failure{pullPoint.error()};
    }
    auto text = state_->Call(*pullPoint, soap::Renew(subscription.lifetime.count()), true,
                             subscription.address);
    if (!text) {
        return Failure{text.error()};
    }
    auto times = soap::ReadRenew(*text);
    if (!times) {
        return Failure{times.error()};
    }
    subscription.terminates = Clock::now() + (times->termination - times->current);
    return {};
}

Result<std::vector<Event>> Device::Pull(Subscription &subscription, std::chrono::seconds wait) {
    // With a lifetime of 60 s and an end at 12:01:00, pulls from 12:00:40 on renew first. A failed
    // renewal fails the pull before any messages are asked for.
    if (Clock::now() + subscription.lifetime / 3 >= subscription.terminates) {
        Result<void> renewed = Renew(subscription);
        if (!renewed) {
            return Failure{renewed.error()};
        }
    }
    auto pullPoint = ParseHttpAddress(subscription.address);
    if (!pullPoint) {
        return Failure{pullPoint.error()};
    }
    // The device holds the request up to `wait` before it answers with nothing.
    auto text = state_->Call(*pullPoint, soap::PullMessages(wait.count(), 100), true,
                             subscription.address, wait);
    if (!text) {
        return Failure{text.error()};
    }
    return soap::ReadMessages(*text, Clock::now());
}

// Tells the device only; the Subscription object keeps its address and end time.
Result<void> Device::Unsubscribe(Subscription &subscription) {
    auto pullPoint = ParseHttpAddress(subscription.address);
    if (!pullPoint) {
        return Failure{pullPoint.error()};
    }
    return Empty(state_->Call(*pullPoint, soap::Unsubscribe(), true, subscription.address),
                 "UnsubscribeResponse");
}

} // namespace onvif
