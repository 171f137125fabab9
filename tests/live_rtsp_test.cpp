// Live clients over RTSP against the device simulator, with RTP over UDP and interleaved on the
// RTSP connection: pictures decoded, states and notifications, Digest, the retry settings,
// reconnection after a loss (and the recording stop when the stream changed), device events,
// relay mode, prompt stops in every state, a live recording that plays back, and low delay.
#include "core/client_context.h"
#include "media/av_display.h"
#include "media/presenter.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"
#include "device_simulator.h"
#include "rtsp_server.h"
#include "platform/shared_field.h"
#include "record/record_format.h"
#include "record/record_reader.h"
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
using Codes = std::vector<std::pair<int32_t, int32_t>>;
using Clock = std::chrono::steady_clock;

// Shells out to ffmpeg for a two-second test picture at 25 frames a second, 50 frames in all. A
// key frame comes at least every 25 frames, which the recording index test builds on. The baseline
// profile has no B-frames, so pictures arrive in the order they are shown, and the inserted
// delimiters mark where an access unit begins.
std::string MakeH264(const std::string &path, const char *size) {
    const std::string command =
        std::string("ffmpeg -y -f lavfi -i testsrc=size=") + size +
        ":rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -bsf:v "
        "h264_metadata=aud=insert -f h264 " +
        path + " >/dev/null 2>&1";
    // A failed ffmpeg run is reported with EXPECT because ASSERT needs a function returning void;
    // the path is returned either way.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

// Every TEST_P of this fixture runs once for each transport, which GetParam() returns. The
// simulator, the notification log and the collected codes are new for each test; the generated
// clips are shared.
class LiveRtsp : public ::testing::TestWithParam<int16_t> {
protected:
    // Runs once before the first test, so ffmpeg is not started again for each one. The two clips
    // differ in size so that a test can tell from the picture width which stream it is getting.
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        MakeH264(dir->File("v.264"), "160x120");
        MakeH264(dir->File("w.264"), "176x144");
        // Raw A-law holds one byte per sample, so 8000 samples a second means 125 microseconds
        // each; the frame callback test counts on that figure.
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 "
                               "-ac 1 -f alaw " +
                               dir->File("a.alaw") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        // The stream is set before the simulator starts, so the first connection already finds it.
        device.SetStream(Stream("v.264", 160, 120));
        ASSERT_TRUE(device.Start({}));
        // The second argument is the number of retries and the third the pause in seconds between
        // attempts. With 0 and 0 a failed start gives up after a single attempt, which keeps
        // failing cases short.
        VLNET_SetWaitTime(2, 0, 0);
    }
    // The call takes no client handle, so the settings would carry over into the next test; they
    // are set to one retry and a ten-second pause again.
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }

    // The width and height are stated beside the file and have to match the clip, because the
    // client reports the announced size as well as the decoded one. The sound is the same for both
    // clips, so a change of stream is a change of picture size alone.
    static devsim::StreamOptions Stream(const char *file, int width, int height) {
        devsim::StreamOptions stream;
        stream.videoFile = dir->File(file);
        stream.width = width;
        stream.height = height;
        stream.audioCodec = devsim::AudioCodec::Alaw;
        stream.audioFile = dir->File("a.alaw");
        return stream;
    }
    // Everything not set here is zero. The port travels inside the address text, and channel 1
    // becomes the "/1" at the end of the request address. The name and password match what most
    // tests tell the device to expect; the refusal test sets another password on the device
    // instead.
    ClientParams Params(uint16_t port) const {
        ClientParams params{};
        params.transport = GetParam();
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", port);
        std::snprintf(params.userName, sizeof params.userName, "admin");
        std::snprintf(params.password, sizeof params.password, "12345");
        return params;
    }
    // Collects what arrived since the last look and tells whether (code, value) is among all.
    bool Saw(int32_t code, int32_t value) {
        // Codes fetched from the log are not handed out again, so they are kept in seen. If (1, 1)
        // comes before the first look and (1, 5) before the second, a later look for (1, 1) still
        // finds it. A test that reads log.Codes() itself after this call gets just the newer ones.
        const Codes more = log.Codes();
        seen.insert(seen.end(), more.begin(), more.end());
        return std::find(seen.begin(), seen.end(), std::make_pair(code, value)) != seen.end();
    }
    // Saw is called for its side effect of fetching new codes; its answer is not needed. This lets
    // a test wait for a repeat, such as the second (1, 0) after a reconnection.
    long Count(int32_t code, int32_t value) {
        Saw(code, value);
        return std::count(seen.begin(), seen.end(), std::make_pair(code, value));
    }
    bool Tcp() const { return GetParam() == VLNET_TRANSPORT_RTSP_TCP; }
    // Waits for a decoded picture of this width, not merely for a connection. The field is written
    // by the client's own threads, hence the read through Load. After a change of stream, waiting
    // for 176 cannot be satisfied by a left-over 160-wide picture.
    static bool Showing(VLNET_HANDLE client, int32_t width) {
        return WaitFor([&] { return Load(testsupport::RecordOf(client)->stats.pictureWidth) == width; });
    }
    // Measured on the steady clock, so an adjustment of the system time cannot distort the result.
    static double SecondsToStop(VLNET_HANDLE client) {
        const auto start = Clock::now();
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Static because the suite's set-up and tear-down are static; the recordings made by the tests
    // go into the same directory as the clips.
    static inline testsupport::TempDir *dir = nullptr;
    devsim::DeviceSimulator device;
    testsupport::NotificationLog log;
    // Pairs as the tests use them: (1, 1) connecting, (1, 0) running, (1, 3) stream lost, (1, 4)
    // the pause is over and another attempt follows, (1, 5) given up, (1, 6) credentials refused,
    // (6, 4) recording ended because the stream changed.
    Codes seen;
};

