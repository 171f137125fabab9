// The ONVIF client's pure part: answers read whatever prefixes a device uses, faults and login
// refusals, document types refused, requests built and escaped, WS-Security's PasswordDigest
// against a digest computed apart (by Python's hashlib), HTTP Digest against RFC 2617's example,
// the dates, durations and addresses.
#include "onvif/address.h"
#include "onvif/http_digest.h"
#include "onvif/soap_answers.h"
#include "onvif/soap_requests.h"
#include "onvif/soap_xml.h"
#include "onvif/ws_security.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

using namespace std::chrono_literals;
using onvif::Event;

// An envelope in the style `style` names: its envelope prefix, its ONVIF prefix and body text
// with "P:" standing for the ONVIF prefix.
struct Style {
    const char *name;
    const char *open; // the envelope's start up to the body's content
    const char *close;
    const char *prefix; // for the ONVIF elements: "tds:", "" (default namespace), ...
};

constexpr Style kStyles[] = {
    {"soap_env_tds",
     "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
     "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
     "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
     "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><SOAP-ENV:Body>",
     "</SOAP-ENV:Body></SOAP-ENV:Envelope>", "tds:"},
    {"default_namespace",
     "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body "
     "xmlns:x=\"urn:x\">",
     "</Body></Envelope>", ""},
    {"env_ns2",
     "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
     "xmlns:ns2=\"http://www.onvif.org/ver10/device/wsdl\"><env:Header/><env:Body>",
     "</env:Body></env:Envelope>", "ns2:"},
    {"s_with_whitespace",
     "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">\n  <s:Body>\n",
     "\n  </s:Body>\n</s:Envelope>\n", "tds:"},
};

// Replaces each "P:" in `body` by the style's prefix.
std::string Answer(const Style &style, std::string body) {
    for (size_t at = body.find("P:"); at != std::string::npos; at = body.find("P:", at)) {
        body.replace(at, 2, style.prefix);
    }
    return style.open + body + style.close;
}

std::string Wrap(const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:t=\"urn:t\" "
           "xmlns:tt=\"urn:tt\" xmlns:wsnt=\"urn:wsnt\" xmlns:tns1=\"urn:tns1\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

TEST(OnvifSoap, ReadsDeviceInformationInEveryPrefixStyle) {
    for (const Style &style : kStyles) {
        SCOPED_TRACE(style.name);
        const std::string text = Answer(
            style, "<P:GetDeviceInformationResponse><P:Manufacturer> Maker </P:Manufacturer>"
                   "<P:Model>M1</P:Model><P:FirmwareVersion>2.0</P:FirmwareVersion>"
                   "<P:SerialNumber>S9</P:SerialNumber><P:HardwareId>H1</P:HardwareId>"
                   "</P:GetDeviceInformationResponse>");
        auto info = onvif::soap::ReadDeviceInformation(text);
        ASSERT_TRUE(info) << info.error() << "\n" << text;
        EXPECT_EQ(info->manufacturer, "Maker");
        EXPECT_EQ(info->model, "M1");
        EXPECT_EQ(info->firmware, "2.0");
        EXPECT_EQ(info->serial, "S9");
        EXPECT_EQ(info->hardware, "H1");
    }
}

TEST(OnvifSoap, FaultsAndLoginRefusals) {
    struct Case {
        const char *name;
        std::string fault;
        std::string expected;
    };
    const Case cases[] = {
        {"soap12_reason",
         "<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>ter:Action</s:Value>"
         "</s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">No such profile</s:Text>"
         "</s:Reason></s:Fault>",
         "SOAP fault: No such profile"},
        {"soap12_codes_only",
         "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:InvalidArgVal"
         "</s:Value></s:Subcode></s:Code></s:Fault>",
         "SOAP fault: s:Sender ter:InvalidArgVal"},
        {"soap11", "<s:Fault><faultcode>s:Client</faultcode><faultstring>Bad request</faultstring>"
                   "</s:Fault>",
         "SOAP fault: Bad request"},
        {"not_authorized_subcode",
         "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized"
         "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>Denied</s:Text></s:Reason></s:Fault>",
         "credentials refused"},
        {"failed_authentication_nested",
         "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>x:Other</s:Value>"
         "<s:Subcode><s:Value>wsse:FailedAuthentication</s:Value></s:Subcode></s:Subcode>"
         "</s:Code></s:Fault>",
         "credentials refused"},
        {"sender_not_authorized_reason",
         "<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text>Sender not "
         "Authorized</s:Text></s:Reason></s:Fault>",
         "credentials refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto info = onvif::soap::ReadDeviceInformation(Wrap(c.fault));
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), c.expected);
    }
}

