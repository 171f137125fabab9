// The device commands, the relay query and the event channel against the device simulator:
// the bytes on the wire, the answers the library takes and refuses, and the events it reports.
#include "core/client_context.h"
#include "net/event_receiver.h"
#include "platform/shared_field.h"
#include "support/test_support.h"
#include "device_simulator.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using testsupport::ClosedPort;

using testsupport::WaitFor;

using vlnet::Load;
using Codes = std::vector<std::pair<int32_t, int32_t>>;

class DeviceControl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Start({}));
        ClientParams params{};
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", device.Port());
        client = vlnet::FillLiveClient(params);
    }
    std::string Sent(const std::string &command) {
        for (const auto &received : device.Log()) {
            if (received.command == command) {
                return received.bytes;
            }
        }
        return {};
    }

    devsim::DeviceSimulator device;
    std::unique_ptr<vlnet::LiveClient> client;
};

TEST_F(DeviceControl, MotionDetectionCommands) {
    MdInfo saved{};
    for (int i = 0; i < 16; ++i) {
        saved.enable[i] = static_cast<uint8_t>(i % 2);
        saved.regions[i] = {i * 10, i * 5, i * 10 + 44, i * 5 + 36};
    }
    ASSERT_EQ(VLNET_ClientSaveMDInfo(testsupport::Expose(*client), &saved), 1);
    const std::string save = Sent("MD");
    EXPECT_EQ(save.rfind("CMD:MD MCTP/1.0 CS\n@1@1@0@0@0@0@44@36\n@1@1@1@1@10@5@54@41\n", 0), 0u);
    EXPECT_EQ(std::count(save.begin(), save.end(), '\n'), 18); // header, 16 regions, END
    EXPECT_EQ(client->view.mdRegions[3].right, 74);

    device.ClearLog();
    client->view.mdRegions[3] = {};
    MdInfo read{};
    ASSERT_EQ(VLNET_ClientGetMDInfo(testsupport::Expose(*client), &read), 1);
    EXPECT_EQ(Sent("MD"), "CMD:MD MCTP/1.0 CS\n@2@1@0@0@0@0@0@0\nEND\n");
    EXPECT_EQ(std::memcmp(&read, &saved, sizeof read), 0);
    EXPECT_EQ(client->view.mdRegions[3].right, 74);
    EXPECT_EQ(client->view.mdEnable[3], 1);

    ASSERT_EQ(VLNET_ClientStartMD(testsupport::Expose(*client)), 1);
    EXPECT_TRUE(device.Detecting());
    ASSERT_EQ(VLNET_ClientStopMD(testsupport::Expose(*client)), 1);
    EXPECT_FALSE(device.Detecting());

    // A 17-line answer is refused and the client's copy stays as it was.
    std::string seventeen = "CMD:MD MCTP/1.0 CS\n";
    for (int i = 0; i < 15; ++i) {
        seventeen += "@2@1@" + std::to_string(i) + "@1@9@9@9@9\n";
    }
    device.SetRawAnswer("MD", seventeen + "END\n");
    EXPECT_EQ(VLNET_ClientGetMDInfo(testsupport::Expose(*client), &read), 0);
    EXPECT_EQ(client->view.mdRegions[3].right, 74);
}

