// The process-wide exports, the client record and the per-client setters and queries.
#include "core/client_context.h"
#include "core/library_state.h"
#include "platform/ticks.h"
#include "platform/shared_field.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using testsupport::FakeClock;

// Every row overwrites the same process-wide settings, so no row depends on the one before it, and
// the last row's 60, 12 and 30 are still set when the test ends.
TEST(WaitTime, NormalisesEachValueByItsOwnRule) {
    struct Case {
        int32_t connect, retries, interval;
        int32_t wantConnect, wantRetries, wantInterval;
    };
    // The rows sit around the edges of what is kept. A retry count of -2 becomes 1 while -1 stays,
    // an interval of -5 becomes 10 while 0 stays, and a connect time of 0 is replaced by 5 just as
    // -7 is.
    const Case cases[] = {
        {0, -2, -5, 5, 1, 10},   // defaults replace out-of-range values
        {3, -1, 0, 3, -1, 0},    // -1 retries without end; an interval of 0 stays
        {-7, 0, 1, 5, 0, 1},     // a negative connect time; zero retries stay
        {60, 12, 30, 60, 12, 30}, // ordinary values pass
    };
    auto &lib = vlnet::Library();
    for (const Case &c : cases) {
        // The answer is 1 even when a value was replaced, so a host cannot tell from it that its
        // setting was corrected.
        EXPECT_EQ(VLNET_SetWaitTime(c.connect, c.retries, c.interval), 1);
        EXPECT_EQ(lib.waits.connectTimeoutSec, c.wantConnect) << c.connect;
        EXPECT_EQ(lib.waits.reconnectCount, c.wantRetries) << c.retries;
        EXPECT_EQ(lib.waits.reconnectIntervalSec, c.wantInterval) << c.interval;
    }
}

TEST(Library, StartupCleanupAndCallbacks) {
    // Start-up answers 1 for these arguments and again for all zeroes further down.
    EXPECT_EQ(VLNET_Startup(1, 2, nullptr, 4), 1);
    // No codec library was loaded: clean-up reports 0, and start-up may come again.
    EXPECT_EQ(VLNET_Cleanup(), 0);
    EXPECT_EQ(VLNET_Startup(0, 0, nullptr, 0), 1);
    // No log stream is ever opened by the library.
    EXPECT_EQ(VLNET_Log("%d", 5), 0);

    // The unary plus turns the lambda, which captures nothing, into a plain function pointer, so
    // its type is one the setter takes and its value can be compared with what comes back.
    auto draw = +[](VLNET_HANDLE, void *, void *) -> int32_t { return 0; };
    // The setter returns the pointer it has just stored, not the one it replaced: the first call
    // gives draw, and the clearing call below gives null although draw was still set.
    EXPECT_EQ(VLNET_SetDrawCallback(draw), draw);
    EXPECT_EQ(vlnet::Library().drawCallback.load(), draw);
    EXPECT_EQ(VLNET_SetDrawCallback(nullptr), nullptr);
    auto av = +[]() {};
    EXPECT_EQ(VLNET_SetAVCallback(av), av);
    // The callback belongs to the whole process, so it is taken out again before the test ends.
    VLNET_SetAVCallback(nullptr);
}

TEST(ClientRecord, AddressSplitsIntoHostAndPort) {
    struct Case {
        const char *address, *host;
        uint16_t port;
    };
    // A missing port gives 554. The empty address still yields a record, with an empty host, so an
    // address is not refused for being empty.
    const Case cases[] = {
        {"192.0.2.10:8554", "192.0.2.10", 8554},
        {"192.0.2.10", "192.0.2.10", 554},
        {"cam:1:9000", "cam:1", 9000}, // the last colon separates
        {":8554", ":8554", 554},       // a colon in front is part of the host
        {"", "", 554},
    };
    for (const Case &c : cases) {
        ClientParams params{};
        // strcpy needs each address in the table to fit the array with its terminator. The record
        // is zeroed afresh for every row, so nothing of a longer address is left behind a shorter
        // one.
        std::strcpy(params.address, c.address);
        auto client = vlnet::FillLiveClient(params);
        // This has to be an ASSERT, because the following checks dereference the client and must
        // not run when the record was refused.
        ASSERT_TRUE(client) << c.address;
        EXPECT_EQ(client->device.host, c.host) << c.address;
        EXPECT_EQ(client->device.port, c.port) << c.address;
    }
}

