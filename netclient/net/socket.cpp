#include "socket.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlnet {
namespace {

bool SetTimeout(int sock, int option, int32_t ms) {
    timeval value{};
    value.tv_sec = ms / 1000;
    value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, option, &value, sizeof value) == 0;
}

bool SetNonBlocking(int sock, bool on) {
    const int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

} // namespace

AddressList ResolveHost(const char *host, uint16_t port, int type) {
    if (host == nullptr) {
        return nullptr;
    }
    char service[16];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr) {
        return nullptr;
    }
    return AddressList(list);
}

bool TcpLink::Open(int32_t connectMs, int32_t sendMs, int32_t recvMs, int family) {
    Close();
    connectTimeoutMs = connectMs;
    sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        sock = -1;
        return false;
    }
    if (!SetTimeout(sock, SO_SNDTIMEO, sendMs) || !SetTimeout(sock, SO_RCVTIMEO, recvMs)) {
        Close();
        return false;
    }
    return true;
}

int ConnectWithin(int sock, const sockaddr *address, socklen_t length, int timeoutMs) {
    if (!SetNonBlocking(sock, true)) {
        return errno;
    }
    int error = 0;
    if (connect(sock, address, length) != 0 && errno != EINPROGRESS) {
        error = errno;
    } else {
        pollfd wait{sock, POLLOUT, 0};
        const int polled = poll(&wait, 1, timeoutMs);
        socklen_t size = sizeof error;
        // Writable also means "failed": a refused connection shows up in SO_ERROR.
        if (polled < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        } else if (polled == 0) {
            error = ETIMEDOUT;
        }
    }
    if (!SetNonBlocking(sock, false) && error == 0) {
        error = errno;
    }
    return error;
}

bool TcpLink::ConnectTimed(const sockaddr *address, socklen_t length) {
    return sock >= 0 && ConnectWithin(sock, address, length, connectTimeoutMs) == 0;
}

bool TcpLink::SetNoDelay() {
    if (sock < 0) {
        return true;
    }
    const int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return false;
    }
    return true;
}

void TcpLink::SetSendBuffer() {
    const int size = 8192;
    if (sock >= 0) {
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

void TcpLink::SetRecvBuffer() {
    const int size = 16384;
    if (sock >= 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

bool TcpLink::SetRecvTimeout(int32_t ms) {
    return sock >= 0 && SetTimeout(sock, SO_RCVTIMEO, ms);
}

void TcpLink::Shutdown() const {
    if (sock >= 0) {
        shutdown(sock, SHUT_RDWR);
    }
}

void TcpLink::Close() {
    if (sock >= 0) {
        close(sock);
        sock = -1;
    }
}

int RecvAll(int sock, void *buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = recv(sock, static_cast<char *>(buffer) + done, n - done, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return 0; // the receive time-out
            }
            return static_cast<int>(got);
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(n);
}

ExchangeStatus ExchangeOnce(TcpLink &link, const char *host, uint16_t port,
                            const ExchangeTimes &times, std::string_view message,
                            size_t answerMax, std::string &answer,
                            const std::function<bool(TcpLink &)> &opened) {
    answer.clear();
    const AddressList addresses = ResolveHost(host, port);
    if (!addresses) {
        return ExchangeStatus::Unresolved;
    }
    const addrinfo *first = addresses.get();
    if (!link.Open(times.connectMs, times.sendMs, times.recvMs, first->ai_family) ||
        (opened && !opened(link))) {
        return ExchangeStatus::NoSocket;
    }
    if (!link.ConnectTimed(first->ai_addr, first->ai_addrlen)) {
        return ExchangeStatus::NoConnection;
    }
    if (send(link.sock, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
        return ExchangeStatus::ShortSend;
    }
    answer.resize(answerMax);
    const ssize_t got = recv(link.sock, answer.data(), answerMax, 0);
    if (got < 0) {
        answer.clear();
        return ExchangeStatus::ReceiveFailed;
    }
    answer.resize(static_cast<size_t>(got));
    return ExchangeStatus::Ok;
}

} // namespace vlnet
