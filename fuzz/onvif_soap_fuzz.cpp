// A camera's SOAP answers and the texts read from them: each reader of the ONVIF client on the
// same bytes, and the Digest challenge, dates, durations and addresses they carry.
#include "onvif/address.h"
#include "onvif/http_digest.h"
#include "onvif/soap_answers.h"
#include "onvif/ws_security.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    namespace soap = onvif::soap;
    const auto now = std::chrono::system_clock::time_point{};
    (void)soap::ReadSystemDateAndTime(text);
    (void)soap::ReadDeviceInformation(text);
    (void)soap::ReadServices(text);
    (void)soap::ReadCapabilities(text);
    (void)soap::ReadProfiles(text);
    (void)soap::ReadUri(text, "GetStreamUriResponse");
    (void)soap::ReadPresets(text);
    (void)soap::ReadSubscription(text);
    (void)soap::ReadRenew(text);
    (void)soap::ReadMessages(text, now);
    (void)soap::ReadEmpty(text, "StopResponse");
    (void)onvif::digest::ParseChallenge(text);
    (void)onvif::wsse::ParseDateTime(text);
    (void)onvif::wsse::ParseDuration(text);
    auto address = onvif::ParseHttpAddress(text);
    if (address) {
        (void)onvif::OnDevice(*address, text);
        (void)address->Text();
    }
    return 0;
}
