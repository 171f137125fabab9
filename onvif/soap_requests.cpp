/*
 * Builds the SOAP requests in two steps. An operation function returns a Request, made of an
 * action URI and a body fragment, and EnvelopeText wraps that fragment with the optional security
 * and addressing headers. The fragments use prefixes such as tds and tptz without declaring them,
 * so they are valid only inside the envelope, whose root declares them all. Caller-supplied
 * strings in the fragments pass through Element, which escapes them.
 */
#include "onvif/soap_requests.h"

#include "onvif/soap_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace onvif::soap {

namespace {

// These URIs form the action strings and must stay equal to the ones EnvelopeText binds to tds,
// trt, tr2, tptz and tev; otherwise the action and the body would name different services.
constexpr std::string_view kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr std::string_view kMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr std::string_view kMedia2 = "http://www.onvif.org/ver20/media/wsdl";
constexpr std::string_view kPtz = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr std::string_view kEvents = "http://www.onvif.org/ver10/events/wsdl";

std::string Action(std::string_view ns, std::string_view operation) {
    return std::string(ns) + "/" + std::string(operation);
}

// An element <PREFIX:NAME>escaped value</PREFIX:NAME>.
std::string Element(std::string_view name, std::string_view value) {
    // The value is escaped but the name is written as it stands, so name must already be a valid
    // prefixed element name.
    return "<" + std::string(name) + ">" + Escape(value) + "</" + std::string(name) + ">";
}

std::string Number(float value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.4f",
                  static_cast<double>(std::clamp(value, -1.0F, 1.0F)));
    return text.data();
}

// Writes an XML Schema duration of at least one second: 60 gives "PT60S", while 0 or a negative
// number gives "PT1S".
std::string Seconds(long long seconds) {
    return "PT" + std::to_string(std::max(seconds, 1LL)) + "S";
}

} // namespace

std::string MessageId(std::string_view random16) {
    // Exactly 16 bytes are needed below: longer input is cut and shorter input is padded with zero
    // bytes, which makes the id less random but keeps the indexing in range.
    std::string bytes(random16.substr(0, 16));
    bytes.resize(16, '\0');
    // The high half of byte 6 becomes the UUID version, 4, and the top two bits of byte 8 become
    // the variant, binary 10. Input bytes of 0xff turn into 0x4f and 0xbf; the other bits stay
    // random.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "urn:uuid:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the usual groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        // Plain char may be signed; without the cast a byte of 0x80 or more would shift as a
        // negative number and index outside kHex.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        id += kHex[byte >> 4U];
        id += kHex[byte & 15U];
    }
    return id;
}

std::string EnvelopeText(const Request &request, std::string_view security, std::string_view to,
                         std::string_view messageId) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                       "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                       "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
                       "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
                       "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
                       "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                       "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
                       "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Header>";
    // The security header and the body go in unescaped because they are markup already. Whoever
    // builds them must have escaped the values inside. The security header also relies on the s
    // prefix declared above.
    text += security;
    // The addressing headers depend on to: when it is empty, neither the action nor messageId
    // appears in the envelope, even if messageId was given.
    if (!to.empty()) {
        text += Element("wsa:Action", request.action);
        text += Element("wsa:To", to);
        if (!messageId.empty()) {
            text += Element("wsa:MessageID", messageId);
        }
    }
    text += "</s:Header><s:Body>";
    text += request.body;
    text += "</s:Body></s:Envelope>";
    return text;
}

Request GetSystemDateAndTime() {
    return {Action(kDevice, "GetSystemDateAndTime"), "<tds:GetSystemDateAndTime/>"};
}

Request GetDeviceInformation() {
    return {Action(kDevice, "GetDeviceInformation"), "<tds:GetDeviceInformation/>"};
}

Request GetServices() {
    // Capabilities are declined because ReadServices uses just each service's namespace and
    // address.
    return {Action(kDevice, "GetServices"),
            "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
            "</tds:GetServices>"};
}

Request GetCapabilities() {
    // Asks for all categories at once, as ReadCapabilities takes several services' addresses from
    // a single answer.
    return {Action(kDevice, "GetCapabilities"),
            "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"};
}

Request GetProfiles(bool media2) {
    // Type All asks media2 to include the configurations, where ReadProfiles looks for the encoder
    // and PTZ parts. The media1 request needs no such argument.
    if (media2) {
        return {Action(kMedia2, "GetProfiles"),
                "<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>"};
    }
    return {Action(kMedia, "GetProfiles"), "<trt:GetProfiles/>"};
}

