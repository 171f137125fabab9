// The device simulator seen from the wire: a plain loopback socket plays the client, so these
// tests check the bytes the simulator answers without trusting the client library's parser.
#include "device_protocol.h"
#include "device_simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using devsim::DeviceSimulator;

// Upper bound for a single wait. A passing test goes on as soon as its bytes or state arrive, so
// the value mainly sets how long a failing one takes to report.
constexpr int kWaitMs = 5000;

// Owns one blocking TCP socket. It keeps no leftover buffer: a receive returns whatever has
// arrived, which may be half a message or several, so the caller picks the read method that fits
// the answer it expects.
class RawClient {
public:
    // Does not throw when the connect fails: fd_ becomes -1 and Connected() turns false. Sends
    // then fail, and reads run out their wait, since poll ignores a negative descriptor.
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool Connected() const { return fd_ >= 0; }

    // False when the peer stopped taking bytes (it may close on purpose).
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing
            // to a connection the simulator has closed would raise SIGPIPE and end the whole test
            // process.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // What one receive brings; "" on close or when nothing comes within the wait.
    std::string ReadOnce(int timeoutMs = kWaitMs) {
        pollfd readable = {fd_, POLLIN, 0};
        // A timeout also returns "", but leaves closed_ false; that flag is how the loops below
        // tell silence from a closed peer.
        if (::poll(&readable, 1, timeoutMs) <= 0) {
            return "";
        }
        char buffer[8192];
        const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero means the peer shut down in order, a negative value an error such as a reset. Both
        // count as closed.
        if (received <= 0) {
            closed_ = true;
            return "";
        }
        return std::string(buffer, static_cast<size_t>(received));
    }

    // Reads until the bytes end with an "END" line, the peer closes or the wait runs out.
    std::string ReadMessage() {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Only the tail of the bytes is looked at. Two answers arriving together come back as one
        // string, and with a gap between them only the first is returned, so tests expecting
        // several answers use ReadBytes. The 100 ms slices let the deadline be checked again while
        // the peer is silent.
        while (!EndsWithEndLine(bytes) && !closed_ && std::chrono::steady_clock::now() < deadline) {
            bytes += ReadOnce(100);
        }
        return bytes;
    }

    // Reads until at least count bytes are there. The result is not cut to count, so surplus bytes
    // from the last receive show up in the comparison; it is shorter when the peer closes or the
    // wait runs out.
    std::string ReadBytes(size_t count) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (bytes.size() < count && !closed_ && std::chrono::steady_clock::now() < deadline) {
            bytes += ReadOnce(100);
        }
        return bytes;
    }

    // True when the peer closes within the wait; whatever came before goes to `before`.
    bool WaitClosed(std::string *before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // The close is only noticed by receiving, so pending bytes have to be drained first; that
        // is why they are handed back rather than dropped.
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            *before += ReadOnce(100);
        }
        return closed_;
    }

private:
    // "END" has to be a whole line: "psw:xEND\n" does not match, "psw:x\nEND\n" does. The first
    // test covers a message that is nothing but the end line, and the size check keeps size() - 5
    // from wrapping below zero.
    static bool EndsWithEndLine(const std::string &bytes) {
        return bytes == "END\n" ||
               (bytes.size() >= 5 && bytes.compare(bytes.size() - 5, 5, "\nEND\n") == 0);
    }

    int fd_ = -1;
    // Set by ReadOnce and never cleared. The descriptor itself stays open until the destructor.
    bool closed_ = false;
};