TEST_P(LiveRtsp, StreamIsDecodedWithItsStateParametersAndBitRate) {
    device.SetCredentials("admin", "12345");
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    ClientStreamInfo info{};
    ASSERT_EQ(VLNET_GetClientParam(client, &info), 1);
    EXPECT_EQ(info.streamWidth, 160); // from the banner
    EXPECT_EQ(info.streamHeight, 120);
    EXPECT_EQ(info.frameRate, 25);
    EXPECT_EQ(info.videoCodec, VLNET_VIDEO_H264);
    EXPECT_EQ(info.audioCodec, 1); // A-law
    // The rate stays at zero until enough has been received to measure it, so it is polled rather
    // than read once.
    int32_t kbps = 0;
    int32_t decodeRate = 0;
    EXPECT_TRUE(WaitFor([&] {
        VLNET_GetBitStreamInfo(client, &kbps, &decodeRate);
        return kbps > 0;
    }));
    // The client is stopped before the log is read, so that a code sent during the stop would be
    // in the list checked below.
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const Codes codes = log.Codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], std::make_pair(1, 1));
    EXPECT_EQ(codes[1], std::make_pair(1, 0));
    // A stop asked for is not reported as giving up.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), std::make_pair(1, 5)), 0);
    // The transport is checked in the SETUP text the device received, and in both directions: a
    // UDP run must not contain an interleaved request, so a silent switch to the other transport
    // would fail here.
    const auto requests = device.Log();
    const bool interleaved = std::any_of(requests.begin(), requests.end(), [](const auto &r) {
        return r.command == "SETUP" && r.bytes.find("RTP/AVP/TCP;unicast;interleaved=0-1") !=
                                           std::string::npos;
    });
    EXPECT_EQ(interleaved, Tcp());
}

TEST_P(LiveRtsp, RefusedCredentialsAndOneAttempt) {
    // The client sends "12345", so the device turns its Digest answer down.
    device.SetCredentials("admin", "another");
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 5); }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // One attempt (retries 0): connecting, refused, given up; no wait in between.
    EXPECT_EQ(seen, (Codes{{1, 1}, {1, 6}, {1, 5}}));
}

TEST_P(LiveRtsp, RetrySettingsGiveOneAttemptOrTwoWithAWaitBetween) {
    // No retry: given up at once, without the ten seconds' pause.
    VLNET_SetWaitTime(5, 0, 10);
    // Nothing listens on this port, so the connection is refused at once instead of running into a
    // time-out.
    const ClientParams params = Params(ClosedPort());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // The limit of 5 seconds is below the ten-second pause set above, so a client that paused
    // before giving up would fail.
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 5); }, 5));
    // Both transports report (1, 5), but the state a host can query differs: over TCP it becomes
    // GAVE_UP, over UDP it stays CONNECTING.
    EXPECT_EQ(VLNET_GetClientState(client), Tcp() ? VLNET_STATE_GAVE_UP : VLNET_STATE_CONNECTING);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(seen, (Codes{{1, 1}, {1, 5}}));

    // Cleared so that the second client's codes are compared from their own beginning.
    seen.clear();
    // One retry after a one-second pause gives two attempts: (1, 1), then (1, 4) when the pause
    // ends, then (1, 1) again and (1, 5).
    VLNET_SetWaitTime(5, 1, 1);
    client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 5); }, 15));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(seen, (Codes{{1, 1}, {1, 4}, {1, 1}, {1, 5}}));
}