TEST(OnvifSoap, DocumentTypesMalformedAnswersAndMissingFieldsAreRefused) {
    struct Case {
        const char *name;
        std::string text;
        const char *expected; // the start of the failure text
    };
    const std::string body = "<s:Body><t:GetDeviceInformationResponse><t:Model>&e;</t:Model>"
                             "</t:GetDeviceInformationResponse></s:Body>";
    const Case cases[] = {
        {"doctype_entity",
         "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY e \"expanded\">]>"
         "<s:Envelope xmlns:s=\"urn:s\" xmlns:t=\"urn:t\">" + body + "</s:Envelope>",
         "malformed answer: a document type or entity declaration is refused"},
        {"entity_expansion",
         "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY e \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><s:Envelope xmlns:s=\"urn:s\" "
         "xmlns:t=\"urn:t\">" + body + "</s:Envelope>",
         "malformed answer: a document type or entity declaration is refused"},
        {"external_entity",
         "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><s:Envelope xmlns:s=\"urn:s\">" + body +
             "</s:Envelope>",
         "malformed answer: a document type or entity declaration is refused"},
        {"truncated", Wrap("<t:GetDeviceInformationResponse><t:Model>M").substr(0, 120),
         "malformed answer: "},
        {"not_xml", "HTTP/1.1 200 OK", "malformed answer: "},
        {"empty", "", "malformed answer: "},
        {"not_an_envelope", "<html><body>login</body></html>",
         "malformed answer: not a SOAP envelope"},
        {"no_body", "<s:Envelope xmlns:s=\"urn:s\"><s:Header/></s:Envelope>",
         "malformed answer: no SOAP body"},
        {"other_response", Wrap("<t:GetScopesResponse/>"),
         "malformed answer: no GetDeviceInformationResponse"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto info = onvif::soap::ReadDeviceInformation(c.text);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().rfind(c.expected, 0), 0U) << info.error();
    }
    // Required fields: a profile's token, a URI, a notification's state.
    EXPECT_EQ(onvif::soap::ReadProfiles(Wrap("<t:GetProfilesResponse><t:Profiles><t:Name>x"
                                             "</t:Name></t:Profiles></t:GetProfilesResponse>"))
                  .error(),
              "malformed answer: no profile token");
    EXPECT_EQ(onvif::soap::ReadUri(Wrap("<t:GetStreamUriResponse><t:MediaUri/>"
                                        "</t:GetStreamUriResponse>"),
                                   "GetStreamUriResponse")
                  .error(),
              "malformed answer: no Uri");
    EXPECT_EQ(onvif::soap::ReadSubscription(
                  Wrap("<t:CreatePullPointSubscriptionResponse><t:CurrentTime>"
                       "2027-01-04T00:00:00Z</t:CurrentTime><t:TerminationTime>"
                       "2027-01-04T00:01:00Z</t:TerminationTime>"
                       "</t:CreatePullPointSubscriptionResponse>"))
                  .error(),
              "malformed answer: no SubscriptionReference address");
    // Fields that a device may leave out read as empty.
    auto sparse = onvif::soap::ReadDeviceInformation(
        Wrap("<t:GetDeviceInformationResponse><t:Model>M</t:Model>"
             "</t:GetDeviceInformationResponse>"));
    ASSERT_TRUE(sparse) << sparse.error();
    EXPECT_EQ(sparse->model, "M");
    EXPECT_EQ(sparse->manufacturer, "");
}