// Polls for state that changes without any bytes the client could wait for, such as the simulator
// noticing a disconnect. The condition is tested before the clock, so one that already holds
// returns at once.
bool WaitUntil(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Builds one field line without header or end line, so that several can be stacked under one
// kMdHeader. MdLine(3, 2, 0, 0, 0, 0, 0, 0) gives "@3@2@0@0@0@0@0@0\n".
std::string MdLine(int op, int channel, int region, int enable, int l, int t, int r, int b) {
    return "@" + std::to_string(op) + "@" + std::to_string(channel) + "@" + std::to_string(region) +
           "@" + std::to_string(enable) + "@" + std::to_string(l) + "@" + std::to_string(t) + "@" +
           std::to_string(r) + "@" + std::to_string(b) + "\n";
}

// Only the header line; callers append the field lines and "END\n" themselves.
const std::string kMdHeader = "CMD:MD MCTP/1.0 CS\n";
const std::string kKeepAlive = "CMD:ALIVE MCTP/1.0 CS\nEND\n";
const std::string kMotionEvent = "CMD:MD MCTP/1.0 CS\n@1@1@3@1@10@20@110@120\nEND\n";
// Channel 9 marks the follow-up command that proves a connection is still served in order.
const std::string kPtz9 = "CMD:PTZ MCTP/1.0\n@9@21@5\nEND\n";
const std::string kPtz9Answer = "CMD:PTZ MCTP/1.0\n@9@1\nEND\n";

// The field line is what sets a login apart from kKeepAlive: Login("4711", 2) carries "@4711@2".
std::string Login(const std::string &session, int channel) {
    return "CMD:ALIVE MCTP/1.0 CS\n@" + session + "@" + std::to_string(channel) + "\nEND\n";
}

// GoogleTest builds a new fixture for each test, so every test has its own simulator, log and
// options. The aliases below give the suites separate names while sharing this one class.
class DevsimFixture : public ::testing::Test {
protected:
    // Options are read here, so a test has to change them before calling this. ASSERT_TRUE needs a
    // function returning void; LoggedInClient returns a value and therefore uses EXPECT.
    void StartSimulator() { ASSERT_TRUE(sim.Start(options)); }

    // A client that has logged in on the event channel.
    std::unique_ptr<RawClient> LoggedInClient(int channel = 1) {
        // Held by pointer because RawClient cannot be copied or moved, and so that a test can drop
        // the connection early with reset().
        auto client = std::make_unique<RawClient>(sim.Port());
        EXPECT_TRUE(client->Connected());
        client->Send(Login("S1", channel));
        // Reading the answer also synchronises: callers check EventConnections() or push events
        // right afterwards, relying on the login being counted by then.
        EXPECT_EQ(client->ReadMessage(),
                  "CMD:ALIVE MCTP/1.0 CS\n@0@" + std::to_string(channel) + "@1\nEND\n");
        return client;
    }

    DeviceSimulator::Options options;
    DeviceSimulator sim;
};

using DevsimLogin = DevsimFixture;
using DevsimCommands = DevsimFixture;
using DevsimEvents = DevsimFixture;
using DevsimRawAnswer = DevsimFixture;
using DevsimMalformed = DevsimFixture;
using DevsimStop = DevsimFixture;

TEST_F(DevsimLogin, LoginIsAnsweredAndKeepAlivesAreLoggedUnanswered) {
    StartSimulator();
    auto client = LoggedInClient(3);
    EXPECT_EQ(sim.EventConnections(), 1u);

    client->Send(kKeepAlive + kKeepAlive);
    // Keep-alives bring nothing back to read, so the log is the only sign that they arrived. Three
    // is the login plus the two keep-alives sent in one write.
    ASSERT_TRUE(sim.WaitFor("ALIVE", 3, kWaitMs));
    const auto log = sim.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bytes, Login("S1", 3));
    EXPECT_EQ(log[1].bytes, kKeepAlive);
    EXPECT_EQ(log[2].bytes, kKeepAlive);
    for (const auto &received : log) {
        EXPECT_EQ(received.connection, log[0].connection);
        EXPECT_EQ(received.command, "ALIVE");
    }
    // Had a keep-alive been answered, that answer would come before the event.
    ASSERT_TRUE(sim.PushEvent(kMotionEvent));
    EXPECT_EQ(client->ReadMessage(), kMotionEvent);

    client.reset();
    // The simulator learns of the disconnect in its own time, so the count is polled rather than
    // checked once.
    EXPECT_TRUE(WaitUntil([&] { return sim.EventConnections() == 0; }));
    EXPECT_FALSE(sim.PushEvent(kMotionEvent));
}

