// The sound of a played record file, captured without a sound card: HOME is a temporary folder
// whose .asoundrc defines a `file` PCM that writes every byte played into a raw file. The
// environment is set before any ALSA call, so this runs as its own test program.
#include "voice/voice_engine.h"
#include "platform/shared_field.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using testsupport::WaitFor;

namespace vt = vlnet::tools;
using vlnet::Load;

class PlayedSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        played = new std::string(dir->File("played.raw"));
        std::ofstream(dir->File(".asoundrc"))
            << "pcm.vlnetfile {\n  type file\n  slave.pcm \"null\"\n  file \"" << *played
            << "\"\n  format \"raw\"\n}\n";
        setenv("HOME", dir->Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir->File(".config").c_str(), 1);

        const auto at = [](const char *name) { return dir->File(name); };
        const auto run = [](const std::string &command) {
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        };
        run("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -pix_fmt yuv420p -c:v "
            "libx264 -profile:v baseline -g 25 -bsf:v h264_metadata=aud=insert -f h264 " +
            at("v.264"));
        run("ffmpeg -y -f lavfi -i sine=frequency=700:sample_rate=8000 -t 4 -ar 8000 -ac 1 -f "
            "alaw " + at("a.alaw"));
        run("ffmpeg -y -f alaw -ar 8000 -ac 1 -i " + at("a.alaw") + " -f s16le " + at("ref.pcm"));

        const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(at("v.264")));
        const auto voice = vt::MakeVoiceFrames(vt::ReadWholeFile(at("a.alaw")), 320);
        ASSERT_EQ(frames.size(), 100u);
        ASSERT_EQ(voice.size(), 100u);
        recording = new std::string(at("av.rec"));
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.width = 160;
        stream.height = 120;
        ASSERT_TRUE(builder.Open(*recording, stream));
        for (size_t i = 0; i < frames.size(); ++i) {
            builder.AddVideo(frames[i], vt::IsH264KeyFrame(frames[i]));
            builder.AddAudio(voice[i]);
        }
        ASSERT_TRUE(builder.Close());
    }
    static void TearDownTestSuite() {
        delete recording;
        delete played;
        delete dir;
    }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "vlnetfile", 1);
        ends = 0;
        VLNET_Startup(0, 0, &OnNotify, 0);
    }
    void TearDown() override { VLNET_Startup(0, 0, nullptr, 0); }
    static void VLNET_CALL OnNotify(VLNET_HANDLE, int32_t code, int32_t, uint32_t) {
        if (code == VLNET_NOTIFY_END_OF_FILE) {
            ++ends;
        }
    }
    // Until the reader reached the end and the player took every sample it was given.
    static bool PlayToTheEnd(VLNET_HANDLE client) {
        return WaitFor([&] {
            return ends.load() > 0 && testsupport::RecordOf(client)->audioConduit->GetDataSize() < 800 &&
                   testsupport::RecordOf(client)->videoConduit->GetFrameCount() == 0;
        }, 20); // real-time playback of a 4 s file, also in the slow sanitizer builds
    }
    static inline std::atomic<int> ends{0};
    static uintmax_t PlayedBytes() {
        std::error_code error;
        const auto size = std::filesystem::file_size(*played, error);
        return error ? 0 : size;
    }

    static inline testsupport::TempDir *dir = nullptr;
    static inline std::string *played = nullptr;
    static inline std::string *recording = nullptr;
};

// The device keeps up to 16 periods (12 800 bytes) queued; the file plugin writes them out as
// they are played, and at the latest when the device is closed. So the tests read the file after
// closing the client.
TEST_F(PlayedSound, BytesPlayedAreTheDecodeOfTheRecordedFrames) {
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(PlayToTheEnd(client));
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.soundDeviceFailed, 0); // the device is open while the file plays
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    const auto reference = vt::ReadWholeFile(dir->File("ref.pcm"));
    ASSERT_EQ(reference.size(), 64000u); // 4 s of 16-bit samples: 80 periods of 800 bytes
    EXPECT_EQ(vt::ReadWholeFile(*played), reference);
}

TEST_F(PlayedSound, SoundOffPlaysNothingMore) {
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ClientStopAudio(client), 1);
    ASSERT_TRUE(PlayToTheEnd(client));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    // At most what the player and the device held when the sound went off: far from 64 000.
    EXPECT_LE(PlayedBytes(), 12800u + 2048u + 800u);
}

