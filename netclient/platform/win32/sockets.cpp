/*
 * Gives Winsock the behaviour of POSIX sockets: int handles, -1 on failure and the reason in
 * errno. A failing call goes through Failed, which translates Winsock's own error code at once, so
 * SocketError and the callers' checks need no Windows codes. StartSockets has to succeed before
 * the other calls, and StopSockets balances it. Readiness waits go through one select helper, on
 * which ReceiveNow and the batched receive build to avoid blocking.
 */
#include "platform/sockets.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace vlnet {
namespace {

// Widening to pointer size keeps the "no socket" value intact: -1 becomes all one bits, which is
// INVALID_SOCKET.
SOCKET Handle(int sock) { return static_cast<SOCKET>(static_cast<uintptr_t>(sock)); }

// Winsock's codes as the errno values the rest of the library judges failures by.
int ErrnoFor(int code) {
    // Several codes share one errno value where callers need no distinction, such as a reset and
    // an aborted connection. Codes not listed become EIO, so an unknown failure is still a
    // failure.
    switch (code) {
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAEINTR:
    case WSA_OPERATION_ABORTED:
        return EINTR;
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return ECONNRESET;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return EHOSTUNREACH;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAENOTCONN:
    case WSAESHUTDOWN:
        return ENOTCONN;
    case WSAENOTSOCK:
        return EBADF;
    case WSAENOBUFS:
        return ENOBUFS;
    default:
        // 0 has to stay 0, because PendingError passes the value of SO_ERROR through here and 0
        // there means no error.
        return code == 0 ? 0 : EIO;
    }
}

// Keeps the failure of the last call in errno, where SocketError finds it. A send or receive
// that ran out of time is EWOULDBLOCK, as POSIX sockets say.
int Failed() {
    const int code = WSAGetLastError();
    // Only this path turns a time-out into EWOULDBLOCK. PendingError calls ErrnoFor directly, so a
    // connect that timed out still shows as ETIMEDOUT there.
    errno = code == WSAETIMEDOUT ? EWOULDBLOCK : ErrnoFor(code);
    return -1;
}

} // namespace

bool StartSockets() {
    WSADATA data{};
    // WSAStartup returns its error code directly, and each successful call needs one WSACleanup.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() { WSACleanup(); }

int OpenSocket(int family, int type, int protocol) {
    // The flag keeps the handle from child processes from the moment it exists.
    const SOCKET sock = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET) {
        return Failed();
    }
    return static_cast<int>(sock);
}

void CloseSocket(int sock) { closesocket(Handle(sock)); }

void ShutdownSocket(int sock) {
    shutdown(Handle(sock), SD_BOTH);
    // A receive blocked in another thread does not return on shutdown alone (a datagram socket
    // never): cancelling the socket's pending operations wakes it.
    CancelIoEx(reinterpret_cast<HANDLE>(Handle(sock)), nullptr);
}

int SocketError() { return errno; }

// The texts follow the wording that the C library uses on Linux, so messages read the same on both
// platforms.
std::string SocketErrorText(int error) {
    // The C library here knows none of the network errno values.
    switch (error) {
    case ECONNREFUSED:
        return "Connection refused";
    case ECONNRESET:
        return "Connection reset by peer";
    case ETIMEDOUT:
        return "Connection timed out";
    case EHOSTUNREACH:
        return "No route to host";
    case ENETUNREACH:
        return "Network is unreachable";
    case ENETDOWN:
        return "Network is down";
    case EADDRINUSE:
        return "Address already in use";
    case ENOTCONN:
        return "Transport endpoint is not connected";
    case EWOULDBLOCK:
        return "Resource temporarily unavailable";
    default:
        return std::generic_category().message(error);
    }
}

int BindSocket(int sock, const sockaddr *address, socklen_t length) {
    return bind(Handle(sock), address, length) == 0 ? 0 : Failed();
}

int ConnectSocket(int sock, const sockaddr *address, socklen_t length) {
    return connect(Handle(sock), address, length) == 0 ? 0 : Failed();
}

bool SetSocketTimeout(int sock, int option, int32_t ms) {
    // Winsock takes the time-out as a DWORD of milliseconds, not as a timeval. A negative ms
    // becomes 0, which waits without limit, instead of a huge unsigned value.
    const DWORD value = ms > 0 ? static_cast<DWORD>(ms) : 0;
    return setsockopt(Handle(sock), SOL_SOCKET, option, reinterpret_cast<const char *>(&value),
                      sizeof value) == 0 ||
           Failed() == 0;
}

int32_t ReceiveTimeoutMs(int sock) {
    DWORD value = 0;
    int size = sizeof value;
    if (getsockopt(Handle(sock), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char *>(&value),
                   &size) != 0) {
        return Failed();
    }
    return static_cast<int32_t>(value);
}

bool SetSocketInt(int sock, int level, int option, int value) {
    return setsockopt(Handle(sock), level, option, reinterpret_cast<const char *>(&value),
                      sizeof value) == 0 ||
           Failed() == 0;
}

