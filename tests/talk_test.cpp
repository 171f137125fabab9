// Talk against the device simulator: the request and the reply rule, reconnection, the uplink
// packets of both codecs, a second start and the client's stop, many short conversations, and
// the sound itself through ALSA `file` devices: a tone captured from a pipe arrives at the
// device as that tone, and the device's voice reaches the playback file as its reference
// decode. The process's HOME is a temporary folder whose .asoundrc defines those devices; it is
// set before any ALSA call.
#include "core/client_context.h"
#include "device_simulator.h"
#include "media/audio_device.h"
#include "platform/shared_field.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;

class AlsaFiles : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        played_ = home_->File("played.raw");
        microphone_ = home_->File("microphone.fifo");
        ASSERT_EQ(mkfifo(microphone_.c_str(), 0600), 0);
        std::ofstream rc(home_->File(".asoundrc"));
        rc << "pcm.talkspeaker {\n    type file\n    slave.pcm \"null\"\n    file \"" << played_
           << "\"\n    format \"raw\"\n}\n"
           << "pcm.talkmic {\n    type file\n    slave.pcm \"null\"\n    file \"/dev/null\"\n"
           << "    infile \"" << microphone_ << "\"\n    format \"raw\"\n}\n";
        rc.close();
        setenv("HOME", home_->Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_->File(".config").c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

    static inline std::string played_;
    static inline std::string microphone_;

private:
    std::unique_ptr<TempDir> home_;
};
const auto *const kAlsaFiles = ::testing::AddGlobalTestEnvironment(new AlsaFiles);

size_t ThreadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// A rising 440 Hz tone: no two of its 20 ms frames are alike.
std::vector<int16_t> Tone(size_t samples) {
    std::vector<int16_t> tone(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double amplitude = 2000.0 + 20000.0 * static_cast<double>(i) / samples;
        tone[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * i / 8000.0));
    }
    return tone;
}

class Talk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
                               "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 "
                               "-bsf:v h264_metadata=aud=insert -f h264 " +
                               dir->File("v.264") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "none", 1);
        setenv("VLNET_CAPTURE_DEVICE", "none", 1);
        device.SetStream(Stream(true));
        ASSERT_TRUE(device.Start({}));
        VLNET_SetWaitTime(2, 0, 0);
    }
    void TearDown() override {
        vlnet::SetAudioBackendFactory({});
        VLNET_SetWaitTime(5, 1, 10);
    }

    static devsim::StreamOptions Stream(bool makerBanner) {
        devsim::StreamOptions stream;
        stream.videoFile = dir->File("v.264");
        if (!makerBanner) {
            stream.serverName.clear();
        }
        return stream;
    }
    // A live client over RTSP that has met the device's banner (or its absence).
    VLNET_HANDLE StartClient(int16_t transport = VLNET_TRANSPORT_RTSP_TCP) {
        ClientParams params{};
        params.transport = transport;
        params.viewOn = 0;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", device.Port());
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        if (client != nullptr && transport != VLNET_TRANSPORT_UDP) {
            EXPECT_TRUE(device.WaitFor("PLAY", 1, 10000));
        }
        return client;
    }
    static VLNET_CLIENT_STATS Stats(VLNET_HANDLE client) {
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        EXPECT_EQ(VLNET_GetClientStats(client, &stats), 1);
        return stats;
    }
    size_t TalkRequests() const {
        size_t n = 0;
        for (const auto &message : device.Log()) {
            n += message.command == "TALK" ? 1 : 0;
        }
        return n;
    }

    static inline TempDir *dir = nullptr;
    devsim::DeviceSimulator device;
};

TEST_F(Talk, ProprietaryUdpClientsHaveNoTalk) {
    VLNET_HANDLE client = StartClient(VLNET_TRANSPORT_UDP);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ClientStartTalk(client), 0);
    EXPECT_EQ(VLNET_ClientStartTalk(nullptr), 0);
    VLNET_ClientStopTalk(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Stats(client).talkConnected, 0u);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_TRUE(device.Log().empty()); // not even a connection said anything
}

