/*
 * Relays RTSP over TCP while steering the media's UDP through ports of its own. The acceptor
 * starts one relay thread per connection; its two line editors swap port pairs, calling NewStream
 * when the client asks for UDP and Answered when the server replies. The single UDP thread then
 * moves datagrams for all streams, sending the server's RTP through each stream's FaultShaper. The
 * threads share the stream and relay lists under one mutex, and end when a byte arrives in the
 * wake pipe. Stop must join them before CloseAll closes the descriptors they poll.
 */
#include "fault_proxy.h"

#include "rtsp_relay_editor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace faultproxy {
namespace {

// Steady rather than wall-clock time, so a change of the system's clock cannot move the due times
// that the shapers compute from it.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Repeats send until the whole string is out, since a blocking TCP send may still take only part
// of it. An empty string succeeds without a call, which happens when an editor has so far received
// only part of a line.
bool SendAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A UDP socket on 127.0.0.1 with a port of the system's choice; -1 when none can be made.
int LoopbackUdp(uint16_t &port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int buffer = 1 << 20; // a key frame's burst must not overflow it while faults wait
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The zeroed sin_port lets bind pick a free port, and getsockname reads back which one it was.
    // `port` is written only on success.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// The state shared by the threads. Streams are only ever appended until CloseAll clears the list,
// so a stream's index stays the same for the whole run, and it outlives the RTSP connection that
// made it.
struct FaultProxy::Impl {
    struct Stream {
        int rtpFd = -1;
        int rtcpFd = -1;
        PortPair own{};    // the proxy's ports, as the server and the client know them
        PortPair client{}; // the client's
        PortPair server{}; // the server's, once its answer named them
        sockaddr_in clientAddress{};
        sockaddr_in serverAddress{};
        FaultShaper shaper;
        explicit Stream(const FaultSettings &faults) : shaper(faults) {}
    };
    struct Relay {
        std::thread thread;
        // -1 stands for no descriptor, and CloseAll skips it. The relay thread only shuts its
        // sockets down; closing is left to CloseAll, so a number held here cannot meanwhile be
        // reused for another file.
        std::atomic<int> clientFd{-1};
        std::atomic<int> serverFd{-1};
    };

    Options options;
    int listenFd = -1;
    int wakeRead = -1; // readable once Stop wants every thread gone
    int wakeWrite = -1;
    int udpWakeRead = -1; // readable when the streams changed
    int udpWakeWrite = -1;
    // Atomic because Port() reads it without the lock.
    std::atomic<uint16_t> port{0};
    std::thread acceptor;
    std::thread udp;

    mutable std::mutex lock; // guards everything below
    FaultSettings faults;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::unique_ptr<Relay>> relays;

    void AcceptLoop();
    void RelayLoop(Relay &relay, sockaddr_in client);
    void UdpLoop();
    std::optional<PortPair> NewStream(const sockaddr_in &client, PortPair clientPorts);
    // The answer's ports: the client's for the proxy's, and the server's taken note of.
    std::optional<PortPair> Answered(PortPair own, std::optional<PortPair> server,
                                     const sockaddr_in &serverAddress);
    void WakeUdp() const;
    void CloseAll();
};

// Makes the UDP thread leave poll and rebuild its descriptor list. The pipe does not block: when
// it is full the write fails with EAGAIN and the loop ends, which loses nothing, as a full pipe is
// already readable.
void FaultProxy::Impl::WakeUdp() const {
    const char byte = 1;
    while (::write(udpWakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Opens the pair of sockets for one stream and returns their ports, or nullopt when either socket
// fails, after closing the one that was made. The server's side stays zero until Answered fills it
// in.
std::optional<PortPair> FaultProxy::Impl::NewStream(const sockaddr_in &client,
                                                    PortPair clientPorts) {
    std::lock_guard guard(lock);
    FaultSettings settings = faults;
    // With seed 7 the first stream gets 7, the second 8. Connections that set up streams in
    // another order therefore swap sequences.
    settings.seed = faults.seed + streams.size(); // each stream its own sequence, repeatable
    auto stream = std::make_unique<Stream>(settings);
    stream->rtpFd = LoopbackUdp(stream->own.first);
    stream->rtcpFd = LoopbackUdp(stream->own.second);
    if (stream->rtpFd < 0 || stream->rtcpFd < 0) {
        for (const int fd : {stream->rtpFd, stream->rtcpFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return std::nullopt;
    }
    stream->client = clientPorts;
    stream->clientAddress = client;
    // Copied out before the move below, which leaves `stream` null.
    const PortPair own = stream->own;
    streams.push_back(std::move(stream));
    // The lock is still held here, so the woken thread waits for it and then finds the new stream
    // in the list.
    WakeUdp();
    return own;
}

// Finds the stream by the proxy's own port pair, which the server echoes in its answer, and
// returns the client's original ports. Without a server pair in the line the stream's server side
// stays as it was. An unknown pair gives nullopt, and the caller leaves the line alone.
std::optional<PortPair> FaultProxy::Impl::Answered(PortPair own, std::optional<PortPair> server,
                                                   const sockaddr_in &serverAddress) {
    std::lock_guard guard(lock);
    for (const auto &stream : streams) {
        if (stream->own.first == own.first && stream->own.second == own.second) {
            if (server) {
                stream->server = *server;
                stream->serverAddress = serverAddress;
            }
            return stream->client;
        }
    }
    return std::nullopt;
}

void FaultProxy::Impl::AcceptLoop() {
    while (true) {
        // The wake pipe is polled beside the listener, because a thread blocked in accept alone
        // would not notice Stop.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&client), &length,
                                 SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard guard(lock);
        auto relay = std::make_unique<Relay>();
        // Set before the thread starts, since RelayLoop reads it first thing.
        relay->clientFd = fd;
        // The reference stays valid when the unique_ptr moves into the vector, and when the vector
        // grows: the Relay itself stays where it is on the heap. `client` is a local of this
        // round, so the thread gets a copy.
        Relay &r = *relay;
        relay->thread = std::thread([this, &r, client] { RelayLoop(r, client); });
        relays.push_back(std::move(relay));
    }
}

// Serves one RTSP connection until either side closes, a send fails or Stop wakes it. The upstream
// is resolved and connected here, not in Start, so an unreachable server shows only as a client
// connection that is shut down.
void FaultProxy::Impl::RelayLoop(Relay &relay, sockaddr_in client) {
    const int clientFd = relay.clientFd;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(options.upstreamPort);
    if (::getaddrinfo(options.upstreamHost.c_str(), service.c_str(), &hints, &found) != 0) {
        ::shutdown(clientFd, SHUT_RDWR);
        return;
    }
    // Only the first address found is tried.
    const int serverFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        serverFd >= 0 && ::connect(serverFd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    // Stored even when the connect failed, so that CloseAll closes the socket.
    relay.serverFd = serverFd;
    sockaddr_in serverAddress{};
    socklen_t serverLength = sizeof serverAddress;
    // The peer must be IPv4, because its address becomes the target of sendto on the streams'
    // AF_INET sockets.
    if (!connected ||
        ::getpeername(serverFd, reinterpret_cast<sockaddr *>(&serverAddress), &serverLength) != 0 ||
        serverAddress.sin_family != AF_INET) {
        ::shutdown(clientFd, SHUT_RDWR);
        return;
    }
    // Towards the server: the client's ports become a new stream's; back: the other way round.
    RtspRelayEditor up([&](std::string_view line) {
        // Lines without a port pair, and those asking for interleaved transport, pass unchanged
        // and make no stream. If NewStream fails the line passes too, and the media then goes
        // directly between server and client.
        const auto ports = PortsOf(line, kClientPort);
        if (!ports || line.find("interleaved") != std::string_view::npos) {
            return std::string(line);
        }
        const auto own = NewStream(client, *ports);
        return own ? WithPorts(line, kClientPort, *own) : std::string(line);
    });
    // The client must see the proxy as its server. Say the client asked with 5000-5001, the
    // proxy's sockets are 41000 and 42000, and the server answers with client ports 41000-42000
    // and server ports 6000-6001. The client then reads client ports 5000-5001 and server ports
    // 41000-42000, while 6000-6001 is kept in the stream for forwarding.
    RtspRelayEditor down([&](std::string_view line) {
        const auto own = PortsOf(line, kClientPort);
        const auto server = PortsOf(line, kServerPort);
        const auto clients = own ? Answered(*own, server, serverAddress) : std::nullopt;
        if (!clients) {
            return std::string(line);
        }
        const std::string edited = WithPorts(line, kClientPort, *clients);
        return server ? WithPorts(edited, kServerPort, *own) : edited;
    });
    // The editors carry unfinished lines and bodies from one read to the next, so a message may be
    // split anywhere across this buffer.
    std::vector<uint8_t> buffer(65536);
    std::string out;
    while (true) {
        pollfd fds[3] = {{clientFd, POLLIN, 0}, {serverFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents != 0) {
            break;
        }
        bool open = true;
        // Side 0 is the client, whose bytes go through `up` to the server; side 1 is the reverse.
        for (int side = 0; side < 2 && open; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            const ssize_t got = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                // A count of 0 means the peer closed its end, and an error other than an
                // interruption is treated the same way. Either one ends both directions.
                open = got < 0 && errno == EINTR;
                continue;
            }
            out.clear();
            (side == 0 ? up : down).Feed(buffer.data(), static_cast<size_t>(got), out);
            open = SendAll(side == 0 ? serverFd : clientFd, out);
        }
        if (!open) {
            break;
        }
    }
    ::shutdown(clientFd, SHUT_RDWR);
    ::shutdown(serverFd, SHUT_RDWR);
}

// Each round polls all the streams' sockets until the earliest due time, reads what has arrived,
// then sends what has fallen due. The lock is released while poll waits, so new streams, SetFaults
// and Counts are not held up.
void FaultProxy::Impl::UdpLoop() {
    std::vector<pollfd> fds;
    std::vector<uint8_t> datagram(65536);
    std::vector<uint8_t> due;
    while (true) {
        uint64_t next = std::numeric_limits<uint64_t>::max();
        // The layout is the stream wake pipe first, then RTP and RTCP of each stream in order,
        // then the stop pipe last. The checks of fds[0] and fds.back() rely on it.
        fds.assign(1, {udpWakeRead, POLLIN, 0});
        {
            std::lock_guard guard(lock);
            for (const auto &stream : streams) {
                fds.push_back({stream->rtpFd, POLLIN, 0});
                fds.push_back({stream->rtcpFd, POLLIN, 0});
                next = std::min(next, stream->shaper.NextDueMs());
            }
        }
        fds.push_back({wakeRead, POLLIN, 0});
        const uint64_t now = NowMs();
        // With no packet waiting, poll sleeps until a descriptor is ready. Something due in 40 ms
        // gives 40, something overdue 0, and something 5000 ms away is cut to 1000, which also
        // keeps the value within an int; the next round works out the rest.
        const int timeout = next == std::numeric_limits<uint64_t>::max() ? -1
                            : next <= now                               ? 0
                                          : static_cast<int>(std::min<uint64_t>(next - now, 1000));
        // An interrupted poll carries on like a timeout: the entries were built afresh with
        // revents 0, so neither pipe looks ready.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            return;
        }
        if (fds.back().revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            // Needs the non-blocking read end: the loop finishes when the empty pipe returns an
            // error. Undrained bytes would make every later poll return at once.
            while (::read(udpWakeRead, drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard guard(lock);
        const uint64_t at = NowMs();
        // The second condition leaves out streams added while poll was waiting. With one stream
        // polled, fds holds 4 entries: i = 0 gives 2 < 4 and runs, i = 1 gives 4 < 4 and stops.
        // The next round includes the newcomer.
        for (size_t i = 0; i < streams.size() && 2 * i + 2 < fds.size(); ++i) {
            Stream &stream = *streams[i];
            // From the server: RTP through the faults, RTCP straight on. From the client
            // (resend requests, RTCP): straight on to the server's port of the same kind.
            for (const int fd : {stream.rtpFd, stream.rtcpFd}) {
                const bool rtp = fd == stream.rtpFd;
                // Empties the socket whatever poll reported for it, ending when recvfrom has
                // nothing more. A count of 0 is an empty datagram, not an end, so only negative
                // values stop the loop.
                while (true) {
                    sockaddr_in from{};
                    socklen_t fromLength = sizeof from;
                    const ssize_t got =
                        ::recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr *>(&from), &fromLength);
                    if (got < 0) {
                        break;
                    }
                    const auto length = static_cast<size_t>(got);
                    // Address and port are compared together, because server and client on one
                    // machine can share the address. A datagram that does not match counts as the
                    // server's.
                    const bool fromClient =
                        from.sin_addr.s_addr == stream.clientAddress.sin_addr.s_addr &&
                        ntohs(from.sin_port) == (rtp ? stream.client.first : stream.client.second);
                    // The copied port is that of the RTSP connection, so it is replaced before
                    // sending.
                    sockaddr_in to = fromClient ? stream.serverAddress : stream.clientAddress;
                    const uint16_t toPort = fromClient ? (rtp ? stream.server.first : stream.server.second)
                                                       : (rtp ? stream.client.first : stream.client.second);
                    if (!fromClient && rtp) {
                        // Datagrams read in one round share the time `at`. With no delay they fall
                        // due at that same time, and the Pop loop below sends them in this round.
                        stream.shaper.Push(at, datagram.data(), length);
                        continue;
                    }
                    if (toPort == 0) {
                        continue; // the server's ports are not known yet
                    }
                    to.sin_port = htons(toPort);
                    ::sendto(fd, datagram.data(), length, 0, reinterpret_cast<sockaddr *>(&to),
                             sizeof to);
                }
            }
            sockaddr_in to = stream.clientAddress;
            to.sin_port = htons(stream.client.first);
            // Sent from the RTP socket, so the packets come from the port that the client was told
            // is the server's.
            while (stream.shaper.Pop(at, due)) {
                ::sendto(stream.rtpFd, due.data(), due.size(), 0,
                         reinterpret_cast<sockaddr *>(&to), sizeof to);
            }
        }
    }
}

// Must run with no other thread using the state: Start calls it before it has made any, Stop after
// joining them all. It takes no lock itself; Stop already holds it, and the mutex is not
// recursive.
void FaultProxy::Impl::CloseAll() {
    for (int *fd : {&listenFd, &wakeRead, &wakeWrite, &udpWakeRead, &udpWakeWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    for (const auto &stream : streams) {
        ::close(stream->rtpFd);
        ::close(stream->rtcpFd);
    }
    streams.clear();
    for (const auto &relay : relays) {
        for (const int fd : {relay->clientFd.load(), relay->serverFd.load()}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    relays.clear();
}

FaultProxy::FaultProxy() : impl_(std::make_unique<Impl>()) {}

FaultProxy::~FaultProxy() { Stop(); }

bool FaultProxy::Start(const Options &options) {
    Impl &s = *impl_;
    // A joinable acceptor is the mark of a running proxy. Stop's join clears it, after which Start
    // may be called again.
    if (s.acceptor.joinable()) {
        return false;
    }
    s.options = options;
    s.faults = options.faults;
    int wake[2];
    int udpWake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        return false;
    }
    s.wakeRead = wake[0];
    s.wakeWrite = wake[1];
    // Non-blocking unlike the first pipe, because this one is drained and refilled while running;
    // the stop pipe gets a single byte that is left in it.
    if (::pipe2(udpWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        s.CloseAll();
        return false;
    }
    s.udpWakeRead = udpWake[0];
    s.udpWakeWrite = udpWake[1];
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.listenPort);
    socklen_t length = sizeof address;
    if (s.listenFd < 0 ||
        ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(s.listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 16) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        s.CloseAll();
        return false;
    }
    s.port = ntohs(address.sin_port);
    s.acceptor = std::thread([&s] { s.AcceptLoop(); });
    s.udp = std::thread([&s] { s.UdpLoop(); });
    return true;
}

void FaultProxy::Stop() {
    Impl &s = *impl_;
    if (!s.acceptor.joinable()) {
        return;
    }
    const char byte = 1;
    // Nobody reads this byte, so the pipe stays readable and the one write reaches the acceptor,
    // the UDP thread and every relay.
    while (::write(s.wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    // First, because once the acceptor has ended no relay can be added and the list copied below
    // is complete.
    s.acceptor.join();
    s.udp.join();
    std::vector<Impl::Relay *> relays;
    {
        std::lock_guard guard(s.lock);
        for (const auto &relay : s.relays) {
            relays.push_back(relay.get());
        }
    }
    // Joined without the lock: a relay may be waiting for it in NewStream or Answered, and joining
    // while holding it would deadlock.
    for (Impl::Relay *relay : relays) {
        relay->thread.join();
    }
    std::lock_guard guard(s.lock);
    s.CloseAll();
    s.port = 0;
}

uint16_t FaultProxy::Port() const { return impl_->port; }

// A stream copies the settings when it is made, so those already running keep theirs.
void FaultProxy::SetFaults(const FaultSettings &faults) {
    std::lock_guard guard(impl_->lock);
    impl_->faults = faults;
}

// Sums over the streams that exist. CloseAll discards them with their counts, so call this before
// Stop.
FaultCounts FaultProxy::Counts() const {
    std::lock_guard guard(impl_->lock);
    FaultCounts total;
    for (const auto &stream : impl_->streams) {
        const FaultCounts &c = stream->shaper.Counts();
        total.in += c.in;
        total.out += c.out;
        total.lost += c.lost;
        total.duplicated += c.duplicated;
        total.reordered += c.reordered;
    }
    return total;
}

} // namespace faultproxy