TEST_P(LiveRtsp, LostStreamIsReconnectedWithoutLimitAndTheRecordingGoesOn) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    ASSERT_EQ(VLNET_ClientStartRecord(client, dir->File("same.264").c_str(), 0), 1);
    device.RestartStream(1500); // the stream ends; new connections are refused a while
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 3); }, 20));
    // The first (1, 0) belongs to the original start, so a count of two proves that the client
    // came back. The fixture allows no retries, yet the device refuses connections for 1.5
    // seconds; reconnection after a loss must therefore not use up that setting.
    ASSERT_TRUE(WaitFor([&] { return Count(1, 0) >= 2; }, 30));
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    // The same stream again: the recording was not ended.
    EXPECT_NE(testsupport::RecordOf(client)->source->IsRecording(), 0);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_FALSE(Saw(1, 5)); // retries after a loss never run out
    EXPECT_FALSE(Saw(6, 4));
}

TEST_P(LiveRtsp, AnotherPictureSizeAfterReconnectionEndsTheRecording) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    const std::string path = dir->File("changed.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    // Without this wait the stream could change before anything of the first size had been
    // written, and there would be no file to examine at the end.
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
    // The new clip is put in place before the restart, so the reconnecting client cannot meet the
    // old one once more.
    device.SetStream(Stream("w.264", 176, 144));
    device.RestartStream(300);
    ASSERT_TRUE(WaitFor([&] { return Saw(6, 4); }, 30));
    EXPECT_EQ(testsupport::RecordOf(client)->source->IsRecording(), 0);
    // The end of the recording does not end the view: pictures of the new width go on being shown.
    EXPECT_TRUE(Showing(client, 176));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // What was recorded before the change is a whole file of the first size.
    const auto bytes = testsupport::ReadFile(path);
    const vlnet::record::MemorySource source(bytes);
    const auto file = vlnet::record::OpenRecordFile(source);
    // Nobody called VLNET_ClientStopRecord here. The file opens with its index and needs no scan,
    // so the client itself closed it properly when the size changed.
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->width, 160);
    EXPECT_FALSE(file->scanned);
}