TEST(OnvifSoap, ProfilesOfMediaAndMedia2) {
    auto media1 = onvif::soap::ReadProfiles(Wrap(
        "<t:GetProfilesResponse><t:Profiles token=\"main\" fixed=\"true\"><tt:Name>Main</tt:Name>"
        "<tt:VideoEncoderConfiguration token=\"v\"><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
        "</tt:VideoEncoderConfiguration><tt:PTZConfiguration token=\"p\"/></t:Profiles>"
        "<t:Profiles token=\"sub\"><tt:Name>Sub</tt:Name></t:Profiles>"
        "</t:GetProfilesResponse>"));
    ASSERT_TRUE(media1) << media1.error();
    ASSERT_EQ(media1->size(), 2U);
    EXPECT_EQ(media1->at(0).token, "main");
    EXPECT_EQ(media1->at(0).name, "Main");
    EXPECT_EQ(media1->at(0).encoding, "H264");
    EXPECT_EQ(media1->at(0).width, 2560);
    EXPECT_EQ(media1->at(0).height, 1440);
    EXPECT_TRUE(media1->at(0).ptz);
    EXPECT_EQ(media1->at(1).token, "sub");
    EXPECT_EQ(media1->at(1).encoding, "");
    EXPECT_EQ(media1->at(1).width, 0);
    EXPECT_FALSE(media1->at(1).ptz);

    auto media2 = onvif::soap::ReadProfiles(Wrap(
        "<t:GetProfilesResponse><t:Profiles token=\"p2\" fixed=\"true\"><t:Name>Two</t:Name>"
        "<t:Configurations><t:VideoEncoder token=\"v\"><tt:Encoding>H265</tt:Encoding>"
        "<tt:Resolution><tt:Width>-4</tt:Width><tt:Height>720x</tt:Height></tt:Resolution>"
        "</t:VideoEncoder><t:PTZ token=\"z\"/></t:Configurations></t:Profiles>"
        "</t:GetProfilesResponse>"));
    ASSERT_TRUE(media2) << media2.error();
    ASSERT_EQ(media2->size(), 1U);
    EXPECT_EQ(media2->at(0).encoding, "H265");
    EXPECT_EQ(media2->at(0).width, 0) << "a negative width is no width";
    EXPECT_EQ(media2->at(0).height, 0) << "a width with text after it is no width";
    EXPECT_TRUE(media2->at(0).ptz);

    auto uri1 = onvif::soap::ReadUri(
        Wrap("<t:GetStreamUriResponse><t:MediaUri><tt:Uri>rtsp://10.0.0.5/s1</tt:Uri>"
             "</t:MediaUri></t:GetStreamUriResponse>"),
        "GetStreamUriResponse");
    ASSERT_TRUE(uri1) << uri1.error();
    EXPECT_EQ(*uri1, "rtsp://10.0.0.5/s1");
    auto uri2 = onvif::soap::ReadUri(
        Wrap("<t:GetSnapshotUriResponse><t:Uri> http://10.0.0.5/snap.jpg </t:Uri>"
             "</t:GetSnapshotUriResponse>"),
        "GetSnapshotUriResponse");
    ASSERT_TRUE(uri2) << uri2.error();
    EXPECT_EQ(*uri2, "http://10.0.0.5/snap.jpg");
}

TEST(OnvifSoap, ServicesFromGetServicesAndGetCapabilities) {
    auto services = onvif::soap::ReadServices(Wrap(
        "<t:GetServicesResponse>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver10/device/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/device_service</t:XAddr></t:Service>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver10/media/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/media</t:XAddr></t:Service>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver20/media/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/media2</t:XAddr></t:Service>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver20/ptz/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/ptz</t:XAddr></t:Service>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver10/events/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/events</t:XAddr></t:Service>"
        "<t:Service><t:Namespace>http://www.onvif.org/ver10/imaging/wsdl</t:Namespace>"
        "<t:XAddr>http://cam/onvif/imaging</t:XAddr></t:Service>"
        "</t:GetServicesResponse>"));
    ASSERT_TRUE(services) << services.error();
    EXPECT_EQ(services->device, "http://cam/onvif/device_service");
    EXPECT_EQ(services->media, "http://cam/onvif/media");
    EXPECT_EQ(services->media2, "http://cam/onvif/media2");
    EXPECT_EQ(services->ptz, "http://cam/onvif/ptz");
    EXPECT_EQ(services->events, "http://cam/onvif/events");

    auto capabilities = onvif::soap::ReadCapabilities(Wrap(
        "<t:GetCapabilitiesResponse><t:Capabilities><tt:Device><tt:XAddr>http://cam/d"
        "</tt:XAddr></tt:Device><tt:Events><tt:XAddr>http://cam/e</tt:XAddr></tt:Events>"
        "<tt:Media><tt:XAddr>http://cam/m</tt:XAddr></tt:Media></t:Capabilities>"
        "</t:GetCapabilitiesResponse>"));
    ASSERT_TRUE(capabilities) << capabilities.error();
    EXPECT_EQ(capabilities->media, "http://cam/m");
    EXPECT_EQ(capabilities->events, "http://cam/e");
    EXPECT_EQ(capabilities->ptz, "") << "no PTZ listed";
}

