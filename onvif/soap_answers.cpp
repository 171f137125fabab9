/*
 * Turns the XML text of device answers into plain values: clock time, device details, service
 * addresses, profiles, presets, subscription times and events. The public readers that take an
 * answer's text declare an Envelope and call Response, which parses the text, turns a SOAP fault
 * into a failure and finds the expected element. They then pick out fields by local name. The
 * lookups accept null nodes and hand back null or empty text, so a reader tests just what it
 * cannot do without and leaves the rest empty or zero. Nodes are handles into the Envelope's
 * document, so the Envelope must outlive them; results are copied out before it goes.
 */
#include "onvif/soap_answers.h"

#include "onvif/soap_text.h"
#include "onvif/soap_xml.h"
#include "onvif/ws_security.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace onvif::soap {

namespace {

// Keeps the wording of a missing or unusable required field the same across the readers; what is
// the element or field named to the user.
Failure Missing(std::string_view what) {
    return Failure{"malformed answer: no " + std::string(what)};
}

// The body's response element, or the failure that stands in for it.
Result<pugi::xml_node> Response(std::string_view text, std::string_view response,
                                Envelope &envelope) {
    // The node returned below points into envelope.document. That is why the caller owns the
    // envelope and must keep it alive while reading; a local one here would leave the handle
    // dangling.
    Result<void> parsed = Parse(text, envelope);
    if (!parsed) {
        return Failure{parsed.error()};
    }
    // Parse has already reported a fault as a failure, so a missing element here means a
    // well-formed answer to some other operation.
    pugi::xml_node node = Child(envelope.body, response);
    if (!node) {
        return Missing(response);
    }
    return node;
}

// Reads a non-negative whole number and gives 0 for anything else: a null node, empty text, a
// negative number, overflow or trailing characters. " 1920 " gives 1920 because Text trims it,
// while "1920px" gives 0 because from_chars stops before the end. Callers cannot tell a real 0
// from an unreadable value.
int Integer(pugi::xml_node node) {
    const std::string text = Text(node);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : 0;
}

bool IsTrue(std::string_view value) {
    // Accepts the XML Schema spellings "true" and "1" plus two capitalised forms. Other text,
    // including the empty string of a missing attribute, counts as false.
    value = Trim(value);
    return value == "true" || value == "1" || value == "True" || value == "TRUE";
}

// The resolution of an encoder configuration: Resolution/Width and /Height.
void ReadResolution(pugi::xml_node encoder, Profile &profile) {
    // A null encoder is fine here: the lookups stay null and both sizes become 0.
    const pugi::xml_node resolution = Child(encoder, "Resolution");
    profile.width = Integer(Child(resolution, "Width"));
    profile.height = Integer(Child(resolution, "Height"));
}

} // namespace

Result<std::chrono::system_clock::time_point> ReadSystemDateAndTime(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetSystemDateAndTimeResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    // Path passes a null node along, so the single test of Date and Time below also covers a
    // missing SystemDateAndTime or UTCDateTime.
    const pugi::xml_node utc = Path(*response, {"SystemDateAndTime", "UTCDateTime"});
    const pugi::xml_node date = Child(utc, "Date");
    const pugi::xml_node time = Child(utc, "Time");
    if (!date || !time) {
        return Missing("UTCDateTime");
    }
    // The numbers are put into ISO form so that ParseDateTime does the range checks. Year 2024,
    // month 5, day 7, 09:03:00 becomes "2024-05-07T09:03:00Z". An unreadable year or month arrives
    // as 0 and is refused there, and a number with too many digits shifts the separators and is
    // refused too.
    std::array<char, 40> iso{};
    std::snprintf(iso.data(), iso.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  Integer(Child(date, "Year")), Integer(Child(date, "Month")),
                  Integer(Child(date, "Day")), Integer(Child(time, "Hour")),
                  Integer(Child(time, "Minute")), Integer(Child(time, "Second")));
    const auto parsed = wsse::ParseDateTime(iso.data());
    if (!parsed) {
        return Failure{"malformed answer: the device's date is not a date"};
    }
    return *parsed;
}

// The response element has to be present even though its content is ignored; an answer to a
// different operation is a failure.
Result<void> ReadEmpty(std::string_view text, std::string_view response) {
    Envelope envelope;
    auto node = Response(text, response, envelope);
    if (!node) {
        return Failure{node.error()};
    }
    return {};
}

