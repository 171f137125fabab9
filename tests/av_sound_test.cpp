// The audio player over ALSA, without a sound card: the process's HOME is a
// temporary folder whose .asoundrc defines `vlnettest`, a `file` PCM over the `null` PCM that
// writes every byte played into a raw file (alsa-lib loads "~/.asoundrc" through the hook in
// its alsa.conf and expands "~" from $HOME). The environment is set before any ALSA call.
#include "media/audio_device.h"
#include "media/av_sound.h"

#include "core/client_context.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;
using testsupport::TempDir;

// Prepares the ALSA configuration once for the whole test program and removes its folder after the
// last test. The two paths are static so that tests can reach them without the object, which
// GoogleTest owns.
class AlsaFileDevice : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        output_ = home_->File("played.raw");
        std::ofstream rc(home_->File(".asoundrc"));
        // Only the name is fixed here; the capture test writes the file before it opens the
        // device.
        input_ = home_->File("captured.raw");
        rc << "pcm.vlnettest {\n"
           << "    type file\n"
           << "    slave.pcm \"null\"\n"
           << "    file \"" << output_ << "\"\n"
           << "    format \"raw\"\n"
           << "}\n"
           // Capture: what the device "hears" is read from a file.
           << "pcm.vlnetcapture {\n"
           << "    type file\n"
           << "    slave.pcm \"null\"\n"
           << "    file \"/dev/null\"\n"
           << "    infile \"" << input_ << "\"\n"
           << "    format \"raw\"\n"
           << "}\n";
        // Closing flushes the text to disk, so that alsa-lib finds a complete file when it first
        // loads its configuration.
        rc.close();
        setenv("HOME", home_->Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_->File(".config").c_str(), 1);
        setenv("VLNET_AUDIO_DEVICE", "vlnettest", 1);
    }
    void TearDown() override { home_.reset(); }

    static const std::string &Output() { return output_; }
    static const std::string &Input() { return input_; }

private:
    std::unique_ptr<TempDir> home_;
    static inline std::string output_;
    static inline std::string input_;
};

// Registered while statics are initialised, which is before main() runs the tests. GoogleTest
// takes over the pointer and deletes it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new AlsaFileDevice);

// A client record with an audio conduit and a player bound to them.
class AvSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts without the last one's output, so what it finds in the file, or that
        // there is none, is its own result.
        std::filesystem::remove(AlsaFileDevice::Output());
        // Some tests change or unset the variable, so it is put back each time.
        setenv("VLNET_AUDIO_DEVICE", "vlnettest", 1);
        ASSERT_TRUE(conduit.Init(64 * 1024, false));
        client.audio.audioOn = 1;
        sound.Bind(&client.audio, &conduit);
        ASSERT_EQ(sound.AllocateBuffers(), 1);
    }
    // Also runs after a failed assertion in the test body, so a player thread left running is
    // stopped before its buffers go.
    void TearDown() override {
        sound.Stop();
        sound.FreeBuffers();
    }

    // Looks every 2 ms until the condition holds or `ms` have passed. The condition is tested
    // before the deadline, so a late success still counts.
    bool WaitFor(const std::function<bool()> &condition, int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Repeatable noise: the same seed gives the same bytes, and a lost, doubled or shifted piece
    // shows in the comparison. The top byte is used because the low bits of such a generator
    // repeat quickly. Seed 7 gives x = 1025555898 and a first byte of 61.
    static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
        std::vector<uint8_t> data(bytes);
        uint32_t x = seed;
        for (auto &b : data) {
            x = x * 1664525U + 1013904223U;
            b = static_cast<uint8_t>(x >> 24);
        }
        return data;
    }

    int32_t SoundClosed() const { return vlnet::Load(client.audio.soundClosed); }

    // The order matters: members are destroyed in reverse, so the player goes first, while the
    // conduit and the record it is bound to still exist.
    vlnet::ClientContext client;
    CBufferConduit conduit;
    CAVSound sound;
};

TEST_F(AvSoundTest, DeviceNameComesFromTheEnvironment) {
    EXPECT_STREQ(vlnet::AudioOutputDeviceName().c_str(), "vlnettest");
    // An empty value counts like an unset one.
    setenv("VLNET_AUDIO_DEVICE", "", 1);
    EXPECT_STREQ(vlnet::AudioOutputDeviceName().c_str(), "default");
    unsetenv("VLNET_AUDIO_DEVICE");
    EXPECT_STREQ(vlnet::AudioOutputDeviceName().c_str(), "default");
}

