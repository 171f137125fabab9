// Handles as a host holds them: a handle that names no live client (stopped, closed, freed,
// never handed out) is answered as a null one, a stop racing the host's other calls frees
// nothing under them, and a client stopped from its own notification callback is gone
// afterwards, threads and descriptors with it.
#include "core/client_context.h"
#include "media/video_decoder.h"
#include "support/test_support.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace vt = vlnet::tools;
using testsupport::WaitFor;

size_t Entries(const char *folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}
size_t Threads() { return Entries("/proc/self/task"); }
size_t Descriptors() { return Entries("/proc/self/fd"); }

// The first end-of-file closes the client from inside the callback, on the reader's thread.
std::atomic<int32_t> closedInCallback{-1};
void VLNET_CALL CloseAtEnd(VLNET_HANDLE client, int32_t code, int32_t, uint32_t) {
    if (code == VLNET_NOTIFY_END_OF_FILE) {
        int32_t none = -1;
        closedInCallback.compare_exchange_strong(none, VLNET_CloseFile(client));
    }
}

class Handles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        const std::string raw = dir->File("v.264");
        const std::string command =
            "ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 "
            "-profile:v baseline -g 25 -bsf:v h264_metadata=aud=insert -f h264 " + raw +
            " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        recording = new std::string(dir->File("v.rec"));
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.width = 160;
        stream.height = 120;
        ASSERT_TRUE(builder.Open(*recording, stream));
        for (const auto &frame : vt::SplitH264AccessUnits(vt::ReadWholeFile(raw))) {
            builder.AddVideo(frame, vt::IsH264KeyFrame(frame));
        }
        ASSERT_TRUE(builder.Close());
    }
    static void TearDownTestSuite() {
        delete recording;
        delete dir;
    }
    void SetUp() override {
        unsetenv("DISPLAY"); // the null presenter: no window, no X connection to count
        setenv("VLNET_AUDIO_DEVICE", "none", 1);
        VLNET_Startup(0, 0, nullptr, 0);
    }
    void TearDown() override {
        VLNET_Startup(0, 0, nullptr, 0);
        VLNET_Cleanup();
    }

    static inline testsupport::TempDir *dir = nullptr;
    static inline std::string *recording = nullptr;
};

// Every per-client export, with what it answered and whether it wrote into the caller's blocks,
// and that answer for a null handle, which differs per entry and hosts test for.
struct Export {
    const char *name;
    std::function<int64_t(VLNET_HANDLE)> call;
    int64_t asNull = 0;
};

// 1 when the block still holds the pattern it was given.
template <typename Block> int64_t Untouched(const Block &block) {
    Block pattern;
    std::memset(&pattern, 0x5A, sizeof pattern);
    return std::memcmp(&block, &pattern, sizeof block) == 0 ? 1 : 0;
}
template <typename Block> Block Patterned() {
    Block block;
    std::memset(&block, 0x5A, sizeof block);
    return block;
}
int64_t Answer(int64_t result, int64_t untouched) { return result * 2 + untouched; }
int64_t Handle(VLNET_HANDLE answer) { return answer == nullptr ? 0 : 1; }

