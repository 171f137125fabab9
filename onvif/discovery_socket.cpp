/*
 * Sends one discovery probe out of the chosen interfaces and gathers what comes back into a
 * ProbeOutcome. ProbeLocalNetwork drives it: it lists the interfaces, opens one socket, makes a
 * message id, then runs two rounds of SendProbe followed by Collect. Parsing, merging and the
 * local-network test are left to AnswerCollector, so the code here deals in bytes, lengths and
 * source addresses. Both platforms share that flow; the small wrappers at the top and the two
 * ListLocalInterfaces hide where they differ. Addresses are kept in host byte order and converted
 * at the system calls.
 */
#include "onvif/discovery_socket.h"

#include <chrono>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace onvif {

namespace {

// The few places where Winsock and POSIX sockets differ.
#ifdef _WIN32
using Handle = SOCKET;
// SOCKET is unsigned, so a failed handle is found by comparing with kNoSocket, not by testing for
// a negative number.
constexpr Handle kNoSocket = INVALID_SOCKET;
void CloseHandle(Handle fd) {
    closesocket(fd);
}
// Winsock keeps its errors apart from errno, and a later socket call may replace the last one, so
// this belongs right after the call that failed.
std::string Why(const char *what) {
    return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError());
}
// Winsock wants to be started once per process; Asio does the same for the gateway's sockets.
bool StartSockets(std::string &error) {
    // A function-local static is initialised once, even with several threads calling, and the
    // result is kept: after a failed start, later calls report the same error. WSAStartup returns
    // its error directly, so Why is not used for it.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        error = "Winsock could not be started: error " + std::to_string(started);
        return false;
    }
    return true;
}
#else
using Handle = int;
constexpr Handle kNoSocket = -1;
void CloseHandle(Handle fd) {
    ::close(fd);
}
std::string Why(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}
bool StartSockets(std::string & /*error*/) {
    return true;
}
#endif

// Owns one handle and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same descriptor twice, and the second close could hit one reused in the
// meantime. It may hold kNoSocket, which is then left alone.
class Socket {
public:
    explicit Socket(Handle fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ != kNoSocket) {
            CloseHandle(fd_);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Handle fd() const { return fd_; }

private:
    Handle fd_;
};

std::string NewMessageId() {
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(device());
    }
    return MessageIdFrom(bytes);
}

// The probe out on one interface: the group, through that interface's address, TTL 1.
bool SendProbe(Handle fd, const LocalInterface &local, const std::string &probe,
               std::string &error) {
    // The outgoing interface is a setting of the socket, and one socket serves all interfaces, so
    // it is set anew before each send. Without that the probe would leave by the interface set
    // last.
    in_addr through{};
    through.s_addr = htonl(local.subnet.address);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&through),
                   sizeof through) != 0) {
        error = Why(("IP_MULTICAST_IF " + local.name).c_str());
        return false;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kDiscoveryPort);
    inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
    if (sendto(fd, probe.data(), static_cast<int>(probe.size()), 0,
               reinterpret_cast<const sockaddr *>(&group), sizeof group) < 0) {
        error = Why(("sending the probe on " + local.name).c_str());
        return false;
    }
    return true;
}

// Returns a bound socket that the caller must close, or kNoSocket with `error` set. Once the
// socket exists, a failure's message is made before CloseHandle, since closing may overwrite the
// system's last error.
Handle OpenSocket(std::string &error) {
    if (!StartSockets(error)) {
        return kNoSocket;
    }
#ifdef _WIN32
    const Handle fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Winsock takes these options as DWORDs.
    const DWORD ttl = 1;
    const DWORD loop = 1;
#else
    const Handle fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const unsigned char ttl = 1;
    const unsigned char loop = 1;
#endif
    if (fd == kNoSocket) {
        error = Why("socket");
        return kNoSocket;
    }
    // Nothing is routed beyond the local network; our own host's devices still hear it.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char *>(&ttl),
                   sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char *>(&loop),
                   sizeof loop) != 0) {
        error = Why("multicast options");
        CloseHandle(fd);
        return kNoSocket;
    }
    // The port stays zero, so the system picks a free one. Devices answer to the port the probe
    // came from, and both rounds use this socket, so a late answer to the first probe is still
    // heard. INADDR_ANY lets it take answers arriving on any interface.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        error = Why("bind");
        CloseHandle(fd);
        return kNoSocket;
    }
    return fd;
}