TEST_F(AvSoundTest, PcmFromTheConduitIsPlayedByteForByteInWholeBuffers) {
    const auto pcm = Pattern(20 * 800, 7); // 16,000 bytes, one second
    const auto tail = Pattern(500, 99);    // less than a buffer: never played
    ASSERT_TRUE(sound.StartThread());
    // Uneven writes with pauses: the player waits for whole 800-byte buffers and inserts nothing
    // while the stream stalls (the device simply runs dry).
    size_t at = 0;
    int round = 0;
    while (at < pcm.size()) {
        // Neither 333 nor 1201 is a multiple of 800, so the writes cut across the player's
        // buffers.
        const size_t n = std::min<size_t>(pcm.size() - at, round % 3 == 0 ? 333 : 1201);
        ASSERT_TRUE(conduit.Write(pcm.data() + at, static_cast<int32_t>(n), 0, 0, 0));
        at += n;
        // A buffer of 800 bytes lasts 50 ms, so the 120 ms pause is longer than two of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 == 0 ? 120 : 5));
        ++round;
    }
    ASSERT_TRUE(conduit.Write(tail.data(), static_cast<int32_t>(tail.size()), 0, 0, 0));
    // 16,500 bytes went in; twenty whole buffers taken out leave the 500 of the tail.
    ASSERT_TRUE(WaitFor([&] { return conduit.GetDataSize() == 500; }, 5000))
        << "the player did not take the whole buffers";
    EXPECT_EQ(SoundClosed(), 0);
    EXPECT_TRUE(sound.IsRunning());

    // The file is read only after Stop() has ended the thread, when no more is written to it.
    EXPECT_EQ(sound.Stop(), 0);
    EXPECT_FALSE(sound.IsRunning());
    EXPECT_EQ(SoundClosed(), 1);
    EXPECT_EQ(conduit.GetDataSize(), 0) << "the conduit is cleared at the end";
    const auto played = ReadFile(AlsaFileDevice::Output());
    // The size is checked first: it shows that neither the tail nor any filling was played.
    ASSERT_EQ(played.size(), pcm.size());
    EXPECT_TRUE(played == pcm);
}

TEST_F(AvSoundTest, DeviceThatDoesNotExistClosesTheSoundAtOnce) {
    setenv("VLNET_AUDIO_DEVICE", "vlnet_no_such_device", 1);
    const auto pcm = Pattern(1000, 3);
    // Written before the start, so that the empty conduit checked below can only come from the
    // player clearing it.
    ASSERT_TRUE(conduit.Write(pcm.data(), 1000, 0, 0, 0));
    ASSERT_TRUE(sound.StartThread());
    ASSERT_TRUE(WaitFor([&] { return !sound.IsRunning(); }, 2000)) << "the thread did not end";
    EXPECT_EQ(SoundClosed(), 1);
    EXPECT_EQ(conduit.GetDataSize(), 0);
    EXPECT_EQ(sound.Stop(), 0);
    // SetUp() removed the file, so its absence shows that no other device was played to instead.
    EXPECT_FALSE(std::filesystem::exists(AlsaFileDevice::Output()));
    // Video is unaffected and the conduit works on: it accepts data again.
    EXPECT_TRUE(conduit.Write(pcm.data(), 800, 0, 0, 0));
}