TEST_F(PlayedSound, OtherSpeedsPlayNothingUntilNormalSpeedComesBack) {
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    VLNET_SpeedFast(client);
    VLNET_ReplayContinue(client);
    ASSERT_TRUE(PlayToTheEnd(client));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    // Only what the reader fetched ahead before the speed change landed: a few 40 ms frames,
    // one or two more when the machine is busy. Fast speed playing its sound would give
    // thousands of bytes a second, 64 000 in all.
    EXPECT_LE(PlayedBytes(), 10u * 640u);

    client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    VLNET_SpeedSlow(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    VLNET_SpeedNormal(client);
    ASSERT_TRUE(PlayToTheEnd(client));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    // Half speed dropped the first part; normal speed played the rest.
    EXPECT_GT(PlayedBytes(), 0u);
    EXPECT_LT(PlayedBytes(), 64000u);
}

TEST_F(PlayedSound, G726RecordingPlaysItsDecodedFrames) {
    // 4 s of the tone coded at 32 kbit/s in 40 ms voice frames, recorded with the same video.
    const auto pcmBytes = vt::ReadWholeFile(dir->File("ref.pcm"));
    std::vector<int16_t> pcm(pcmBytes.size() / 2);
    std::memcpy(pcm.data(), pcmBytes.data(), pcmBytes.size());
    VoiceEncoder encoder;
    VoiceDecoder decoder;
    ASSERT_TRUE(encoder.Reset(VLNET_AUDIO_G726_32));
    ASSERT_TRUE(decoder.Reset(VLNET_AUDIO_G726_32));
    std::vector<vt::Bytes> voice;
    vt::Bytes expected;
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        vt::Bytes frame(1024);
        const int size = encoder.Encode(pcm.data() + at, 320, frame.data(), 1024);
        ASSERT_GT(size, 0);
        frame.resize(static_cast<size_t>(size));
        int16_t decoded[1024];
        const int samples = decoder.Decode(frame.data(), decoded, 1024);
        ASSERT_EQ(samples, 320);
        const auto *bytes = reinterpret_cast<const uint8_t *>(decoded);
        expected.insert(expected.end(), bytes, bytes + 640);
        voice.push_back(std::move(frame));
    }
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("v.264")));
    const std::string path = dir->File("g726.rec");
    vt::RecordBuilder builder;
    vt::RecordBuilder::Stream stream;
    stream.audioCodec = VLNET_AUDIO_G726_32;
    stream.width = 160;
    stream.height = 120;
    ASSERT_TRUE(builder.Open(path, stream));
    for (size_t i = 0; i < frames.size(); ++i) {
        builder.AddVideo(frames[i], vt::IsH264KeyFrame(frames[i]));
        builder.AddAudio(voice[i]);
    }
    ASSERT_TRUE(builder.Close());

    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stream.audioCodec), VLNET_AUDIO_G726_32);
    ASSERT_TRUE(PlayToTheEnd(client));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    ASSERT_EQ(expected.size(), 64000u);
    EXPECT_EQ(vt::ReadWholeFile(*played), expected);
}

TEST_F(PlayedSound, VoiceFrameWithAWrongLengthIsDropped) {
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("v.264")));
    auto voice = vt::MakeVoiceFrames(vt::ReadWholeFile(dir->File("a.alaw")), 320);
    voice[10][2] = 0x90; // claims 400 words where the record holds 160
    voice[10][3] = 0x01;
    const std::string path = dir->File("badlen.rec");
    vt::RecordBuilder builder;
    vt::RecordBuilder::Stream stream;
    stream.width = 160;
    stream.height = 120;
    ASSERT_TRUE(builder.Open(path, stream));
    for (size_t i = 0; i < frames.size(); ++i) {
        builder.AddVideo(frames[i], vt::IsH264KeyFrame(frames[i]));
        builder.AddAudio(voice[i]);
    }
    ASSERT_TRUE(builder.Close());

    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(PlayToTheEnd(client));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    // The reference without frame 10, cut to whole 800-byte periods.
    auto expected = vt::ReadWholeFile(dir->File("ref.pcm"));
    expected.erase(expected.begin() + 10 * 640, expected.begin() + 11 * 640);
    expected.resize(expected.size() / 800 * 800);
    EXPECT_EQ(vt::ReadWholeFile(*played), expected);
}

TEST_F(PlayedSound, WithoutADeviceTheSoundIsClosedAndVideoPlays) {
    setenv("VLNET_AUDIO_DEVICE", "vlnet_no_such_device", 1);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(client)->audio.soundClosed) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(client)->stats.pictureWidth) == 160; }));
    // A host reads why it hears nothing.
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.soundDeviceFailed, 1);
    EXPECT_EQ(stats.soundBytesPlayed, 0u);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

} // namespace