// One datagram into `buffer`: its whole length (which may be more than the buffer holds, so
// that one cut short is known) and its sender; false for none.
bool Receive(Handle fd, std::vector<char> &buffer, size_t &size, sockaddr_in &from) {
#ifdef _WIN32
    int fromLength = sizeof from;
    const int got = recvfrom(fd, buffer.data(), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < 0) {
        // Winsock cuts a datagram too long for the buffer and says so, without its length.
        if (WSAGetLastError() != WSAEMSGSIZE) {
            return false;
        }
        // The true length is not known here, so the buffer's size stands for it. Collect's buffer
        // is one byte larger than the largest payload, so this gives 65508, which is still above
        // kMaxAnswerBytes.
        size = buffer.size();
        return true;
    }
#else
    socklen_t fromLength = sizeof from;
    // On Linux, MSG_TRUNC makes the call return the datagram's real length, so `got` can exceed
    // buffer.size(). Whoever reads the buffer must take the smaller of the two, as Collect does.
    const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < 0) {
        return false;
    }
#endif
    size = static_cast<size_t>(got);
    return true;
}

// A time-out gives 0 and a failed poll a negative number, so both read as not ready. A pending
// socket error also counts as ready; Receive then meets it and returns false.
bool WaitReadable(Handle fd, int milliseconds) {
#ifdef _WIN32
    WSAPOLLFD wait{fd, POLLRDNORM, 0};
    return WSAPoll(&wait, 1, milliseconds) > 0;
#else
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, milliseconds) > 0;
#endif
}

// Hands every datagram to the collector until `until`.
void Collect(Handle fd, std::chrono::steady_clock::time_point until, const ProbeSettings &settings,
             AnswerCollector &answers) {
    // Allocated once and overwritten by each datagram, so the view handed to Take holds good only
    // during that call.
    std::vector<char> buffer(kMaxAnswerBytes + 1);
    for (;;) {
        if (settings.stop != nullptr && settings.stop->load() != 0) {
            return;
        }
        // The cast drops fractions, so less than a millisecond left counts as none and the loop
        // ends instead of polling with a zero time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // The wait is capped at 200 ms so that the stop flag is noticed even when nothing arrives:
        // with 1500 ms left it waits 200, with 80 left it waits 80. Taking the minimum before
        // narrowing keeps a long remaining time from overflowing the int.
        if (!WaitReadable(fd, static_cast<int>(std::min<long long>(left.count(), 200)))) {
            continue; // a time-out or a signal: look at the clock and the stop flag again
        }
        sockaddr_in from{};
        size_t size = 0;
        if (!Receive(fd, buffer, size, from) || from.sin_family != AF_INET) {
            continue;
        }
        answers.Take(std::string_view(buffer.data(), std::min(size, buffer.size())), size,
                     ntohl(from.sin_addr.s_addr));
    }
}

} // namespace