TEST(ClientRecord, LiveAndFileDefaults) {
    ClientParams params{};
    params.transport = 1;
    params.userData = 42;
    std::strcpy(params.address, "cam");
    auto live = vlnet::FillLiveClient(params);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->notify.userData, 42u);
    EXPECT_EQ(live->device.transport, 1);
    EXPECT_EQ(live->state, VLNET_STATE_CONNECTING);
    // The exports take a handle, so a record that came straight from a fill function goes through
    // Expose first. The field and the export must then give the same state.
    EXPECT_EQ(VLNET_GetClientState(testsupport::Expose(*live)), VLNET_STATE_CONNECTING);
    EXPECT_EQ(live->view.showMdRegion, 2u);
    EXPECT_EQ(live->view.lowDelay, 0);
    // A handle is a number of its own, never the record's address, and never handed out twice.
    EXPECT_NE(static_cast<void *>(live->handle), static_cast<void *>(live.get()));
    // The first record is still alive while the second, temporary one is filled, so the two
    // numbers are compared while both are in use.
    EXPECT_NE(vlnet::FillLiveClient(params)->handle, live->handle);
    // No stream has arrived for this record, so the query answers with the values a live client
    // starts from.
    ClientStreamInfo info{};
    ASSERT_EQ(VLNET_GetClientParam(testsupport::Expose(*live), &info), 1);
    EXPECT_EQ(info.streamWidth, 720);
    EXPECT_EQ(info.streamHeight, 576);
    EXPECT_EQ(info.frameRate, 25);
    EXPECT_EQ(info.bitRate, 512u);

    // A file client starts from other values than a live one: it is not connecting, its view and
    // sound are on, and the window goes into the view and not into the notification settings.
    auto file = vlnet::FillFileClient("/data/rec.264", 0x1234);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->PlaysFile());
    EXPECT_FALSE(live->PlaysFile());
    EXPECT_EQ(file->view.viewOn, 1);
    EXPECT_EQ(file->view.videoWnd, 0x1234u);
    EXPECT_EQ(file->notify.window, 0u);
    EXPECT_EQ(file->Link(), nullptr); // no device to command
    EXPECT_EQ(file->audio.audioOn, 1);
    EXPECT_EQ(file->view.vertBlank, 10);
    EXPECT_EQ(file->state, 0);
    EXPECT_EQ(file->path, "/data/rec.264");
    // The block still holds the live client's figures, so the four checks below also show that the
    // query overwrites each of these fields.
    ASSERT_EQ(VLNET_GetClientParam(testsupport::Expose(*file), &info), 1);
    EXPECT_EQ(info.streamWidth, 1600);
    EXPECT_EQ(info.streamHeight, 1200);
    EXPECT_EQ(info.frameRate, 30);
    EXPECT_EQ(info.bitRate, 2048u);
}

TEST(ClientRecord, TextsThatDoNotFitAreRefused) {
    ClientParams params{};
    // With every byte filled there is no zero to stop at, so the refusal can only come from a
    // search that stays within the array.
    std::memset(params.address, 'a', sizeof params.address); // no terminator at all
    EXPECT_FALSE(vlnet::FillLiveClient(params));

    ClientParams ok{};
    std::strcpy(ok.address, "relay:7000");
    // The strings come in pairs, one on each side of a limit. A host may have 254 characters and a
    // user name or password 31; one more is refused, not cut off.
    const std::string host254(254, 'h'), host255(255, 'h');
    const std::string user31(31, 'u'), user32(32, 'u');
    // All three texts are at their longest in the same call, so no limit depends on another text
    // being short.
    EXPECT_TRUE(vlnet::FillRelayClient(ok, host254.c_str(), 554, 3, user31.c_str(),
                                       user31.c_str(), 1));
    EXPECT_FALSE(vlnet::FillRelayClient(ok, host255.c_str(), 554, 3, "u", "p", 1));
    EXPECT_FALSE(vlnet::FillRelayClient(ok, "h", 554, 3, user32.c_str(), "p", 1));
    EXPECT_FALSE(vlnet::FillRelayClient(ok, "h", 554, 3, "u", user32.c_str(), 1));

    // The two places are kept apart: the address in the parameters is the relay, which becomes the
    // device to connect to, and the arguments describe the target behind it. Ports 7000 and 8554
    // differ so that a mix-up would show.
    const auto relay = vlnet::FillRelayClient(ok, "10.1.2.3", 8554, 3, "admin", "pw", 1);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->relayTarget.host, "10.1.2.3");
    EXPECT_EQ(relay->relayTarget.port, 8554);
    EXPECT_EQ(relay->relayTarget.channel, 3);
    EXPECT_EQ(relay->relayTarget.user, "admin");
    EXPECT_EQ(relay->relayTarget.password, "pw");
    EXPECT_EQ(relay->transMode, 1);
    EXPECT_EQ(relay->device.host, "relay");
    EXPECT_EQ(relay->device.port, 7000);

    // A path may have 255 characters. A null path is refused as well and gives no record.
    const std::string path255(255, 'p'), path256(256, 'p');
    EXPECT_TRUE(vlnet::FillFileClient(path255.c_str(), 0));
    EXPECT_FALSE(vlnet::FillFileClient(path256.c_str(), 0));
    EXPECT_FALSE(vlnet::FillFileClient(nullptr, 0));
}