Result<DeviceInfo> ReadDeviceInformation(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetDeviceInformationResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    // No field is required: a device that leaves one out yields an empty string for it.
    DeviceInfo info;
    info.manufacturer = Text(Child(*response, "Manufacturer"));
    info.model = Text(Child(*response, "Model"));
    info.firmware = Text(Child(*response, "FirmwareVersion"));
    info.serial = Text(Child(*response, "SerialNumber"));
    info.hardware = Text(Child(*response, "HardwareId"));
    return info;
}

Result<Services> ReadServices(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetServicesResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    Services services;
    // Services are matched by the full namespace, since media1 and media2 differ just in the
    // version part of theirs. Unknown services are passed over, a service the device does not list
    // keeps its default, and if a namespace is repeated the last address wins.
    for (pugi::xml_node service : response->children()) {
        if (LocalName(service.name()) != "Service") {
            continue;
        }
        const std::string ns = Text(Child(service, "Namespace"));
        const std::string address = Text(Child(service, "XAddr"));
        if (ns == "http://www.onvif.org/ver10/device/wsdl") {
            services.device = address;
        } else if (ns == "http://www.onvif.org/ver10/media/wsdl") {
            services.media = address;
        } else if (ns == "http://www.onvif.org/ver20/media/wsdl") {
            services.media2 = address;
        } else if (ns == "http://www.onvif.org/ver20/ptz/wsdl") {
            services.ptz = address;
        } else if (ns == "http://www.onvif.org/ver10/events/wsdl") {
            services.events = address;
        }
    }
    return services;
}

Result<Services> ReadCapabilities(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetCapabilitiesResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    const pugi::xml_node capabilities = Child(*response, "Capabilities");
    if (!capabilities) {
        return Missing("Capabilities");
    }
    // GetCapabilities is read for four services and media2 is left at its default, so a caller
    // sees no media2 address by this route. A missing category gives an empty address, not a
    // failure.
    Services services;
    services.device = Text(Path(capabilities, {"Device", "XAddr"}));
    services.media = Text(Path(capabilities, {"Media", "XAddr"}));
    services.ptz = Text(Path(capabilities, {"PTZ", "XAddr"}));
    services.events = Text(Path(capabilities, {"Events", "XAddr"}));
    return services;
}

