/*
 * Plays the device's end of the network on a loopback TCP port. One accepting thread starts a
 * thread per connection, whose first bytes decide between RTSP and the line protocol. A
 * line-protocol message is cut from the received bytes, acted on, logged and answered, and an
 * accepted talk request turns its connection into a two-way voice stream. Test code sets state,
 * faults and canned answers and reads results through DeviceSimulator's methods, which share Impl
 * with those threads under several locks. Start must succeed before anything can connect, and Stop
 * joins every thread before the descriptors close.
 */
#include "device_simulator.h"

#include "device_protocol.h"

extern "C" {
#include <spandsp.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace devsim {

namespace {

// A peer that keeps sending without ever finishing a message is cut off here.
constexpr size_t kMaxPending = size_t{64} * 1024;
// Bounds a write to a peer that stopped reading, so pushes and answers cannot hang.
constexpr int kSendTimeoutMs = 2000;

// One accepted socket and its thread. The list in Impl holds it, and a push or a talk check may
// hold further references for a while, so the descriptor closes when the last of them goes.
struct Connection {
    Connection(int number, int socketFd) : id(number), fd(socketFd) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Counts up from 1 and is not reset by Stop, so numbers in the log stay distinct across a
    // restart.
    const int id;
    // Closed only here, in the destructor, so that a push holding the object never writes to a
    // descriptor number that was reused meanwhile.
    const int fd;
    // Set by an accepted ALIVE and cleared when the connection ends; pushed events go only to
    // connections that have it set.
    std::atomic<bool> loggedIn{false};
    // Lets RestartStream cut the stream connections and leave the control connections up.
    std::atomic<bool> rtsp{false};
    // A plain int is enough because only the connection's own thread reads or writes it.
    int talkValue = 0;                // the codec value of an accepted talk request; 0: no talk
    // Read by the threads of other connections, which look for overlapping talks.
    std::atomic<bool> talking{false}; // in its talk loop
    // The last thing the connection's thread sets, so whoever sees it can join the thread almost
    // without waiting.
    std::atomic<bool> finished{false};
    // Keeps an answer and a pushed event from interleaving on the wire.
    std::mutex writeLock;
    std::thread thread; // touched by the accepting thread and Stop only
};

// Whether a connection's first bytes start RTSP (a request line's method word and a space)
// rather than the control protocol; nothing while that cannot be told yet. Bytes that are
// neither stay with the control protocol, which ignores what it does not understand.
std::optional<bool> LooksLikeRtsp(std::string_view first) {
    // While the bytes so far are a prefix of a control word, or the reverse, the control protocol
    // is possible: "SY" is too short to tell, "CMD:A" is control. No bytes at all also count as
    // too early.
    for (const std::string_view control : {std::string_view("CMD:"), std::string_view("SYSTEM")}) {
        if (control.substr(0, first.size()) == first.substr(0, control.size())) {
            return first.size() < control.size() ? std::nullopt : std::optional(false);
        }
    }
    size_t word = 0;
    while (word < first.size() && first[word] >= 'A' && first[word] <= 'Z') {
        ++word;
    }
    // Only capitals so far, so the word may go on: "SETU" waits for more, "SETUP " is RTSP. The
    // limit of 16 ends the waiting for a peer that sends capitals without a space, and leaves it
    // with the control protocol.
    if (word == first.size() && word < 16) {
        return std::nullopt;
    }
    return word > 0 && word < first.size() && first[word] == ' ';
}

std::string Field(int value) {
    return "@" + std::to_string(value);
}

} // namespace

// State shared by the accepting thread, the connection threads and the public methods; ServeRtsp
// reaches it through the RtspHost overrides. Lock order is pushLock, then a connection's
// writeLock, then one of stateLock, connectionsLock or talkLock, and these last three are not
// nested in one another. Taking writeLock while holding connectionsLock would reverse the order in
// ActTalk and could deadlock.
struct DeviceSimulator::Impl final : RtspHost {
    // Set by Start before any thread runs and left alone until Stop has joined them all.
    Options options;
    // The three descriptors are -1 while not open.
    int listenFd = -1;
    int wakeRead = -1; // readable once Stop wants every thread gone
    int wakeWrite = -1;
    // Being joinable is what marks the simulator as running, for both Start and Stop.
    std::thread acceptor;
    // 0 while not running; atomic because Port reads it without a lock.
    std::atomic<uint16_t> port{0};

    mutable std::mutex stateLock; // guards every field down to logChanged
    // Indexed by the region number in the third field of an MD line.
    std::array<Region, 16> regions{};
    bool detecting = false;
    // One set for the whole device: VCTRL echoes the channel it was sent but does not store values
    // per channel.
    std::array<int, 3> videoParams{128, 128, 128};
    std::vector<std::array<int, 3>> ptzMoves;
    // Keyed by command word. An empty string here means that the connection is closed instead of
    // answered.
    std::map<std::string, std::string> rawAnswers;
    std::map<std::string, int> answerDelays;
    std::vector<Received> log;
    mutable std::condition_variable logChanged;

    mutable std::mutex connectionsLock; // guards connections and lastConnection
    std::vector<std::shared_ptr<Connection>> connections;
    int lastConnection = 0;

    std::mutex pushLock; // one push at a time, so split pushes stay whole

    mutable std::mutex rtspLock; // guards rtspSettings and refuseUntil
    Settings rtspSettings;
    // Starts at the clock's epoch, which is in the past, so nothing is refused until RestartStream
    // moves it.
    std::chrono::steady_clock::time_point refuseUntil;
    std::atomic<uint64_t> packetsSent{0};
    std::atomic<uint64_t> resendRequests{0};

    mutable std::mutex talkLock; // guards talk and talkReport
    TalkOptions talk;
    TalkReport talkReport;

    // Returns a copy, so the caller can go on using it without the lock while a setter changes the
    // original.
    Settings CurrentSettings() const override {
        std::lock_guard lock(rtspLock);
        return rtspSettings;
    }
    void Record(int connection, const std::string &command, const std::string &bytes) override;
    void CountSent() override { ++packetsSent; }
    void CountResend() override { ++resendRequests; }
    void FrameSent(int connection, size_t frameIndex) override {
        if (options.onFrameSent) {
            options.onFrameSent(connection, frameIndex);
        }
    }
    void VoiceSent(int connection, size_t chunkIndex) override {
        if (options.onVoiceSent) {
            options.onVoiceSent(connection, chunkIndex);
        }
    }

    void AcceptLoop();
    void ReapFinished();
    void ConnectionLoop(Connection &connection);
    // False when the connection is to be closed.
    bool HandleMessage(Connection &connection, const std::string &message, bool first);
    // The normal answer to a message after acting on it; nothing for what is not understood.
    std::optional<std::string> Act(Connection &connection, const std::string &command,
                                   const std::vector<std::string_view> &lines, bool first);
    std::optional<std::string> ActAlive(Connection &connection,
                                        const std::vector<std::string_view> &fields, bool first);
    std::optional<std::string> ActMd(const std::vector<std::string_view> &fields);
    std::optional<std::string> ActQuery(const std::vector<std::string_view> &lines) const;
    std::optional<std::string> ActTalk(Connection &connection,
                                       const std::vector<std::string_view> &fields);
    // After an accepted talk request: the voice in both directions until the connection ends.
    void TalkLoop(Connection &connection, std::string pending);
    void SpeakDownlink(Connection &connection, const TalkOptions &settings, bool g711,
                       const std::atomic<bool> &done);
    void CountUplinkPacket(uint32_t word, size_t length, const std::vector<int16_t> &pcm);
    std::vector<std::shared_ptr<Connection>> EventConnectionList() const;
    void CloseDescriptors();
};

DeviceSimulator::DeviceSimulator() : impl(std::make_unique<Impl>()) {}

// The threads use *impl, so they must be joined before it is destroyed. Without a running
// acceptor, Stop returns at once.
DeviceSimulator::~DeviceSimulator() {
    Stop();
}

// Returns false when already running or when a socket call fails; a failure closes what was
// opened, so Start can be tried again. Log, regions, counters and other settings from an earlier
// run are kept.
bool DeviceSimulator::Start(const Options &options) {
    Impl &s = *impl;
    if (s.acceptor.joinable()) {
        return false;
    }
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipeFds[2] = {-1, -1};
    // When the socket fails the pipe is not created, and when the pipe fails only the socket is
    // open, so CloseDescriptors has all there is to close.
    if (s.listenFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        s.CloseDescriptors();
        return false;
    }
    s.wakeRead = pipeFds[0];
    s.wakeWrite = pipeFds[1];
    const int on = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free one; getsockname below reads back the number that was
    // really bound.
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s.listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, SOMAXCONN) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        s.CloseDescriptors();
        return false;
    }
    // Must come before the thread starts, since the threads read options without a lock.
    s.options = options;
    s.port = ntohs(address.sin_port);
    s.acceptor = std::thread([&s] { s.AcceptLoop(); });
    return true;
}