TEST(OnvifSoap, NotificationMessagesIntoEvents) {
    const auto message = [](const char *topic, const char *time, const char *source,
                            const char *data) {
        return std::string("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">") + topic +
               "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + time +
               "\" PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"Src\" Value=\"" +
               source + "\"/></tt:Source><tt:Data>" + data +
               "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
    };
    const auto now = std::chrono::system_clock::now();
    const std::string text = Wrap(
        "<t:PullMessagesResponse><t:CurrentTime>2027-01-04T00:00:00Z</t:CurrentTime>" +
        message("tns1:VideoSource/MotionAlarm", "2027-01-04T00:00:01Z", "VS0",
                "<tt:SimpleItem Name=\"State\" Value=\"true\"/>") +
        message("tns1:RuleEngine/CellMotionDetector/Motion", "2027-01-04T01:00:02.5+01:00", "VS1",
                "<tt:SimpleItem Name=\"Other\" Value=\"x\"/>"
                "<tt:SimpleItem Name=\"IsMotion\" Value=\"false\"/>") +
        message("tns1:RuleEngine/LineDetector/Crossed", "2027-01-04T00:00:03Z", "VS0",
                "<tt:SimpleItem Name=\"State\" Value=\"true\"/>") +
        message("tns1:Device/Trigger/DigitalInput", "not a time", "DI1",
                "<tt:SimpleItem Name=\"LogicalState\" Value=\"1\"/>") +
        "</t:PullMessagesResponse>");
    auto events = onvif::soap::ReadMessages(text, now);
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 3U) << "the line crossing is neither motion nor an input";
    EXPECT_EQ(events->at(0).kind, Event::Kind::Motion);
    EXPECT_TRUE(events->at(0).on);
    EXPECT_EQ(events->at(0).source, "VS0");
    EXPECT_EQ(events->at(0).topic, "tns1:VideoSource/MotionAlarm");
    EXPECT_EQ(onvif::wsse::FormatUtc(events->at(0).time), "2027-01-04T00:00:01Z");
    EXPECT_EQ(events->at(1).kind, Event::Kind::Motion);
    EXPECT_FALSE(events->at(1).on) << "IsMotion is the state, not the first item";
    EXPECT_EQ(onvif::wsse::FormatUtc(events->at(1).time), "2027-01-04T00:00:02Z");
    EXPECT_EQ(events->at(2).kind, Event::Kind::Alarm);
    EXPECT_TRUE(events->at(2).on);
    EXPECT_EQ(events->at(2).source, "DI1");
    EXPECT_EQ(events->at(2).time, now) << "no time of its own: the time it was read";

    auto none = onvif::soap::ReadMessages(Wrap("<t:PullMessagesResponse/>"), now);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(onvif::soap::ReadMessages(
        Wrap("<t:PullMessagesResponse>" +
             message("tns1:VideoSource/MotionAlarm", "2027-01-04T00:00:01Z", "VS0", "") +
             "</t:PullMessagesResponse>"),
        now));
}

