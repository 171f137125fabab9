#include "onvif/discovery.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace onvif {

namespace {

constexpr std::string_view kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kAddressing2004 = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kAddressing2005 = "http://www.w3.org/2005/08/addressing";
constexpr std::string_view kDiscovery2005 = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kDiscovery2009 = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
constexpr std::string_view kNetworkWsdl = "http://www.onvif.org/ver10/network/wsdl";
constexpr std::string_view kNameScope = "onvif://www.onvif.org/name/";
constexpr std::string_view kHardwareScope = "onvif://www.onvif.org/hardware/";

std::string_view LocalPart(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The namespace a prefix ("" for the default) stands for where `node` is.
std::string NamespaceOf(pugi::xml_node node, std::string_view prefix) {
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent()) {
        if (const pugi::xml_attribute declared = node.attribute(attribute.c_str())) {
            return declared.value();
        }
    }
    return {};
}

QualifiedName NameOf(pugi::xml_node scope, std::string_view qname) {
    const size_t colon = qname.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    return {NamespaceOf(scope, prefix), std::string(LocalPart(qname))};
}

bool IsElement(pugi::xml_node node, std::string_view local,
               std::initializer_list<std::string_view> namespaces) {
    if (node.type() != pugi::node_element || LocalPart(node.name()) != local) {
        return false;
    }
    const std::string ns = NameOf(node, node.name()).ns;
    return std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view local,
                     std::initializer_list<std::string_view> namespaces) {
    for (pugi::xml_node child : parent.children()) {
        if (IsElement(child, local, namespaces)) {
            return child;
        }
    }
    return {};
}

std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

bool HasDoctype(std::string_view text) {
    static constexpr std::string_view kMark = "<!doctype";
    const auto found =
        std::search(text.begin(), text.end(), kMark.begin(), kMark.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    return found != text.end() || text.find("<!ENTITY") != std::string_view::npos;
}

// A decimal number of at most `digits` digits in [0, high]; the whole text.
std::optional<uint32_t> Decimal(std::string_view text, size_t digits, uint32_t high) {
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= high ? std::optional<uint32_t>(value) : std::nullopt;
}

std::optional<uint32_t> ReadIPv4(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        const auto byte = Decimal(text.substr(0, dot), 3, 255);
        if (!byte) {
            return std::nullopt;
        }
        address = address << 8 | *byte;
        text.remove_prefix(std::min(dot + 1, text.size()));
    }
    return address;
}

void ReadScopes(ProbeMatch &match, std::string_view scopes) {
    for (std::string_view scope : Words(scopes)) {
        match.scopes.emplace_back(scope);
        if (match.name.empty() && scope.starts_with(kNameScope)) {
            match.name = DecodeScopeText(scope.substr(kNameScope.size()));
        } else if (match.hardware.empty() && scope.starts_with(kHardwareScope)) {
            match.hardware = DecodeScopeText(scope.substr(kHardwareScope.size()));
        }
    }
}

ProbeMatch ReadMatch(pugi::xml_node node) {
    const auto discovery = {kDiscovery2005, kDiscovery2009};
    const auto addressing = {kAddressing2004, kAddressing2005};
    ProbeMatch match;
    match.endpoint = Trimmed(
        Child(Child(node, "EndpointReference", addressing), "Address", addressing).text().get());
    const pugi::xml_node types = Child(node, "Types", discovery);
    for (std::string_view type : Words(types.text().get())) {
        match.types.push_back(NameOf(types, type));
    }
    ReadScopes(match, Child(node, "Scopes", discovery).text().get());
    for (std::string_view address : Words(Child(node, "XAddrs", discovery).text().get())) {
        if (auto service = ReadServiceAddress(address)) {
            match.services.push_back(std::move(*service));
        } else {
            ++match.otherAddresses;
        }
    }
    return match;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

std::string MessageIdFrom(const std::array<uint8_t, 16> &random) {
    std::array<uint8_t, 16> bytes = random;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    std::string id = "urn:uuid:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        static constexpr char kHex[] = "0123456789abcdef";
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 0x0f];
    }
    return id;
}

std::string MakeProbe(std::string_view messageId) {
    std::string probe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                        " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                        " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                        " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
                        "<s:Header><a:MessageID>";
    probe += messageId;
    probe += "</a:MessageID>"
             "<a:To s:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
             "<a:Action s:mustUnderstand=\"true\">"
             "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
             "</s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>"
             "</d:Probe></s:Body></s:Envelope>";
    return probe;
}

std::optional<ServiceAddress> ReadServiceAddress(std::string_view text) {
    static constexpr std::string_view kScheme = "http://";
    if (text.size() < kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), text.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(b)) == a;
        })) {
        return std::nullopt;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(kScheme.size());
    const size_t slash = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt; // user info: never taken from a device
    }
    ServiceAddress service;
    service.text = text;
    const size_t colon = authority.find(':');
    const auto host = ReadIPv4(authority.substr(0, colon));
    if (!host) {
        return std::nullopt;
    }
    service.host = *host;
    if (colon != std::string_view::npos) {
        const auto port = Decimal(authority.substr(colon + 1), 5, 65535);
        if (!port || *port == 0) {
            return std::nullopt;
        }
        service.port = static_cast<uint16_t>(*port);
    }
    service.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (service.path.front() != '/') {
        service.path.insert(0, "/");
    }
    return service;
}

