#include "onvif/discovery_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace onvif {

namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string Why(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string NewMessageId() {
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(device());
    }
    return MessageIdFrom(bytes);
}

// The probe out on one interface: the group, through that interface's address, TTL 1.
bool SendProbe(int fd, const LocalInterface &interface, const std::string &probe,
               std::string &error) {
    in_addr through{};
    through.s_addr = htonl(interface.subnet.address);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &through, sizeof through) != 0) {
        error = Why(("IP_MULTICAST_IF " + interface.name).c_str());
        return false;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kDiscoveryPort);
    inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    if (sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr *>(&group),
               sizeof group) < 0) {
        error = Why(("sending the probe on " + interface.name).c_str());
        return false;
    }
    return true;
}

int OpenSocket(std::string &error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Why("socket");
        return -1;
    }
    // Nothing is routed beyond the local network; our own host's devices still hear it.
    const unsigned char ttl = 1;
    const unsigned char loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        error = Why("multicast options");
        ::close(fd);
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        error = Why("bind");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Hands every datagram to the collector until `until`.
void Collect(int fd, std::chrono::steady_clock::time_point until, const ProbeSettings &settings,
             AnswerCollector &answers) {
    std::vector<char> buffer(kMaxAnswerBytes + 1);
    for (;;) {
        if (settings.stop != nullptr && settings.stop->load() != 0) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) {
            continue; // a time-out or a signal: look at the clock and the stop flag again
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the datagram's whole length, so that one cut short is known.
        const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (got < 0 || from.sin_family != AF_INET) {
            continue;
        }
        const size_t size = static_cast<size_t>(got);
        answers.Take(std::string_view(buffer.data(), std::min(size, buffer.size())), size,
                     ntohl(from.sin_addr.s_addr));
    }
}

} // namespace

bool ListLocalInterfaces(std::vector<LocalInterface> &interfaces, std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = Why("getifaddrs");
        return false;
    }
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        LocalInterface interface;
        interface.name = entry->ifa_name;
        interface.subnet.address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        interface.subnet.mask =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr);
        interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        interface.multicast =
            (entry->ifa_flags & IFF_MULTICAST) != 0 && (entry->ifa_flags & IFF_POINTOPOINT) == 0;
        interfaces.push_back(std::move(interface));
    }
    freeifaddrs(list);
    return true;
}

ProbeOutcome ProbeLocalNetwork(const ProbeSettings &settings) {
    ProbeOutcome outcome;
    std::vector<LocalInterface> interfaces;
    if (!ListLocalInterfaces(interfaces, outcome.error)) {
        return outcome;
    }
    std::vector<LocalInterface> chosen;
    for (const LocalInterface &interface : interfaces) {
        // Every subnet of the host is local, whichever interface the probe goes out on.
        outcome.localNetworks.push_back(interface.subnet);
        const bool named = !settings.interfaceName.empty();
        if (named ? interface.name == settings.interfaceName : interface.multicast) {
            chosen.push_back(interface);
        }
    }
    if (chosen.empty()) {
        outcome.error = settings.interfaceName.empty()
                            ? "no interface is up with IPv4 and multicast"
                            : "no interface " + settings.interfaceName + " is up with IPv4";
        return outcome;
    }
    Socket socket(OpenSocket(outcome.error));
    if (socket.fd() < 0) {
        return outcome;
    }
    const std::string messageId = NewMessageId();
    const std::string probe = MakeProbe(messageId);
    AnswerCollector answers(messageId, outcome.localNetworks);
    const auto start = std::chrono::steady_clock::now();
    // Sent twice, a quarter of a second apart, since a datagram may be lost; the answers to
    // both are one device each.
    for (int round = 0; round < 2; ++round) {
        std::string failure;
        for (const LocalInterface &interface : chosen) {
            if (SendProbe(socket.fd(), interface, probe, failure) && round == 0) {
                outcome.probedOn.push_back(interface.name);
            }
        }
        if (outcome.probedOn.empty()) {
            outcome.error = failure;
            return outcome;
        }
        Collect(socket.fd(),
                round == 0 ? start + std::chrono::milliseconds(250)
                           : start + std::chrono::seconds(settings.seconds),
                settings, answers);
    }
    outcome.devices = answers.Devices();
    outcome.dropped = answers.Dropped();
    outcome.refused = answers.Refused();
    outcome.firstRefusal = answers.FirstRefusal();
    return outcome;
}

} // namespace onvif