// The order matters: wake everyone, join the acceptor so that no connection can be added, cut and
// join the connections, and only then close the descriptors the threads were polling.
void DeviceSimulator::Stop() {
    Impl &s = *impl;
    if (!s.acceptor.joinable()) {
        return;
    }
    const char wake = 1;
    // The loops here poll the pipe without reading it, so a single byte wakes them all and stays
    // visible to a thread that polls later. Only a write interrupted by a signal is repeated.
    while (::write(s.wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    s.acceptor.join();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        // The list is taken out under the lock but joined without it: a connection thread inside
        // ActTalk may still need connectionsLock, and joining it with the lock held would
        // deadlock.
        std::lock_guard lock(s.connectionsLock);
        connections.swap(s.connections);
    }
    // Also ends a write blocked on a peer that does not read.
    for (const auto &connection : connections) {
        ::shutdown(connection->fd, SHUT_RDWR);
    }
    for (const auto &connection : connections) {
        connection->thread.join();
    }
    // Drops the list's references. A push still running keeps its own, so its socket closes a
    // little later.
    connections.clear();
    s.CloseDescriptors();
    s.port = 0;
}

uint16_t DeviceSimulator::Port() const {
    return impl->port;
}

// Resetting to -1 makes it harmless after a Start that got only halfway, or when called twice.
void DeviceSimulator::Impl::CloseDescriptors() {
    for (int *fd : {&listenFd, &wakeRead, &wakeWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Runs until the wake pipe becomes readable or poll fails for a reason other than a signal.
void DeviceSimulator::Impl::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so a stop wins over a client waiting to be accepted.
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: do not spin, but stay stoppable.
            pollfd wakeOnly = {wakeRead, POLLIN, 0};
            ::poll(&wakeOnly, 1, 50);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Split into seconds and microseconds: 2000 ms becomes 2 s and 0 us.
        const timeval sendTimeout = {kSendTimeoutMs / 1000,
                                     static_cast<suseconds_t>(kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

        // Finished connections are collected only here and in Stop, so one may stay in the list
        // until the next client arrives. The call takes connectionsLock itself and must therefore
        // come before the lock below.
        ReapFinished();
        std::lock_guard lock(connectionsLock);
        auto connection = std::make_shared<Connection>(++lastConnection, fd);
        // A raw pointer is enough because the list keeps the object until the thread has been
        // joined. The lock is held from before the start until the object is in the list, so the
        // new thread's first look at the list, in ActTalk, finds it complete.
        connection->thread = std::thread([this, raw = connection.get()] { ConnectionLoop(*raw); });
        connections.push_back(std::move(connection));
    }
}

void DeviceSimulator::Impl::ReapFinished() {
    std::lock_guard lock(connectionsLock);
    std::erase_if(connections, [](const std::shared_ptr<Connection> &connection) {
        if (!connection->finished) {
            return false;
        }
        // Needed before the object goes, as destroying a joinable std::thread ends the program. It
        // is brief even under the lock, because a finished thread has no work left that needs one.
        connection->thread.join();
        return true;
    });
}

// Reads until the peer leaves, a stop is signalled or a handler asks to close. Bytes collect in
// pending across reads, so a message may arrive in pieces and one read may bring several.
void DeviceSimulator::Impl::ConnectionLoop(Connection &connection) {
    std::string pending;
    bool first = true;
    bool open = true;
    while (open) {
        if (!ReceiveMore(connection.fd, wakeRead, pending)) {
            break;
        }
        // Asked again after each read until the first complete message has been handled.
        if (first) {
            const std::optional<bool> rtsp = LooksLikeRtsp(pending);
            if (!rtsp) {
                continue; // too early to tell
            }
            if (*rtsp) {
                bool refusing = false;
                {
                    // The lock covers only the comparison; it has to be free again before
                    // ServeRtsp, which gets its settings through CurrentSettings under the same
                    // lock.
                    std::lock_guard lock(rtspLock);
                    refusing = std::chrono::steady_clock::now() < refuseUntil;
                }
                if (!refusing) {
                    // Set before serving, so that RestartStream can find and cut this connection.
                    connection.rtsp = true;
                    ServeRtsp(*this, connection.id, connection.fd, connection.writeLock, wakeRead,
                              std::move(pending));
                }
                // Reached after serving and when refusing alike; a refused client sees its
                // connection close without a reply.
                break;
            }
        }
        // Stops as soon as a talk is accepted, because the bytes after that request are voice and
        // must not be searched for "END".
        while (open && connection.talkValue == 0) {
            std::optional<std::string> message = TakeMessage(pending);
            if (!message) {
                break;
            }
            open = HandleMessage(connection, *message, first);
            first = false;
        }
        if (open && connection.talkValue != 0) {
            // Voice that came in together with the request is still in pending and is handed over
            // with it.
            TalkLoop(connection, std::move(pending));
            break;
        }
        if (pending.size() > kMaxPending) {
            break;
        }
    }
    // Cleared before the shutdown so that new pushes pass this connection by.
    connection.loggedIn = false;
    ::shutdown(connection.fd, SHUT_RDWR);
    // Must stay last: ReapFinished may join the thread and drop the object from here on.
    connection.finished = true;
}

// Acts on the message, logs it, then sends the normal answer or the one set by SetRawAnswer. A
// message that is not understood is logged and left unanswered, with the connection kept open.
bool DeviceSimulator::Impl::HandleMessage(Connection &connection, const std::string &message,
                                          bool first) {
    Received received{connection.id, CommandWord(message), message};
    const std::vector<std::string_view> lines = SplitLines(message);
    // The login marks the connection before its answer goes out, and the write lock keeps a push
    // from overtaking that answer.
    std::unique_lock writeLock(connection.writeLock);
    // Runs before any replacement is looked up, so regions, login and the like change even when
    // the answer sent is a canned one.
    std::optional<std::string> answer = Act(connection, received.command, lines, first);
    int delayMs = 0;
    {
        std::lock_guard lock(stateLock);
        // Logged after acting, so a test that returns from WaitFor already sees the message's
        // effect in Regions or VideoParams. The answer may not have been sent yet.
        log.push_back(received);
        // A canned answer only replaces a normal one; it does not make the device reply to
        // something it would ignore.
        if (answer) {
            const auto raw = rawAnswers.find(received.command);
            if (raw != rawAnswers.end()) {
                answer = raw->second;
            }
        }
        const auto delay = answerDelays.find(received.command);
        delayMs = delay != answerDelays.end() ? delay->second : 0;
    }
    logChanged.notify_all();
    // Called on the connection's thread with its writeLock held but stateLock free. The callback
    // may read the log, but must not push events, which would need the same writeLock.
    if (options.onMessage) {
        options.onMessage(received);
    }
    if (!answer) {
        return true;
    }
    if (delayMs > 0) {
        pollfd wake{wakeRead, POLLIN, 0}; // a stop ends the wait
        // 0 means the whole delay passed; any other result ends the connection unanswered. Pushes
        // to this connection wait meanwhile, as writeLock is held.
        if (::poll(&wake, 1, delayMs) != 0) {
            return false;
        }
    }
    // An empty canned answer stands for a device that hangs up instead of replying.
    if (answer->empty()) {
        connection.loggedIn = false;
        return false;
    }
    return SendAll(connection.fd, *answer);
}

// Checks the shape of the message, then hands it to its command. Returning nothing means silence,
// not an error reply.
std::optional<std::string> DeviceSimulator::Impl::Act(Connection &connection,
                                                      const std::string &command,
                                                      const std::vector<std::string_view> &lines,
                                                      bool first) {
    // Header, at least one field line, "END".
    if (command == "?" || lines.size() < 3 || lines.back() != "END") {
        return std::nullopt;
    }
    // Comes before the header check because a query's first line has no "CMD:" form.
    if (command == "QUERY") {
        return ActQuery(lines);
    }
    if (!HeaderIsExact(lines.front(), command)) {
        return std::nullopt;
    }
    const std::vector<std::string_view> fields(lines.begin() + 1, lines.end() - 1);
    if (command == "ALIVE") {
        return ActAlive(connection, fields, first);
    }
    if (command == "MD") {
        return ActMd(fields);
    }
    if (command == "TALK") {
        return ActTalk(connection, fields);
    }
    // The commands left below take exactly one field line.
    if (fields.size() != 1) {
        return std::nullopt;
    }
    // The first number must be 1 and the second is echoed: "@1@5@0" is answered with "@1@5@1".
    if (command == "ALARM") {
        const auto values = ParseIntFields(fields[0], 3, false);
        if (!values || (*values)[0] != 1) {
            return std::nullopt;
        }
        return "CMD:ALARM MCTP/1.0 CS\n@1" + Field((*values)[1]) + "@1\nEND\n";
    }
    if (command == "VCTRL") {
        const auto values = ParseIntFields(fields[0], 5, true);
        if (!values) {
            return std::nullopt;
        }
        // Operation 1 reads the three stored values; 2, 3 and 4 each store all three. For example
        // "@2@0@100@110@120@" stores 100, 110 and 120 and is answered with "@2@0@1@".
        const int op = (*values)[0];
        const int channel = (*values)[1];
        std::lock_guard lock(stateLock);
        if (op == 1) {
            return "CMD:VCTRL MCTP/1.0 CS\n@1" + Field(channel) + Field(videoParams[0]) +
                   Field(videoParams[1]) + Field(videoParams[2]) + "@\nEND\n";
        }
        if (op < 2 || op > 4) {
            return std::nullopt;
        }
        videoParams = {(*values)[2], (*values)[3], (*values)[4]};
        return "CMD:VCTRL MCTP/1.0 CS\n" + Field(op) + Field(channel) + "@1@\nEND\n";
    }
    // Unlike the others, the answer's header has no " CS", and only the first number is echoed:
    // "@0@11@5" gives "@0@1".
    if (command == "PTZ") {
        const auto values = ParseIntFields(fields[0], 3, false);
        if (!values) {
            return std::nullopt;
        }
        std::lock_guard lock(stateLock);
        ptzMoves.push_back({(*values)[0], (*values)[1], (*values)[2]});
        return "CMD:PTZ MCTP/1.0\n" + Field((*values)[0]) + "@1\nEND\n";
    }
    return std::nullopt;
}

std::optional<std::string>
DeviceSimulator::Impl::ActAlive(Connection &connection, const std::vector<std::string_view> &fields,
                                bool first) {
    // Only a connection's first message logs in; later ALIVE messages are keep-alives, which the
    // device does not answer.
    if (!first || fields.size() != 1) {
        return std::nullopt;
    }
    // The session is whatever stands between the first and the last "@", so it may contain "@"
    // itself. "@abc@2" gives session "abc" and channel 2; a line with a single "@" has no session
    // and is ignored.
    const std::string_view field = fields[0];
    const size_t last = field.rfind('@');
    if (field.empty() || field.front() != '@' || last == 0) {
        return std::nullopt;
    }
    const std::string_view session = field.substr(1, last - 1);
    const auto channel = ParseIntFields(field.substr(last), 1, false);
    if (!channel) {
        return std::nullopt;
    }
    // Without a configured session id every session is accepted. A refused login gets "@0" at the
    // end and the connection stays open, but it cannot log in later because its first message is
    // spent.
    const bool accepted = !options.sessionId || *options.sessionId == session;
    connection.loggedIn = accepted;
    return "CMD:ALIVE MCTP/1.0 CS\n@0" + Field((*channel)[0]) + (accepted ? "@1" : "@0") +
           "\nEND\n";
}

// Parses all lines first, then dispatches on the first line's operation: 1 saves, 2 reads, 3 and 4
// switch detection on and off. One malformed line makes the whole message go unanswered.
std::optional<std::string>
DeviceSimulator::Impl::ActMd(const std::vector<std::string_view> &fields) {
    std::vector<std::vector<int>> values;
    for (const std::string_view field : fields) {
        auto parsed = ParseIntFields(field, 8, false);
        if (!parsed) {
            return std::nullopt;
        }
        values.push_back(std::move(*parsed));
    }
    // values cannot be empty here, since Act only passes on messages with at least one field line.
    const int op = values[0][0];
    const int channel = values[0][1];
    const std::string header = "CMD:MD MCTP/1.0 CS\n";
    // Completes an eight-number line once the operation is put in front: switching on for channel
    // 0 answers "@3@0@1@0@0@0@0@0".
    const std::string success = Field(channel) + "@1@0@0@0@0@0\nEND\n";
    // Held to the end, so Regions sees a save either whole or not at all.
    std::lock_guard lock(stateLock);
    if (op == 1) {
        // A save carries every region once; anything less is not understood.
        if (values.size() != regions.size()) {
            return std::nullopt;
        }
        std::array<bool, 16> seen{};
        // Everything is checked before anything is stored, so a bad line leaves the old regions
        // untouched. Sixteen lines with numbers from 0 to 15 and no repeat must name each region
        // once.
        for (const std::vector<int> &line : values) {
            if (line[0] != 1 || line[2] < 0 || line[2] >= 16 || seen[line[2]]) {
                return std::nullopt;
            }
            seen[line[2]] = true;
        }
        for (const std::vector<int> &line : values) {
            // Fills Region by position, so this order has to match the order of its members.
            regions[line[2]] = {line[3], line[4], line[5], line[6], line[7]};
        }
        return header + "@1" + success;
    }
    if (values.size() != 1) {
        return std::nullopt;
    }
    if (op == 2) {
        std::string answer = header;
        // One line per region, always all 16: region 5 of channel 0 might read
        // "@2@0@5@1@10@20@30@40".
        for (size_t i = 0; i < regions.size(); ++i) {
            const Region &region = regions[i];
            answer += "@2" + Field(channel) + Field(static_cast<int>(i)) + Field(region.enable) +
                      Field(region.left) + Field(region.top) + Field(region.right) +
                      Field(region.bottom) + "\n";
        }
        return answer + "END\n";
    }
    if (op == 3 || op == 4) {
        detecting = op == 3;
        return header + Field(op) + success;
    }
    return std::nullopt;
}

// Wants exactly seven lines: the header, five keyed lines in fixed order and "END". Only the keys
// and the two numbers are checked; the answer is the configured one whatever the values are.
std::optional<std::string>
DeviceSimulator::Impl::ActQuery(const std::vector<std::string_view> &lines) const {
    if (lines.size() != 7) {
        return std::nullopt;
    }
    // "channel:3" with the key "channel:" gives "3". An empty remainder still counts as found, as
    // opposed to a line with another key.
    auto valueAfter = [](std::string_view line, std::string_view key) {
        return line.substr(0, key.size()) == key ? std::optional(line.substr(key.size()))
                                                 : std::nullopt;
    };
    const auto host = valueAfter(lines[1], "host:");
    const auto channel = valueAfter(lines[2], "channel:");
    const auto rtspPort = valueAfter(lines[3], "rtsp port:");
    if (!host || !channel || !rtspPort || !valueAfter(lines[4], "user:") ||
        !valueAfter(lines[5], "psw:") || !ParseIntFields("@" + std::string(*channel), 1, false) ||
        !ParseIntFields("@" + std::string(*rtspPort), 1, false)) {
        return std::nullopt;
    }
    return options.channelAnswer;
}

// Decides on a talk request from the options given to SetTalk, updates the report and, on
// acceptance, sets talkValue, which makes ConnectionLoop switch to voice after the reply has gone
// out.
std::optional<std::string>
DeviceSimulator::Impl::ActTalk(Connection &connection,
                               const std::vector<std::string_view> &fields) {
    if (fields.size() != 1) {
        return std::nullopt;
    }
    const auto values = ParseIntFields(fields[0], 2, true); // channel, codec value
    if (!values) {
        return std::nullopt;
    }
    // Is an earlier talk connection still open at the PC's end? A closed one has its end of
    // file in the socket (behind any unread voice), even when its thread has not read it yet.
    // Loopback delivers the old connection's end and the new connection's request through
    // per-processor queues, so the end may come a moment after the request: it gets 200 ms.
    std::vector<std::shared_ptr<Connection>> others; // held, so their sockets stay open
    {
        // Only collects the candidates; the waiting below is done without the lock so that
        // accepting and pushing go on.
        std::lock_guard lock(connectionsLock);
        for (const auto &other : connections) {
            if (other.get() != &connection && other->talking) {
                others.push_back(other);
            }
        }
    }
    bool overlapping = false;
    for (const auto &other : others) {
        // Asks only for the peer's end of sending, so unread voice does not wake the poll. A
        // result of 0 means that the other side was still open after 200 ms, and that counts as
        // overlapping.
        pollfd look{other->fd, POLLRDHUP, 0};
        if (::poll(&look, 1, 200) == 0) {
            overlapping = true;
        }
    }
    TalkOptions settings;
    {
        std::lock_guard lock(talkLock);
        settings = talk;
        // Recorded for refused requests too, whereas connections counts accepted ones only.
        talkReport.codecValue = (*values)[1];
        if (settings.b == 1) {
            ++talkReport.connections;
        }
        talkReport.overlapping += overlapping ? 1 : 0;
    }
    if (settings.b == 1) {
        connection.talkValue = (*values)[1];
    }
    // Two lines, no END: the reply the devices give.
    std::string reply = "CMD:TALK MCTP/1.0 CS\n" + Field(settings.a) + Field(settings.b) + "@\n";
    if (settings.b == 1 && settings.a != 0 && settings.voiceWithReply) {
        // 20 ms at 8000 samples a second are 160 samples: 160 bytes at one byte each for codec
        // value 2, or 80 bytes at 4 bits each otherwise.
        const size_t perFrame = connection.talkValue == 2 ? 160 : 80;
        std::ifstream in(settings.downlinkFile, std::ios::binary);
        std::string first(perFrame, '\0');
        // A missing file or one shorter than a frame leaves the reply without voice.
        if (in.read(first.data(), static_cast<std::streamsize>(perFrame))) {
            // A four-byte frame header, its length counted in 16-bit words: 160 coded bytes give
            // 80. The bytes go out in the same SendAll as the reply.
            reply += std::string{'\0', '\1', static_cast<char>(perFrame / 2), '\0'} + first;
            std::lock_guard lock(talkLock);
            ++talkReport.framesSent;
        }
    }
    return reply;
}

// The device's voice: 20 ms of coded bytes every 20 ms, as voice frames, until done.
void DeviceSimulator::Impl::SpeakDownlink(Connection &connection, const TalkOptions &settings,
                                          bool g711, const std::atomic<bool> &done) {
    std::ifstream in(settings.downlinkFile, std::ios::binary);
    const std::string coded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t perFrame = g711 ? 160 : 80;
    // Moved on in fixed 20 ms steps rather than measured from the last send, so a slow send does
    // not shift the frames after it.
    auto due = std::chrono::steady_clock::now();
    // The first frame may have gone with the reply.
    for (size_t at = settings.voiceWithReply ? perFrame : 0; !done && at + perFrame <= coded.size();
         at += perFrame) {
        std::string frame = {'\0', '\1', static_cast<char>(perFrame / 2), '\0'};
        frame.append(coded, at, perFrame);
        {
            // Held for one frame at a time and released before the sleep, so that the frame stays
            // whole on the wire without blocking other writers for long.
            std::lock_guard lock(connection.writeLock);
            if (!SendAll(connection.fd, frame)) {
                return;
            }
        }
        {
            std::lock_guard lock(talkLock);
            ++talkReport.framesSent;
        }
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
    }
}

void DeviceSimulator::Impl::CountUplinkPacket(uint32_t word, size_t length,
                                              const std::vector<int16_t> &pcm) {
    std::lock_guard lock(talkLock);
    TalkReport &report = talkReport;
    ++report.packets;
    // The length uses the low 10 bits of the word; this counts packets whose other 22 bits are not
    // all zero.
    report.upperBitsSet += (word >> 10) != 0 ? 1 : 0;
    // Keeps each different size once, in order of first appearance, with the 8 header bytes
    // included.
    if (std::find(report.packetSizes.begin(), report.packetSizes.end(), 8 + length) ==
        report.packetSizes.end()) {
        report.packetSizes.push_back(8 + length);
    }
    // Stops growing at about one minute, 480000 samples. The size is tested before adding, so the
    // last packet may go slightly past it.
    if (report.pcm.size() < size_t{8000} * 60) {
        report.pcm.insert(report.pcm.end(), pcm.begin(), pcm.end());
    }
}

namespace {

// One uplink voice frame (0x0100, word count, coded bytes) as PCM; nothing for another frame.
std::vector<int16_t> DecodeVoiceFrame(std::string_view frame, bool g711, g726_state_t *g726) {
    std::vector<int16_t> pcm;
    if (frame.size() < 4 || frame[0] != 0 || frame[1] != 1) {
        return pcm;
    }
    const auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(frame[i]));
    };
    // The count is in 16-bit words, low byte first: bytes 80 and 0 mean 160 coded bytes.
    const size_t coded = size_t{2} * (byte(2) | byte(3) << 8);
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame.data()) + 4;
    // A frame that announces more than it carries is decoded only as far as its bytes reach.
    const size_t usable = std::min(coded, frame.size() - 4);
    if (g711) {
        for (size_t i = 0; i < usable; ++i) {
            pcm.push_back(ulaw_to_linear(bytes[i]));
        }
    } else if (g726 != nullptr) {
        // Each byte holds two 4-bit samples, so 80 bytes need room for 160; the second resize
        // trims to what the decoder returned.
        pcm.resize(usable * 2);
        pcm.resize(
            static_cast<size_t>(g726_decode(g726, pcm.data(), bytes, static_cast<int>(usable))));
    }
    return pcm;
}

} // namespace

// Receives and decodes the PC's voice on this thread while a second one speaks. The decoder state
// runs through the whole connection, so packets must be decoded in order and once each.
void DeviceSimulator::Impl::TalkLoop(Connection &connection, std::string pending) {
    const bool g711 = connection.talkValue == 2;
    connection.talking = true;
    TalkOptions settings;
    {
        std::lock_guard lock(talkLock);
        // A copy for the whole talk: a later SetTalk does not change one that is already running.
        settings = talk;
    }
    std::atomic<bool> done{false};
    std::thread speaker;
    if (settings.a != 0 && !settings.downlinkFile.empty()) {
        // The speaker refers to locals of this function, so it has to be joined before the
        // function returns.
        speaker = std::thread([&] { SpeakDownlink(connection, settings, g711, done); });
    }
    // The PC's voice: packets of an 8-byte header (the length word, the sender's tick) and a
    // voice frame, decoded here with the simulator's own decoders.
    g726_state_t *g726 =
        g711 ? nullptr : g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    for (;;) {
        while (pending.size() >= 8) {
            const auto byte = [&](size_t i) {
                return static_cast<uint32_t>(static_cast<unsigned char>(pending[i]));
            };
            // Low byte first: bytes A4 00 00 00 give 164, a 4-byte frame header and 160 coded
            // bytes, so the whole packet is 172 bytes long.
            const uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
            const size_t length = word & 0x3FF;
            // The rest of the packet has not arrived; what is there stays in pending for the next
            // read.
            if (pending.size() < 8 + length) {
                break;
            }
            // A view into pending, valid only until the erase below.
            const std::string_view frame(pending.data() + 8, length);
            CountUplinkPacket(word, length, DecodeVoiceFrame(frame, g711, g726));
            pending.erase(0, 8 + length);
        }
        if (pending.size() > kMaxPending || !ReceiveMore(connection.fd, wakeRead, pending)) {
            break;
        }
    }
    if (g726 != nullptr) {
        g726_free(g726);
    }
    // Set before the shutdown: the flag ends the speaker between frames, and the shutdown ends a
    // send that is blocked, so the join below cannot hang on either.
    done = true;
    connection.talking = false;
    ::shutdown(connection.fd, SHUT_RDWR);
    if (speaker.joinable()) {
        speaker.join();
    }
}

void DeviceSimulator::SetTalk(const TalkOptions &talk) {
    std::lock_guard lock(impl->talkLock);
    impl->talk = talk;
}

// A copy of totals that build up over all talks; neither Stop nor SetTalk resets them.
DeviceSimulator::TalkReport DeviceSimulator::Talk() const {
    std::lock_guard lock(impl->talkLock);
    return impl->talkReport;
}

std::vector<DeviceSimulator::Received> DeviceSimulator::Log() const {
    std::lock_guard lock(impl->stateLock);
    return impl->log;
}

// Also resets what WaitFor counts, since that looks at the log alone.
void DeviceSimulator::ClearLog() {
    std::lock_guard lock(impl->stateLock);
    impl->log.clear();
}

// Waits until the log holds at least n messages with this command word, and returns false on
// timeout. Messages logged before the call count as well: with two ALARMs already there, waiting
// for 2 returns at once.
bool DeviceSimulator::WaitFor(const std::string &command, size_t n, int timeoutMs) const {
    std::unique_lock lock(impl->stateLock);
    return impl->logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t count = 0;
        for (const Received &received : impl->log) {
            count += received.command == command ? 1 : 0;
        }
        return count >= n;
    });
}