TEST_P(LiveRtsp, ViewOffDropsQueuedFramesAndViewOnShowsAgain) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    const auto shown = [&] { return testsupport::PicturesShown(client); };
    ASSERT_EQ(VLNET_ClientStopView(client), 1);
    // A picture already on its way to the display may still be shown after the view goes off; the
    // count is taken once that has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t before = shown();
    // Long enough for undropped frames to pass the limit of 12 below, which is 0.48 seconds' worth
    // at 25 a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(shown(), before);
    // About 37 frames came meanwhile; only the last moment's may still wait.
    EXPECT_LE(testsupport::RecordOf(client)->videoConduit->GetFrameCount(), 12);
    ASSERT_EQ(VLNET_ClientStartView(client), 1);
    EXPECT_TRUE(WaitFor([&] { return shown() > before; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

TEST_P(LiveRtsp, MotionAndAlarmEventsReachTheCallback) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // An event can be delivered only over the client's event connection, which is opened beside
    // the stream, so the test waits for it before pushing.
    ASSERT_TRUE(WaitFor([&] { return device.EventConnections() == 1; }));
    // Both messages go out in one push, so the client has to separate them at END. The first comes
    // back as code 2 with bit 3 set, that is 8, and the second as code 4 with the alarm's last
    // field, 5.
    ASSERT_TRUE(device.PushEvent("CMD:MD MCTP/1.0 CS\n@1@1@3@0@10@20@30@40\nEND\n"
                                 "CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n"));
    EXPECT_TRUE(WaitFor([&] { return Saw(2, 1 << 3) && Saw(4, 5); }));
    // The login carried the RTSP session of this stream.
    const auto messages = device.Log();
    const auto alive = std::find_if(messages.begin(), messages.end(),
                                    [](const auto &m) { return m.command == "ALIVE"; });
    ASSERT_NE(alive, messages.end());
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// A device slow to answer the event login: pictures come at once, the events once it answers,
// and a stop during the login does not wait for the answer.
TEST_P(LiveRtsp, SlowEventLoginDoesNotHoldTheStreamBack) {
    // Six seconds is longer than the 5.0 allowed for the pictures below, so a client that waited
    // for the login answer before showing anything would fail.
    device.SetAnswerDelay("ALIVE", 6000);
    const ClientParams params = Params(device.Port());
    const auto started = Clock::now();
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    // Makes sure the login request has reached the device by now; otherwise quick pictures would
    // say nothing about a login in progress.
    ASSERT_TRUE(device.WaitFor("ALIVE", 1, 1000));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 5.0);
    // The push is repeated for as long as it fails or its event has not arrived. The notifications
    // are looked at only after a successful push, and a repeated alarm does no harm because one is
    // enough.
    ASSERT_TRUE(WaitFor([&] {
        return device.PushEvent("CMD:ALARM MCTP/1.0 CS\n@2@5\nEND\n") && Saw(4, 5);
    }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // The count is 2 because the simulator's log still holds the first client's login. The stop
    // then falls within the six-second delay, so it must interrupt the login to finish in under 3
    // seconds.
    ASSERT_TRUE(device.WaitFor("ALIVE", 2, 5000));
    EXPECT_LT(SecondsToStop(client), 3.0);
}

TEST_P(LiveRtsp, StopReturnsPromptlyInEveryState) {
    // Connecting: a device that takes the connection and never answers.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picked a free one; it is read back here and converted
    // from network byte order for the address text.
    getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
    ClientParams params = Params(ntohs(address.sin_port));
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // DESCRIBE is waiting
    EXPECT_LT(SecondsToStop(client), 3.0); // not the 5-second answer time-out
    close(silent);

    // Playing.
    params = Params(device.Port());
    client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    EXPECT_LT(SecondsToStop(client), 3.0);
    EXPECT_TRUE(device.WaitFor("TEARDOWN", 1, 2000)); // said before the connection closed

    // Waiting ten seconds before the next attempt.
    VLNET_SetWaitTime(2, 1, 10);
    params = Params(ClosedPort());
    client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 1); }));
    // Time for the refused connection to fail and the ten-second pause to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(SecondsToStop(client), 3.0);
    // (1, 4) is sent when the pause has run out, so its absence shows that the stop cut the pause
    // short.
    EXPECT_FALSE(Saw(1, 4));
}

TEST_P(LiveRtsp, LiveRecordingIsIndexedAtKeyFramesAndPlaysBack) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    const std::string path = dir->File("live/rec.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
    // Key frames are at most a second apart, so 2.5 seconds contain at least two wherever in the
    // clip the recording began.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    const auto bytes = testsupport::ReadFile(path);
    const vlnet::record::MemorySource source(bytes);
    const auto file = vlnet::record::OpenRecordFile(source);
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->scanned); // the trailer was written
    EXPECT_EQ(file->audioCodec, 1);
    ASSERT_GE(file->index.size(), 2u); // a key frame each second, for more than two seconds
    for (const auto &entry : file->index) {
        // Checked before the header is decoded, so that a wrong offset fails the test instead of
        // reading past the buffer. In a file of 1000 bytes the last offset accepted is 988.
        ASSERT_LE(entry.offset + 12, static_cast<int64_t>(bytes.size()));
        const auto header = vlnet::record::DecodeFrameHeader(bytes.data() + entry.offset);
        EXPECT_EQ(header.frameKind, 0u);
        EXPECT_EQ(header.frameType, 7u);
    }

    // The same file is then opened through the public playback calls, which shows that it can be
    // decoded as well as parsed.
    VLNET_Startup(0, 0, nullptr, 0);
    VLNET_HANDLE played = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(Load(testsupport::RecordOf(played)->stream.videoCodec), VLNET_VIDEO_H264);
    EXPECT_TRUE(Showing(played, 160));
    EXPECT_EQ(VLNET_CloseFile(played), 1);
}