TEST_F(DevsimLogin, OnlyAFirstAliveWithSessionAndChannelLogsIn) {
    StartSimulator();
    // Each entry is the sequence of messages sent on one fresh connection. None of them may turn
    // it into an event connection.
    const std::vector<std::vector<std::string>> cases = {
        {kKeepAlive},                                   // no field line
        {kPtz9, Login("S1", 1)},                        // not the first message
        {"CMD:ALIVE MCTP/1.0 CS\n@S1\nEND\n"},          // no channel
        {"CMD:ALIVE MCTP/1.0 CS\n@S1@one\nEND\n"},      // channel not a number
        {"CMD:ALIVE MCTP/1.0 CS\n@S1@1\n@S1@1\nEND\n"}, // two field lines
    };
    for (const auto &messages : cases) {
        SCOPED_TRACE(messages.back());
        sim.ClearLog();
        RawClient client(sim.Port());
        for (const auto &message : messages) {
            client.Send(message);
        }
        client.Send(kPtz9);
        // The ALIVE messages get no answer, so normally only the closing kPtz9 does. The case that
        // opens with kPtz9 sends it twice and expects two answers, which is why the read goes by
        // byte count.
        const std::string expected =
            messages.front() == kPtz9 ? kPtz9Answer + kPtz9Answer : kPtz9Answer;
        EXPECT_EQ(client.ReadBytes(expected.size()), expected);
        // Checked only after the last command was answered. As messages are served in order, the
        // ALIVE before it has been handled by now.
        EXPECT_EQ(sim.EventConnections(), 0u);
    }
}

TEST_F(DevsimLogin, WrongSessionIsRefusedWhenOneIsExpected) {
    options.sessionId = "4711";
    StartSimulator();
    RawClient refused(sim.Port());
    refused.Send(Login("4712", 2));
    // The answer repeats the channel and ends in 0 for a refusal, 1 for an accepted login. Other
    // tests log in as "S1" without setting sessionId, so the default options do not insist on a
    // session.
    EXPECT_EQ(refused.ReadMessage(), "CMD:ALIVE MCTP/1.0 CS\n@0@2@0\nEND\n");
    EXPECT_EQ(sim.EventConnections(), 0u);

    RawClient accepted(sim.Port());
    accepted.Send(Login("4711", 2));
    EXPECT_EQ(accepted.ReadMessage(), "CMD:ALIVE MCTP/1.0 CS\n@0@2@1\nEND\n");
    EXPECT_EQ(sim.EventConnections(), 1u);
}