// The codec follows the banner: G.711 µ-law frames of 160 bytes in packets of 172 for the
// V200R001 firmware, G.726-32 frames of 80 bytes in packets of 92 for any other device; only
// the ten length bits of the first word are set.
TEST_F(Talk, UplinkPacketsOfBothCodecs) {
    struct Case {
        bool makerBanner;
        int requestValue;
        size_t packetSize;
    };
    for (const Case c : {Case{true, 2, 172}, Case{false, 16, 92}}) {
        SCOPED_TRACE(c.packetSize);
        device.Stop();
        device.ClearLog();
        device.SetStream(Stream(c.makerBanner));
        ASSERT_TRUE(device.Start({}));
        const uint64_t before = device.Talk().packets;
        VLNET_HANDLE client = StartClient();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
        // The client counts a packet once its send returns, which may be after the device
        // has read it: wait for both sides.
        ASSERT_TRUE(WaitFor([&] {
            return device.Talk().packets >= before + 25 && Stats(client).talkPacketsSent >= 25;
        }));
        EXPECT_TRUE(Stats(client).talkConnected);
        VLNET_ClientStopTalk(client);
        EXPECT_EQ(VLNET_ClientStop(client), 1);

        const auto report = device.Talk();
        EXPECT_EQ(report.codecValue, c.requestValue);
        EXPECT_EQ(report.packetSizes.back(), c.packetSize);
        EXPECT_EQ(report.upperBitsSet, 0u);
        const auto log = device.Log();
        const auto talk = std::find_if(log.begin(), log.end(),
                                       [](const auto &m) { return m.command == "TALK"; });
        ASSERT_NE(talk, log.end());
        EXPECT_EQ(talk->bytes,
                  "CMD:TALK MCTP/1.0 CS\n@1@" + std::to_string(c.requestValue) + "@\nEND\n");
    }
    EXPECT_EQ(device.Talk().packetSizes, (std::vector<size_t>{172, 92}));
}