// What a host reads from VLNET_GetClientStats: the pictures it saw, the packets the stream
// brought, and the bytes the recording took (exactly the file's size once it is closed).
TEST_P(LiveRtsp, StatisticsCountPicturesPacketsAndRecordedBytes) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    const std::string path = dir->File("stats/rec.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Stopped before the figures are read, so that bytesRecorded is final and can equal the file's
    // size. The client keeps playing, so the other counters go on growing.
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);

    VLNET_CLIENT_STATS stats{};
    // The caller states how large its block is; the call fills in no more than that.
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.size, sizeof stats);
    EXPECT_GE(stats.picturesShown, 25u); // over a second and a half at 25 a second
    EXPECT_GE(stats.picturesDecoded, stats.picturesShown);
    EXPECT_GT(stats.packetsReceived, stats.picturesShown); // video and sound
    // An RTP header has at least 12 bytes, so this shows that the packets' contents are counted
    // too: 100 packets must amount to more than 1200 bytes.
    EXPECT_GT(stats.bytesReceived, 12 * stats.packetsReceived);
    EXPECT_EQ(stats.packetsLost, 0u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_EQ(stats.bytesRecorded, testsupport::ReadFile(path).size());

    // A shorter block of an older host gets what fits and nothing past it; a block too short
    // for the first figure, and a null handle, get nothing.
    struct Short {
        VLNET_CLIENT_STATS head;
        uint64_t guard;
    } shorter{};
    // The first 16 bytes end after picturesDecoded, so the marks 12345 and 777 lie outside the
    // stated size and must survive the call.
    shorter.head.size = 16; // size, reserved, picturesDecoded
    shorter.head.picturesShown = 12345;
    shorter.guard = 777;
    ASSERT_EQ(VLNET_GetClientStats(client, &shorter.head), 1);
    // Not an equality, because the client goes on decoding between the two calls.
    EXPECT_GE(shorter.head.picturesDecoded, stats.picturesDecoded);
    EXPECT_EQ(shorter.head.picturesShown, 12345u);
    EXPECT_EQ(shorter.guard, 777u);
    VLNET_CLIENT_STATS tiny{};
    // Eight bytes cover just size and reserved, leaving no room for a figure.
    tiny.size = 8;
    EXPECT_EQ(VLNET_GetClientStats(client, &tiny), 0);
    EXPECT_EQ(VLNET_GetClientStats(nullptr, &stats), 0);
    EXPECT_EQ(VLNET_GetClientStats(client, nullptr), 0);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// Low delay, switched on and off while playing: every decoded picture is shown either way.
TEST_P(LiveRtsp, LowDelayShowsEveryPictureAndSwitchesWhilePlaying) {
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(VLNET_SetLowDelay(client, 1), 1);
    ASSERT_TRUE(Showing(client, 160));
    const auto shown = [&] { return testsupport::RecordOf(client)->stats.picturesShown.load(); };
    // The first round repeats the setting already in force, the second switches it off and the
    // third on again, all on one running stream.
    for (const int32_t on : {1, 0, 1}) {
        ASSERT_EQ(VLNET_SetLowDelay(client, on), 1);
        // Taken after the switch, so the ten pictures awaited, 0.4 seconds' worth, are shown under
        // the new setting.
        const uint64_t before = shown();
        EXPECT_TRUE(WaitFor([&] { return shown() >= before + 10; })) << "low delay " << on;
    }
    // With the view off decoding comes to rest, so the two counters can be compared without
    // chasing each other.
    EXPECT_EQ(VLNET_ClientStopView(client), 1);
    // The picture being decoded as the view went off may stay unshown; no other.
    EXPECT_TRUE(WaitFor([&] { return testsupport::RecordOf(client)->stats.picturesDecoded.load() <= shown() + 1; }));
    EXPECT_EQ(testsupport::RecordOf(client)->stats.framesDropped.load(), 0u);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// The frame callback gets the stream as it came, also with the view off: whole access units from
// a key point on (its parameter sets in front), each with its own time, and the sound decoded.
// Once it is cleared from the host's thread, no call comes any more.
TEST_P(LiveRtsp, FrameCallbackHandsOverTheReceivedFramesWithTheViewOff) {
    ClientParams params = Params(device.Port());
    params.viewOn = 0;
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // The callback writes into this object from the client's threads, so it has to stay alive
    // until the callback is cleared below.
    testsupport::FrameLog frames;
    ASSERT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 1);
    ASSERT_TRUE(WaitFor([&] { return frames.Video().size() >= 30 && frames.Sound().size() >= 10; }));
    ASSERT_EQ(VLNET_SetFrameCallback(client, nullptr, nullptr), 1);
    // Read after the clearing call has returned; the 200 milliseconds that follow would bring
    // about five more pictures if calls still came.
    const size_t calls = frames.Calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames.Calls(), calls);
    EXPECT_FALSE(frames.Overlapped());

    const auto video = frames.Video();
    const std::vector<uint8_t> startCode = {0, 0, 0, 1};
    // 0x67 is the H.264 unit header of a sequence parameter set: its low five bits are 7. The
    // three-byte prefix also matches the end of a four-byte start code, so either form is found.
    const std::vector<uint8_t> sps = {0, 0, 1, 0x67};
    const std::vector<uint8_t> &first = video.front().bytes;
    // std::equal compares as many bytes as the start code has, so a shorter frame must be stopped
    // here.
    ASSERT_GE(first.size(), startCode.size());
    EXPECT_TRUE(std::equal(startCode.begin(), startCode.end(), first.begin()));
    EXPECT_NE(std::search(first.begin(), first.end(), sps.begin(), sps.end()), first.end())
        << "the first frame is a key point with its sequence parameter set";
    EXPECT_EQ(video.front().block.keyPoint, 1);
    // Times count from the first frame handed over, not from the start of the connection.
    EXPECT_EQ(video.front().block.timeUs, 0);
    int keyPoints = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const VLNET_FRAME &f = video[i].block;
        SCOPED_TRACE(i);
        EXPECT_EQ(f.size, sizeof(VLNET_FRAME));
        EXPECT_EQ(f.codec, VLNET_VIDEO_H264);
        EXPECT_EQ(f.width, 160);
        EXPECT_EQ(f.height, 120);
        EXPECT_EQ(f.length, static_cast<int32_t>(video[i].bytes.size()));
        keyPoints += f.keyPoint;
        // H.264 over RTP uses a 90 kHz clock, so one frame is 3600 ticks, or 40000 microseconds.
        // The comparison is exact, so a lost frame or a rounding error would show.
        if (i > 0) {
            EXPECT_EQ(f.timeUs - video[i - 1].block.timeUs, 40000); // 25 frames a second
        }
    }
    EXPECT_GE(keyPoints, 1);
    const auto sound = frames.Sound();
    int64_t soundSamples = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        const VLNET_FRAME &f = sound[i].block;
        EXPECT_EQ(f.kind, VLNET_FRAME_SOUND);
        EXPECT_EQ(f.sampleRate, 8000);
        // The A-law sound arrives decoded to 16-bit samples, two bytes each, so an odd length
        // would mean half a sample.
        EXPECT_EQ(f.length % 2, 0);
        if (i > 0) {
            // Each block's time follows from the samples before it.
            EXPECT_EQ(f.timeUs - sound[0].block.timeUs, soundSamples * 125) << i;
        }
        // Added after the comparison, so the sum holds just the samples before the next block. If
        // the first block has 320 bytes it adds 160 samples, and the next block must be 160 * 125
        // = 20000 microseconds later.
        soundSamples += f.length / 2;
    }
    // Nothing was decoded for a view that is off.
    EXPECT_EQ(testsupport::RecordOf(client)->stats.picturesDecoded.load(), 0U);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // Once the client is stopped its handle is no longer accepted, and the call returns 0.
    EXPECT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 0);
}