#ifdef _WIN32
namespace {

// With -1 as length the count includes the terminating zero, so 1 means an empty text and 0 a
// failure; both give an empty string. The second call writes that zero too, onto the string's own
// terminator.
std::string Utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

// The adapters' friendly names ("Ethernet", "Wi-Fi"), as a user sees them in the settings.
bool ListLocalInterfaces(std::vector<LocalInterface> &interfaces, std::string &error) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG length = 16 * 1024;
    std::vector<unsigned char> storage;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // Starting from ERROR_BUFFER_OVERFLOW gets the loop going. When the buffer is too small the
    // call puts the size it needs into `length`, and the next turn grows to it. Adapters can
    // appear between two calls, so this may happen again; three attempts bound it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.resize(length);
        result =
            GetAdaptersAddresses(AF_INET, flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES *>(storage.data()), &length);
    }
    if (result != NO_ERROR) {
        error = "the interfaces could not be listed: error " + std::to_string(result);
        return false;
    }
    for (const auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(storage.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS *unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET ||
                unicast->OnLinkPrefixLength > 32) {
                continue;
            }
            // One entry per address: an adapter with two IPv4 addresses gives two entries of the
            // same name, each with its own subnet.
            LocalInterface local;
            local.name = Utf8(adapter->FriendlyName);
            local.subnet.address =
                ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
            const unsigned prefix = unicast->OnLinkPrefixLength;
            // A prefix of 24 shifts by 8 and gives 0xffffff00. Zero is handled apart because
            // shifting a 32-bit value by 32 is undefined; prefixes above 32 were skipped earlier.
            local.subnet.mask = prefix == 0 ? 0 : 0xffffffffU << (32 - prefix);
            local.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            local.multicast =
                (adapter->Flags & IP_ADAPTER_NO_MULTICAST) == 0 && adapter->IfType != IF_TYPE_PPP;
            interfaces.push_back(std::move(local));
        }
    }
    return true;
}
#else
bool ListLocalInterfaces(std::vector<LocalInterface> &interfaces, std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = Why("getifaddrs");
        return false;
    }
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        LocalInterface local;
        local.name = entry->ifa_name;
        local.subnet.address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        local.subnet.mask =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr);
        local.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        local.multicast =
            (entry->ifa_flags & IFF_MULTICAST) != 0 && (entry->ifa_flags & IFF_POINTOPOINT) == 0;
        interfaces.push_back(std::move(local));
    }
    freeifaddrs(list);
    return true;
}

#endif

ProbeOutcome ProbeLocalNetwork(const ProbeSettings &settings) {
    ProbeOutcome outcome;
    std::vector<LocalInterface> interfaces;
    if (!ListLocalInterfaces(interfaces, outcome.error)) {
        return outcome;
    }
    std::vector<LocalInterface> chosen;
    for (const LocalInterface &local : interfaces) {
        // Every subnet of the host is local, whichever interface the probe goes out on.
        outcome.localNetworks.push_back(local.subnet);
        const bool named = !settings.interfaceName.empty();
        // A name given by the caller replaces the multicast test, so a point-to-point interface
        // can be probed when asked for by name.
        if (named ? local.name == settings.interfaceName : local.multicast) {
            chosen.push_back(local);
        }
    }
    if (chosen.empty()) {
        outcome.error = settings.interfaceName.empty()
                            ? "no interface is up with IPv4 and multicast"
                            : "no interface " + settings.interfaceName + " is up with IPv4";
        return outcome;
    }
    Socket socket(OpenSocket(outcome.error));
    if (socket.fd() == kNoSocket) {
        return outcome;
    }
    // Both rounds carry this one id, so an answer to the first probe that arrives during the
    // second round still relates to ours.
    const std::string messageId = NewMessageId();
    const std::string probe = MakeProbe(messageId);
    // The collector takes its own copy of the subnets, so it must be built after the loop above
    // has filled them.
    AnswerCollector answers(messageId, outcome.localNetworks);
    const auto start = std::chrono::steady_clock::now();
    // Sent twice, a quarter of a second apart, since a datagram may be lost; the answers to
    // both are one device each.
    for (int round = 0; round < 2; ++round) {
        std::string failure;
        for (const LocalInterface &local : chosen) {
            // A failed send does not stop the others; `failure` keeps the latest one and is
            // reported only if no interface worked. Names are recorded in the first round alone,
            // or each would be listed twice.
            if (SendProbe(socket.fd(), local, probe, failure) && round == 0) {
                outcome.probedOn.push_back(local.name);
            }
        }
        if (outcome.probedOn.empty()) {
            outcome.error = failure;
            return outcome;
        }
        // Both deadlines count from `start`: with seconds = 3 the first round listens until 250 ms
        // and the second until 3000 ms, not 3250. With seconds = 0 the second deadline has already
        // passed and Collect returns at once.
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