TEST(OnvifSoap, SubscriptionTimesAndDeviceClock) {
    auto created = onvif::soap::ReadSubscription(Wrap(
        "<t:CreatePullPointSubscriptionResponse><t:SubscriptionReference><wsa:Address "
        "xmlns:wsa=\"urn:a\">http://cam/onvif/events?sub=3</wsa:Address></t:SubscriptionReference>"
        "<wsnt:CurrentTime>2027-01-04T00:00:00Z</wsnt:CurrentTime><wsnt:TerminationTime>"
        "2027-01-04T00:01:00Z</wsnt:TerminationTime></t:CreatePullPointSubscriptionResponse>"));
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->address, "http://cam/onvif/events?sub=3");
    EXPECT_EQ(created->termination - created->current, 60s);

    auto clock = onvif::soap::ReadSystemDateAndTime(Wrap(
        "<t:GetSystemDateAndTimeResponse><t:SystemDateAndTime><tt:DateTimeType>NTP"
        "</tt:DateTimeType><tt:UTCDateTime><tt:Time><tt:Hour>23</tt:Hour><tt:Minute>5"
        "</tt:Minute><tt:Second>9</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year>"
        "<tt:Month>12</tt:Month><tt:Day>31</tt:Day></tt:Date></tt:UTCDateTime>"
        "</t:SystemDateAndTime></t:GetSystemDateAndTimeResponse>"));
    ASSERT_TRUE(clock) << clock.error();
    EXPECT_EQ(onvif::wsse::FormatUtc(*clock), "2026-12-31T23:05:09Z");
    EXPECT_FALSE(onvif::soap::ReadSystemDateAndTime(
        Wrap("<t:GetSystemDateAndTimeResponse><t:SystemDateAndTime><tt:UTCDateTime><tt:Time/>"
             "<tt:Date><tt:Year>2026</tt:Year><tt:Month>13</tt:Month><tt:Day>1</tt:Day>"
             "</tt:Date></tt:UTCDateTime></t:SystemDateAndTime>"
             "</t:GetSystemDateAndTimeResponse>")))
        << "month 13";
}

TEST(OnvifSoap, DatesAndDurations) {
    struct DateCase {
        const char *text;
        const char *utc; // nullptr: refused
    };
    const DateCase dates[] = {
        {"2027-01-04T00:00:19Z", "2027-01-04T00:00:19Z"},
        {"2027-01-04T00:00:19.123Z", "2027-01-04T00:00:19Z"},
        {"2027-01-04T02:00:19+02:00", "2027-01-04T00:00:19Z"},
        {"2027-01-03T22:30:19-01:30", "2027-01-04T00:00:19Z"},
        {"2027-01-04T00:00:19", "2027-01-04T00:00:19Z"},
        {"2027-02-30T00:00:00Z", nullptr},
        {"1012-01-04T00:00:19Z", nullptr}, // outside what the clock's nanoseconds hold
        {"9999-01-04T00:00:19Z", nullptr},
        {"2027-01-04 00:00:19Z", nullptr},
        {"2027-01-04T00:00:19Zjunk", nullptr},
        {"", nullptr},
    };
    for (const DateCase &c : dates) {
        SCOPED_TRACE(c.text);
        const auto parsed = onvif::wsse::ParseDateTime(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(parsed);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(onvif::wsse::FormatUtc(*parsed), c.utc);
        }
    }
    struct DurationCase {
        const char *text;
        long long seconds; // -1: refused
    };
    const DurationCase durations[] = {
        {"PT60S", 60}, {"PT1M30S", 90}, {"P1DT1H", 90000}, {"PT10.5S", 10},     {"PT", -1},
        {"P1M", -1},   {"60", -1},      {"PTS", -1},       {"P999999999D", -1},
    };
    for (const DurationCase &c : durations) {
        SCOPED_TRACE(c.text);
        const auto parsed = onvif::wsse::ParseDuration(c.text);
        if (c.seconds < 0) {
            EXPECT_FALSE(parsed);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->count(), c.seconds);
        }
    }
}