std::vector<Export> PerClientExports() {
    return {
        {"GetClientState", [](VLNET_HANDLE h) { return int64_t{VLNET_GetClientState(h)}; },
         VLNET_STATE_NO_CLIENT},
        {"GetClientParam",
         [](VLNET_HANDLE h) {
             auto info = Patterned<ClientStreamInfo>();
             return Answer(VLNET_GetClientParam(h, &info), Untouched(info));
         },
         Answer(0, 1)},
        {"GetBitStreamInfo",
         [](VLNET_HANDLE h) {
             int32_t rates[2] = {0x5A5A5A5A, 0x5A5A5A5A};
             const int32_t result = VLNET_GetBitStreamInfo(h, &rates[0], &rates[1]);
             return Answer(result, Untouched(rates));
         },
         Answer(0, 1)},
        {"GetClientStats",
         [](VLNET_HANDLE h) {
             auto stats = Patterned<VLNET_CLIENT_STATS>();
             stats.size = sizeof stats;
             const int32_t result = VLNET_GetClientStats(h, &stats);
             stats.size = 0x5A5A5A5A;
             return Answer(result, Untouched(stats));
         },
         Answer(0, 1)},
        {"GetClientFailure",
         [](VLNET_HANDLE h) {
             auto text = Patterned<std::array<char, 64>>();
             return Answer(VLNET_GetClientFailure(h, text.data(), 64), Untouched(text));
         },
         Answer(-1, 1)},
        {"SetFrameCallback",
         [](VLNET_HANDLE h) { return int64_t{VLNET_SetFrameCallback(h, nullptr, nullptr)}; }},
        {"ClientStartView", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartView(h)}; }},
        {"ClientStopView", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopView(h)}; }},
        {"ClientSetWnd", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientSetWnd(h, 7)}; }, 1},
        {"ClientRefreshWnd", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientRefreshWnd(h)}; }},
        {"ClientVerticalFlip",
         [](VLNET_HANDLE h) { return Handle(VLNET_ClientVerticalFlip(h, 1)); }},
        {"ClientRotate180", [](VLNET_HANDLE h) { return Handle(VLNET_ClientRotate180(h, 1)); }},
        {"SetVertBlank", [](VLNET_HANDLE h) { return Handle(VLNET_SetVertBlank(h, 1)); }},
        {"SetRestoreFrame", [](VLNET_HANDLE h) { return Handle(VLNET_SetRestoreFrame(h, 1)); }},
        {"SetLowDelay", [](VLNET_HANDLE h) { return int64_t{VLNET_SetLowDelay(h, 1)}; }},
        {"VideoEnhanceMode",
         [](VLNET_HANDLE h) {
             VLNET_VideoEnhanceMode(h, 2);
             return int64_t{0};
         }},
        {"ClientShowMDRegion",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientShowMDRegion(h, 1)}; }},
        {"ClientCapturePicture",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientCapturePicture(h, "/tmp/x.jpg")}; }},
        {"ClientPlayAudio", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientPlayAudio(h)}; }},
        {"ClientStopAudio", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopAudio(h)}; }},
        {"ClientStartRecord",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartRecord(h, "/tmp/x.rec", 1)}; }},
        {"ClientStopRecord", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopRecord(h)}; }},
        {"ClientSetPreRoll", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientSetPreRoll(h, 5)}; }},
        {"ClientSwitchRecord",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientSwitchRecord(h, "/tmp/y.rec")}; }},
        {"ClientStartAlarmRecord",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartAlarmRecord(h, "/tmp/x.rec", 1)}; }},
        {"ClientStopAlarmRecord",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopAlarmRecord(h)}; }},
        {"ClientStartAlarmOut",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartAlarmOut(h)}; }},
        {"ClientStopAlarmOut", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopAlarmOut(h)}; }},
        {"ClientPTZCtrl", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientPTZCtrl(h, 1, 1)}; }},
        {"ClientGetMDInfo",
         [](VLNET_HANDLE h) {
             auto info = Patterned<MdInfo>();
             return Answer(VLNET_ClientGetMDInfo(h, &info), Untouched(info));
         },
         Answer(0, 1)},
        {"ClientSaveMDInfo",
         [](VLNET_HANDLE h) {
             const MdInfo info{};
             return int64_t{VLNET_ClientSaveMDInfo(h, &info)};
         }},
        {"ClientStartMD", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartMD(h)}; }},
        {"ClientStopMD", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopMD(h)}; }},
        {"ClientStopAlarm", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStopAlarm(h, 1)}; }},
        {"ClientSetVideoParam",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientSetVideoParam(h, 1, 2, 3, 0)}; }},
        {"ClientGetVideoParam",
         [](VLNET_HANDLE h) {
             uint8_t values[3] = {0x5A, 0x5A, 0x5A};
             const int32_t result =
                 VLNET_ClientGetVideoParam(h, &values[0], &values[1], &values[2]);
             return Answer(result, Untouched(values));
         },
         Answer(0, 1)},
        {"ClientStartTalk", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartTalk(h)}; }},
        {"ClientStopTalk",
         [](VLNET_HANDLE h) {
             VLNET_ClientStopTalk(h);
             return int64_t{0};
         }},
        {"ClientStartHostTalk",
         [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStartHostTalk(h)}; }},
        {"ClientPutTalkPcm",
         [](VLNET_HANDLE h) {
             const int16_t pcm[160] = {};
             return int64_t{VLNET_ClientPutTalkPcm(h, pcm, 160, 8000)};
         }},
        {"ReplayPause", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplayPause(h)}; }},
        {"ReplayContinue", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplayContinue(h)}; }},
        {"ReplayStepByStep", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplayStepByStep(h)}; }},
        {"SpeedFast", [](VLNET_HANDLE h) { return int64_t{VLNET_SpeedFast(h)}; }},
        {"SpeedNormal", [](VLNET_HANDLE h) { return int64_t{VLNET_SpeedNormal(h)}; }},
        {"SpeedSlow", [](VLNET_HANDLE h) { return int64_t{VLNET_SpeedSlow(h)}; }},
        {"ReplayTotalTime", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplayTotalTime(h)}; }},
        {"ReplayCurTime", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplayCurTime(h)}; }},
        {"ReplaySeek", [](VLNET_HANDLE h) { return int64_t{VLNET_ReplaySeek(h, 1)}; }},
        {"ClientStop", [](VLNET_HANDLE h) { return int64_t{VLNET_ClientStop(h)}; }},
        {"CloseFile", [](VLNET_HANDLE h) { return int64_t{VLNET_CloseFile(h)}; }},
    };
}

