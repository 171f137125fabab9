// Why a client failed, as a host reads it (VLNET_GetClientFailure), against GStreamer's RTSP
// server on loopback: a wrong path, wrong credentials, a transport the server does not offer and
// a closed port each give their own code and text; the notifications stay as they were; and the
// failure is cleared once an attempt plays.
#include "support/gst_server.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Codes = std::vector<std::pair<int32_t, int32_t>>;
using testsupport::GstServer;
using testsupport::WaitFor;

struct Read {
    // FailedAttempt returns a Read left at its defaults when no client could be started. The -2
    // differs from the -1 that the export gives for a null handle, so the two cases can be told
    // apart in a test's output.
    int32_t code = -2;
    std::string text;
};

Read FailureOf(VLNET_HANDLE client) {
    // The buffer starts with a marker, so a call that leaves it untouched reads back as
    // "unwritten". An expected empty text therefore proves that the export wrote a terminator.
    char text[128] = "unwritten";
    Read read;
    read.code = VLNET_GetClientFailure(client, text, sizeof text);
    read.text = text;
    return read;
}

// A loopback port with nothing listening on it.
uint16_t ClosedPort() {
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free port, which
    // getsockname then reads back. The socket never listens and is closed before the return, so a
    // connection to that port is refused. If bind or getsockname fails the result is 0, which
    // callers check for.
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
}

// A loopback relay to the server's port: the first connection has its request read and is
// closed unanswered; every later one is joined to the server (one at a time).
class FirstClosedRelay {
public:
    // The thread starts only once the socket listens and the port is known. On any failure the
    // port stays 0 and no thread runs, so a test has to check the port before using the relay.
    explicit FirstClosedRelay(uint16_t target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FirstClosedRelay() {
        // The order matters: the flag ends the loops in Run and Join, the join waits for them, and
        // only then is the listener closed, so the thread never polls a descriptor that is already
        // closed.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listener_);
    }
    FirstClosedRelay(const FirstClosedRelay &) = delete;
    FirstClosedRelay &operator=(const FirstClosedRelay &) = delete;

    uint16_t port = 0;

private:
    bool Ready(int sock) {
        // The 100 ms limit lets the calling loops look at stop_ regularly. A hang-up or error also
        // makes poll return more than 0, so true means that the next accept or recv has something
        // to report, not that there is data.
        pollfd wait{sock, POLLIN, 0};
        return poll(&wait, 1, 100) > 0;
    }
    void Run() {
        bool first = true;
        while (!stop_) {
            if (!Ready(listener_)) {
                continue;
            }
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (first) {
                first = false;
                char request[4096];
                // The request is awaited and read before the close, because on Linux closing a TCP
                // socket with unread bytes sends a reset, which the client would see as something
                // other than an orderly end of the connection.
                while (!stop_ && !Ready(client)) {
                }
                (void)recv(client, request, sizeof request, 0);
                close(client);
                continue;
            }
            // Blocks until one side ends or the relay stops. A connection arriving meanwhile waits
            // in the listen queue.
            Join(client);
            close(client);
        }
    }
    void Join(int client) {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        // If the server can't be reached, nothing is relayed and Run closes the client's side.
        if (connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char chunk[16384];
            bool open = true;
            while (open && !stop_) {
                if (poll(both, 2, 100) <= 0) {
                    continue;
                }
                for (int i = 0; i < 2 && open; ++i) {
                    // Hang-ups and errors go on to recv as well, which then returns 0 or -1 and
                    // ends the loop. Skipping them would leave poll returning at once, over and
                    // over.
                    if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                        continue;
                    }
                    const ssize_t got = recv(both[i].fd, chunk, sizeof chunk, 0);
                    // Index 1 - i is the other end: 0 sends to 1, and 1 to 0. A partial send ends
                    // the relay, since the rest of the chunk would be lost. MSG_NOSIGNAL turns a
                    // write to a closed peer into an error instead of a SIGPIPE that would kill
                    // the test process.
                    open = got > 0 && send(both[1 - i].fd, chunk, static_cast<size_t>(got),
                                           MSG_NOSIGNAL) == got;
                }
            }
        }
        close(server);
    }

    uint16_t target_;
    int listener_ = -1;
    // Set by the destructor's thread and read by the relay's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Failure : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_SetWaitTime(5, 0, 1); // one attempt
    }
    // The wait settings take no client handle and so outlast a test; without this call the single
    // attempt would carry over to tests that run later.
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }

    static ClientParams Params(const std::string &address, int16_t transport) {
        // Everything not set here is zero, so the user name and password are empty unless a test
        // fills them in.
        ClientParams params{};
        params.transport = transport;
        params.viewOn = 0;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "%s", address.c_str());
        return params;
    }

    // Starts the client, waits until its one attempt failed, and returns what it reports.
    Read FailedAttempt(const ClientParams &params) {
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        // EXPECT with an early return, because ASSERT macros work only in functions returning
        // void.
        EXPECT_NE(client, nullptr);
        if (client == nullptr) {
            return {};
        }
        EXPECT_TRUE(WaitFor([&] { return gaveUp(); }, 20));
        // Read before the stop, while the handle still belongs to a running client.
        const Read read = FailureOf(client);
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        return read;
    }
    // The link notification (1, 5) came.
    bool gaveUp() {
        // Looks first at what earlier polls gathered, then appends the log's new batch to codes
        // and searches that batch. Once the pair has been seen, the answer stays true until codes
        // is cleared, and a test can compare the whole sequence afterwards.
        for (const auto &seen : codes) {
            if (seen == std::make_pair(VLNET_NOTIFY_LINK, VLNET_LINK_GAVE_UP)) {
                return true;
            }
        }
        const Codes more = log.Codes();
        codes.insert(codes.end(), more.begin(), more.end());
        for (const auto &seen : more) {
            if (seen == std::make_pair(VLNET_NOTIFY_LINK, VLNET_LINK_GAVE_UP)) {
                return true;
            }
        }
        return false;
    }

    testsupport::NotificationLog log;
    Codes codes;
};

