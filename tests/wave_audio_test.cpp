// The wave-device sound backends: which device a name selects, what a device that cannot be
// opened answers, and, where the machine has wave devices, the write, room, stop and read
// contract the players rely on.
#include "media/wave_audio.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vlnet::AudioOutput;

constexpr int kPeriodFrames = 400; // 50 ms
constexpr int kPeriods = 16;

TEST(WaveDeviceId, DefaultIsTheMapperAndNumbersAreDevices) {
    struct Case {
        const char *name;
        bool valid;
        unsigned id;
    };
    const Case cases[] = {
        {"default", true, WAVE_MAPPER},
        {"0", true, 0},
        {"3", true, 3},
        {"12", true, 12},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1x", false, 0},
        {"hw:0", false, 0},
        {"Default", false, 0},
        {"4294967295", false, 0}, // the mapper's own number written out
        {"99999999999", false, 0},
    };
    for (const Case &c : cases) {
        unsigned id = 77;
        EXPECT_EQ(vlnet::WaveDeviceId(c.name, id), c.valid) << '"' << c.name << '"';
        EXPECT_EQ(id, c.valid ? c.id : 77U) << '"' << c.name << '"';
    }
}

TEST(WaveAudio, DeviceThatCannotBeOpenedSaysWhy) {
    struct Case {
        const char *name;
        int error; // 0: any error
    };
    const Case cases[] = {{"hw:0", MMSYSERR_BADDEVICEID}, {"4000", 0}};
    for (const Case &c : cases) {
        auto output = vlnet::CreateDeviceOutput(c.name);
        EXPECT_FALSE(output->Open(kPeriodFrames, kPeriods)) << c.name;
        EXPECT_NE(output->LastError(), 0) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(output->LastError(), c.error) << c.name;
        }
        EXPECT_EQ(output->Room(), 0);
        const std::vector<int16_t> pcm(kPeriodFrames);
        const std::atomic<bool> stop{false};
        EXPECT_EQ(output->Write(pcm.data(), kPeriodFrames, stop), AudioOutput::WriteResult::Failed);
        output->Close();

        auto input = vlnet::CreateDeviceInput(c.name);
        EXPECT_FALSE(input->Open(160, kPeriods)) << c.name;
        EXPECT_NE(input->LastError(), 0) << c.name;
        std::vector<int16_t> frame(160);
        EXPECT_EQ(input->Read(frame.data(), 160, 10), -1);
    }
}

class WaveOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (waveOutGetNumDevs() == 0) {
            GTEST_SKIP() << "no wave output device";
        }
        output = vlnet::CreateDeviceOutput("default");
        ASSERT_TRUE(output->Open(kPeriodFrames, kPeriods)) << output->LastError();
    }

    std::unique_ptr<AudioOutput> output;
    const std::vector<int16_t> period = std::vector<int16_t>(kPeriodFrames, 1000);
};

// The device takes periods while it has room, plays them at its pace (room comes back), and a
// write into a full ring waits until stopped.
TEST_F(WaveOutputTest, RoomFillsDrainsAndAStopEndsAWaitingWrite) {
    const std::atomic<bool> go{false};
    EXPECT_EQ(output->Room(), kPeriodFrames * kPeriods);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(output->Write(period.data(), kPeriodFrames, go), AudioOutput::WriteResult::Done);
    }
    EXPECT_LE(output->Room(), kPeriodFrames * (kPeriods - 3));
    // Four periods are 200 ms of sound: all of it played well within two seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (output->Room() < kPeriodFrames * kPeriods && Clock::now() < deadline) {
        Sleep(10);
    }
    EXPECT_EQ(output->Room(), kPeriodFrames * kPeriods);

    for (int i = 0; i < kPeriods; ++i) {
        ASSERT_EQ(output->Write(period.data(), kPeriodFrames, go), AudioOutput::WriteResult::Done);
    }
    const std::atomic<bool> stop{true};
    const auto started = Clock::now();
    // A ring's worth more than there is room for: the write waits and sees the stop.
    const std::vector<int16_t> more(static_cast<size_t>(kPeriodFrames) * (kPeriods + 1), 1);
    EXPECT_EQ(output->Write(more.data(), static_cast<int>(more.size()), stop),
              AudioOutput::WriteResult::Stopped);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
    output->Close(); // drops the queue at once
    EXPECT_EQ(output->Room(), 0);
}

// A piece longer than a period goes in several buffers, a shorter one in a buffer of its own.
TEST_F(WaveOutputTest, WritesOfAnyLengthAreSplitIntoPeriods) {
    const std::atomic<bool> go{false};
    const std::vector<int16_t> pcm(kPeriodFrames * 2 + 100, 5);
    ASSERT_EQ(output->Write(pcm.data(), static_cast<int>(pcm.size()), go),
              AudioOutput::WriteResult::Done);
    EXPECT_LE(output->Room(), kPeriodFrames * (kPeriods - 2));
    output->Close();
}

TEST(WaveInput, CaptureDeliversWholeReadsOrWaitsOutItsTime) {
    if (waveInGetNumDevs() == 0) {
        GTEST_SKIP() << "no wave capture device";
    }
    auto input = vlnet::CreateDeviceInput("default");
    ASSERT_TRUE(input->Open(160, kPeriods)) << input->LastError();
    std::vector<int16_t> frame(160);
    EXPECT_EQ(input->Read(frame.data(), 160, 2000), 160);
    EXPECT_EQ(input->Read(frame.data(), 100, 2000), 100); // across buffers from here on
    EXPECT_EQ(input->Read(frame.data(), 160, 2000), 160);
    std::vector<int16_t> tooMany(160 * kPeriods + 1);
    EXPECT_EQ(input->Read(tooMany.data(), static_cast<int>(tooMany.size()), 10), -1);
    // 20 ms a read: a read of a second's frames that may wait 10 ms returns none.
    std::vector<int16_t> second(8000);
    input->Close();
    ASSERT_TRUE(input->Open(8000, 2));
    EXPECT_EQ(input->Read(second.data(), 8000, 10), 0);
    EXPECT_EQ(input->Read(second.data(), 8000, 3000), 8000); // what came before is kept
    input->Close();
}

} // namespace