TEST(Exports, NullHandleAnswers) {
    // The answer for no client is 65535 and not 0, because 0 is a state a record can have, as a
    // freshly filled file client does.
    EXPECT_EQ(VLNET_GetClientState(nullptr), 65535);
    ClientStreamInfo info{};
    int32_t a = 0, b = 0;
    // The calls run while the array is being filled, in the order written, and the results are
    // checked afterwards. The number in a failure message is the position in this list counted
    // from 0, so #2 is VLNET_ClientStartView.
    const int32_t zeroes[] = {
        VLNET_GetClientParam(nullptr, &info),
        VLNET_GetBitStreamInfo(nullptr, &a, &b),
        VLNET_ClientStartView(nullptr),
        VLNET_ClientStopView(nullptr),
        VLNET_ClientShowMDRegion(nullptr, 1),
        VLNET_SetLowDelay(nullptr, 1),
        VLNET_ClientPlayAudio(nullptr),
        VLNET_ClientStopAudio(nullptr),
        VLNET_ReplayPause(nullptr),
        VLNET_ReplayContinue(nullptr),
        VLNET_ReplayStepByStep(nullptr),
        VLNET_SpeedFast(nullptr),
        VLNET_SpeedNormal(nullptr),
        VLNET_SpeedSlow(nullptr),
        VLNET_ReplaySeek(nullptr, 1),
        VLNET_ClientStartRecord(nullptr, "/tmp/x", 0),
        VLNET_ClientStopRecord(nullptr),
        VLNET_ClientStartAlarmRecord(nullptr, "/tmp/x", 0),
        VLNET_ClientStopAlarmRecord(nullptr),
        VLNET_ClientStartAlarmOut(nullptr),
        VLNET_ClientStopAlarmOut(nullptr),
        static_cast<int32_t>(VLNET_ReplayTotalTime(nullptr)),
        static_cast<int32_t>(VLNET_ReplayCurTime(nullptr)),
    };
    for (size_t i = 0; i < std::size(zeroes); ++i) {
        EXPECT_EQ(zeroes[i], 0) << "export #" << i;
    }
    // These setters answer with the handle they were given instead of 1 or 0, so a null handle
    // comes back as null.
    EXPECT_EQ(VLNET_ClientVerticalFlip(nullptr, 1), nullptr);
    EXPECT_EQ(VLNET_ClientRotate180(nullptr, 1), nullptr);
    EXPECT_EQ(VLNET_SetVertBlank(nullptr, 1), nullptr);
    EXPECT_EQ(VLNET_SetRestoreFrame(nullptr, 1), nullptr);
    EXPECT_EQ(VLNET_ClientShowcallback(1, 2, 3), 1);
}