TEST_F(DevsimCommands, EachCommandGetsItsAnswerBytes) {
    // Sent back as it stands for a relay query. It has to finish with an END line, or ReadMessage
    // would wait until its deadline.
    options.channelAnswer = "SYSTEM OK\nchannel:12\nEND\n";
    StartSimulator();
    std::string mdReadAnswer = kMdHeader;
    // A read request carries one field line, but the answer lists all 16 regions, numbered 0 to 15
    // in the third field.
    for (int i = 0; i < 16; ++i) {
        mdReadAnswer += MdLine(2, 2, i, 0, 0, 0, 0, 0);
    }
    mdReadAnswer += "END\n";
    const std::string query = "SYSTEM QUERY KEY\nhost:10.1.2.3\nchannel:4\nrtsp port:554\n"
                              "user:admin\npsw:secret\nEND\n";
    struct Case {
        const char *what;
        std::string request;
        std::string answer;
    };
    // The order matters: the cases share one simulator, so the reads that expect nothing stored
    // come first, and the log checks after the loop pick entries by position, for example 3 for
    // ALARM and 6 for PTZ.
    const std::vector<Case> cases = {
        {"MD read, nothing stored", kMdHeader + MdLine(2, 2, 0, 0, 0, 0, 0, 0) + "END\n",
         mdReadAnswer},
        {"MD start", kMdHeader + MdLine(3, 2, 0, 0, 0, 0, 0, 0) + "END\n",
         kMdHeader + "@3@2@1@0@0@0@0@0\nEND\n"},
        {"MD stop", kMdHeader + MdLine(4, 2, 0, 0, 0, 0, 0, 0) + "END\n",
         kMdHeader + "@4@2@1@0@0@0@0@0\nEND\n"},
        {"ALARM stop", "CMD:ALARM MCTP/1.0 CS\n@1@5@2\nEND\n",
         "CMD:ALARM MCTP/1.0 CS\n@1@5@1\nEND\n"},
        {"VCTRL get, nothing stored", "CMD:VCTRL MCTP/1.0 CS\n@1@2@0@0@0@\nEND\n",
         "CMD:VCTRL MCTP/1.0 CS\n@1@2@128@128@128@\nEND\n"},
        {"VCTRL set mode 1", "CMD:VCTRL MCTP/1.0 CS\n@3@2@10@20@30@\nEND\n",
         "CMD:VCTRL MCTP/1.0 CS\n@3@2@1@\nEND\n"},
        {"PTZ", "CMD:PTZ MCTP/1.0\n@2@21@5\nEND\n", "CMD:PTZ MCTP/1.0\n@2@1\nEND\n"},
        {"relay query", query, options.channelAnswer},
        // "END\n" inside a line does not end the message.
        {"relay query, password ending in END",
         "SYSTEM QUERY KEY\nhost:cam\nchannel:1\nrtsp port:554\nuser:u\npsw:xEND\nEND\n",
         options.channelAnswer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new connection for each case, which the last check of this test relies on when it
        // compares connection numbers.
        RawClient client(sim.Port());
        ASSERT_TRUE(client.Connected());
        client.Send(c.request);
        EXPECT_EQ(client.ReadMessage(), c.answer);
        const auto log = sim.Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().bytes, c.request);
        EXPECT_EQ(log.back().command, devsim::CommandWord(c.request));
    }
    const auto log = sim.Log();
    // One log entry per request also shows that the password ending in END did not split its query
    // in two.
    ASSERT_EQ(log.size(), cases.size());
    EXPECT_EQ(log[0].command, "MD");
    EXPECT_EQ(log[3].command, "ALARM");
    EXPECT_EQ(log[4].command, "VCTRL");
    EXPECT_EQ(log[6].command, "PTZ");
    EXPECT_EQ(log[7].command, "QUERY");
    EXPECT_NE(log[0].connection, log[1].connection);
}

TEST_F(DevsimCommands, CommandsChangeTheDeviceState) {
    StartSimulator();
    // Each call uses its own connection, so whatever persists between calls belongs to the device
    // and not to the connection. It returns after the answer, so the state can be checked straight
    // away.
    auto exchange = [&](const std::string &request) {
        RawClient client(sim.Port());
        client.Send(request);
        return client.ReadMessage();
    };
    EXPECT_FALSE(sim.Detecting());
    exchange(kMdHeader + MdLine(3, 1, 0, 0, 0, 0, 0, 0) + "END\n");
    EXPECT_TRUE(sim.Detecting());
    exchange(kMdHeader + MdLine(4, 1, 0, 0, 0, 0, 0, 0) + "END\n");
    EXPECT_FALSE(sim.Detecting());

    exchange("CMD:VCTRL MCTP/1.0 CS\n@2@1@7@8@9@\nEND\n");
    EXPECT_EQ(sim.VideoParams(), (std::array<int, 3>{7, 8, 9}));
    // The zeros in the get request are ignored; the answer carries the 7, 8 and 9 stored by the
    // set before it.
    EXPECT_EQ(exchange("CMD:VCTRL MCTP/1.0 CS\n@1@1@0@0@0@\nEND\n"),
              "CMD:VCTRL MCTP/1.0 CS\n@1@1@7@8@9@\nEND\n");

    exchange("CMD:PTZ MCTP/1.0\n@1@21@5\nEND\n");
    exchange("CMD:PTZ MCTP/1.0\n@1@0@0\nEND\n");
    EXPECT_EQ(sim.PtzMoves(), (std::vector<std::array<int, 3>>{{1, 21, 5}, {1, 0, 0}}));
}

