// Sockets of the control protocol and the talk channel: name resolution, a TCP link with time
// limits, and receiving an exact byte count. Any thread; a TcpLink is used by one thread at a
// time, except Shutdown, which another thread may call to wake a blocked receive.
#pragma once

#include "platform/sockets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vlnet {

struct AddrInfoDeleter {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo with the port as decimal text, any family, sockets of `type`; null on failure.
AddressList ResolveHost(const char *host, uint16_t port, int type = SOCK_STREAM);

// Connects `sock` to `address` within `timeoutMs`: 0, or the errno that says why not (ETIMEDOUT
// when the time ran out). The socket is blocking again afterwards whatever the result.
int ConnectWithin(int sock, const sockaddr *address, socklen_t length, int timeoutMs);

struct TcpLink {
    int sock = -1;
    int32_t connectTimeoutMs = 0;

    TcpLink() = default;
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;
    ~TcpLink() { Close(); }

    // Creates the socket with the send and receive time-outs; false (closed) on failure.
    bool Open(int32_t connectMs, int32_t sendMs, int32_t recvMs, int family);
    // Connects within connectTimeoutMs; false on failure or time-out (the socket stays open).
    bool ConnectTimed(const sockaddr *address, socklen_t length);
    bool SetNoDelay();
    void SetSendBuffer();
    void SetRecvBuffer();
    bool SetRecvTimeout(int32_t ms);
    // Wakes a thread blocked on the socket; the socket stays open for Close.
    void Shutdown() const;
    void Close();
};

// Receives exactly n bytes: n, or 0 on a time-out, or the failing receive's result.
int RecvAll(int sock, void *buffer, size_t n);

struct ExchangeTimes {
    int32_t connectMs;
    int32_t sendMs;
    int32_t recvMs;
};

enum class ExchangeStatus { Ok, Unresolved, NoSocket, NoConnection, ShortSend, ReceiveFailed };

// The control protocol's one way of asking: resolve the host, connect within the time-out, send
// the whole message, take one receive of at most `answerMax` bytes into `answer`. The link stays
// open for the caller, also after a failure (the event channel and talk go on on it; a local
// link closes itself). `opened`, when given, sees the socket before it connects (options, or
// making it reachable for a stop); false from it fails the exchange as NoSocket.
ExchangeStatus ExchangeOnce(TcpLink &link, const char *host, uint16_t port,
                            const ExchangeTimes &times, std::string_view message,
                            size_t answerMax, std::string &answer,
                            const std::function<bool(TcpLink &)> &opened = {});

} // namespace vlnet