std::array<DeviceSimulator::Region, 16> DeviceSimulator::Regions() const {
    std::lock_guard lock(impl->stateLock);
    return impl->regions;
}

void DeviceSimulator::SetRegions(const std::array<Region, 16> &regions) {
    std::lock_guard lock(impl->stateLock);
    impl->regions = regions;
}

bool DeviceSimulator::Detecting() const {
    std::lock_guard lock(impl->stateLock);
    return impl->detecting;
}

std::array<int, 3> DeviceSimulator::VideoParams() const {
    std::lock_guard lock(impl->stateLock);
    return impl->videoParams;
}

std::vector<std::array<int, 3>> DeviceSimulator::PtzMoves() const {
    std::lock_guard lock(impl->stateLock);
    return impl->ptzMoves;
}

// Holds for every later answer to the command until set again; 0 removes the delay.
void DeviceSimulator::SetAnswerDelay(const std::string &command, int ms) {
    std::lock_guard lock(impl->stateLock);
    impl->answerDelays[command] = ms;
}

// No value brings the normal answer back, which differs from an empty string: that one closes the
// connection.
void DeviceSimulator::SetRawAnswer(const std::string &command, std::optional<std::string> answer) {
    std::lock_guard lock(impl->stateLock);
    if (answer) {
        impl->rawAnswers[command] = std::move(*answer);
    } else {
        impl->rawAnswers.erase(command);
    }
}

