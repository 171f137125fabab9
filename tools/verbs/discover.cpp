// vlnet discover: the ONVIF devices on the local network, found by WS-Discovery.
#include "onvif/discovery_socket.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

struct DiscoverOptions {
    unsigned seconds = 3;
    std::string interfaceName;
    std::vector<Option> Table() {
        return {Number("--seconds", "1..60", seconds, 1, 60),
                Text("--interface", "NAME", interfaceName)};
    }
};

std::string TypeNames(const std::vector<onvif::QualifiedName> &types) {
    std::string names;
    for (const onvif::QualifiedName &type : types) {
        names += (names.empty() ? "" : " ") + onvif::Printable(type.local);
    }
    return names;
}

void PrintDevice(const onvif::Device &device, std::span<const onvif::Subnet> local) {
    const onvif::ProbeMatch &match = device.match;
    std::printf("device:    %s\n", onvif::Printable(match.endpoint).c_str());
    std::printf("name:      %s\n", match.name.c_str());
    std::printf("hardware:  %s\n", match.hardware.c_str());
    std::string from;
    for (uint32_t address : device.answeredFrom) {
        from += (from.empty() ? "" : " ") + onvif::AddressText(address);
    }
    std::printf("address:   %s\n", from.c_str());
    for (const onvif::ServiceAddress &service : match.services) {
        std::printf("service:   %s%s\n", service.text.c_str(),
                    onvif::OnLocalNetwork(service.host, local) ? ""
                                                               : " (not on the local network)");
    }
    if (match.otherAddresses != 0) {
        std::printf("service:   %zu other address%s not taken (only http:// with an IPv4 "
                    "address)\n",
                    match.otherAddresses, match.otherAddresses == 1 ? "" : "es");
    }
    std::printf("types:     %s\n", TypeNames(match.types).c_str());
}

int Run(int argc, char **argv) {
    DiscoverOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("discover", *error);
    }
    if (!arguments.empty()) {
        return -1;
    }
    CatchInterrupts();
    onvif::ProbeSettings settings;
    settings.seconds = options.seconds;
    settings.interfaceName = options.interfaceName;
    settings.stop = &interrupted;
    const onvif::ProbeOutcome outcome = onvif::ProbeLocalNetwork(settings);
    if (!outcome.error.empty()) {
        return Fail("%s", outcome.error.c_str());
    }
    for (size_t i = 0; i < outcome.devices.size(); ++i) {
        std::printf(i == 0 ? "" : "\n");
        PrintDevice(outcome.devices[i], outcome.localNetworks);
    }
    std::string probedOn;
    for (const std::string &name : outcome.probedOn) {
        probedOn += (probedOn.empty() ? "" : ", ") + name;
    }
    std::printf("%s%zu device%s answered (probed on %s)\n", outcome.devices.empty() ? "" : "\n",
                outcome.devices.size(), outcome.devices.size() == 1 ? "" : "s", probedOn.c_str());
    if (outcome.dropped != 0) {
        std::printf("%u answer%s from beyond the local network dropped\n", outcome.dropped,
                    outcome.dropped == 1 ? "" : "s");
    }
    if (outcome.refused != 0) {
        std::printf("%u answer%s not read (first: %s)\n", outcome.refused,
                    outcome.refused == 1 ? "" : "s", outcome.firstRefusal.c_str());
    }
    return 0;
}

} // namespace

const Verb kDiscoverVerb{
    "discover", "discover [--seconds 1..60] [--interface NAME]",
    "Lists the ONVIF cameras on the local network (WS-Discovery): each one's name, hardware,\n"
    "address and service address. The probe goes to 239.255.255.250:3702 on each interface\n"
    "that is up with IPv4 and multicast (or on --interface NAME alone), with a TTL of 1, so no\n"
    "router passes it on; the answers are collected for --seconds (3 by default). Answers from\n"
    "beyond the host's own subnets are dropped and counted; only http:// service addresses with\n"
    "an IPv4 address are taken, and none is ever opened.",
    &OwnTable<DiscoverOptions>, &Run};

} // namespace vlnet::tools