TEST_F(AvSoundTest, StopWhilePrimingEndsTheThreadPromptly) {
    ASSERT_TRUE(sound.StartThread());
    // Nothing is written to the conduit, so the thread stays in its wait for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // waiting for its first buffer
    EXPECT_TRUE(sound.IsRunning());
    EXPECT_EQ(SoundClosed(), 0);
    const auto start = Clock::now();
    EXPECT_EQ(sound.Stop(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // One 60 ms read at most, with room for a loaded machine.
    EXPECT_LT(took.count(), 500);
    EXPECT_FALSE(sound.IsRunning());
    EXPECT_EQ(SoundClosed(), 1);
    EXPECT_TRUE(ReadFile(AlsaFileDevice::Output()).empty()) << "nothing was played";
}

TEST_F(AvSoundTest, StopDuringPlaybackEndsItAndClosesTheSound) {
    // 160,000 bytes are ten seconds of sound, far more than is played before the stop.
    const auto pcm = Pattern(200 * 800, 11);
    std::atomic<bool> producing{true};
    std::atomic<size_t> written{0};
    ASSERT_TRUE(sound.StartThread());
    std::thread producer([&] {
        size_t at = 0;
        while (producing && at < pcm.size()) {
            // `at` moves on only when the conduit took the block; a refused one is offered again,
            // which keeps the stream free of gaps.
            if (conduit.Write(pcm.data() + at, 800, 0, 0, 0)) {
                at += 800;
                written = at;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return written.load() >= 40 * 800; }, 5000));
    const auto start = Clock::now();
    // The producer is still writing here, so the stop has to work while data keeps coming in.
    EXPECT_EQ(sound.Stop(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    producing = false;
    producer.join();
    EXPECT_LT(took.count(), 500);
    EXPECT_FALSE(sound.IsRunning());
    EXPECT_EQ(SoundClosed(), 1);
    // What was played is the start of what was written, in whole buffers.
    const auto played = ReadFile(AlsaFileDevice::Output());
    // At least 40 buffers were written before the stop; up to ten of them may still have been
    // waiting.
    EXPECT_GE(played.size(), 30U * 800);
    EXPECT_EQ(played.size() % 800, 0U);
    // Has to hold before the comparison below, which reads as many bytes of `pcm` as were played.
    ASSERT_LE(played.size(), pcm.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), pcm.begin()));
}

TEST_F(AvSoundTest, AStoppedPlayerCanBeStartedAgain) {
    ASSERT_TRUE(sound.StartThread());
    EXPECT_EQ(sound.Stop(), 0);
    EXPECT_EQ(SoundClosed(), 1);
    // The first stop left the flag at 1, and the test resets it by hand before the second run.
    vlnet::Store(client.audio.soundClosed, 0);
    ASSERT_EQ(sound.AllocateBuffers(), 1); // clears the stop request
    ASSERT_TRUE(sound.StartThread());
    const auto pcm = Pattern(1600, 5);
    ASSERT_TRUE(conduit.Write(pcm.data(), 1600, 0, 0, 0));
    // An empty conduit means that both buffers of 800 bytes have been taken.
    ASSERT_TRUE(WaitFor([&] { return conduit.GetDataSize() == 0; }, 2000));
    EXPECT_EQ(sound.Stop(), 0);
    // The first run had no data, so the file holds the second run's bytes alone.
    EXPECT_TRUE(ReadFile(AlsaFileDevice::Output()) == pcm);
}

TEST(AvSound, StopWithoutAThreadAndDestructionWhileRunning) {
    vlnet::ClientContext client;
    CBufferConduit conduit;
    ASSERT_TRUE(conduit.Init(16 * 1024, false));
    {
        // Never bound and never started: stopping it, even twice, and freeing its buffers must
        // work all the same.
        CAVSound idle;
        EXPECT_EQ(idle.Stop(), 0);
        EXPECT_EQ(idle.Stop(), 0);
        idle.FreeBuffers();
    }
    {
        // Held by pointer so that it can be destroyed at a chosen moment while its thread runs.
        auto sound = std::make_unique<CAVSound>();
        sound->Bind(&client.audio, &conduit);
        ASSERT_EQ(sound->AllocateBuffers(), 1);
        ASSERT_TRUE(sound->StartThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sound.reset(); // stops and joins
    }
    // The flag lives in the client record, which outlives the player and can still be read.
    EXPECT_EQ(vlnet::Load(client.audio.soundClosed), 1);
}

TEST_F(AvSoundTest, FreeBuffersWhileRunningStopsTheThreadFirst) {
    ASSERT_TRUE(sound.StartThread());
    // No Stop() comes first; freeing has to end the thread itself, as that thread uses the
    // buffers.
    sound.FreeBuffers();
    EXPECT_FALSE(sound.IsRunning());
    EXPECT_EQ(SoundClosed(), 1);
    ASSERT_EQ(sound.AllocateBuffers(), 1);
}

TEST(AvSound, ThreadWithoutBuffersOrConduitEndsAsWithoutADevice) {
    vlnet::ClientContext client;
    CBufferConduit conduit;
    ASSERT_TRUE(conduit.Init(16 * 1024, false));
    CAVSound sound;
    sound.Bind(&client.audio, &conduit); // no AllocateBuffers
    ASSERT_TRUE(sound.StartThread());
    // Join() without a stop request returns only if the thread ends by itself; otherwise the test
    // would hang here.
    sound.Join();
    EXPECT_EQ(vlnet::Load(client.audio.soundClosed), 1);
}

// Capture through ALSA: the samples the device delivers come out in whole periods, in order.
TEST(AudioInput, AlsaCaptureDeliversTheDevicesSamples) {
    std::vector<int16_t> heard(8000);
    for (size_t i = 0; i < heard.size(); ++i) {
        // A rising ramp from -10000, so neighbours differ and a skipped sample shows. The
        // subtraction wraps in size_t, and the cast to 16 bits brings the negative value back: i =
        // 1 gives -9963.
        heard[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    }
    {
        // The inner scope closes the stream, so all samples are in the file before the device
        // opens it.
        std::ofstream out(AlsaFileDevice::Input(), std::ios::binary);
        out.write(reinterpret_cast<const char *>(heard.data()),
                  static_cast<std::streamsize>(heard.size() * 2));
    }
    setenv("VLNET_CAPTURE_DEVICE", "vlnetcapture", 1);
    auto input = vlnet::CreateAudioInput();
    // The variable is set only around the creation, so the name has to be read there and not in
    // Open(); later tests do not see it.
    unsetenv("VLNET_CAPTURE_DEVICE");
    ASSERT_TRUE(input->Open(160, 16));
    std::vector<int16_t> got;
    std::vector<int16_t> period(160);
    // Twenty periods take 3,200 of the 8,000 samples, so the file does not run out.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(input->Read(period.data(), 160, 2000), 160) << "period " << i;
        got.insert(got.end(), period.begin(), period.end());
    }
    input->Close();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), heard.begin()));
}

TEST(AudioInput, MissingCaptureDeviceDoesNotOpen) {
    setenv("VLNET_CAPTURE_DEVICE", "vlnet_no_such_device", 1);
    auto input = vlnet::CreateAudioInput();
    unsetenv("VLNET_CAPTURE_DEVICE");
    EXPECT_FALSE(input->Open(160, 16));
}

// The null backends keep a device's pace on the library's clock, so a frozen clock shows it.
TEST(NullAudio, OutputQueuesAtMostItsRingAndInputDeliversInTime) {
    testsupport::FakeClock clock(1000);
    std::atomic<bool> stop{true}; // a wait for room returns at once
    vlnet::NullAudioOutput output;
    ASSERT_TRUE(output.Open(400, 16));
    std::vector<int16_t> period(400);
    // Sixteen periods fill the ring while the clock stands still; the seventeenth finds no room
    // and, with `stop` set, returns as stopped.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(output.Write(period.data(), 400, stop), vlnet::AudioOutput::WriteResult::Done);
    }
    EXPECT_EQ(output.Write(period.data(), 400, stop), vlnet::AudioOutput::WriteResult::Stopped);
    // 400 frames last 50 ms at 8,000 a second, which makes room for exactly one more period.
    clock.Advance(50); // one period played
    EXPECT_EQ(output.Write(period.data(), 400, stop), vlnet::AudioOutput::WriteResult::Done);
    // Counts the accepted periods, 16 + 1, or 6,800 frames; the refused one is not among them.
    EXPECT_EQ(output.FramesPlayed(), 17u * 400u);

    vlnet::NullAudioInput input;
    ASSERT_TRUE(input.Open(160, 16));
    // Filled with 7, so that the zeros checked at the end must have been written by Read().
    std::vector<int16_t> captured(160, 7);
    EXPECT_EQ(input.Read(captured.data(), 160, 0), 0); // nothing heard yet
    // 160 frames last 20 ms, so one whole period is now due.
    clock.Advance(20);
    EXPECT_EQ(input.Read(captured.data(), 160, 0), 160);
    EXPECT_TRUE(std::all_of(captured.begin(), captured.end(), [](int16_t v) { return v == 0; }));
}

} // namespace