Request GetStreamUri(bool media2, std::string_view profileToken) {
    // The two media versions take different arguments: media2 a single Protocol value, media1 a
    // StreamSetup with stream type and transport. ReadUri accepts either answer.
    if (media2) {
        return {Action(kMedia2, "GetStreamUri"),
                "<tr2:GetStreamUri>" + Element("tr2:Protocol", "RTSP") +
                    Element("tr2:ProfileToken", profileToken) + "</tr2:GetStreamUri>"};
    }
    return {Action(kMedia, "GetStreamUri"),
            "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
            "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>" +
                Element("trt:ProfileToken", profileToken) + "</trt:GetStreamUri>"};
}

Request GetSnapshotUri(bool media2, std::string_view profileToken) {
    // The prefix and the action's namespace are both chosen by media2 and have to agree.
    const std::string prefix = media2 ? "tr2" : "trt";
    return {Action(media2 ? kMedia2 : kMedia, "GetSnapshotUri"),
            "<" + prefix + ":GetSnapshotUri>" + Element(prefix + ":ProfileToken", profileToken) +
                "</" + prefix + ":GetSnapshotUri>"};
}

Request ContinuousMove(std::string_view profileToken, float pan, float tilt, float zoom) {
    // Pan, tilt and zoom are sent in each request, so an axis the caller leaves at 0 goes out as
    // "0.0000". Number limits the range.
    return {Action(kPtz, "ContinuousMove"),
            "<tptz:ContinuousMove>" + Element("tptz:ProfileToken", profileToken) +
                "<tptz:Velocity><tt:PanTilt x=\"" + Number(pan) + "\" y=\"" + Number(tilt) +
                "\"/><tt:Zoom x=\"" + Number(zoom) + "\"/></tptz:Velocity></tptz:ContinuousMove>"};
}

Request Stop(std::string_view profileToken) {
    // Both flags are true, so one request ends pan, tilt and zoom together.
    return {Action(kPtz, "Stop"), "<tptz:Stop>" + Element("tptz:ProfileToken", profileToken) +
                                      "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>"
                                      "</tptz:Stop>"};
}

Request GetPresets(std::string_view profileToken) {
    return {Action(kPtz, "GetPresets"), "<tptz:GetPresets>" +
                                            Element("tptz:ProfileToken", profileToken) +
                                            "</tptz:GetPresets>"};
}

Request GotoPreset(std::string_view profileToken, std::string_view presetToken) {
    // presetToken is the token that ReadPresets returned, not the preset's name.
    return {Action(kPtz, "GotoPreset"),
            "<tptz:GotoPreset>" + Element("tptz:ProfileToken", profileToken) +
                Element("tptz:PresetToken", presetToken) + "</tptz:GotoPreset>"};
}

Request CreatePullPointSubscription(long long lifetimeSeconds) {
    // Event actions carry the port type and a Request suffix, unlike the plain operation names
    // above. The lifetime is a duration relative to the device's clock, so the two clocks need not
    // agree.
    return {Action(kEvents, "EventPortType/CreatePullPointSubscriptionRequest"),
            "<tev:CreatePullPointSubscription>" +
                Element("tev:InitialTerminationTime", Seconds(lifetimeSeconds)) +
                "</tev:CreatePullPointSubscription>"};
}

Request PullMessages(long long timeoutSeconds, int messageLimit) {
    // The timeout is raised to at least one second by Seconds; messageLimit is written exactly as
    // given.
    return {Action(kEvents, "PullPointSubscription/PullMessagesRequest"),
            "<tev:PullMessages>" + Element("tev:Timeout", Seconds(timeoutSeconds)) +
                Element("tev:MessageLimit", std::to_string(messageLimit)) + "</tev:PullMessages>"};
}

Request Renew(long long lifetimeSeconds) {
    // Renew and Unsubscribe belong to WS-BaseNotification, not to ONVIF, so their actions are
    // spelled out in full and their bodies use the wsnt prefix.
    return {"http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest",
            "<wsnt:Renew>" + Element("wsnt:TerminationTime", Seconds(lifetimeSeconds)) +
                "</wsnt:Renew>"};
}

Request Unsubscribe() {
    return {"http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest",
            "<wsnt:Unsubscribe/>"};
}

} // namespace onvif::soap
