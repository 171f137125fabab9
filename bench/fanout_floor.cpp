// The floor under any fan-out server, for bench/serve.sh: what the kernel alone costs to send one
// frame to N viewers over loopback TCP, with no HTTP, no WebSocket and no queue. The sender's CPU
// with 1 and with 50 readers is the peer against which `vlnet serve`'s is set.
//
//   fanout_floor send --viewers N --seconds S --frame BYTES [--fps 25]   (prints "port P")
//   fanout_floor read --port P --viewers N --seconds S
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs as one of two processes: the sender accepts its viewers and writes the same frame to each
// in turn at a fixed rate, while the reader opens many connections and throws away what arrives.
// The sender has to start first, because the reader needs the port it prints. No frame goes out
// until the sender has its full number of viewers, so the reader must open at least that many.
sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Send(int viewers, double seconds, size_t frameBytes, int fps) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // The calls run in this order and stop at the first failure, leaving its errno for perror.
    // Binding to port 0 lets the kernel pick a free port, which getsockname writes back into
    // address.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("fanout_floor");
        return 1;
    }
    std::printf("port %u\n", ntohs(address.sin_port));
    // Output to a pipe is buffered, so without the flush a script waiting for the port would see
    // nothing while accept blocks.
    std::fflush(stdout);
    std::vector<int> clients;
    while (static_cast<int>(clients.size()) < viewers) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            std::perror("fanout_floor: accept");
            return 1;
        }
        // Turns off Nagle's algorithm, which could otherwise hold back the tail of a frame until
        // earlier data is acknowledged.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients.push_back(client);
    }
    const std::vector<char> frame(frameBytes, 'x');
    // 25 fps gives 40000 microseconds. main keeps fps at 1 or more, so this never divides by zero.
    const auto interval = std::chrono::microseconds(1000000 / fps);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds));
    auto next = Clock::now();
    while (Clock::now() < end) {
        for (const int client : clients) {
            size_t sent = 0;
            while (sent < frame.size()) {
                // send may take only part of the frame: if 12000 of 20000 bytes go, the next pass
                // offers the other 8000. MSG_NOSIGNAL turns a closed connection into an error
                // return instead of a SIGPIPE that would end the process.
                const ssize_t n = ::send(client, frame.data() + sent, frame.size() - sent,
                                         MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
        }
        // Counts from the previous deadline, not from now, so sending time does not add up as
        // drift. With a 40 ms interval, a round that takes 15 ms sleeps about 25.
        next += interval;
        std::this_thread::sleep_until(next);
    }
    for (const int client : clients) {
        ::close(client);
    }
    ::close(listener);
    return 0;
}

int Read(unsigned short port, int viewers, double seconds) {
    std::vector<pollfd> sockets;
    for (int i = 0; i < viewers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            std::perror("fanout_floor: connect");
            return 1;
        }
        sockets.push_back({fd, POLLIN, 0});
    }
    std::vector<char> buffer(1 << 16);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        // The 100 ms timeout lets the loop check the end time even when no data comes.
        if (::poll(sockets.data(), sockets.size(), 100) <= 0) {
            continue;
        }
        for (pollfd &socket : sockets) {
            if ((socket.revents & (POLLIN | POLLHUP)) != 0 &&
                ::recv(socket.fd, buffer.data(), buffer.size(), 0) <= 0) {
                // Descriptor 5 becomes -6. The extra 1 matters for descriptor 0, which plain
                // negation would leave unchanged and still polled.
                socket.fd = -socket.fd - 1; // ended: poll passes it over
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fanout_floor send|read [options]\n");
        return 2;
    }
    const std::string role = argv[1];
    int viewers = 1;
    double seconds = 10;
    size_t frame = 20000;
    int fps = 25;
    unsigned short port = 0;
    // Options are read in pairs, so a last option without a value is ignored, as is an unknown
    // name with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--viewers") {
            viewers = std::max(1, std::atoi(value));
        } else if (option == "--seconds") {
            seconds = std::atof(value);
        } else if (option == "--frame") {
            frame = static_cast<size_t>(std::atol(value));
        } else if (option == "--fps") {
            fps = std::max(1, std::atoi(value));
        } else if (option == "--port") {
            port = static_cast<unsigned short>(std::atoi(value));
        }
    }
    if (role == "send") {
        return Send(viewers, seconds, frame, fps);
    }
    // Port 0 means no usable --port was given, so read falls through to the usage message and exit
    // code 2.
    if (role == "read" && port != 0) {
        return Read(port, viewers, seconds);
    }
    std::fprintf(stderr, "usage: fanout_floor send|read [options]\n");
    return 2;
}