TEST_F(DevsimCommands, MdSaveThenReadReturnsWhatWasSaved) {
    StartSimulator();
    std::string save = kMdHeader;
    std::string readAnswer = kMdHeader;
    for (int i = 0; i < 16; ++i) {
        // Every coordinate depends on the region number, so swapped fields or rows would show.
        // Region 5 gets enable 5 % 2 = 1, left 200, top 151, right 239 and bottom 179, the values
        // checked below.
        save += MdLine(1, 1, i, i % 2, i * 40, i * 30 + 1, i * 40 + 39, i * 30 + 29);
        readAnswer += MdLine(2, 1, i, i % 2, i * 40, i * 30 + 1, i * 40 + 39, i * 30 + 29);
    }
    save += "END\n";
    readAnswer += "END\n";
    {
        RawClient client(sim.Port());
        client.Send(save);
        EXPECT_EQ(client.ReadMessage(), kMdHeader + "@1@1@1@0@0@0@0@0\nEND\n");
    }
    const auto regions = sim.Regions();
    EXPECT_EQ(regions[5].enable, 1);
    EXPECT_EQ(regions[5].left, 200);
    EXPECT_EQ(regions[5].top, 151);
    EXPECT_EQ(regions[5].right, 239);
    EXPECT_EQ(regions[5].bottom, 179);
    {
        RawClient client(sim.Port());
        client.Send(kMdHeader + MdLine(2, 1, 0, 0, 0, 0, 0, 0) + "END\n");
        EXPECT_EQ(client.ReadMessage(), readAnswer);
    }

    // Regions set by a test are what the next read reports.
    std::array<DeviceSimulator::Region, 16> set{};
    // Fields in the order enable, left, top, right, bottom, as in the last five numbers of MdLine.
    set[15] = {1, 600, 500, 704, 576};
    sim.SetRegions(set);
    RawClient client(sim.Port());
    client.Send(kMdHeader + MdLine(2, 1, 0, 0, 0, 0, 0, 0) + "END\n");
    const std::string answer = client.ReadMessage();
    EXPECT_NE(answer.find(MdLine(2, 1, 15, 1, 600, 500, 704, 576)), std::string::npos) << answer;
    // SetRegions replaces the whole table: region 14 had left 14 * 40 = 560 from the save above
    // and must read as zeros now.
    EXPECT_NE(answer.find(MdLine(2, 1, 14, 0, 0, 0, 0, 0)), std::string::npos) << answer;
}

TEST_F(DevsimCommands, MessagesAreCutAtEndLinesWhateverTheWrites) {
    StartSimulator();
    RawClient client(sim.Port());
    // Two messages in one write are answered in order.
    client.Send("CMD:PTZ MCTP/1.0\n@1@2@3\nEND\n" + kPtz9);
    // The two answers may arrive in separate receives, and ReadMessage could stop after the first.
    EXPECT_EQ(client.ReadBytes(2 * kPtz9Answer.size()),
              "CMD:PTZ MCTP/1.0\n@1@1\nEND\n" + kPtz9Answer);
    // One message arriving a byte at a time is answered once whole.
    for (const char byte : kPtz9) {
        client.Send(std::string(1, byte));
    }
    EXPECT_EQ(client.ReadMessage(), kPtz9Answer);
    // Two moves from the joint write and one from the bytewise one; an unfinished message must not
    // move anything.
    EXPECT_EQ(sim.PtzMoves().size(), 3u);
}

TEST_F(DevsimEvents, PushReachesLoggedInConnectionsOnly) {
    StartSimulator();
    EXPECT_FALSE(sim.PushEvent(kMotionEvent));
    auto first = LoggedInClient(1);
    auto second = LoggedInClient(2);
    RawClient commandClient(sim.Port());
    commandClient.Send("CMD:PTZ MCTP/1.0\n@1@2@3\nEND\n");
    EXPECT_EQ(commandClient.ReadMessage(), "CMD:PTZ MCTP/1.0\n@1@1\nEND\n");
    ASSERT_EQ(sim.EventConnections(), 2u);

    const std::string alarm = "CMD:ALARM MCTP/1.0 CS\n@2@1\nEND\n";
    ASSERT_TRUE(sim.PushEvent(alarm));
    EXPECT_EQ(first->ReadMessage(), alarm);
    EXPECT_EQ(second->ReadMessage(), alarm);
    // The command connection got nothing: its next answer is the first thing it reads.
    commandClient.Send(kPtz9);
    // Had the alarm been sent here too, it would stand in front of this answer and the comparison
    // would fail.
    EXPECT_EQ(commandClient.ReadMessage(), kPtz9Answer);
}

