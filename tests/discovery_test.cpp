// WS-Discovery without sockets: the probe, ProbeMatch answers in the prefix styles devices use,
// the refusals, the XAddrs taken, what counts as local, devices merged.
#include "onvif/discovery.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kOurs = "urn:uuid:0f5c2a34-7d1e-4b6a-9c3f-1a2b3c4d5e6f";

// The match body shared by the styles below: %A% is the addressing prefix, %D% discovery's,
// %N% the one bound to ONVIF's network namespace.
std::string Fill(std::string text, const std::string &a, const std::string &d,
                 const std::string &n) {
    for (const auto &[mark, value] :
         {std::pair<std::string, std::string>{"%A%", a}, {"%D%", d}, {"%N%", n}}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// `text` with the first `mark` replaced.
std::string Replaced(std::string text, const std::string &mark, const std::string &value) {
    return text.replace(text.find(mark), mark.size(), value);
}

const char *const kMatchBody =
    "<%D%ProbeMatches><%D%ProbeMatch>"
    "<%A%EndpointReference><%A%Address> urn:uuid:cam-1 </%A%Address></%A%EndpointReference>"
    "<%D%Types>%N%NetworkVideoTransmitter</%D%Types>"
    "<%D%Scopes>\n onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Front%20Door"
    "  onvif://www.onvif.org/hardware/IPC-100%2FB\t</%D%Scopes>"
    "<%D%XAddrs>http://192.168.1.20/onvif/device_service http://10.0.0.5:8080/onvif/device_service"
    "</%D%XAddrs><%D%MetadataVersion>1</%D%MetadataVersion>"
    "</%D%ProbeMatch></%D%ProbeMatches>";

struct Style {
    const char *what;
    std::string text;
};

std::vector<Style> Styles() {
    const std::string relates = std::string(kOurs);
    return {
        {"prefixes as the peer writes them",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
         " xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
         " xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header>"
         "<wsa:MessageID>uuid:1</wsa:MessageID><wsa:RelatesTo>" +
             relates +
             "</wsa:RelatesTo><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
             "ProbeMatches</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body>" +
             Fill(kMatchBody, "wsa:", "wsdd:", "tdn:") + "</SOAP-ENV:Body></SOAP-ENV:Envelope>"},
        // Short prefixes declared where they are used, the type's prefix on the Types element.
        {"prefixes declared on the elements",
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Header>"
         "<x:RelatesTo xmlns:x=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">\n" +
             relates + "\n</x:RelatesTo></e:Header><e:Body>" +
             Replaced(Fill(kMatchBody, "x:", "y:", "q:"), "<y:ProbeMatches>",
                      "<y:ProbeMatches"
                      " xmlns:x=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                      " xmlns:y=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                      " xmlns:q=\"http://www.onvif.org/ver10/network/wsdl\">") +
             "</e:Body></e:Envelope>"},
        // Default namespaces instead of prefixes, SOAP 1.1, WS-Addressing 2005/08, WS-Discovery
        // 1.1's namespace, a type prefixed by a name bound on the envelope.
        {"default namespaces, newer versions",
         "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:t=\"http://www.onvif.org/ver10/network/wsdl\"><Header>"
         "<RelatesTo xmlns=\"http://www.w3.org/2005/08/addressing\">" +
             relates + "</RelatesTo></Header><Body>" +
             Replaced(Replaced(Fill(kMatchBody, "", "", "t:"), "<ProbeMatches>",
                               "<ProbeMatches"
                               " xmlns=\"http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01\">"),
                      "<EndpointReference>",
                      "<EndpointReference xmlns=\"http://www.w3.org/2005/08/addressing\">") +
             "</Body></Envelope>"},
    };
}

TEST(Discovery, TheProbeAsksForVideoTransmittersUnderItsOwnMessageId) {
    const std::string id = onvif::MessageIdFrom({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    // Version 4, RFC 4122 variant, whatever the random bytes.
    EXPECT_EQ(id, "urn:uuid:ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_NE(onvif::MessageIdFrom({}), id);

    const std::string probe = onvif::MakeProbe(id);
    EXPECT_EQ(probe.find("XAddrs"), std::string::npos); // the peer takes such a text for an answer
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(probe.c_str()));
    const pugi::xml_node header = document.child("s:Envelope").child("s:Header");
    EXPECT_STREQ(header.child("a:MessageID").text().get(), id.c_str());
    EXPECT_STREQ(header.child("a:Action").text().get(),
                 "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
    const pugi::xml_node types =
        document.child("s:Envelope").child("s:Body").child("d:Probe").child("d:Types");
    EXPECT_STREQ(types.text().get(), "dn:NetworkVideoTransmitter");
    EXPECT_STREQ(document.document_element().attribute("xmlns:dn").value(),
                 "http://www.onvif.org/ver10/network/wsdl");
    EXPECT_LT(probe.size(), 1400u); // one datagram, no fragments
}

TEST(Discovery, AMatchReadsAlikeInEveryPrefixStyle) {
    for (const Style &style : Styles()) {
        SCOPED_TRACE(style.what);
        const onvif::ProbeAnswer answer = onvif::ReadProbeMatches(style.text, kOurs);
        ASSERT_EQ(answer.error, "");
        ASSERT_EQ(answer.matches.size(), 1u);
        const onvif::ProbeMatch &match = answer.matches[0];
        EXPECT_EQ(match.endpoint, "urn:uuid:cam-1");
        EXPECT_EQ(match.name, "Front Door");
        EXPECT_EQ(match.hardware, "IPC-100/B");
        EXPECT_EQ(match.scopes.size(), 3u);
        EXPECT_TRUE(onvif::IsVideoTransmitter(match.types));
        ASSERT_EQ(match.services.size(), 2u);
        EXPECT_EQ(match.services[0].host, 0xc0a80114u);
        EXPECT_EQ(match.services[0].port, 80);
        EXPECT_EQ(match.services[1].text, "http://10.0.0.5:8080/onvif/device_service");
        EXPECT_EQ(match.services[1].port, 8080);
        EXPECT_EQ(match.services[1].path, "/onvif/device_service");
    }
}

TEST(Discovery, AnswersThatAreNotOurMatchesAreRefusedWithTheirReason) {
    const std::string good = Styles()[0].text;
    std::string other = good;
    other.replace(other.find(kOurs), std::strlen(kOurs), "urn:uuid:someone-else");
    std::string noRelates = good;
    noRelates.replace(noRelates.find("<wsa:RelatesTo>"),
                      noRelates.find("<wsa:Action>") - noRelates.find("<wsa:RelatesTo>"), "");
    std::string probe = good;
    for (size_t at; (at = probe.find("ProbeMatches")) != std::string::npos;) {
        probe.replace(at, 12, "Probe");
    }
    const std::string entity =
        "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY big \"aaaaaaaa\">]>" + good.substr(38);
    const struct {
        const char *what;
        std::string text;
        const char *error;
    } cases[] = {
        {"a RelatesTo that is not ours", other, "answers another probe"},
        {"no RelatesTo", noRelates, "no RelatesTo"},
        {"a Probe, not its matches", probe, "not a ProbeMatches"},
        {"entities", entity, "declares a DOCTYPE or an entity, which is not taken"},
        {"a doctype in lower case", "<!doctype x><x/>",
         "declares a DOCTYPE or an entity, which is not taken"},
        {"cut short", good.substr(0, good.size() / 2), "not well-formed XML"},
        {"not XML", "HTTP/1.1 200 OK\r\n\r\n", "not well-formed XML"},
        {"empty", "", "not well-formed XML"},
        {"another envelope namespace",
         "<s:Envelope xmlns:s=\"urn:not-soap\"><s:Body/></s:Envelope>", "not a SOAP envelope"},
        {"longer than a datagram", good + std::string(onvif::kMaxAnswerBytes, ' '),
         "longer than a datagram"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const onvif::ProbeAnswer answer = onvif::ReadProbeMatches(c.text, kOurs);
        EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << answer.error;
        EXPECT_TRUE(answer.matches.empty());
    }
}

TEST(Discovery, ScopesAreDecodedIntoPrintableText) {
    const struct {
        const char *encoded, *decoded;
    } cases[] = {
        {"Front%20Door", "Front Door"},
        {"caf%C3%A9", "caf\xc3\xa9"}, // UTF-8 kept
        {"a%1b%5b2Jb", "a?[2Jb"},     // a terminal's escape is not passed on
        {"100%", "100%"},             // a lone percent stays
        {"%zz%4", "%zz%4"},           // so does one without two hex digits
        {"%41%62", "Ab"},             // either case of hex digits
        {"tab\there", "tab?here"},    // control characters as they come, too
        // U+009B, an escape to some terminals, goes; U+00A0 stays.
        {"a%C2%9B2Jb%C2%A0", "a?2Jb\xc2\xa0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(onvif::DecodeScopeText(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(Discovery, OnlyHttpServiceAddressesWithAnIPv4HostAreTaken) {
    const struct {
        const char *text;
        bool taken;
        uint32_t host;
        uint16_t port;
        const char *path;
    } cases[] = {
        {"http://192.168.1.20/onvif/device_service", true, 0xc0a80114, 80, "/onvif/device_service"},
        {"HTTP://127.0.0.1:8000", true, 0x7f000001, 8000, "/"},
        {"http://10.1.2.3:65535?x", true, 0x0a010203, 65535, "/?x"},
        {"https://192.168.1.20/onvif/device_service", false, 0, 0, ""},
        {"http://camera.local/onvif/device_service", false, 0, 0, ""}, // no name to resolve
        {"http://admin:secret@192.168.1.20/", false, 0, 0, ""},        // no user info
        {"http://192.168.1.256/", false, 0, 0, ""},
        {"http://192.168.1/", false, 0, 0, ""},
        {"http://192.168.1.2.3/", false, 0, 0, ""},
        {"http://192.168.1.20:0/", false, 0, 0, ""},
        {"http://192.168.1.20:70000/", false, 0, 0, ""},
        {"http://192.168.1.20:/", false, 0, 0, ""},
        {"http://[fe80::1]/", false, 0, 0, ""},
        {"http://192.168.1.20/a\x1b[2J", false, 0, 0, ""},
        {"ftp://192.168.1.20/", false, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto service = onvif::ReadServiceAddress(c.text);
        ASSERT_EQ(service.has_value(), c.taken);
        if (service) {
            EXPECT_EQ(service->host, c.host);
            EXPECT_EQ(service->port, c.port);
            EXPECT_EQ(service->path, c.path);
        }
    }
    // In a match, those not taken are counted.
    std::string text = Styles()[0].text;
    text.replace(text.find("http://10.0.0.5"), 15, "https://10.0.0.5");
    const onvif::ProbeAnswer answer = onvif::ReadProbeMatches(text, kOurs);
    ASSERT_EQ(answer.matches.size(), 1u);
    EXPECT_EQ(answer.matches[0].services.size(), 1u);
    EXPECT_EQ(answer.matches[0].otherAddresses, 1u);
}

TEST(Discovery, LocalMeansLoopbackOrAnInterfaceSubnet) {
    const onvif::Subnet subnets[] = {{0xc0a80105, 0xffffff00}, {0x0a000001, 0xff000000}};
    EXPECT_TRUE(onvif::OnLocalNetwork(0x7f000001, {}));
    EXPECT_TRUE(onvif::OnLocalNetwork(0x7f123456, {}));
    EXPECT_TRUE(onvif::OnLocalNetwork(0xc0a801fe, subnets));
    EXPECT_TRUE(onvif::OnLocalNetwork(0x0afffffe, subnets));
    EXPECT_FALSE(onvif::OnLocalNetwork(0xc0a80201, subnets));
    EXPECT_FALSE(onvif::OnLocalNetwork(0x08080808, subnets));
    // A subnet without a mask (an address alone) does not make the whole Internet local.
    const onvif::Subnet unmasked[] = {{0xc0a80105, 0}};
    EXPECT_FALSE(onvif::OnLocalNetwork(0x08080808, unmasked));
    EXPECT_EQ(onvif::AddressText(0xc0a80105), "192.168.1.5");
}

TEST(Discovery, ADeviceAnsweringTwiceOrOnTwoAddressesIsListedOnce) {
    const auto match = [](const char *endpoint, const char *xaddr) {
        onvif::ProbeMatch m;
        m.endpoint = endpoint;
        m.services.push_back(*onvif::ReadServiceAddress(xaddr));
        return m;
    };
    onvif::DeviceList list;
    list.Add(match("urn:uuid:a", "http://192.168.1.20/onvif/device_service"), 0xc0a80114);
    list.Add(match("urn:uuid:a", "http://192.168.1.20/onvif/device_service"), 0xc0a80114);
    list.Add(match("urn:uuid:a", "http://10.0.0.20/onvif/device_service"), 0x0a000014);
    list.Add(match("urn:uuid:b", "http://192.168.1.21/onvif/device_service"), 0xc0a80115);
    list.Add(match("", "http://192.168.1.22/x"), 0xc0a80116);
    list.Add(match("", "http://192.168.1.22/x"), 0xc0a80116);
    ASSERT_EQ(list.Devices().size(), 3u);
    const onvif::DiscoveredDevice &a = list.Devices()[0];
    ASSERT_EQ(a.match.services.size(), 2u);
    EXPECT_EQ(a.match.services[1].text, "http://10.0.0.20/onvif/device_service");
    EXPECT_EQ(a.answeredFrom, (std::vector<uint32_t>{0xc0a80114, 0x0a000014}));
    EXPECT_EQ(list.Devices()[1].match.endpoint, "urn:uuid:b");
    EXPECT_EQ(list.Devices()[2].answeredFrom.size(), 1u);
}

TEST(Discovery, AnswersFromBeyondTheLocalNetworkAreDroppedUnreadAndRefusalsCounted) {
    const std::string good = Styles()[0].text;
    onvif::AnswerCollector answers(kOurs, {{0xc0a80105, 0xffffff00}});
    answers.Take(good, good.size(), 0x08080808);       // beyond: dropped, whatever it says
    answers.Take("<x", 2, 0x08080809);                 // beyond and unreadable: dropped too
    answers.Take("<x", 2, 0xc0a80120);                 // local and unreadable: refused
    answers.Take(good, good.size() + 100, 0xc0a80121); // cut short by the receive buffer
    EXPECT_TRUE(answers.Devices().empty());
    answers.Take(good, good.size(), 0xc0a80114);
    answers.Take(good, good.size(), 0x7f000001); // the same device on loopback
    EXPECT_EQ(answers.Dropped(), 2u);
    EXPECT_EQ(answers.Refused(), 2u);
    EXPECT_EQ(answers.FirstRefusal().rfind("192.168.1.32: not well-formed XML", 0), 0u)
        << answers.FirstRefusal();
    ASSERT_EQ(answers.Devices().size(), 1u);
    EXPECT_EQ(answers.Devices()[0].answeredFrom, (std::vector<uint32_t>{0xc0a80114, 0x7f000001}));
}

TEST(Discovery, AnAddressIsShownWithoutItsUserInfo) {
    EXPECT_EQ(onvif::WithoutUserInfo("rtsp://admin:secret@192.168.1.20:554/ch0"),
              "rtsp://192.168.1.20:554/ch0");
    EXPECT_EQ(onvif::WithoutUserInfo("rtsp://admin@192.168.1.20/ch0"), "rtsp://192.168.1.20/ch0");
    EXPECT_EQ(onvif::WithoutUserInfo("rtsp://192.168.1.20/ch0?u=a@b"),
              "rtsp://192.168.1.20/ch0?u=a@b");
    EXPECT_EQ(onvif::WithoutUserInfo("rtsp://a:p@ss@192.168.1.20/"), "rtsp://192.168.1.20/");
}

} // namespace