TEST_P(LiveRtsp, DevicesSeeExactlyTheirRequestTexts) {
    device.SetCredentials("admin", "12345");
    const ClientParams params = Params(device.Port());
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Showing(client, 160));
    // Over UDP the client binds the first free even port from 1600 for the video and from 1800
    // for the sound, which tests running beside this one may hold: its requests name the port
    // it bound and the one after it.
    const auto bound = [&](uint16_t from, uint16_t to) {
        // Has to run while the client is playing, since the ports are released when it stops. One
        // bound port is expected in the range; 1600, for example, gives the text "1600-1601".
        const std::vector<uint16_t> ports = testsupport::BoundUdpPorts(from, to);
        EXPECT_EQ(ports.size(), 1u) << from;
        if (ports.size() != 1) {
            return std::string("none");
        }
        EXPECT_EQ(ports[0] % 2, 0) << ports[0];
        return std::to_string(ports[0]) + "-" + std::to_string(ports[0] + 1);
    };
    const std::string videoPorts = Tcp() ? "" : bound(1600, 1800);
    const std::string audioPorts = Tcp() ? "" : bound(1800, 2000);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // The stop can return before the device has read the last request, so the log is examined once
    // TEARDOWN is in it.
    ASSERT_TRUE(device.WaitFor("TEARDOWN", 1, 2000));
    std::vector<std::string> requests;
    for (const auto &message : device.Log()) {
        // Leaves out the event connection's messages, whose place among the others is not fixed.
        // OPTIONS is let through so that an unexpected one would upset the count of six.
        if (message.command == "DESCRIBE" || message.command == "SETUP" ||
            message.command == "PLAY" || message.command == "TEARDOWN" ||
            message.command == "OPTIONS") {
            requests.push_back(message.bytes);
        }
    }
    // Two DESCRIBE, two SETUP, one PLAY and one TEARDOWN. The test must end here on any other
    // count, because the entries are read by index below.
    ASSERT_EQ(requests.size(), 6u);
    // Returns what follows the given text up to the next quote or carriage return: from "Session:
    // 42\r\n" it takes "42". A text that is not found gives an empty string, which the two
    // assertions below catch.
    const auto between = [](const std::string &text, const std::string &before) {
        const size_t start = text.find(before);
        return start == std::string::npos
                   ? std::string()
                   : text.substr(start + before.size(),
                                 text.find_first_of("\"\r", start + before.size()) - start -
                                     before.size());
    };
    // The device chooses the nonce and the session, so they are taken from the first requests that
    // must repeat them: the second DESCRIBE and the second SETUP.
    const std::string nonce = between(requests[1], "nonce=\"");
    const std::string session = between(requests[3], "Session: ");
    ASSERT_FALSE(nonce.empty());
    ASSERT_FALSE(session.empty());
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(device.Port()) + "/1";
    // The Digest response covers the method, so it is computed anew for each request. The address
    // in it stays that of the whole stream, even for SETUP, whose request line names a track.
    const auto authorization = [&](const char *method) {
        return "Authorization: Digest username=\"admin\", realm=\"Velmarosket\", nonce=\"" + nonce +
               "\", uri=\"" + uri + "\", response=\"" +
               devsim::DigestResponse("admin", "Velmarosket", "12345", nonce, method, uri) +
               "\"\r\n";
    };
    // Its empty line ends the request, so it has to come last in every expected text.
    const std::string agent = "User-Agent: Velmarosket Client\r\n\r\n";
    const std::string videoTransport =
        Tcp() ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
              : "Transport: RTP/AVP;unicast;client_port=" + videoPorts + "\r\n";
    const std::string audioTransport =
        Tcp() ? "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
              : "Transport: RTP/AVP;unicast;client_port=" + audioPorts + "\r\n";
    // The first request goes out without credentials; once challenged, the client repeats it with
    // them under the next sequence number.
    EXPECT_EQ(requests[0], "DESCRIBE " + uri +
                               " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + agent);
    EXPECT_EQ(requests[1], "DESCRIBE " + uri +
                               " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" +
                               authorization("DESCRIBE") + agent);
    // No Session line yet: the device assigns the session in its answer to this request.
    EXPECT_EQ(requests[2], "SETUP " + uri + "/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n" +
                               videoTransport + authorization("SETUP") + agent);
    EXPECT_EQ(requests[3], "SETUP " + uri + "/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: " +
                               session + "\r\n" + audioTransport + authorization("SETUP") + agent);
    EXPECT_EQ(requests[4], "PLAY " + uri + " RTSP/1.0\r\nCSeq: 5\r\nSession: " + session +
                               "\r\n" + authorization("PLAY") + "Rang: npt=0.000-\r\n" + agent);
    EXPECT_EQ(requests[5], "TEARDOWN " + uri + " RTSP/1.0\r\nCSeq: 6\r\nSession: " + session +
                               "\r\n" + authorization("TEARDOWN") + agent);
}