TEST(Exports, SettersStoreAndReturnTheHandle) {
    auto client = vlnet::FillFileClient("/x", 0);
    VLNET_HANDLE h = testsupport::Expose(*client);
    // Two conventions meet in this test: the flip, rotate, blanking and restore setters return the
    // handle, while the others return 1.
    EXPECT_EQ(VLNET_ClientVerticalFlip(h, 1), h);
    EXPECT_EQ(client->view.verticalFlip, 1);
    EXPECT_EQ(VLNET_ClientRotate180(h, 1), h);
    EXPECT_EQ(client->view.rotate180, 1);
    EXPECT_EQ(VLNET_SetVertBlank(h, 3), h);
    EXPECT_EQ(client->view.vertBlank, 3);
    EXPECT_EQ(VLNET_SetRestoreFrame(h, 9), h);
    EXPECT_EQ(client->view.restoreFrame, 9);
    EXPECT_EQ(client->view.lowDelay, 0); // off unless asked for
    // Low delay is kept as a flag, so 7 is stored as 1.
    EXPECT_EQ(VLNET_SetLowDelay(h, 7), 1);
    EXPECT_EQ(client->view.lowDelay, 1);
    EXPECT_EQ(VLNET_SetLowDelay(h, 0), 1);
    EXPECT_EQ(client->view.lowDelay, 0);
    // Unlike low delay, this number is stored as it was given.
    EXPECT_EQ(VLNET_ClientShowMDRegion(h, 3), 1);
    EXPECT_EQ(client->view.showMdRegion, 3u);
    EXPECT_EQ(VLNET_ClientStopView(h), 1);
    EXPECT_EQ(client->view.viewOn, 0);
    EXPECT_EQ(VLNET_ClientStartView(h), 1);
    EXPECT_EQ(client->view.viewOn, 1);
    EXPECT_EQ(VLNET_ClientStopAudio(h), 1); // no audio conduit yet: only the flag
    EXPECT_EQ(client->audio.audioOn, 0);
    EXPECT_EQ(VLNET_ClientPlayAudio(h), 1);
    EXPECT_EQ(client->audio.audioOn, 1);
    // The figures are written by hand, since no stream runs here. Even so the first query reports
    // a bit rate of 0, because the time of the last media has not been set.
    client->stats.bitRateKbps = 900;
    client->stats.decodeRateX100 = 2500;
    int32_t kbps = 0, rate = 0;
    EXPECT_EQ(VLNET_GetBitStreamInfo(h, &kbps, &rate), 1);
    EXPECT_EQ(kbps, 0); // nothing has arrived yet
    // Whether the stored rate is reported depends on the age of the last media: stamped with the
    // current time it gives 900, and stamped 1500 ms back it gives 0 again.
    client->stats.lastMediaMs = vlnet::GetTickCountMs();
    EXPECT_EQ(VLNET_GetBitStreamInfo(h, &kbps, &rate), 1);
    EXPECT_EQ(kbps, 900);
    EXPECT_EQ(rate, 2500);
    client->stats.lastMediaMs = vlnet::GetTickCountMs() - 1500; // a second and a half of nothing
    EXPECT_EQ(VLNET_GetBitStreamInfo(h, &kbps, &rate), 1);
    EXPECT_EQ(kbps, 0);
    // A step changes the play state and also leaves a request behind. The state alone would not
    // tell a second step from the first.
    EXPECT_EQ(VLNET_ReplayStepByStep(h), 1);
    EXPECT_EQ(client->playback.playState, VLNET_STEP);
    EXPECT_EQ(client->playback.stepRequest, 1);
    EXPECT_EQ(VLNET_ReplayPause(h), 1);
    EXPECT_EQ(client->playback.playState, VLNET_PAUSE);
    EXPECT_EQ(VLNET_ReplayContinue(h), 1);
    EXPECT_EQ(client->playback.playState, VLNET_PLAY);
}

TEST(Exports, StopAudioEmptiesTheAudioConduit) {
    auto client = vlnet::FillFileClient("/x", 0);
    // The record has no audio conduit of its own yet, so the test supplies one. It must be
    // initialised before anything is written to it.
    client->audioConduit = std::make_unique<CBufferConduit>();
    CBufferConduit &audio = *client->audioConduit;
    ASSERT_TRUE(audio.Init(2048, false));
    ASSERT_TRUE(audio.Write("pcm!", 4, 0, 0, 0));
    // Stopping the sound also throws away the four bytes that were queued, so they cannot be heard
    // after a later start.
    EXPECT_EQ(VLNET_ClientStopAudio(testsupport::Expose(*client)), 1);
    EXPECT_EQ(audio.GetDataSize(), 0);
}

TEST(Exports, StopViewWaitsForTheDrawingPicture) {
    auto client = vlnet::FillFileClient("/x", 0);
    // A plain assignment is enough here because the second thread does not exist yet. Further
    // down, the flag is cleared with Store, since by then the other thread is reading it.
    client->view.drawing = 1;
    std::atomic<bool> returned{false};
    // The call blocks until the flag is cleared, so it needs a thread of its own; made on the
    // test's thread it would never return.
    std::thread host([&] {
        VLNET_ClientStopView(testsupport::Expose(*client));
        returned = true;
    });
    vlnet::SleepMs(50);
    EXPECT_FALSE(returned);
    vlnet::Store(client->view.drawing, 0);
    // Joining comes before the last check and before the client goes out of scope, as the thread
    // uses both the client and the flag.
    host.join();
    EXPECT_TRUE(returned);
}