// What a shell command prints, its last line end dropped.
std::string Output(const std::string &command) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 256> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
        out += chunk.data();
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(OnvifSoap, PasswordDigestMatchesOneComputedApart) {
    const std::string nonce("\x01\x02\xfe\xff nonce\x00" "bytes", 16);
    const std::string created = "2027-01-04T00:00:19Z";
    const std::string password = "p&ss word";
    const std::string expected = Output(
        "python3 -c 'import base64,hashlib;"
        "print(base64.b64encode(hashlib.sha1(b\"\\x01\\x02\\xfe\\xff nonce\\x00bytes\" + "
        "b\"2027-01-04T00:00:19Z\" + b\"p&ss word\").digest()).decode())'");
    ASSERT_EQ(expected.size(), 28U) << "python3 gave: " << expected;
    EXPECT_EQ(onvif::wsse::PasswordDigest(nonce, created, password), expected);

    // The header carries it with the nonce in Base64, and the password nowhere.
    const std::string header = onvif::wsse::SecurityHeader("ad<min", password, nonce, created);
    EXPECT_NE(header.find(">" + expected + "<"), std::string::npos);
    EXPECT_NE(header.find(">" + onvif::wsse::Base64(nonce) + "<"), std::string::npos);
    EXPECT_NE(header.find("<wsu:Created>2027-01-04T00:00:19Z</wsu:Created>"), std::string::npos);
    EXPECT_NE(header.find("ad&lt;min"), std::string::npos);
    EXPECT_EQ(header.find(password), std::string::npos);
    EXPECT_EQ(header.find("p&amp;ss"), std::string::npos);

    const std::string a = onvif::wsse::RandomNonce();
    EXPECT_EQ(a.size(), 16U);
    EXPECT_NE(a, onvif::wsse::RandomNonce());
}

TEST(OnvifSoap, RequestsAreEnvelopesWithTheirValuesEscaped) {
    const std::string text = onvif::soap::EnvelopeText(
        onvif::soap::GotoPreset("pro<file>&\"1\"", "pre'set"), "", "http://cam/e?sub=1&x=2",
        onvif::soap::MessageId(std::string(16, '\xff')));
    onvif::soap::Envelope envelope;
    ASSERT_TRUE(onvif::soap::Parse(text, envelope)) << text;
    const pugi::xml_node call = onvif::soap::Child(envelope.body, "GotoPreset");
    EXPECT_EQ(onvif::soap::Text(onvif::soap::Child(call, "ProfileToken")), "pro<file>&\"1\"");
    EXPECT_EQ(onvif::soap::Text(onvif::soap::Child(call, "PresetToken")), "pre'set");
    const pugi::xml_node header = onvif::soap::Child(envelope.document.document_element(), "Header");
    EXPECT_EQ(onvif::soap::Text(onvif::soap::Child(header, "To")), "http://cam/e?sub=1&x=2");
    EXPECT_EQ(onvif::soap::Text(onvif::soap::Child(header, "MessageID")),
              "urn:uuid:ffffffff-ffff-4fff-bfff-ffffffffffff");

    const std::string move =
        onvif::soap::EnvelopeText(onvif::soap::ContinuousMove("p", 0.5F, -3.0F, 0.0F), "");
    ASSERT_TRUE(onvif::soap::Parse(move, envelope)) << move;
    const pugi::xml_node velocity =
        onvif::soap::Path(envelope.body, {"ContinuousMove", "Velocity"});
    EXPECT_DOUBLE_EQ(onvif::soap::Child(velocity, "PanTilt").attribute("x").as_double(), 0.5);
    EXPECT_DOUBLE_EQ(onvif::soap::Child(velocity, "PanTilt").attribute("y").as_double(), -1.0)
        << "velocities are clamped to [-1, 1]";
    EXPECT_DOUBLE_EQ(onvif::soap::Child(velocity, "Zoom").attribute("x").as_double(), 0.0);

    for (const auto &request :
         {onvif::soap::GetStreamUri(false, "t"), onvif::soap::GetStreamUri(true, "t"),
          onvif::soap::GetSnapshotUri(true, "t"), onvif::soap::CreatePullPointSubscription(60),
          onvif::soap::PullMessages(5, 100), onvif::soap::Renew(60), onvif::soap::Stop("t")}) {
        SCOPED_TRACE(request.action);
        ASSERT_TRUE(onvif::soap::Parse(onvif::soap::EnvelopeText(request, ""), envelope));
        EXPECT_TRUE(envelope.body.first_child());
    }
}