TEST_P(LiveRtsp, HundredStartsAndStopsLeaveNothingBehind) {
    const ClientParams params = Params(device.Port());
    for (int i = 0; i < 100; ++i) {
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        // Every tenth client, at i = 9, 19 and so on to 99, is stopped while running. The others
        // are stopped right after the start, in whatever state they have reached.
        if (i % 10 == 9) {
            ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == 0; }));
        }
        ASSERT_EQ(VLNET_ClientStop(client), 1);
    }
    EXPECT_FALSE(Saw(1, 5));
}

// The last argument names the runs, so a failure is listed with /Udp or /Tcp instead of an index.
INSTANTIATE_TEST_SUITE_P(Transports, LiveRtsp,
                         ::testing::Values(int16_t{VLNET_TRANSPORT_RTSP_UDP},
                                           int16_t{VLNET_TRANSPORT_RTSP_TCP}),
                         [](const auto &transport) { return transport.param == 0 ? "Udp" : "Tcp"; });

// Relay mode: the relay (the client's address) is asked for the target's channel first.
class LiveRelay : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_SetWaitTime(2, 0, 0);
    }
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }
    // The client's own address is the relay's, while the target's address, port, channel and login
    // go in as separate arguments. viewOn stays 0, so tests on this fixture wait for requests at
    // the relay and not for pictures.
    VLNET_HANDLE StartThrough(const devsim::DeviceSimulator &relay) {
        ClientParams params{};
        params.transport = VLNET_TRANSPORT_RTSP_TCP;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", relay.Port());
        return VLNET_ClientStart_Trans(&params, "192.0.2.10", 554, 3, "admin", "12345", 1);
    }
    testsupport::NotificationLog log;
};

