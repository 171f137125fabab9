// The request texts of the operations the client uses: SOAP 1.2 envelopes with an optional
// WS-Security header and WS-Addressing To and Action. Values that come from the caller or the
// device (tokens, addresses) are escaped. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace onvif::soap {

struct Request {
    std::string action; // the operation's action URI: the Content-Type's action parameter
    std::string body;   // the element inside <s:Body>
};

// The whole envelope. `security`: a wsse:Security header or empty; `to`: a wsa:To address or
// empty (the subscription manager's operations name their pull point), sent with wsa:Action and
// wsa:MessageID `messageId`.
std::string EnvelopeText(const Request &request, std::string_view security,
                         std::string_view to = {}, std::string_view messageId = {});

// "urn:uuid:..." (a version 4 UUID) made of 16 random bytes.
std::string MessageId(std::string_view random16);

// Device service.
Request GetSystemDateAndTime();
Request GetDeviceInformation();
Request GetServices();
Request GetCapabilities();
// Media (media1) and media2.
Request GetProfiles(bool media2);
Request GetStreamUri(bool media2, std::string_view profileToken);
Request GetSnapshotUri(bool media2, std::string_view profileToken);
// PTZ.
Request ContinuousMove(std::string_view profileToken, float pan, float tilt, float zoom);
Request Stop(std::string_view profileToken);
Request GetPresets(std::string_view profileToken);
Request GotoPreset(std::string_view profileToken, std::string_view presetToken);
// Events: the pull point and its subscription manager.
Request CreatePullPointSubscription(long long lifetimeSeconds);
Request PullMessages(long long timeoutSeconds, int messageLimit);
Request Renew(long long lifetimeSeconds);
Request Unsubscribe();

} // namespace onvif::soap