TEST(OnvifDigest, ChallengesAndResponses) {
    // RFC 2617, section 3.5.
    auto challenge = onvif::digest::ParseChallenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(challenge->qopAuth);
    EXPECT_EQ(challenge->opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    EXPECT_EQ(onvif::digest::Response(*challenge, "Mufasa", "Circle Of Life", "GET",
                                      "/dir/index.html", 1, "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
    const std::string line = onvif::digest::Authorization(
        *challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(line.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos);
    EXPECT_NE(line.find("nc=00000001"), std::string::npos);
    EXPECT_NE(line.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    EXPECT_EQ(line.find("Circle"), std::string::npos);

    // Without qop: MD5(HA1:nonce:HA2), computed apart.
    auto plain = onvif::digest::ParseChallenge("Digest realm=cam, nonce=abc, algorithm=MD5");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->qopAuth);
    const std::string expected = Output(
        "python3 -c 'import hashlib;m=lambda s:hashlib.md5(s.encode()).hexdigest();"
        "print(m(m(\"u:cam:p\")+\":abc:\"+m(\"POST:/onvif/device_service\")))'");
    EXPECT_EQ(onvif::digest::Response(*plain, "u", "p", "POST", "/onvif/device_service", 1, "x"),
              expected);

    EXPECT_FALSE(onvif::digest::ParseChallenge("Basic realm=\"cam\""));
    EXPECT_FALSE(onvif::digest::ParseChallenge("Digest realm=\"cam\", nonce=\"n\", "
                                               "algorithm=SHA-256"));
    EXPECT_FALSE(onvif::digest::ParseChallenge("Digest realm=\"cam\""));
    EXPECT_FALSE(onvif::digest::ParseChallenge("DigestX realm=\"cam\", nonce=\"n\""));
    auto quoted = onvif::digest::ParseChallenge("digest nonce=\"a\\\"b\",realm=\"r\", qop=auth-int");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->nonce, "a\"b");
    EXPECT_FALSE(quoted->qopAuth) << "auth-int alone is not auth";
}

TEST(OnvifAddress, DeviceAddressesAndListedServices) {
    struct Case {
        const char *text;
        const char *host, *port, *target; // host nullptr: refused
    };
    const Case cases[] = {
        {"http://192.168.1.9/onvif/device_service", "192.168.1.9", "80", "/onvif/device_service"},
        {"HTTP://cam.local:8080", "cam.local", "8080", "/"},
        {"http://[fe80::1]:81/x?y=1", "fe80::1", "81", "/x?y=1"},
        {"http://cam?x", "cam", "80", "/?x"},
        {"https://cam/onvif/device_service", nullptr, nullptr, nullptr},
        {"rtsp://cam/x", nullptr, nullptr, nullptr},
        {"http://admin:secret@cam/onvif", nullptr, nullptr, nullptr},
        {"http://cam:0/", nullptr, nullptr, nullptr},
        {"http://cam:99999/", nullptr, nullptr, nullptr},
        {"http://cam/a b", nullptr, nullptr, nullptr},
        {"http:///x", nullptr, nullptr, nullptr},
        {"cam/onvif", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto address = onvif::ParseHttpAddress(c.text);
        if (c.host == nullptr) {
            ASSERT_FALSE(address);
            EXPECT_EQ(address.error().find("secret"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(address) << address.error();
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->target, c.target);
    }
    EXPECT_EQ(onvif::ParseHttpAddress("https://cam/").error(),
              "only http:// addresses are supported (https is not)");

    // A listed address keeps the device's host and port, whatever it names.
    auto device = onvif::ParseHttpAddress("http://10.0.0.5:8000/onvif/device_service");
    ASSERT_TRUE(device);
    auto listed = onvif::OnDevice(*device, "https://evil.example:443/onvif/events?sub=7");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->Text(), "http://10.0.0.5:8000/onvif/events?sub=7");
    EXPECT_EQ(onvif::OnDevice(*device, "/onvif/media")->Text(), "http://10.0.0.5:8000/onvif/media");
    EXPECT_FALSE(onvif::OnDevice(*device, "media"));
    EXPECT_FALSE(onvif::OnDevice(*device, "http://cam/a\r\nHost: x"));
}

} // namespace