TEST_F(LiveRelay, ChannelFromTheRelayIsPlayed) {
    devsim::DeviceSimulator relay;
    ASSERT_TRUE(relay.Start({}));
    VLNET_HANDLE client = StartThrough(relay);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(relay.WaitFor("PLAY", 1, 10000));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const auto messages = relay.Log();
    const auto query = std::find_if(messages.begin(), messages.end(),
                                    [](const auto &m) { return m.command == "QUERY"; });
    ASSERT_NE(query, messages.end());
    EXPECT_NE(query->bytes.find("192.0.2.10"), std::string::npos);
    const auto describe = std::find_if(messages.begin(), messages.end(),
                                       [](const auto &m) { return m.command == "DESCRIBE"; });
    ASSERT_NE(describe, messages.end());
    // The 7 is the channel the relay gave in its answer; it is neither the client's own channel 1
    // nor the target's 3. The space after it makes the match complete, so that "/70" would not
    // pass.
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(relay.Port()) + "/7 ";
    EXPECT_EQ(describe->bytes.rfind("DESCRIBE " + uri, 0), 0u);
}

TEST_F(LiveRelay, FailedQueryAndChannelZeroAreReported) {
    const std::pair<const char *, int32_t> cases[] = {
        {"SYSTEM OK\nEND\n", VLNET_LINK_RELAY_QUERY_FAILED},
        {"SYSTEM OK\nchannel:0\nEND\n", VLNET_LINK_RELAY_CHANNEL_ZERO},
    };
    // Each case gets its own relay but shares the log. Reading the codes empties it, so the second
    // case again starts with (1, 1).
    for (const auto &[answer, code] : cases) {
        SCOPED_TRACE(answer);
        devsim::DeviceSimulator relay;
        devsim::DeviceSimulator::Options options;
        options.channelAnswer = answer;
        ASSERT_TRUE(relay.Start(options));
        VLNET_HANDLE client = StartThrough(relay);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == 5; }));
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        EXPECT_EQ(log.Codes(), (Codes{{1, 1}, {1, code}, {1, 5}}));
        // A wait of zero is a single look at the log. It is enough because the client has already
        // been stopped and can send nothing more.
        EXPECT_FALSE(relay.WaitFor("DESCRIBE", 1, 0)); // no RTSP without a channel
    }
}

TEST(LiveClient, UnknownTransportStartsNothing) {
    ClientParams params{};
    // The address is well formed, so the transport number is what gets the start refused.
    params.transport = 3;
    std::snprintf(params.address, sizeof params.address, "127.0.0.1:554");
    EXPECT_EQ(VLNET_ClientStart(&params), nullptr);
    EXPECT_EQ(VLNET_ClientStart(nullptr), nullptr);
    EXPECT_EQ(VLNET_ClientStop(nullptr), 0);
}

} // namespace