TEST_F(DevsimEvents, SplitPushArrivesInTwoParts) {
    StartSimulator();
    auto client = LoggedInClient();
    // The header line takes 19 bytes, so the first part ends six characters into the field line,
    // after "@1@1@3".
    const size_t splitAt = 25; // inside the field line
    // Pushed from a second thread so that the client can already read while the push is under way.
    // The check on the head needs the parts far enough apart that one receive does not bring both.
    std::thread pusher([&] { sim.PushEventSplit(kMotionEvent, splitAt, 300); });
    const std::string head = client->ReadOnce();
    const std::string tail = client->ReadBytes(kMotionEvent.size() - head.size());
    // A std::thread still joinable when destroyed terminates the program, and the lambda uses the
    // fixture's simulator, so the thread has to end inside this test.
    pusher.join();
    EXPECT_EQ(head, kMotionEvent.substr(0, splitAt));
    EXPECT_EQ(head + tail, kMotionEvent);
}

TEST_F(DevsimRawAnswer, CustomBytesReplaceTheAnswerUntilCleared) {
    StartSimulator();
    // Header, 15 regions and END make 17 lines, one fewer than a real read answer, so the two
    // cannot be confused.
    const std::string seventeenLines = [] {
        std::string text = kMdHeader;
        for (int i = 0; i < 15; ++i) {
            text += MdLine(2, 1, i, 0, 0, 0, 0, 0);
        }
        return text + "END\n";
    }();
    const std::string mdRead = kMdHeader + MdLine(2, 1, 0, 0, 0, 0, 0, 0) + "END\n";
    sim.SetRawAnswer("MD", seventeenLines);
    {
        RawClient client(sim.Port());
        client.Send(mdRead);
        EXPECT_EQ(client.ReadMessage(), seventeenLines);
    }
    // Its effect on the device still happens.
    {
        RawClient client(sim.Port());
        client.Send(kMdHeader + MdLine(3, 1, 0, 0, 0, 0, 0, 0) + "END\n");
        // The replacement is chosen by command word alone: a start gets the same bytes as a read.
        EXPECT_EQ(client.ReadMessage(), seventeenLines);
        EXPECT_TRUE(sim.Detecting());
    }
    // nullopt brings the normal answer back. An empty string would not, as it is a setting of its
    // own, tested next.
    sim.SetRawAnswer("MD", std::nullopt);
    RawClient client(sim.Port());
    client.Send(mdRead);
    const std::string normal = client.ReadMessage();
    // Header, 16 regions and END: 1 + 16 + 1 = 18 line ends.
    EXPECT_EQ(std::count(normal.begin(), normal.end(), '\n'), 18);
}

TEST_F(DevsimRawAnswer, EmptyAnswerClosesWithoutAnswering) {
    StartSimulator();
    sim.SetRawAnswer("PTZ", "");
    sim.SetRawAnswer("ALIVE", "");
    for (const std::string &request : {kPtz9, Login("S1", 1)}) {
        SCOPED_TRACE(request);
        RawClient client(sim.Port());
        client.Send(request);
        std::string before;
        EXPECT_TRUE(client.WaitClosed(&before));
        EXPECT_EQ(before, "");
    }
    // The move is recorded although its answer was suppressed. The login leaves no event
    // connection, because its socket was closed.
    EXPECT_EQ(sim.PtzMoves().size(), 1u);
    EXPECT_EQ(sim.EventConnections(), 0u);
    EXPECT_FALSE(sim.PushEvent(kMotionEvent));
}

