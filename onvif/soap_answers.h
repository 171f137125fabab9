// The answers of the operations the client uses, read from their text. Each reader parses the
// envelope (soap_xml.h: document types refused, faults read into failures) and looks for its
// response element by local name, so any prefix a device chose reads the same. A missing
// required field is "malformed answer: ...". Pure; any thread.
#pragma once

#include "onvif/onvif_device.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace onvif::soap {

// The device's UTC clock (GetSystemDateAndTime's UTCDateTime).
Result<std::chrono::system_clock::time_point> ReadSystemDateAndTime(std::string_view text);
// An empty answer of any operation whose response carries nothing we need: ok unless a fault.
Result<void> ReadEmpty(std::string_view text, std::string_view response);
Result<DeviceInfo> ReadDeviceInformation(std::string_view text);
// The services' addresses as the device gave them (GetServices, or GetCapabilities).
Result<Services> ReadServices(std::string_view text);
Result<Services> ReadCapabilities(std::string_view text);
Result<std::vector<Profile>> ReadProfiles(std::string_view text);
// GetStreamUri's or GetSnapshotUri's address, media1 (MediaUri/Uri) or media2 (Uri).
Result<std::string> ReadUri(std::string_view text, std::string_view response);
Result<std::vector<Preset>> ReadPresets(std::string_view text);

// A subscription's times as the device's clock gave them; its own address (creation only).
struct SubscriptionTimes {
    std::string address;
    std::chrono::system_clock::time_point current, termination;
};
Result<SubscriptionTimes> ReadSubscription(std::string_view text);
Result<SubscriptionTimes> ReadRenew(std::string_view text);
// Motion and digital-input messages; the rest dropped. A message without a time gets `now`.
Result<std::vector<Event>> ReadMessages(std::string_view text,
                                        std::chrono::system_clock::time_point now);

// What a topic is to the client: Motion, Alarm, or neither (false).
bool TopicKind(std::string_view topic, Event::Kind &kind);

} // namespace onvif::soap