bool GetSocketInt(int sock, int level, int option, int &value) {
    int size = sizeof value;
    return getsockopt(Handle(sock), level, option, reinterpret_cast<char *>(&value), &size) ==
               0 ||
           Failed() == 0;
}

bool SetNonBlocking(int sock, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(Handle(sock), FIONBIO, &mode) == 0 || Failed() == 0;
}

namespace {

// Winsock takes int lengths. Larger sizes are cut to INT_MAX, where a plain cast could turn
// 4294967296 into 0; the returned count shows how much was really moved.
int Length(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Must run directly after the Winsock call, since Failed reads the thread's last error.
ssize_t Result(int got) { return got == SOCKET_ERROR ? Failed() : got; }

} // namespace

ssize_t SendBytes(int sock, const void *data, size_t length) {
    return Result(send(Handle(sock), static_cast<const char *>(data), Length(length), 0));
}

ssize_t SendDatagram(int sock, const void *data, size_t length, const sockaddr *to,
                     socklen_t toLength) {
    return Result(
        sendto(Handle(sock), static_cast<const char *>(data), Length(length), 0, to, toLength));
}

ssize_t ReceiveBytes(int sock, void *buffer, size_t length) {
    return Result(recv(Handle(sock), static_cast<char *>(buffer), Length(length), 0));
}

int WaitReadable(int sock, int timeoutMs);

ssize_t ReceiveNow(int sock, void *buffer, size_t length) {
    // Winsock has no per-call flag for not waiting, so a wait of 0 ms asks first whether anything
    // is there. A failed wait has already set errno, and only the "nothing yet" case needs it set
    // here.
    const int ready = WaitReadable(sock, 0);
    if (ready <= 0) {
        if (ready == 0) {
            errno = EWOULDBLOCK;
        }
        return -1;
    }
    return ReceiveBytes(sock, buffer, length);
}

ssize_t ReceiveDatagram(int sock, void *buffer, size_t length, sockaddr_storage &sender) {
    int senderLength = sizeof sender;
    return Result(recvfrom(Handle(sock), static_cast<char *>(buffer), Length(length), 0,
                           reinterpret_cast<sockaddr *>(&sender), &senderLength));
}

namespace {

// select rather than WSAPoll: WSAPoll does not report a connection that failed (it waits for
// the time-out), while select marks it exceptional.
int WaitFor(int sock, bool write, int timeoutMs) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    // An fd_set here is a list of handles, not a bit mask, so a large handle value is no problem.
    // Both sets hold the same socket, one for readiness and one for failure.
    FD_SET(Handle(sock), &ready);
    FD_SET(Handle(sock), &failed);
    // 1500 ms becomes 1 s and 500000 us. A negative timeoutMs passes null below instead and waits
    // without limit.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int got = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed,
                           timeoutMs < 0 ? nullptr : &limit);
    if (got == SOCKET_ERROR) {
        return Failed();
    }
    // A socket in the failed set counts as ready too, so a refused connect ends the wait with 1
    // and PendingError gives the reason.
    return got > 0 ? 1 : 0;
}

} // namespace

int WaitReadable(int sock, int timeoutMs) { return WaitFor(sock, false, timeoutMs); }
int WaitWritable(int sock, int timeoutMs) { return WaitFor(sock, true, timeoutMs); }

int PendingError(int sock) {
    int error = 0;
    if (!GetSocketInt(sock, SOL_SOCKET, SO_ERROR, error)) {
        return errno;
    }
    return ErrnoFor(error);
}

int ReceiveDatagrams(int sock, std::span<DatagramSlot> slots) {
    // No batched receive in Winsock: the first datagram is waited for, the rest taken while
    // they are already there.
    int got = 0;
    for (DatagramSlot &slot : slots) {
        // The first pass skips this check and lets recvfrom wait within the socket's receive
        // time-out. An empty span never enters the loop and gives 0.
        if (got > 0 && WaitReadable(sock, 0) <= 0) {
            break;
        }
        int senderLength = sizeof slot.sender;
        const int length =
            recvfrom(Handle(sock), reinterpret_cast<char *>(slot.data), Length(slot.capacity), 0,
                     reinterpret_cast<sockaddr *>(&slot.sender), &senderLength);
        // Winsock reports a datagram longer than the buffer as an error, although it has filled
        // the buffer and dropped the rest. It is counted as received and marked, as the truncation
        // flag does on Linux.
        if (length == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) {
            slot.length = slot.capacity;
            slot.truncated = true;
        } else if (length == SOCKET_ERROR) {
            // With datagrams already in hand, a failure ends the batch and their count is
            // returned; errno is left alone. Only a failure on the first receive becomes -1.
            if (got > 0) {
                break;
            }
            return Failed();
        } else {
            slot.length = static_cast<size_t>(length);
            slot.truncated = false;
        }
        ++got;
    }
    return got;
}

} // namespace vlnet
