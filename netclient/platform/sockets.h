// The socket calls that differ between POSIX sockets and Winsock 2, as one set of functions:
// linux/sockets.cpp and win32/sockets.cpp. A socket is an int (-1: none) on both: Winsock's
// handles are kernel handles, whose values fit in 32 bits. Failures are reported as errno values
// (SocketError), so the code that judges them is the same on both.
//
// Any thread; ShutdownSocket may be called by another thread than the one blocked on the socket.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace vlnet {

// Winsock needs starting before the first call and stopping after the last (the library's
// start-up and clean-up); nothing on POSIX systems. False when sockets cannot be used.
bool StartSockets();
void StopSockets();

// A socket not inherited by child processes; -1 with SocketError set on failure.
int OpenSocket(int family, int type, int protocol);
void CloseSocket(int sock);
// Ends both directions and wakes a thread blocked on the socket; the socket stays open.
void ShutdownSocket(int sock);
// The errno value of the calling thread's last failed socket call.
int SocketError();
// What an errno value of SocketError means, as the C library says it ("Connection refused").
std::string SocketErrorText(int error);

// A receive or send that ran out of its time-out, or would have had to wait on a socket that
// does not.
inline bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
// A connect on a non-blocking socket that is under way.
inline bool ConnectUnderWay(int error) { return error == EINPROGRESS || error == EWOULDBLOCK; }

// bind and connect: 0, or -1 with SocketError set.
int BindSocket(int sock, const sockaddr *address, socklen_t length);
int ConnectSocket(int sock, const sockaddr *address, socklen_t length);

// SO_RCVTIMEO or SO_SNDTIMEO in milliseconds (0: wait without limit).
bool SetSocketTimeout(int sock, int option, int32_t ms);
// The receive time-out in milliseconds, or -1 when it cannot be read.
int32_t ReceiveTimeoutMs(int sock);
bool SetSocketInt(int sock, int level, int option, int value);
bool GetSocketInt(int sock, int level, int option, int &value);
bool SetNonBlocking(int sock, bool on);

// Send the bytes (no signal when the peer has gone): the count sent, or -1.
ssize_t SendBytes(int sock, const void *data, size_t length);
ssize_t SendDatagram(int sock, const void *data, size_t length, const sockaddr *to,
                     socklen_t toLength);
// Waits within the receive time-out: the count received, 0 when the peer closed, or -1.
ssize_t ReceiveBytes(int sock, void *buffer, size_t length);
// Takes what is there without waiting: -1 with SocketError EWOULDBLOCK when nothing is.
ssize_t ReceiveNow(int sock, void *buffer, size_t length);
ssize_t ReceiveDatagram(int sock, void *buffer, size_t length, sockaddr_storage &sender);

// Waits until the socket can be read (or written) within timeoutMs: 1 ready, 0 when the time
// ran out, -1 on failure (EINTR included).
int WaitReadable(int sock, int timeoutMs);
int WaitWritable(int sock, int timeoutMs);
// The pending error of a socket (SO_ERROR): a connect's result once it is writable.
int PendingError(int sock);

// One slot of a batched receive.
struct DatagramSlot {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool truncated = false; // longer than the slot: cut, not to be used
    sockaddr_storage sender{};
};

// Waits for the first datagram (within the receive time-out), then fills the other slots with
// what has already come: the count received, or -1 with SocketError set.
int ReceiveDatagrams(int sock, std::span<DatagramSlot> slots);

} // namespace vlnet
