/*
 * Resolves a host name, opens a TCP socket with time limits and carries one request and its answer
 * over it. ExchangeOnce runs the whole path: ResolveHost, TcpLink::Open, the optional hook,
 * ConnectTimed, one send, one receive. The steps share the link's `sock`, where -1 means closed,
 * and the connect limit that Open stores for ConnectTimed, so Open has to come first.
 */
#include "socket.h"

#include <cerrno>
#include <cstdio>

namespace vlnet {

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
    // Reopening a link must not leak the socket it already holds.
    Close();
    connectTimeoutMs = connectMs;
    sock = OpenSocket(family, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) {
        sock = -1;
        return false;
    }
    if (!SetSocketTimeout(sock, SO_SNDTIMEO, sendMs) || !SetSocketTimeout(sock, SO_RCVTIMEO, recvMs)) {
        Close();
        return false;
    }
    return true;
}

int ConnectWithin(int sock, const sockaddr *address, socklen_t length, int timeoutMs) {
    if (!SetNonBlocking(sock, true)) {
        return SocketError();
    }
    int error = 0;
    // A connect that succeeds at once also goes through the wait below, which then finds the
    // socket writable and no pending error.
    if (ConnectSocket(sock, address, length) != 0 && !ConnectUnderWay(SocketError())) {
        error = SocketError();
    } else {
        const int polled = WaitWritable(sock, timeoutMs);
        // Writable also means "failed": a refused connection shows up in SO_ERROR.
        if (polled < 0) {
            error = SocketError();
        } else if (polled == 0) {
            error = ETIMEDOUT;
        } else {
            error = PendingError(sock);
        }
    }
    // The first error wins. A connected socket that cannot be made blocking again still counts as
    // a failure, because the later sends and receives rely on blocking with time-outs.
    if (!SetNonBlocking(sock, false) && error == 0) {
        error = SocketError();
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
    return SetSocketInt(sock, IPPROTO_TCP, TCP_NODELAY, 1);
}

void TcpLink::SetSendBuffer() {
    if (sock >= 0) {
        SetSocketInt(sock, SOL_SOCKET, SO_SNDBUF, 8192);
    }
}

void TcpLink::SetRecvBuffer() {
    if (sock >= 0) {
        SetSocketInt(sock, SOL_SOCKET, SO_RCVBUF, 16384);
    }
}

bool TcpLink::SetRecvTimeout(int32_t ms) {
    return sock >= 0 && SetSocketTimeout(sock, SO_RCVTIMEO, ms);
}

void TcpLink::Shutdown() const {
    if (sock >= 0) {
        ShutdownSocket(sock);
    }
}

void TcpLink::Close() {
    if (sock >= 0) {
        CloseSocket(sock);
        // Makes a second Close, or the destructor after it, do nothing.
        sock = -1;
    }
}

// Loops because TCP may split the data: for n = 12, a receive of 5 leaves done = 5 and the next
// asks for 7. A result of 0 also means that the peer closed, and bytes taken before a time-out or
// failure are not reported.
int RecvAll(int sock, void *buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ReceiveBytes(sock, static_cast<char *>(buffer) + done, n - done);
        if (got <= 0) {
            if (got < 0 && WouldWait(SocketError())) {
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
    // Only the first resolved address is tried.
    const addrinfo *first = addresses.get();
    if (!link.Open(times.connectMs, times.sendMs, times.recvMs, first->ai_family) ||
        (opened && !opened(link))) {
        return ExchangeStatus::NoSocket;
    }
    if (!link.ConnectTimed(first->ai_addr, first->ai_addrlen)) {
        return ExchangeStatus::NoConnection;
    }
    if (SendBytes(link.sock, message.data(), message.size()) !=
        static_cast<ssize_t>(message.size())) {
        return ExchangeStatus::ShortSend;
    }
    answer.resize(answerMax);
    const ssize_t got = ReceiveBytes(link.sock, answer.data(), answerMax);
    if (got < 0) {
        answer.clear();
        return ExchangeStatus::ReceiveFailed;
    }
    // Trims the buffer to what came; a peer that closes without answering gives Ok with an empty
    // answer.
    answer.resize(static_cast<size_t>(got));
    return ExchangeStatus::Ok;
}

} // namespace vlnet