TEST(Exports, SpeedStepsStopAtFourEachWay) {
    auto client = vlnet::FillFileClient("/x", 0);
    VLNET_HANDLE h = testsupport::Expose(*client);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(VLNET_SpeedFast(h), 1);
    }
    // The fifth step is refused with 0 and the speed stays at 4.
    EXPECT_EQ(VLNET_SpeedFast(h), 0);
    EXPECT_EQ(client->playback.speed, 4);
    // Normal speed goes back to 0 in one call, whatever the step was. The slow steps therefore
    // count from 0, and four of them reach -4.
    EXPECT_EQ(VLNET_SpeedNormal(h), 1);
    EXPECT_EQ(client->playback.speed, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(VLNET_SpeedSlow(h), 1);
    }
    EXPECT_EQ(VLNET_SpeedSlow(h), 0);
    EXPECT_EQ(client->playback.speed, -4);
}

TEST(Exports, SeekClampsAndNeedsALength) {
    auto client = vlnet::FillFileClient("/x", 0);
    VLNET_HANDLE h = testsupport::Expose(*client);
    // No length known: nothing is set.
    EXPECT_EQ(VLNET_ReplaySeek(h, 5), 0);
    EXPECT_EQ(client->playback.seekPending, 0);
    EXPECT_EQ(client->playback.seekTarget, 0u);

    // The length is set by hand because no file was opened. It is what makes the seek possible.
    client->playback.totalSeconds = 100;
    EXPECT_EQ(VLNET_ReplaySeek(h, 40), 1);
    EXPECT_EQ(client->playback.seekTarget, 40u);
    // The current time moves at once, while the seek is still pending, so a host that asks for it
    // sees the new position.
    EXPECT_EQ(client->playback.currentSeconds, 40u);
    EXPECT_EQ(client->playback.seekPending, 1);
    EXPECT_EQ(client->playback.seekWhilePaused, 0);

    // The flag is cleared by hand so that the next check shows the second seek setting it again.
    client->playback.seekPending = 0;
    VLNET_ReplayPause(h);
    EXPECT_EQ(VLNET_ReplaySeek(h, 5000), 1); // beyond the end: to the end
    EXPECT_EQ(client->playback.seekTarget, 100u);
    EXPECT_EQ(client->playback.seekPending, 1);
    // The seek remembers that it was made while paused; the one made before the pause left this at
    // 0.
    EXPECT_EQ(client->playback.seekWhilePaused, 1);

    client->playback.seekWhilePaused = 0;
    VLNET_ReplayStepByStep(h);
    EXPECT_EQ(VLNET_ReplaySeek(h, 10), 1); // stepping too
    EXPECT_EQ(client->playback.seekWhilePaused, 1);
}

TEST(Exports, CurrentTimeNeverPassesTotal) {
    auto client = vlnet::FillFileClient("/x", 0);
    struct Case {
        uint32_t current, total, want;
    };
    // The times are unsigned, so 0xFFFFFFFF counts as far beyond the end and gives 3, not as -1.
    // With a length of 0 the answer is 0 whatever the current time says.
    const Case cases[] = {{5, 10, 5}, {10, 10, 10}, {11, 10, 10}, {0xFFFFFFFF, 3, 3}, {7, 0, 0}};
    for (const Case &c : cases) {
        client->playback.currentSeconds = c.current;
        client->playback.totalSeconds = c.total;
        EXPECT_EQ(VLNET_ReplayCurTime(testsupport::Expose(*client)), c.want);
        EXPECT_EQ(VLNET_ReplayTotalTime(testsupport::Expose(*client)), c.total);
    }
}

TEST(Exports, AlarmOutputFlag) {
    // The alarm output belongs to the client's source, so this test needs a client that has one.
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    VLNET_HANDLE h = testsupport::Expose(*client);
    EXPECT_EQ(VLNET_ClientStopAlarmOut(h), 1); // already off
    EXPECT_EQ(VLNET_ClientStartAlarmOut(h), 1);
    EXPECT_EQ(client->source->IsAlarmOut(), 1);
    EXPECT_EQ(VLNET_ClientStartAlarmOut(h), 1);
    EXPECT_EQ(client->source->StartAlarmOut(), 1);
    EXPECT_EQ(client->source->IsAlarmOut(), 1);
    // The output is a flag and not a count: after three starts, two through the export and one on
    // the source, a single stop turns it off.
    EXPECT_EQ(VLNET_ClientStopAlarmOut(h), 1);
    EXPECT_EQ(client->source->IsAlarmOut(), 0);
}

} // namespace