TEST_F(Handles, DeadAndForeignHandlesAreAnsweredAsNullOnes) {
    struct Dead {
        const char *what;
        VLNET_HANDLE handle;
    };
    std::vector<Dead> dead;

    VLNET_HANDLE file = VLNET_OpenFile(recording->c_str(), 0, 1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(VLNET_CloseFile(file), 1);
    dead.push_back({"closed file client", file});

    ClientParams params{};
    std::strcpy(params.address, "127.0.0.1:1");
    VLNET_HANDLE device = VLNET_ClientOpenDevice(&params, 0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(VLNET_ClientStop(device), 1);
    dead.push_back({"stopped device client", device});

    // What a handle used to be: a record's address, here one already freed.
    auto record = std::make_unique<vlnet::ClientContext>();
    dead.push_back({"freed record's address", reinterpret_cast<VLNET_HANDLE>(record.get())});
    record.reset();
    dead.push_back({"never handed out", reinterpret_cast<VLNET_HANDLE>(UINTPTR_MAX / 3)});

    for (const Export &entry : PerClientExports()) {
        const int64_t asNull = entry.call(nullptr);
        EXPECT_EQ(asNull, entry.asNull) << entry.name << ", null handle";
        for (const Dead &handle : dead) {
            EXPECT_EQ(entry.call(handle.handle), asNull) << entry.name << ", " << handle.what;
        }
    }
    EXPECT_EQ(VLNET_GetClientState(file), VLNET_STATE_NO_CLIENT);
}

TEST_F(Handles, AStopRacingOtherCallsFreesNothingUnderThem) {
    for (int round = 0; round < 20; ++round) {
        VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, round % 2);
        ASSERT_NE(client, nullptr);
        std::atomic<bool> go{false};
        std::atomic<int> answeredLive{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 3; ++i) {
            callers.emplace_back([&, i] {
                while (!go) {
                    std::this_thread::yield();
                }
                for (int n = 0; n < 200; ++n) {
                    VLNET_CLIENT_STATS stats{};
                    stats.size = sizeof stats;
                    const bool live = VLNET_GetClientStats(client, &stats) == 1;
                    answeredLive += live ? 1 : 0;
                    VLNET_ClientStopView(client);
                    VLNET_ReplaySeek(client, static_cast<uint32_t>(n % 2));
                    VLNET_ClientRefreshWnd(client);
                    if (i == 0) {
                        VLNET_ClientStartView(client);
                    }
                }
            });
        }
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        EXPECT_EQ(VLNET_CloseFile(client), 1);
        for (auto &caller : callers) {
            caller.join();
        }
        EXPECT_EQ(VLNET_CloseFile(client), 0); // closed once, then dead
        EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_NO_CLIENT);
    }
}