TEST_F(Failure, WrongPathIs404) {
    GstServer server({});
    ASSERT_NE(server.port, 0);
    const Read read = FailedAttempt(Params(server.Url("/nothing"), VLNET_TRANSPORT_RTSP_TCP));
    EXPECT_EQ(read.code, VLNET_FAILURE_STATUS);
    EXPECT_EQ(read.text, "DESCRIBE answered 404 Not Found");
}

TEST_F(Failure, WrongCredentialsAre401) {
    GstServer server({"--user", "viewer"}, "s3cret");
    ASSERT_NE(server.port, 0);
    ClientParams params = Params(server.Url(), VLNET_TRANSPORT_RTSP_TCP);
    std::snprintf(params.userName, sizeof params.userName, "viewer");
    std::snprintf(params.password, sizeof params.password, "wrong");
    const Read read = FailedAttempt(params);
    EXPECT_EQ(read.code, VLNET_FAILURE_CREDENTIALS);
    EXPECT_EQ(read.text, "credentials refused (401)");
    // The notifications are those of before.
    EXPECT_EQ(codes, (Codes{{1, 1}, {1, 6}, {1, 5}}));
}

TEST_F(Failure, UnsupportedTransportIs461) {
    GstServer server({"--protocols", "tcp"});
    ASSERT_NE(server.port, 0);
    const Read read = FailedAttempt(Params(server.Url(), VLNET_TRANSPORT_RTSP_UDP));
    EXPECT_EQ(read.code, VLNET_FAILURE_TRANSPORT); // the host may ask for TCP instead
    // The reason phrase as GStreamer sends it.
    EXPECT_EQ(read.text, "SETUP answered 461 Unsupported transport");
}

TEST_F(Failure, ClosedPortIsRefused) {
    const uint16_t port = ClosedPort();
    ASSERT_NE(port, 0);
    // RTSP requests travel over TCP whichever transport is asked for the media, so both are
    // refused in the same way.
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        SCOPED_TRACE(transport);
        // Without this, the first pass's pair would still be in codes and gaveUp would return true
        // before the second client had failed.
        codes.clear();
        const Read read =
            FailedAttempt(Params("127.0.0.1:" + std::to_string(port), transport));
        EXPECT_EQ(read.code, VLNET_FAILURE_REFUSED);
        EXPECT_EQ(read.text, "connection refused");
    }
}

TEST_F(Failure, TheExportsArguments) {
    EXPECT_EQ(VLNET_GetClientFailure(nullptr, nullptr, 0), -1);
    const uint16_t port = ClosedPort();
    const ClientParams params = Params("127.0.0.1:" + std::to_string(port),
                                       VLNET_TRANSPORT_RTSP_TCP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return gaveUp(); }, 20));
    EXPECT_EQ(VLNET_GetClientFailure(client, nullptr, 64), VLNET_FAILURE_REFUSED);
    // Filled to the end with x, so that even a lone terminator written for size 0 or -3 would
    // show.
    char text[8] = "xxxxxxx";
    EXPECT_EQ(VLNET_GetClientFailure(client, text, 0), VLNET_FAILURE_REFUSED);
    EXPECT_EQ(VLNET_GetClientFailure(client, text, -3), VLNET_FAILURE_REFUSED);
    EXPECT_STREQ(text, "xxxxxxx"); // nothing written
    EXPECT_EQ(VLNET_GetClientFailure(client, text, 5), VLNET_FAILURE_REFUSED);
    EXPECT_STREQ(text, "conn"); // cut to size - 1, terminated
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

TEST_F(Failure, ClearedOnceAnAttemptPlays) {
    GstServer server({});
    ASSERT_NE(server.port, 0);
    // Declared after the server and so destroyed first: its thread has ended before the server
    // goes away.
    FirstClosedRelay relay(server.port);
    ASSERT_NE(relay.port, 0);
    // Replaces the single attempt from SetUp: the relay spoils the first one, and only a later one
    // reaches the server.
    VLNET_SetWaitTime(5, 3, 1);
    const ClientParams params =
        Params("rtsp://127.0.0.1:" + std::to_string(relay.port) + "/cam", VLNET_TRANSPORT_RTSP_TCP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // This wait must come before the one for the running state, because the failure is readable
    // only until a later attempt plays.
    ASSERT_TRUE(WaitFor([&] { return FailureOf(client).code == VLNET_FAILURE_CLOSED; }, 20));
    EXPECT_EQ(FailureOf(client).text, "connection closed by the server");
    ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == VLNET_STATE_RUNNING; }, 20));
    const Read read = FailureOf(client);
    EXPECT_EQ(read.code, VLNET_FAILURE_NONE);
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

} // namespace
