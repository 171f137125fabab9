// Live clients over RTSP with RTP over UDP against the device simulator: pictures decoded,
// states and notifications, Digest, one attempt or several, reconnection after a loss, and a
// live recording that plays back.
#include "core/client_context.h"
#include "device_simulator.h"
#include "platform/shared_field.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using testsupport::ClosedPort;

using testsupport::WaitFor;
using vlnet::Load;

class LiveRtsp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -pix_fmt "
                               "yuv420p -c:v libx264 -profile:v baseline -g 25 -bsf:v "
                               "h264_metadata=aud=insert -f h264 " +
                               dir->File("v.264") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        devsim::StreamOptions stream;
        stream.videoFile = dir->File("v.264");
        device.SetStream(stream);
        ASSERT_TRUE(device.Start({}));
        VLNET_SetWaitTime(2, 0, 0);
    }
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }
    ClientParams Params(uint16_t port) const {
        ClientParams params{};
        params.transport = VLNET_TRANSPORT_RTSP_UDP;
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", port);
        std::snprintf(params.userName, sizeof params.userName, "admin");
        std::snprintf(params.password, sizeof params.password, "12345");
        return params;
    }
    static bool Saw(const std::vector<std::pair<int32_t, int32_t>> &codes, int32_t code,
                    int32_t value) {
        return std::find(codes.begin(), codes.end(), std::make_pair(code, value)) != codes.end();
    }

    static inline testsupport::TempDir *dir = nullptr;
    devsim::DeviceSimulator device;
    testsupport::NotificationLog log;
};

TEST_F(LiveRtsp, StreamIsDecodedWithItsStateAndNotifications) {
    device.SetCredentials("admin", "12345");
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Load(client->pictureWidth) == 160; }));
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    EXPECT_EQ(Load(client->streamWidth), 160u); // from the banner
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const auto codes = log.Codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], std::make_pair(1, 1));
    EXPECT_EQ(codes[1], std::make_pair(1, 0));
    EXPECT_FALSE(Saw(codes, 1, 5)); // a stop asked for is not reported as giving up
}

TEST_F(LiveRtsp, RefusedCredentialsAndOneAttempt) {
    device.SetCredentials("admin", "another");
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.Size() >= 3; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // One attempt (retries 0): connecting, refused, given up; no wait in between.
    EXPECT_EQ(log.Codes(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 6}, {1, 5}}));
}

TEST_F(LiveRtsp, UnreachableDeviceGivesUp) {
    const ClientParams params = Params(ClosedPort());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.Size() >= 2; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(log.Codes(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 5}}));
}

TEST_F(LiveRtsp, LostStreamIsReconnectedWithoutLimit) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Load(client->pictureWidth) == 160; }));
    device.RestartStream(1500); // the stream ends; new connections are refused a while
    ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == VLNET_STATE_LOST ||
                                     VLNET_GetClientState(client) == VLNET_STATE_CONNECTING; },
                        20));
    ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == VLNET_STATE_RUNNING; }, 30));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const auto codes = log.Codes();
    EXPECT_TRUE(Saw(codes, 1, 3));
    EXPECT_GE(std::count(codes.begin(), codes.end(), std::make_pair(1, 0)), 2);
    EXPECT_FALSE(Saw(codes, 1, 5)); // retries after a loss never run out
}

TEST_F(LiveRtsp, LiveRecordingPlaysBack) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Load(client->pictureWidth) == 160; }));
    const std::string path = dir->File("live/rec.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return client->source->IsRecordHeaderWritten() != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    VLNET_Startup(0, 0, nullptr, 0);
    VLNET_HANDLE file = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Load(file->videoCodec), VLNET_VIDEO_H264);
    EXPECT_TRUE(WaitFor([&] { return Load(file->pictureWidth) == 160; }));
    EXPECT_EQ(VLNET_CloseFile(file), 1);
}

TEST_F(LiveRtsp, UnknownTransportStartsNothing) {
    ClientParams params = Params(device.Port());
    params.transport = 3;
    EXPECT_EQ(VLNET_ClientStart(&params), nullptr);
    EXPECT_EQ(VLNET_ClientStart(nullptr), nullptr);
    EXPECT_EQ(VLNET_ClientStop(nullptr), 0);
}

} // namespace