TEST_F(DeviceControl, AlarmVideoAndPtzCommands) {
    EXPECT_EQ(VLNET_ClientStopAlarm(testsupport::Expose(*client), 2), 1);
    EXPECT_EQ(Sent("ALARM"), "CMD:ALARM MCTP/1.0 CS\n@1@2@1\nEND\n");

    EXPECT_EQ(VLNET_ClientSetVideoParam(testsupport::Expose(*client), 300, 20, 30, 1), 1);
    EXPECT_EQ(Sent("VCTRL"), "CMD:VCTRL MCTP/1.0 CS\n@3@1@44@20@30@\nEND\n"); // 300 -> 44
    device.ClearLog();
    uint8_t a = 0, b = 0, c = 0;
    EXPECT_EQ(VLNET_ClientGetVideoParam(testsupport::Expose(*client), &a, &b, &c), 1);
    EXPECT_EQ(Sent("VCTRL"), "CMD:VCTRL MCTP/1.0 CS\n@1@1@0@0@0@\nEND\n");
    EXPECT_EQ((std::array<int, 3>{a, b, c}), (std::array<int, 3>{44, 20, 30}));

    EXPECT_EQ(VLNET_ClientPTZCtrl(testsupport::Expose(*client), 5, 30), 1);
    EXPECT_EQ(Sent("PTZ"), "CMD:PTZ MCTP/1.0\n@1@5@30\nEND\n"); // no " CS" on this one
    // The device may close without a word: still done.
    device.SetRawAnswer("PTZ", std::string());
    EXPECT_EQ(VLNET_ClientPTZCtrl(testsupport::Expose(*client), 6, 0), 1);
    EXPECT_EQ(device.PtzMoves().size(), 2u);

    // Wrong answers fail.
    device.SetRawAnswer("ALARM", std::string("CMD:ALARM MCTP/1.0 CS\n@1@2@0\nEND\n"));
    EXPECT_EQ(VLNET_ClientStopAlarm(testsupport::Expose(*client), 2), 0);
    device.SetRawAnswer("VCTRL", std::string("CMD:VCTRL MCTP/1.0 CS\n@1@1@5@\nEND\n"));
    EXPECT_EQ(VLNET_ClientGetVideoParam(testsupport::Expose(*client), &a, &b, &c), 0);
}