Result<std::vector<Profile>> ReadProfiles(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetProfilesResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    std::vector<Profile> profiles;
    for (pugi::xml_node node : response->children()) {
        if (LocalName(node.name()) != "Profiles") {
            continue;
        }
        Profile profile;
        // pugixml gives "" for an absent attribute, so a missing and an empty token are caught by
        // the same test. One profile without a token fails the whole list, because later requests
        // name a profile by its token.
        profile.token = Attribute(node, "token").value();
        if (profile.token.empty()) {
            return Missing("profile token");
        }
        profile.name = Text(Child(node, "Name"));
        // media1 names its parts directly; media2 puts them in Configurations.
        pugi::xml_node encoder = Child(node, "VideoEncoderConfiguration");
        // The PTZ node is used just for its presence; nothing inside it is read.
        pugi::xml_node ptz = Child(node, "PTZConfiguration");
        if (const pugi::xml_node configurations = Child(node, "Configurations")) {
            // A part named directly on the profile wins, and Configurations fills in what is still
            // null.
            encoder = encoder ? encoder : Child(configurations, "VideoEncoder");
            ptz = ptz ? ptz : Child(configurations, "PTZ");
        }
        // A profile without a video encoder is still listed, with an empty encoding and a size of
        // 0 by 0.
        profile.encoding = Text(Child(encoder, "Encoding"));
        ReadResolution(encoder, profile);
        profile.ptz = static_cast<bool>(ptz);
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

Result<std::string> ReadUri(std::string_view text, std::string_view response) {
    Envelope envelope;
    auto node = Response(text, response, envelope);
    if (!node) {
        return Failure{node.error()};
    }
    // The media1 shape is tried first, then a Uri directly under the response. The caller passes
    // the response name, so one reader serves both stream and snapshot answers.
    pugi::xml_node uri = Path(*node, {"MediaUri", "Uri"});
    if (!uri) {
        uri = Child(*node, "Uri");
    }
    std::string address = Text(uri);
    // Covers an absent element as well as one holding just white space, as Text trims.
    if (address.empty()) {
        return Missing("Uri");
    }
    return address;
}

Result<std::vector<Preset>> ReadPresets(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "GetPresetsResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    // A response with no Preset elements is a success with an empty list. A preset without a token
    // fails the whole answer, while an empty name is accepted.
    std::vector<Preset> presets;
    for (pugi::xml_node node : response->children()) {
        if (LocalName(node.name()) != "Preset") {
            continue;
        }
        Preset preset{Attribute(node, "token").value(), Text(Child(node, "Name"))};
        if (preset.token.empty()) {
            return Missing("preset token");
        }
        presets.push_back(std::move(preset));
    }
    return presets;
}

namespace {

// Both times are required, and an unparsable one is reported like a missing one. Having both lets
// a caller work out the remaining lifetime on the device's own clock: current 10:00:00 and
// termination 10:01:00 leave 60 seconds, whatever the local clock says.
Result<SubscriptionTimes> ReadTimes(pugi::xml_node response) {
    SubscriptionTimes times;
    const auto current = wsse::ParseDateTime(Text(Child(response, "CurrentTime")));
    const auto termination = wsse::ParseDateTime(Text(Child(response, "TerminationTime")));
    if (!current || !termination) {
        return Missing("CurrentTime and TerminationTime");
    }
    times.current = *current;
    times.termination = *termination;
    return times;
}

} // namespace

Result<SubscriptionTimes> ReadSubscription(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "CreatePullPointSubscriptionResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    auto times = ReadTimes(*response);
    if (!times) {
        return times;
    }
    // ReadTimes leaves the address empty, so it is filled here. Creation fails without it, since
    // it is where the new subscription is reached.
    times->address = Text(Path(*response, {"SubscriptionReference", "Address"}));
    if (times->address.empty()) {
        return Missing("SubscriptionReference address");
    }
    return times;
}

Result<SubscriptionTimes> ReadRenew(std::string_view text) {
    Envelope envelope;
    auto response = Response(text, "RenewResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    // The address stays empty in this result; a caller keeps the one it got from ReadSubscription.
    return ReadTimes(*response);
}

bool TopicKind(std::string_view topic, Event::Kind &kind) {
    // A case-sensitive substring search, so prefixes and the rest of the topic path do not matter:
    // "tns1:Device/Trigger/DigitalInput" is an Alarm. DigitalInput is tested first and wins if a
    // topic holds both words. On false, kind is left untouched.
    if (topic.find("DigitalInput") != std::string_view::npos) {
        kind = Event::Kind::Alarm;
        return true;
    }
    if (topic.find("Motion") != std::string_view::npos) {
        kind = Event::Kind::Motion;
        return true;
    }
    return false;
}

Result<std::vector<Event>> ReadMessages(std::string_view text,
                                        std::chrono::system_clock::time_point now) {
    Envelope envelope;
    auto response = Response(text, "PullMessagesResponse", envelope);
    if (!response) {
        return Failure{response.error()};
    }
    std::vector<Event> events;
    for (pugi::xml_node notification : response->children()) {
        if (LocalName(notification.name()) != "NotificationMessage") {
            continue;
        }
        Event event;
        event.topic = Text(Child(notification, "Topic"));
        // Topics are filtered before the message is examined, so an unusual payload under an
        // unwanted topic cannot fail the whole answer.
        if (!TopicKind(event.topic, event.kind)) {
            continue;
        }
        // The notification's Message wraps a second element of the same local name, which carries
        // the time, source and data.
        const pugi::xml_node message = Path(notification, {"Message", "Message"});
        if (!message) {
            return Missing("Message in a notification");
        }
        const auto time = wsse::ParseDateTime(Attribute(message, "UtcTime").value());
        // The fallback applies both to a missing UtcTime and to one that does not parse.
        event.time = time ? *time : now;
        // Takes the first SimpleItem of Source; without one the source is empty, which is not an
        // error.
        event.source = Attribute(Child(Child(message, "Source"), "SimpleItem"), "Value").value();
        // The state item: the one of a known name, else the only one.
        const pugi::xml_node data = Child(message, "Data");
        pugi::xml_node state;
        for (pugi::xml_node item : data.children()) {
            if (LocalName(item.name()) != "SimpleItem") {
                continue;
            }
            const std::string_view name = Attribute(item, "Name").value();
            // The first SimpleItem is taken as a fallback, and a later one with a known name
            // replaces it. With items Level, State, Other the result is State; with Level, Other
            // it is Level. If several have known names, the last of them wins.
            if (!state || name == "IsMotion" || name == "State" || name == "LogicalState" ||
                name == "Motion") {
                state = item;
            }
        }
        if (!state) {
            return Missing("state in a notification");
        }
        event.on = IsTrue(Attribute(state, "Value").value());
        events.push_back(std::move(event));
    }
    return events;
}

} // namespace onvif::soap
