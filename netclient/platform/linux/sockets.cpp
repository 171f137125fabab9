/*
 * Passes socket work to the POSIX calls almost unchanged, adding the flags and conversions that
 * callers rely on. A failing call leaves its reason in errno, which SocketError reads, so it has
 * to be asked before another call overwrites it. The wait functions share one poll helper, and
 * PendingError then tells how a connect ended. ReceiveDatagrams takes several datagrams in one
 * system call and writes the results back into the caller's slots.
 */
#include "platform/sockets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace vlnet {

bool StartSockets() { return true; }
void StopSockets() {}

int OpenSocket(int family, int type, int protocol) {
    // Setting close-on-exec in the creating call leaves no moment in which another thread could
    // fork and exec with the socket still inheritable.
    return socket(family, type | SOCK_CLOEXEC, protocol);
}

void CloseSocket(int sock) { close(sock); }

void ShutdownSocket(int sock) { shutdown(sock, SHUT_RDWR); }

int SocketError() { return errno; }

std::string SocketErrorText(int error) { return std::generic_category().message(error); }

int BindSocket(int sock, const sockaddr *address, socklen_t length) {
    return bind(sock, address, length);
}

int ConnectSocket(int sock, const sockaddr *address, socklen_t length) {
    return connect(sock, address, length);
}

bool SetSocketTimeout(int sock, int option, int32_t ms) {
    timeval value{};
    value.tv_sec = ms / 1000;
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
    value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, option, &value, sizeof value) == 0;
}

int32_t ReceiveTimeoutMs(int sock) {
    timeval limit{};
    socklen_t size = sizeof limit;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) != 0) {
        return -1;
    }
    return static_cast<int32_t>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
}

bool SetSocketInt(int sock, int level, int option, int value) {
    return setsockopt(sock, level, option, &value, sizeof value) == 0;
}

bool GetSocketInt(int sock, int level, int option, int &value) {
    socklen_t size = sizeof value;
    return getsockopt(sock, level, option, &value, &size) == 0;
}

bool SetNonBlocking(int sock, bool on) {
    const int flags = fcntl(sock, F_GETFL, 0);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    return flags >= 0 && fcntl(sock, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

ssize_t SendBytes(int sock, const void *data, size_t length) {
    return send(sock, data, length, MSG_NOSIGNAL);
}

ssize_t SendDatagram(int sock, const void *data, size_t length, const sockaddr *to,
                     socklen_t toLength) {
    return sendto(sock, data, length, MSG_NOSIGNAL, to, toLength);
}

ssize_t ReceiveBytes(int sock, void *buffer, size_t length) {
    return recv(sock, buffer, length, 0);
}

ssize_t ReceiveNow(int sock, void *buffer, size_t length) {
    return recv(sock, buffer, length, MSG_DONTWAIT);
}

ssize_t ReceiveDatagram(int sock, void *buffer, size_t length, sockaddr_storage &sender) {
    socklen_t senderLength = sizeof sender;
    return recvfrom(sock, buffer, length, 0, reinterpret_cast<sockaddr *>(&sender),
                    &senderLength);
}

namespace {

int WaitFor(int sock, short events, int timeoutMs) {
    pollfd wait{sock, events, 0};
    const int polled = poll(&wait, 1, timeoutMs);
    // poll also reports errors and hang-ups that were not asked for, so 1 means the next call will
    // not block, not that it will succeed.
    return polled < 0 ? -1 : (polled > 0 ? 1 : 0);
}

} // namespace

int WaitReadable(int sock, int timeoutMs) { return WaitFor(sock, POLLIN, timeoutMs); }
int WaitWritable(int sock, int timeoutMs) { return WaitFor(sock, POLLOUT, timeoutMs); }

int PendingError(int sock) {
    int error = 0;
    // Reading SO_ERROR also clears it, so a second call would no longer see the same error. 0
    // means that none was pending.
    return GetSocketInt(sock, SOL_SOCKET, SO_ERROR, error) ? error : errno;
}

int ReceiveDatagrams(int sock, std::span<DatagramSlot> slots) {
    constexpr size_t kMost = 32; // the largest batch (DatagramBatch)
    // Slots beyond the 32nd are left untouched in this call.
    const size_t count = std::min(slots.size(), kMost);
    std::array<iovec, kMost> vectors{};
    std::array<mmsghdr, kMost> messages{};
    for (size_t i = 0; i < count; ++i) {
        vectors[i] = {slots[i].data, slots[i].capacity};
        // Each header points into the caller's slot and the local vectors, so the kernel writes
        // the payload and the sender's address in place and only length and truncation are copied
        // afterwards.
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &slots[i].sender;
        messages[i].msg_hdr.msg_namelen = sizeof slots[i].sender;
    }
    const int got =
        recvmmsg(sock, messages.data(), static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    // On failure got is -1 and the loop does not run. Slots from got onwards keep their old length
    // and flag, so the caller must look only at the first got slots.
    for (int i = 0; i < got; ++i) {
        const auto slot = static_cast<size_t>(i);
        slots[slot].length = messages[slot].msg_len;
        slots[slot].truncated = (messages[slot].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return got;
}

} // namespace vlnet