std::string DecodeScopeText(std::string_view encoded) {
    std::string text;
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size() && HexDigit(encoded[i + 1]) >= 0 &&
            HexDigit(encoded[i + 2]) >= 0) {
            c = static_cast<char>(HexDigit(encoded[i + 1]) * 16 + HexDigit(encoded[i + 2]));
            i += 2;
        }
        text += c;
    }
    return Printable(text);
}

std::string Printable(std::string_view text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls too, as UTF-8 writes them (U+0080..U+009F): some terminals take U+009B
        // for the start of an escape.
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c < ' ' || c == 0x7f || c1) {
            shown += '?';
            i += c1 ? 1 : 0;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

std::string WithoutUserInfo(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", from), url.size());
    const size_t at = url.rfind('@', authorityEnd);
    if (at == std::string_view::npos || at < from) {
        return std::string(url);
    }
    return std::string(url.substr(0, from)) + std::string(url.substr(at + 1));
}

bool IsVideoTransmitter(std::span<const QualifiedName> types) {
    return std::any_of(types.begin(), types.end(), [](const QualifiedName &type) {
        return type.ns == kNetworkWsdl && type.local == "NetworkVideoTransmitter";
    });
}

ProbeAnswer ReadProbeMatches(std::string_view datagram, std::string_view messageId) {
    ProbeAnswer answer;
    if (datagram.size() > kMaxAnswerBytes) {
        answer.error = "longer than a datagram";
        return answer;
    }
    if (HasDoctype(datagram)) {
        answer.error = "declares a DOCTYPE or an entity, which is not taken";
        return answer;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(datagram.data(), datagram.size(),
                             pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) {
        answer.error = std::string("not well-formed XML (") + parsed.description() + ")";
        return answer;
    }
    const pugi::xml_node envelope = document.document_element();
    if (!IsElement(envelope, "Envelope", {kSoap12, kSoap11})) {
        answer.error = "not a SOAP envelope";
        return answer;
    }
    const std::string ns = NameOf(envelope, envelope.name()).ns;
    const auto soap = {std::string_view(ns)};
    const auto addressing = {kAddressing2004, kAddressing2005};
    const pugi::xml_node header = Child(envelope, "Header", soap);
    const pugi::xml_node relatesTo = Child(header, "RelatesTo", addressing);
    const pugi::xml_node matches =
        Child(Child(envelope, "Body", soap), "ProbeMatches", {kDiscovery2005, kDiscovery2009});
    if (!matches) {
        answer.error = "not a ProbeMatches";
        return answer;
    }
    if (!relatesTo) {
        answer.error = "no RelatesTo";
        return answer;
    }
    if (Trimmed(relatesTo.text().get()) != Trimmed(messageId)) {
        answer.error = "answers another probe";
        return answer;
    }
    for (pugi::xml_node match : matches.children()) {
        if (IsElement(match, "ProbeMatch", {kDiscovery2005, kDiscovery2009})) {
            answer.matches.push_back(ReadMatch(match));
        }
    }
    return answer;
}

bool OnLocalNetwork(uint32_t address, std::span<const Subnet> subnets) {
    if (address >> 24 == 127) {
        return true;
    }
    return std::any_of(subnets.begin(), subnets.end(), [address](const Subnet &subnet) {
        return subnet.mask != 0 && (address & subnet.mask) == (subnet.address & subnet.mask);
    });
}

const ServiceAddress *AskableService(const ProbeMatch &match, std::span<const Subnet> subnets) {
    for (const ServiceAddress &service : match.services) {
        if (OnLocalNetwork(service.host, subnets)) {
            return &service;
        }
    }
    return nullptr;
}

std::string AddressText(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xff,
                  address >> 8 & 0xff, address & 0xff);
    return text;
}

void DeviceList::Add(const ProbeMatch &match, uint32_t source) {
    const auto same = [&match](const DiscoveredDevice &device) {
        if (!match.endpoint.empty()) {
            return device.match.endpoint == match.endpoint;
        }
        return device.match.endpoint.empty() && !match.services.empty() &&
               !device.match.services.empty() &&
               device.match.services.front().text == match.services.front().text;
    };
    const auto found = std::find_if(devices_.begin(), devices_.end(), same);
    if (found == devices_.end()) {
        devices_.push_back({match, {source}});
        return;
    }
    const auto addNew = [](auto &into, const auto &from) {
        for (const auto &item : from) {
            if (std::find(into.begin(), into.end(), item) == into.end()) {
                into.push_back(item);
            }
        }
    };
    ProbeMatch &merged = found->match;
    addNew(merged.services, match.services);
    addNew(merged.types, match.types);
    addNew(merged.scopes, match.scopes);
    addNew(found->answeredFrom, std::vector<uint32_t>{source});
    merged.otherAddresses = std::max(merged.otherAddresses, match.otherAddresses);
    if (merged.name.empty()) {
        merged.name = match.name;
    }
    if (merged.hardware.empty()) {
        merged.hardware = match.hardware;
    }
}

void AnswerCollector::Take(std::string_view datagram, size_t size, uint32_t source) {
    if (!OnLocalNetwork(source, localNetworks_)) {
        ++dropped_;
        return;
    }
    const ProbeAnswer answer = size > datagram.size() ? ProbeAnswer{{}, "longer than a datagram"}
                                                      : ReadProbeMatches(datagram, messageId_);
    if (!answer.error.empty()) {
        if (refused_++ == 0) {
            firstRefusal_ = AddressText(source) + ": " + answer.error;
        }
        return;
    }
    for (const ProbeMatch &match : answer.matches) {
        devices_.Add(match, source);
    }
}

} // namespace onvif
