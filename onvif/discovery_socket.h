// The shell of the discovery (discovery.h): the host's interfaces, one UDP socket, the probe
// multicast on each suitable interface with a TTL of 1, the answers collected for a while and
// those from beyond the local network dropped. POSIX sockets; called on the caller's thread.
#pragma once

#include "onvif/discovery.h"

#include <atomic>
#include <string>
#include <vector>

namespace onvif {

struct LocalInterface {
    std::string name;
    Subnet subnet;
    bool loopback = false;
    bool multicast = false; // up, multicast, not point-to-point: where a probe may go
};

// The host's IPv4 interfaces that are up; false with `error` set when they cannot be listed.
bool ListLocalInterfaces(std::vector<LocalInterface> &interfaces, std::string &error);

struct ProbeSettings {
    unsigned seconds = 3;
    std::string interfaceName;              // empty: every suitable interface
    const std::atomic<int> *stop = nullptr; // set (by a signal): the listening ends early
};

struct ProbeOutcome {
    std::vector<DiscoveredDevice> devices;
    std::vector<Subnet> localNetworks; // what "local" meant for this run
    std::vector<std::string> probedOn; // interface names the probe went out on
    unsigned dropped = 0;              // answers from beyond the local network
    unsigned refused = 0;              // answers that were not our ProbeMatches
    std::string firstRefusal;          // why the first of them was refused
    std::string error;                 // the probe could not be sent at all
};

// Probes and listens for settings.seconds; the devices in the order they first answered.
ProbeOutcome ProbeLocalNetwork(const ProbeSettings &settings);

} // namespace onvif