TEST_F(DeviceControl, ProprietaryUdpClientsSendNothing) {
    client->device.transport = VLNET_TRANSPORT_UDP; // as FillLiveClient takes it from the block
    MdInfo info{};
    uint8_t a, b, c;
    const int32_t results[] = {
        VLNET_ClientGetMDInfo(testsupport::Expose(*client), &info), VLNET_ClientSaveMDInfo(testsupport::Expose(*client), &info),
        VLNET_ClientStartMD(testsupport::Expose(*client)),          VLNET_ClientStopMD(testsupport::Expose(*client)),
        VLNET_ClientStopAlarm(testsupport::Expose(*client), 1),     VLNET_ClientSetVideoParam(testsupport::Expose(*client), 1, 2, 3, 0),
        VLNET_ClientGetVideoParam(testsupport::Expose(*client), &a, &b, &c), VLNET_ClientPTZCtrl(testsupport::Expose(*client), 1, 1),
    };
    for (const int32_t result : results) {
        EXPECT_EQ(result, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(VLNET_ClientStopAlarm(nullptr, 1), 0);
}

TEST_F(DeviceControl, UnreachableDeviceFails) {
    client->device.host = "127.0.0.1";
    client->device.port = ClosedPort();
    EXPECT_EQ(VLNET_ClientStartMD(testsupport::Expose(*client)), 0);
    EXPECT_EQ(VLNET_ClientPTZCtrl(testsupport::Expose(*client), 1, 1), 0);
}

TEST_F(DeviceControl, RelayQuery) {
    const auto query = [&](const char *server, uint16_t port) {
        return VLNET_QueryServerChannel(server, port, "192.0.2.7", 554, 2, "admin", "secret");
    };
    EXPECT_EQ(query("127.0.0.1", device.Port()), 7);
    EXPECT_EQ(Sent("QUERY"), "SYSTEM QUERY KEY\nhost:192.0.2.7\nchannel:2\nrtsp port:554\n"
                             "user:admin\npsw:secret\nEND\n");
    device.SetRawAnswer("QUERY", std::string("SYSTEM OK\nchannel:7"));
    EXPECT_EQ(query("127.0.0.1", device.Port()), -1);
    EXPECT_EQ(query("no-such-host.invalid", device.Port()), -11);
    EXPECT_EQ(query("127.0.0.1", ClosedPort()), -3);
    // A line break in a text would add a line of its own to the query: refused, nothing sent.
    device.ClearLog();
    EXPECT_EQ(VLNET_QueryServerChannel("127.0.0.1", device.Port(), "h\nchannel:9", 554, 2, "u",
                                       "p"),
              -4);
    EXPECT_TRUE(device.Log().empty());
}

// A device client: the commands and the event channel of a device, without a stream, as the
// command-line tool and hosts without a view use them.
TEST_F(DeviceControl, DeviceClientCommandsAndEventsWithoutAStream) {
    testsupport::NotificationLog log;
    ClientParams params{};
    params.channel = 1;
    std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", device.Port());
    VLNET_HANDLE commands = VLNET_ClientOpenDevice(&params, 0);
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(VLNET_GetClientState(commands), VLNET_STATE_RUNNING);
    EXPECT_EQ(VLNET_ClientStartMD(commands), 1);
    EXPECT_TRUE(device.Detecting());
    EXPECT_EQ(VLNET_ClientStartRecord(commands, "/tmp/vlnet-device/x.264", 0), 0); // no stream
    EXPECT_EQ(device.EventConnections(), 0u);
    EXPECT_EQ(VLNET_ClientStop(commands), 1);

    VLNET_HANDLE events = VLNET_ClientOpenDevice(&params, 1);
    ASSERT_NE(events, nullptr);
    ASSERT_TRUE(WaitFor([&] { return device.EventConnections() == 1; }));
    ASSERT_TRUE(device.PushEvent("CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n"));
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    const auto seen = log.Take();
    EXPECT_EQ(seen[0].client, events);
    EXPECT_EQ(seen[0].code, VLNET_NOTIFY_ALARM);
    EXPECT_EQ(seen[0].value, 5);
    EXPECT_EQ(VLNET_GetClientState(events), VLNET_STATE_RUNNING);
    device.Stop(); // the device goes away: the channel ends
    EXPECT_TRUE(WaitFor([&] { return VLNET_GetClientState(events) == VLNET_STATE_LOST; }));
    EXPECT_EQ(VLNET_ClientStop(events), 1);

    // Nobody to log in to, or nothing to name: no client.
    std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", ClosedPort());
    EXPECT_EQ(VLNET_ClientOpenDevice(&params, 1), nullptr);
    EXPECT_EQ(VLNET_ClientOpenDevice(nullptr, 0), nullptr);
}

class EventChannel : public DeviceControl {
protected:
    void SetUp() override {
        DeviceControl::SetUp();
        receiver = std::make_unique<CEventReceiver2>(client->device, &client->view, client.get());
    }
    void TearDown() override {
        if (receiver) {
            receiver->Stop();
        }
    }
    void LogIn() {
        ASSERT_TRUE(receiver->Login("8725631"));
        ASSERT_TRUE(receiver->StartThread());
        ASSERT_TRUE(WaitFor([&] { return device.EventConnections() == 1; }));
    }
    testsupport::NotificationLog log;
    std::unique_ptr<CEventReceiver2> receiver;
};

TEST_F(EventChannel, LoginAndKeepAlive) {
    testsupport::FakeClock clock(100000);
    LogIn();
    EXPECT_EQ(Sent("ALIVE"), "CMD:ALIVE MCTP/1.0 CS\n@8725631@1\nEND\n");
    // The first keep-alive follows the login at once, the next after 10 s.
    ASSERT_TRUE(device.WaitFor("ALIVE", 2, 5000));
    clock.Advance(9000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(device.WaitFor("ALIVE", 3, 0));
    clock.Advance(1000);
    EXPECT_TRUE(device.WaitFor("ALIVE", 3, 3000));
}

TEST_F(EventChannel, MotionAndAlarmEventsReachTheHost) {
    testsupport::FakeClock clock(500000);
    LogIn();
    // Two messages in one write, handled in order.
    ASSERT_TRUE(device.PushEvent("CMD:MD MCTP/1.0 CS\n@1@1@3@0@10@20@30@40\nEND\n"
                                 "CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n"));
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 2; }));
    EXPECT_EQ(log.Codes(), (Codes{{2, 1 << 3}, {4, 5}}));
    EXPECT_EQ(Load(client->view.mdRegions[3].left), 0); // the fourth number of the line
    EXPECT_EQ(Load(client->view.mdRegions[3].top), 10);
    EXPECT_EQ(Load(client->view.mdRegions[3].bottom), 30);
    EXPECT_EQ(Load(client->view.mdAlarmTick[3]), 500000u);
    EXPECT_EQ(Load(client->view.mdAlarmMask), 1u << 3);

    // Ignored: an alarm that is not kind 2, and MD with 17 field lines (no notification). A
    // line whose second number is 0 is skipped; the message reports the mask of the others.
    std::string seventeen = "CMD:MD MCTP/1.0 CS\n";
    for (int i = 0; i < 17; ++i) {
        seventeen += "@1@1@1@0@1@1@1@1\n";
    }
    ASSERT_TRUE(device.PushEvent("CMD:ALARM MCTP/1.0 CS\n@1@7\nEND\n" + seventeen + "END\n" +
                                 "CMD:MD MCTP/1.0 CS\n@1@0@4@0@1@1@1@1\n@1@1@6@0@1@2@3@4\nEND\n"));
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.Codes(), (Codes{{2, 1 << 6}}));
    EXPECT_EQ(Load(client->view.mdAlarmMask), 1u << 6);
    EXPECT_EQ(Load(client->view.mdRegions[4].right), 0); // the skipped line changed nothing
    EXPECT_EQ(Load(client->view.mdRegions[1].right), 0); // nor did the ignored message
}

