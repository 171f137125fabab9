// The floor under any recorder, for bench/record.sh: N RTSP sessions of the simulator over TCP
// whose bytes go, as they come and unread, into one file each in 512 KiB writes (what our
// recorder writes), from one thread. No parsing, no frames, no index: what it costs is the
// kernel's work of receiving the bytes and taking them into files.
//   record_floor HOST:PORT N DIR [WAY]     runs until SIGTERM or SIGINT
// WAY, how the files are written (each write of 512 KiB unless said):
//   plain      the writes alone (the default)
//   drop       after each write, its pages' write-back started (sync_file_range), and the pages
//              of the writes before it, written back by then, dropped from the page cache
//              (posix_fadvise DONTNEED), so that the cache reuses a few pages a file
//   writeback  the write-back started after each write, nothing dropped
//   big        writes of 2 MiB
//   allocate   each file's first 32 MiB allocated ahead (fallocate, the size kept)
// It asks for the simulator's one video track alone (SETUP .../trackID=1, then PLAY).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum class Way { kPlain, kDrop, kWriteBack, kBig, kAllocate };

Way way = Way::kPlain;

size_t WriteSize() {
    return way == Way::kBig ? 2048 * 1024 : 512 * 1024;
}

struct Session {
    int socket = -1;
    int file = -1;
    std::vector<char> buffer = std::vector<char>(WriteSize());
    size_t held = 0;
    uint64_t written = 0;
};

// What follows a write of [from, written).
void AfterWrite(Session &session, uint64_t from) {
    if (way != Way::kDrop && way != Way::kWriteBack) {
        return;
    }
    sync_file_range(session.file, static_cast<off_t>(from),
                    static_cast<off_t>(session.written - from), SYNC_FILE_RANGE_WRITE);
    if (way == Way::kDrop && from > 0) {
        // Pages still under write-back are left; a later call drops them.
        posix_fadvise(session.file, 0, static_cast<off_t>(from), POSIX_FADV_DONTNEED);
    }
}

// One request and its whole answer (up to the blank line; the simulator's carry no body here).
bool Ask(int socket, const std::string &request, std::string &answer) {
    if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    answer.clear();
    char byte = 0;
    while (answer.size() < 4096 && answer.find("\r\n\r\n") == std::string::npos) {
        if (recv(socket, &byte, 1, 0) != 1) {
            return false;
        }
        answer += byte;
    }
    return answer.rfind("RTSP/1.0 200", 0) == 0;
}

int Connect(const std::string &host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// SETUP of the video track interleaved on the connection, then PLAY.
bool Play(int socket, const std::string &url) {
    std::string answer;
    if (!Ask(socket,
             "SETUP " + url +
                 "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: "
                 "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
             answer)) {
        return false;
    }
    const size_t at = answer.find("Session: ");
    if (at == std::string::npos) {
        return false;
    }
    const std::string session = answer.substr(at + 9, answer.find_first_of(";\r", at) - at - 9);
    return Ask(socket, "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n",
               answer);
}

// Reads what is there into the session's buffer, writing it out each time it is full; false at
// the connection's end.
bool Drain(Session &session) {
    for (;;) {
        const ssize_t got = recv(session.socket, session.buffer.data() + session.held,
                                 session.buffer.size() - session.held, MSG_DONTWAIT);
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        session.held += static_cast<size_t>(got);
        if (session.held == session.buffer.size()) {
            if (write(session.file, session.buffer.data(), session.held) !=
                static_cast<ssize_t>(session.held)) {
                std::perror("record_floor: write");
                return false;
            }
            const uint64_t from = session.written;
            session.written += session.held;
            session.held = 0;
            AfterWrite(session, from);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const char *colon = argc == 4 || argc == 5 ? std::strrchr(argv[1], ':') : nullptr;
    const std::string wayName = argc == 5 ? argv[4] : "plain";
    const char *const names[] = {"plain", "drop", "writeback", "big", "allocate"};
    bool known = false;
    for (size_t i = 0; i < std::size(names); ++i) {
        if (wayName == names[i]) {
            way = static_cast<Way>(i);
            known = true;
        }
    }
    if (colon == nullptr || std::atoi(argv[2]) < 1 || !known) {
        std::fprintf(stderr,
                     "usage: record_floor HOST:PORT N DIR [plain|drop|writeback|big|allocate]\n");
        return 2;
    }
    const std::string host(argv[1], static_cast<size_t>(colon - argv[1]));
    const int port = std::atoi(colon + 1);
    const std::string url = "rtsp://" + std::string(argv[1]) + "/1";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int stop = signalfd(-1, &signals, SFD_CLOEXEC);
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.u64 = UINT64_MAX}};
    epoll_ctl(poller, EPOLL_CTL_ADD, stop, &event);
    std::vector<Session> sessions(static_cast<size_t>(std::atoi(argv[2])));
    for (size_t i = 0; i < sessions.size(); ++i) {
        const std::string path = std::string(argv[3]) + "/floor" + std::to_string(i);
        sessions[i].file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (way == Way::kAllocate && sessions[i].file >= 0) {
            fallocate(sessions[i].file, FALLOC_FL_KEEP_SIZE, 0, 32LL << 20);
        }
        sessions[i].socket = Connect(host, port);
        if (sessions[i].file < 0 || sessions[i].socket < 0 || !Play(sessions[i].socket, url)) {
            std::fprintf(stderr, "record_floor: session %zu did not play\n", i);
            return 1;
        }
        event = {EPOLLIN, {.u64 = i}};
        epoll_ctl(poller, EPOLL_CTL_ADD, sessions[i].socket, &event);
    }
    std::vector<epoll_event> ready(64);
    for (;;) {
        const int count = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.u64 == UINT64_MAX) {
                return 0;
            }
            Session &session = sessions[ready[i].data.u64];
            if (!Drain(session)) {
                epoll_ctl(poller, EPOLL_CTL_DEL, session.socket, nullptr);
            }
        }
    }
}