TEST_F(DevsimMalformed, NotUnderstoodGetsNoAnswerAndTheConnectionGoesOn) {
    StartSimulator();
    // Saves only 15 of the 16 regions. All values are 1, so a partly applied save would show in
    // the region check at the end.
    std::string shortSave = kMdHeader;
    for (int i = 0; i < 15; ++i) {
        shortSave += MdLine(1, 1, i, 1, 1, 1, 1, 1);
    }
    shortSave += "END\n";
    std::string duplicateSave = kMdHeader;
    for (int i = 0; i < 16; ++i) {
        // Sixteen lines, but the last one names region 0 again, so region 15 is missing although
        // the line count is right.
        duplicateSave += MdLine(1, 1, i == 15 ? 0 : i, 1, 1, 1, 1, 1);
    }
    duplicateSave += "END\n";
    struct Case {
        std::string bytes;
        // The word the log should show for the message, "?" when it has none.
        const char *command;
    };
    const std::vector<Case> cases = {
        {"hello\nEND\n", "?"},
        {"END\n", "?"},
        {std::string("\x00\xff\x01", 3) + "CMD" + std::string(1, '\0') + ":MD\nEND\n", "?"},
        {"CMD:TALK MCTP/1.0 CS\n@1@\nEND\n", "TALK"},           // the codec value missing
        {"CMD:MD MCTP/1.0\n@2@1@0@0@0@0@0@0\nEND\n", "MD"},        // header without CS
        {"CMD:MD MCTP/1.0 CS\r\n@2@1@0@0@0@0@0@0\r\nEND\n", "MD"}, // carriage returns
        {"CMD:MD MCTP/1.0 CS\nEND\n", "MD"},                       // no field line
        {"CMD:MD MCTP/1.0 CS\n@2@1@0@0@0@0@0\nEND\n", "MD"},       // seven numbers
        {"CMD:MD MCTP/1.0 CS\n@2@1@0@0@0@0@0@0@0\nEND\n", "MD"},   // nine numbers
        {"CMD:MD MCTP/1.0 CS\n@2@x@0@0@0@0@0@0\nEND\n", "MD"},     // not a number
        {"CMD:MD MCTP/1.0 CS\n@2@+1@0@0@0@0@0@0\nEND\n", "MD"},    // not as "%d" writes
        {"CMD:MD MCTP/1.0 CS\n@9@1@0@0@0@0@0@0\nEND\n", "MD"},     // unknown operation
        {shortSave, "MD"},                                         // 15 regions
        {duplicateSave, "MD"},                                     // region 0 twice
        {"CMD:ALARM MCTP/1.0 CS\n@2@1@1\nEND\n", "ALARM"},         // not a stop
        {"CMD:VCTRL MCTP/1.0 CS\n@2@1@1@2@3\nEND\n", "VCTRL"},     // no final @
        {"CMD:VCTRL MCTP/1.0 CS\n@5@1@1@2@3@\nEND\n", "VCTRL"},    // unknown operation
        {"CMD:PTZ MCTP/1.0 CS\n@1@2@3\nEND\n", "PTZ"},             // PTZ header has no CS
        {"CMD:PTZ MCTP/1.0\n@99999999999@1@1\nEND\n", "PTZ"},      // does not fit an int
        {"CMD:PTZ MCTP/1.0\n@1@2\nEND\n", "PTZ"},                  // two numbers
        {"SYSTEM QUERY KEY\nhost:h\nEND\n", "QUERY"},              // fields missing
        {"SYSTEM QUERY KEY\nhost:h\nchannel:a\nrtsp port:554\nuser:u\npsw:p\nEND\n", "QUERY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(devsim::PrintableMessage(c.bytes));
        sim.ClearLog();
        RawClient client(sim.Port());
        // Sent in one write with a valid command behind it. Its answer being the first thing read
        // proves both that the malformed message got none and that the connection is still served.
        client.Send(c.bytes + kPtz9);
        EXPECT_EQ(client.ReadMessage(), kPtz9Answer);
        const auto log = sim.Log();
        // The log was cleared for this case, so it holds the malformed message and kPtz9. Messages
        // that are not understood are logged as well, byte for byte.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].bytes, c.bytes);
        EXPECT_EQ(log[0].command, c.command);
    }
    for (const auto &move : sim.PtzMoves()) {
        // kPtz9 is the only command here that uses channel 9, so any other channel would come from
        // a malformed PTZ message that was carried out.
        EXPECT_EQ(move[0], 9);
    }
    // Both rejected saves had enable 1 for region 0, so a 0 shows that neither was applied even in
    // part.
    EXPECT_EQ(sim.Regions()[0].enable, 0);
    EXPECT_FALSE(sim.Detecting());
    EXPECT_EQ(sim.VideoParams(), (std::array<int, 3>{128, 128, 128}));
}

TEST_F(DevsimMalformed, OverlongUnfinishedMessageClosesTheConnection) {
    StartSimulator();
    {
        RawClient client(sim.Port());
        // 70 * 1024 = 71680 bytes without a line end, so the message can never finish. The result
        // of Send is ignored because the simulator may close before taking everything.
        client.Send("CMD:MD MCTP/1.0 CS\n" + std::string(70 * 1024, '@'));
        std::string before;
        EXPECT_TRUE(client.WaitClosed(&before));
        EXPECT_EQ(before, "");
    }
    // Only finished messages reach the log.
    EXPECT_TRUE(sim.Log().empty());
    RawClient client(sim.Port());
    client.Send(kPtz9);
    EXPECT_EQ(client.ReadMessage(), kPtz9Answer);
}

TEST_F(DevsimStop, StopWithConnectionsOpenClosesThemAndCanStartAgain) {
    StartSimulator();
    auto eventClient = LoggedInClient();
    RawClient idle(sim.Port());
    RawClient halfway(sim.Port());
    // Stops in the middle of a field line, so Stop() meets a connection with an incomplete message
    // waiting.
    halfway.Send("CMD:PTZ MCTP/1.0\n@1@");
    ASSERT_TRUE(WaitUntil([&] { return sim.EventConnections() == 1; }));
    sim.SetRawAnswer("PTZ", "kept\n");

    sim.Stop();
    EXPECT_EQ(sim.Port(), 0);
    // Plain pointers, since RawClient cannot be copied into the list; ownership stays with the
    // variables above.
    for (RawClient *client : {eventClient.get(), &idle, &halfway}) {
        std::string before;
        EXPECT_TRUE(client->WaitClosed(&before));
    }
    EXPECT_EQ(sim.EventConnections(), 0u);
    sim.Stop(); // twice is harmless

    // Log and scripted answers outlive the restart.
    ASSERT_TRUE(sim.Start(options));
    // The one entry is eventClient's login: idle sent nothing and halfway never finished its
    // message.
    EXPECT_EQ(sim.Log().size(), 1u);
    RawClient client(sim.Port());
    client.Send(kPtz9);
    // "kept\n" has no END line, so ReadMessage would sit out its full wait; the five bytes are
    // read by count.
    EXPECT_EQ(client.ReadBytes(5), "kept\n");

    // The destructor stops too, with a connection still open.
    auto other = std::make_unique<DeviceSimulator>();
    ASSERT_TRUE(other->Start({}));
    RawClient open(other->Port());
    open.Send(Login("S1", 1));
    // Waiting for the login answer makes sure the connection is being served when the destructor
    // runs.
    EXPECT_EQ(open.ReadMessage(), "CMD:ALIVE MCTP/1.0 CS\n@0@1@1\nEND\n");
    other.reset();
    std::string before;
    EXPECT_TRUE(open.WaitClosed(&before));
}

TEST(DevsimPrint, PasswordsAreMaskedAndBytesMadePrintable) {
    // The password contains '@' and ends in "END", so masking has to run to the line end and not
    // stop at either.
    const std::string query = "SYSTEM QUERY KEY\nhost:cam\nchannel:1\nrtsp port:554\nuser:admin\n"
                              "psw:s3cret@END\nEND\n";
    const std::string printed = devsim::PrintableMessage(query);
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
    // Ten characters of password become the same three stars as the three characters in the last
    // check, so the output does not give away the length.
    EXPECT_EQ(printed, "SYSTEM QUERY KEY\\nhost:cam\\nchannel:1\\nrtsp port:554\\nuser:admin\\n"
                       "psw:***\\nEND\\n");
    // Four bytes: a letter, a control byte, a backslash and a byte above ASCII. The backslash is
    // doubled so that one in the input cannot be mistaken for the start of an escape.
    EXPECT_EQ(devsim::PrintableMessage(std::string("a\x01\\\xff", 4)), "a\\x01\\\\\\xff");
    // A password at the very end, without a line end, is masked as well.
    EXPECT_EQ(devsim::PrintableMessage("x\npsw:abc"), "x\\npsw:***");
}

} // namespace
