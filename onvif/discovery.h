// WS-Discovery of ONVIF devices, without sockets: the Probe we multicast, the ProbeMatch answers
// read back, the devices they name merged, and the rules of what is local. The shell around it
// (discovery_socket.h) sends and receives; `vlnet discover` shows the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace onvif {

// WS-Discovery's group and port (IPv4).
inline constexpr const char *kDiscoveryGroup = "239.255.255.250";
inline constexpr uint16_t kDiscoveryPort = 3702;
// The largest UDP payload over IPv4: an answer cannot be longer.
inline constexpr size_t kMaxAnswerBytes = 65507;

// "urn:uuid:" and a version 4 UUID made of the 16 random bytes given (the shell draws them).
std::string MessageIdFrom(const std::array<uint8_t, 16> &random);

// The Probe for ONVIF video devices (Types dn:NetworkVideoTransmitter, which every ONVIF
// camera answers), SOAP 1.2, WS-Addressing 2004/08, WS-Discovery 2005/04.
std::string MakeProbe(std::string_view messageId);

struct QualifiedName {
    std::string ns; // the namespace the prefix stands for; empty when undeclared
    std::string local;
    bool operator==(const QualifiedName &) const = default;
};

// An XAddr we take: http://, an IPv4 address (no name to resolve, no user info), a port.
struct ServiceAddress {
    std::string text;  // as the device sent it
    uint32_t host = 0; // host byte order
    uint16_t port = 80;
    std::string path; // "/" at least
    bool operator==(const ServiceAddress &) const = default;
};

// An XAddr in the form above, or nothing.
std::optional<ServiceAddress> ReadServiceAddress(std::string_view text);

// Control characters (C0, DEL and C1: a terminal's escapes among them) as '?', so that a
// device's text can be shown as it is.
std::string Printable(std::string_view text);

// A URL without its "user:password@" (a device's RTSP address may carry them).
std::string WithoutUserInfo(std::string_view url);

// Percent-decoded, and with control characters (a terminal's escapes among them) as '?', so a
// device's text can be shown as it is.
std::string DecodeScopeText(std::string_view encoded);

struct ProbeMatch {
    std::string endpoint; // EndpointReference/Address, the device's lasting id (urn:uuid:...)
    std::vector<QualifiedName> types;
    std::vector<std::string> scopes; // as sent
    std::string name;                // from onvif://www.onvif.org/name/..., decoded
    std::string hardware;            // from onvif://www.onvif.org/hardware/..., decoded
    std::vector<ServiceAddress> services;
    size_t otherAddresses = 0; // XAddrs not taken (another scheme, a host name, user info)
};

// Whether a type list says ONVIF video transmitter (tdn:NetworkVideoTransmitter).
bool IsVideoTransmitter(std::span<const QualifiedName> types);

struct ProbeAnswer {
    std::vector<ProbeMatch> matches;
    std::string error; // why the datagram was refused; empty when read
};

// One datagram read as ProbeMatches to the probe `messageId`. Refused: larger than a datagram, a
// DOCTYPE (no entity is ever expanded), not well-formed, not a SOAP envelope, another message
// than ProbeMatches, or a RelatesTo that is not our probe's.
ProbeAnswer ReadProbeMatches(std::string_view datagram, std::string_view messageId);

// An IPv4 subnet of one of the host's interfaces, host byte order.
struct Subnet {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// On a directly connected subnet, or loopback (127.0.0.0/8).
bool OnLocalNetwork(uint32_t address, std::span<const Subnet> subnets);

// The service address a device may be asked at, with a login: the first whose host is on the
// local network; none when it has no such address.
const ServiceAddress *AskableService(const ProbeMatch &match, std::span<const Subnet> subnets);

// "a.b.c.d" of a host-order address.
std::string AddressText(uint32_t address);

// A device as heard, its answers merged: the same endpoint answering twice (a probe repeated,
// several interfaces) is one device; without an endpoint id, the same first service address.
struct DiscoveredDevice {
    ProbeMatch match;                   // services, types and scopes merged from every answer
    std::vector<uint32_t> answeredFrom; // source addresses, host order
};

class DeviceList {
public:
    void Add(const ProbeMatch &match, uint32_t source);
    const std::vector<DiscoveredDevice> &Devices() const { return devices_; }

private:
    std::vector<DiscoveredDevice> devices_;
};

// One probe's answers as they come: a datagram from beyond the local network dropped before it
// is read, one that is not our ProbeMatches refused, the rest merged into the devices.
class AnswerCollector {
public:
    AnswerCollector(std::string messageId, std::vector<Subnet> localNetworks)
        : messageId_(std::move(messageId)), localNetworks_(std::move(localNetworks)) {}
    // `size`: the datagram's whole length, larger than datagram.size() when it was cut short.
    void Take(std::string_view datagram, size_t size, uint32_t source);

    const std::vector<DiscoveredDevice> &Devices() const { return devices_.Devices(); }
    unsigned Dropped() const { return dropped_; }
    unsigned Refused() const { return refused_; }
    const std::string &FirstRefusal() const { return firstRefusal_; } // "SOURCE: why"

private:
    std::string messageId_;
    std::vector<Subnet> localNetworks_;
    DeviceList devices_;
    unsigned dropped_ = 0;
    unsigned refused_ = 0;
    std::string firstRefusal_;
};

} // namespace onvif