// A device that does not talk back (a = 0) gets no receive thread and no playback device; one
// that does (a = 1) gets both, and its voice frames arrive.
TEST_F(Talk, PlaybackOnlyWhenTheDeviceTalksBack) {
    std::atomic<int> outputs{0};
    vlnet::SetAudioBackendFactory(
        {[&]() -> std::unique_ptr<vlnet::AudioOutput> {
             ++outputs;
             return std::make_unique<vlnet::NullAudioOutput>();
         },
         [] { return std::make_unique<vlnet::NullAudioInput>(); }});
    const std::string voice = dir->File("voice.ulaw");
    std::ofstream(voice, std::ios::binary) << std::string(8000, '\x7F'); // one second
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    const int playersBefore = outputs.load();

    device.SetTalk({0, 1, voice});
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    ASSERT_TRUE(WaitFor([&] { return device.Talk().packets >= 10; }));
    EXPECT_EQ(outputs.load(), playersBefore);
    EXPECT_EQ(device.Talk().framesSent, 0u);

    device.SetTalk({1, 1, voice});
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    ASSERT_TRUE(WaitFor([&] { return Stats(client).talkFramesReceived >= 10; }));
    EXPECT_EQ(outputs.load(), playersBefore + 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// A reply with an END line is no reply: the request is made again 10 s later, and then
// accepted.
TEST_F(Talk, ThreeLineReplyIsRefusedAndRetriedTenSecondsLater) {
    device.SetRawAnswer("TALK", "CMD:TALK MCTP/1.0 CS\n@0@1@\nEND\n");
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    ASSERT_TRUE(WaitFor([&] { return TalkRequests() == 1; }));
    const auto refused = Clock::now();
    device.SetRawAnswer("TALK", std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Stats(client).talkConnected, 0u);
    EXPECT_EQ(Stats(client).talkPacketsSent, 0u);
    ASSERT_TRUE(WaitFor([&] { return TalkRequests() == 2; }, 15));
    EXPECT_GE(Clock::now() - refused, std::chrono::seconds(9));
    EXPECT_TRUE(WaitFor([&] { return device.Talk().packets >= 5; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// A second start ends the first conversation (its connection closed at the PC's end) before it
// asks again; the client's stop ends a running conversation with everything else.
TEST_F(Talk, SecondStartAndClientStopEndTheConversationFirst) {
    const std::string voice = dir->File("voice2.ulaw");
    std::ofstream(voice, std::ios::binary) << std::string(80000, '\x10');
    device.SetTalk({1, 1, voice});
    const size_t threadsBefore = ThreadCount();
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    for (int start = 1; start <= 3; ++start) {
        ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
        ASSERT_TRUE(WaitFor([&] { return device.Talk().connections == static_cast<uint64_t>(start); }));
        ASSERT_TRUE(WaitFor([&] { return Stats(client).talkFramesReceived >= 3; }));
    }
    EXPECT_EQ(device.Talk().overlapping, 0u);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // The simulator's own connection threads end a moment after the client closed them.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }));
}

TEST_F(Talk, HundredStartsAndStopsLeaveNothingBehind) {
    const size_t threadsBefore = ThreadCount();
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
        if (i % 10 == 9) {
            ASSERT_TRUE(WaitFor([&] { return Stats(client).talkPacketsSent > 0; }));
        }
        if (i % 2 == 0) {
            VLNET_ClientStopTalk(client);
        } // otherwise the next start stops it
    }
    VLNET_ClientStopTalk(client);
    EXPECT_EQ(Stats(client).talkConnected, 0u);
    EXPECT_EQ(device.Talk().overlapping, 0u);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }));
}

// The microphone is a pipe the test fills at the pace of a real one: the device decodes the very
// samples, frame by frame in their order (µ-law keeps them to its own rounding).
TEST_F(Talk, CapturedToneArrivesAtTheDevice) {
    setenv("VLNET_CAPTURE_DEVICE", "talkmic", 1);
    const std::vector<int16_t> tone = Tone(8000 * 4);
    std::atomic<bool> speaking{true};
    std::thread microphone([&] {
        const int fd = ::open(AlsaFiles::microphone_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        auto due = Clock::now();
        const std::vector<int16_t> silence(160, 0);
        for (size_t at = 0; speaking; at += 160) {
            const int16_t *frame = at + 160 <= tone.size() ? tone.data() + at : silence.data();
            if (::write(fd, frame, 320) != 320) {
                break;
            }
            due += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
    });
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    const bool enough = WaitFor([&] { return device.Talk().pcm.size() >= 160 * 100; });
    VLNET_ClientStopTalk(client);
    speaking = false;
    microphone.join();
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    ASSERT_TRUE(enough);

    const std::vector<int16_t> heard = device.Talk().pcm;
    const size_t toneFrames = tone.size() / 160;
    const auto matches = [&](size_t heardFrame, size_t toneFrame) {
        for (size_t i = 0; i < 160; ++i) {
            const int16_t expected =
                ulaw_to_linear(linear_to_ulaw(tone[toneFrame * 160 + i]));
            if (heard[heardFrame * 160 + i] != expected) {
                return false;
            }
        }
        return true;
    };
    const auto silent = [&](size_t heardFrame) {
        return std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(heardFrame * 160),
                           heard.begin() + static_cast<std::ptrdiff_t>(heardFrame * 160 + 160),
                           [](int16_t sample) { return sample == 0; });
    };
    // Every frame heard until the tone is over is one of the tone's frames, exactly, each later
    // than the one before (a frame the sender fell behind on may be missing, none is garbled).
    size_t next = 0; // the first tone frame the next heard frame may be
    size_t matched = 0;
    size_t gaps = 0;
    for (size_t k = 0; (k + 1) * 160 <= heard.size() && next < toneFrames && !silent(k); ++k) {
        size_t frame = next;
        while (frame < toneFrames && !matches(k, frame)) {
            ++frame;
        }
        ASSERT_LT(frame, toneFrames) << "frame " << k << " heard is none of the tone's";
        gaps += matched > 0 && frame != next ? 1 : 0;
        ++matched;
        next = frame + 1;
    }
    EXPECT_LE(gaps, 3u);
    EXPECT_GE(matched, 90u);
}

// The strongest frequency from 500 to 1500 Hz, to 1 Hz (Goertzel), and its level as a sine's
// amplitude.
std::pair<double, double> Strongest(const std::vector<int16_t> &pcm) {
    std::pair<double, double> best{0, -1};
    for (double hz = 500; hz <= 1500; hz += 1) {
        const double w = 2 * M_PI * hz / 8000;
        double s1 = 0;
        double s2 = 0;
        for (const int16_t x : pcm) {
            const double next = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = next;
        }
        const double level = 2 * std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) /
                             static_cast<double>(pcm.size());
        if (level > best.second) {
            best = {hz, level};
        }
    }
    return best;
}

// The host's PCM (a 1 kHz tone at 16 kHz, handed over in 40 ms pieces as a page sends it)
// reaches the device as that tone in either codec; no capture device is opened for it.
TEST_F(Talk, HostPcmReachesTheDeviceAsItsTone) {
    std::atomic<int> inputs{0};
    vlnet::SetAudioBackendFactory({[] { return std::make_unique<vlnet::NullAudioOutput>(); },
                                   [&]() -> std::unique_ptr<vlnet::AudioInput> {
                                       ++inputs;
                                       return std::make_unique<vlnet::NullAudioInput>();
                                   }});
    for (const bool makerBanner : {true, false}) {
        SCOPED_TRACE(makerBanner ? "G.711" : "G.726");
        device.Stop();
        device.SetStream(Stream(makerBanner));
        ASSERT_TRUE(device.Start({}));
        VLNET_HANDLE client = StartClient();
        ASSERT_NE(client, nullptr);
        const size_t heardBefore = device.Talk().pcm.size();
        ASSERT_EQ(VLNET_ClientStartHostTalk(client), 1);
        std::vector<int16_t> piece(640);
        size_t sample = 0;
        auto due = Clock::now();
        const auto heard = [&] { return device.Talk().pcm.size() - heardBefore; };
        for (int i = 0; i < 250 && heard() < 8000 * 2; ++i) {
            for (int16_t &x : piece) {
                x = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * sample++ / 16000.0));
            }
            ASSERT_EQ(VLNET_ClientPutTalkPcm(client, piece.data(), 640, 16000), 1);
            due += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(due);
        }
        VLNET_ClientStopTalk(client);
        EXPECT_EQ(VLNET_ClientPutTalkPcm(client, piece.data(), 640, 16000), 0); // talk ended
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        const std::vector<int16_t> pcm = device.Talk().pcm;
        ASSERT_GE(pcm.size(), heardBefore + 8000 * 2);
        // A second from the middle of what the device heard.
        const std::vector<int16_t> middle(
            pcm.begin() + static_cast<std::ptrdiff_t>(heardBefore + 4000),
            pcm.begin() + static_cast<std::ptrdiff_t>(heardBefore + 12000));
        const auto [hz, level] = Strongest(middle);
        EXPECT_NEAR(hz, 1000, 3);
        EXPECT_NEAR(level, 12000, 1500);
    }
    EXPECT_EQ(inputs.load(), 0);
}