TEST_F(EventChannel, EventsInTheLoginAnswersSegmentAreKept) {
    // The device's first event follows its login answer in one segment.
    device.SetRawAnswer("ALIVE", "CMD:ALIVE MCTP/1.0 CS\n@0@1@1\nEND\n"
                                 "CMD:ALARM MCTP/1.0 CS\n@2@7\nEND\nCMD:ALA");
    LogIn();
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    EXPECT_EQ(log.Codes(), (Codes{{4, 7}}));
    // The partial message that ended the segment is completed by the next one.
    ASSERT_TRUE(device.PushEvent("RM MCTP/1.0 CS\n@2@8\nEND\n"));
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    EXPECT_EQ(log.Codes(), (Codes{{4, 8}}));
}

TEST_F(EventChannel, SplitMessageIsHandledAtItsEnd) {
    LogIn();
    device.PushEventSplit("CMD:ALARM MCTP/1.0 CS\n@2@9\nEND\n", 12, 300);
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    EXPECT_EQ(log.Codes(), (Codes{{4, 9}}));
}

TEST_F(EventChannel, MalformedAlarmEndsTheChannelAndStopIsQuick) {
    LogIn();
    ASSERT_TRUE(device.PushEvent("CMD:ALARM MCTP/1.0 CS\n@2@5\n@2@6\nEND\n"));
    EXPECT_TRUE(WaitFor([&] { return !receiver->IsRunning(); }));
    EXPECT_TRUE(log.Codes().empty());

    // A running channel stops within about a second.
    receiver = std::make_unique<CEventReceiver2>(client->device, &client->view, client.get());
    LogIn();
    const auto begin = std::chrono::steady_clock::now();
    receiver->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
}

TEST_F(EventChannel, RefusedLoginLeavesNothingRunning) {
    device.SetRawAnswer("ALIVE", std::string("CMD:ALIVE MCTP/1.0 CS\n@0@1@0\nEND\n"));
    EXPECT_FALSE(receiver->Login("1"));
    client->device.port = ClosedPort();
    EXPECT_FALSE(receiver->Login("1"));
}

} // namespace