TEST_F(Handles, ClientClosedFromItsNotificationCallbackIsGone) {
    // A first client opened and closed by the host: what the process keeps once is there now.
    VLNET_HANDLE warm = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(VLNET_CloseFile(warm), 1);
    VLNET_Cleanup();
    VLNET_Startup(0, 0, nullptr, 0);
    const size_t threads = Threads();
    const size_t descriptors = Descriptors();

    closedInCallback = -1;
    VLNET_Startup(0, 0, &CloseAtEnd, 0);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_GT(Threads(), threads);
    ASSERT_TRUE(WaitFor([] { return closedInCallback.load() != -1; }));
    EXPECT_EQ(closedInCallback.load(), 1);
    // Dead from the moment the stop returned, whatever the closer has done yet.
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_NO_CLIENT);
    EXPECT_EQ(VLNET_CloseFile(client), 0);

    VLNET_Cleanup(); // returns once the closed client's threads have ended
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(Descriptors(), descriptors);
}

// A decoder that breaks at its third frame; none can be made after it.
class BreakingDecoder final : public vlnet::VideoDecoder {
public:
    explicit BreakingDecoder(std::atomic<int> &calls) : calls_(calls) {
        rules_.frameBufferSize = 1 << 20;
        rules_.keepWhileViewOff = true;
        rules_.fileIdleSleepMs = 10;
        rules_.refill = vlnet::DecodeRules::Refill::None;
        rules_.pacing = vlnet::DecodeRules::Pacing::Pacer;
    }
    vlnet::DecodeStatus Decode(const uint8_t *, size_t, vlnet::PictureSink &) override {
        return ++calls_ == 3 ? vlnet::DecodeStatus::Broken : vlnet::DecodeStatus::NoPicture;
    }
    const vlnet::DecodeRules &Rules() const override { return rules_; }

private:
    std::atomic<int> &calls_;
    vlnet::DecodeRules rules_{};
};

std::atomic<int> videoNotices{0};
void VLNET_CALL CountDecoderLost(VLNET_HANDLE, int32_t code, int32_t value, uint32_t) {
    if (code == VLNET_NOTIFY_VIDEO && value == VLNET_VIDEO_DECODER_LOST) {
        ++videoNotices;
    }
}

TEST_F(Handles, DecoderThatCannotBeMadeAgainEndsTheDecodeThreadWithANotice) {
    std::atomic<int> calls{0};
    std::atomic<int> made{0};
    vlnet::SetVideoDecoderFactory([&](uint8_t) -> std::unique_ptr<vlnet::VideoDecoder> {
        if (made++ > 0) {
            return nullptr;
        }
        return std::make_unique<BreakingDecoder>(calls);
    });
    videoNotices = 0;
    VLNET_Startup(0, 0, &CountDecoderLost, 0);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(WaitFor([] { return videoNotices.load() == 1; }));
    std::array<char, 80> text{};
    EXPECT_EQ(VLNET_GetClientFailure(client, text.data(), 80), VLNET_FAILURE_UNDECODABLE);
    EXPECT_STRNE(text.data(), "");
    EXPECT_EQ(made.load(), 2); // the one that broke, and the one that could not be made
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    EXPECT_EQ(calls.load(), 3); // nothing decoded after it
    EXPECT_EQ(videoNotices.load(), 1);
    vlnet::SetVideoDecoderFactory(nullptr);
}

} // namespace