// What the host hands over goes only to a talk started for it, and only in the ranges taken.
TEST_F(Talk, HostPcmIsRefusedWhereItCannotGo) {
    const std::vector<int16_t> pcm(8000);
    EXPECT_EQ(VLNET_ClientStartHostTalk(nullptr), 0);
    EXPECT_EQ(VLNET_ClientPutTalkPcm(nullptr, pcm.data(), 160, 8000), 0);
    VLNET_HANDLE udp = StartClient(VLNET_TRANSPORT_UDP);
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(VLNET_ClientStartHostTalk(udp), 0);
    EXPECT_EQ(VLNET_ClientStop(udp), 1);

    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ClientPutTalkPcm(client, pcm.data(), 160, 8000), 0); // no talk yet
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    EXPECT_EQ(VLNET_ClientPutTalkPcm(client, pcm.data(), 160, 8000), 0); // the microphone's talk
    ASSERT_EQ(VLNET_ClientStartHostTalk(client), 1);
    struct Case {
        const int16_t *pcm;
        int32_t samples;
        int32_t rate;
        int32_t result;
    };
    for (const Case c : {Case{pcm.data(), 160, 8000, 1}, Case{pcm.data(), 0, 8000, 1},
                         Case{nullptr, 0, 8000, 1}, Case{nullptr, 160, 8000, 0},
                         Case{pcm.data(), -1, 8000, 0}, Case{pcm.data(), 160, 7999, 0},
                         Case{pcm.data(), 160, 48001, 0}, Case{pcm.data(), 8000, 8000, 1},
                         Case{pcm.data(), 8000, 7999, 0}, Case{pcm.data(), 4001, 4000, 0}}) {
        SCOPED_TRACE(testing::Message() << c.samples << " at " << c.rate);
        EXPECT_EQ(VLNET_ClientPutTalkPcm(client, c.pcm, c.samples, c.rate), c.result);
    }
    EXPECT_TRUE(WaitFor([&] { return Stats(client).talkPacketsSent > 0; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// The device's voice is decoded and played on the talk's own device: the playback file holds
// the reference decode of every frame sent, in order, the first one too, which the device sent
// in the same write as its reply.
TEST_F(Talk, DevicesVoiceReachesThePlaybackFileAsItsReferenceDecode) {
    setenv("VLNET_AUDIO_DEVICE", "talkspeaker", 1);
    std::filesystem::remove(AlsaFiles::played_);
    const std::vector<int16_t> tone = Tone(8000);
    std::string coded;
    for (const int16_t sample : tone) {
        coded += static_cast<char>(linear_to_ulaw(sample));
    }
    const std::string voice = dir->File("tone.ulaw");
    std::ofstream(voice, std::ios::binary) << coded;
    device.SetTalk({1, 1, voice, true});
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(VLNET_ClientStartTalk(client), 1);
    ASSERT_TRUE(WaitFor([&] { return Stats(client).talkFramesReceived >= 50; }));
    VLNET_ClientStopTalk(client);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    const auto bytes = testsupport::ReadFile(AlsaFiles::played_);
    ASSERT_EQ(bytes.size(), tone.size() * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
        const auto played = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        ASSERT_EQ(played, ulaw_to_linear(linear_to_ulaw(tone[i]))) << "sample " << i;
    }
}

} // namespace