// Returns owning references, so callers can send without connectionsLock and the sockets stay open
// until they are done.
std::vector<std::shared_ptr<Connection>> DeviceSimulator::Impl::EventConnectionList() const {
    std::lock_guard lock(connectionsLock);
    std::vector<std::shared_ptr<Connection>> list;
    for (const auto &connection : connections) {
        if (connection->loggedIn) {
            list.push_back(connection);
        }
    }
    return list;
}

// True when at least one connection was logged in; it does not tell whether the bytes arrived, as
// a failed send is passed over.
bool DeviceSimulator::PushEvent(const std::string &bytes) {
    std::lock_guard pushLock(impl->pushLock);
    const auto list = impl->EventConnectionList();
    for (const auto &connection : list) {
        std::lock_guard lock(connection->writeLock);
        SendAll(connection->fd, bytes);
    }
    return !list.empty();
}

// Sends the first part to every connection, pauses once, then sends the rest. Twelve bytes split
// at 5 go out as 5 and 7; a splitAt beyond the end puts everything in the first part.
void DeviceSimulator::PushEventSplit(const std::string &bytes, size_t splitAt, int pauseMs) {
    std::lock_guard pushLock(impl->pushLock);
    const auto list = impl->EventConnectionList();
    const std::string_view all = bytes;
    const std::string_view head = all.substr(0, splitAt);
    const std::string_view tail = all.substr(head.size());
    for (const auto &connection : list) {
        std::lock_guard lock(connection->writeLock);
        SendAll(connection->fd, head);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    for (const auto &connection : list) {
        std::lock_guard lock(connection->writeLock);
        SendAll(connection->fd, tail);
    }
}

size_t DeviceSimulator::EventConnections() const {
    return impl->EventConnectionList().size();
}

// Puts RTSP requests into the same log as control messages, so WaitFor and Log cover both. The
// callback runs after stateLock is released and may therefore read the log.
void DeviceSimulator::Impl::Record(int connection, const std::string &command,
                                   const std::string &bytes) {
    Received received{connection, command, bytes};
    {
        std::lock_guard lock(stateLock);
        log.push_back(received);
    }
    logChanged.notify_all();
    if (options.onMessage) {
        options.onMessage(received);
    }
}

void DeviceSimulator::SetStream(const StreamOptions &stream) {
    std::lock_guard lock(impl->rtspLock);
    impl->rtspSettings.stream = stream;
}

void DeviceSimulator::SetCredentials(const std::string &user, const std::string &password) {
    std::lock_guard lock(impl->rtspLock);
    impl->rtspSettings.user = user;
    impl->rtspSettings.password = password;
}

void DeviceSimulator::SetPacketFaults(const PacketFaults &faults) {
    std::lock_guard lock(impl->rtspLock);
    impl->rtspSettings.faults = faults;
}

// Drops the running streams and turns new RTSP connections away for refuseMs; control connections
// are not touched. With 0 the streams are cut but clients may return at once.
void DeviceSimulator::RestartStream(int refuseMs) {
    {
        // Set before the cut, so a client that reconnects immediately already meets the refusal.
        std::lock_guard lock(impl->rtspLock);
        impl->refuseUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(refuseMs);
    }
    std::lock_guard lock(impl->connectionsLock);
    for (const auto &connection : impl->connections) {
        // Only shut down here; each connection's own thread notices and winds itself up.
        if (connection->rtsp) {
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
}

uint64_t DeviceSimulator::PacketsSent() const {
    return impl->packetsSent;
}

uint64_t DeviceSimulator::ResendRequests() const {
    return impl->resendRequests;
}

} // namespace devsim
