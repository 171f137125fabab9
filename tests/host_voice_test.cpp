// The host's voice for talk: the resampler to 8 kHz (the tone's pitch and level kept, what lies
// above the new band removed, the same output however the input is cut) and the frame queue
// (at most a second, the oldest going first, taken at the pace of real time).
#include "talk/host_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using vlnet::HostVoiceQueue;
using vlnet::VoiceResampler;

std::vector<int16_t> Tone(double hz, int rate, size_t samples, double amplitude) {
    std::vector<int16_t> tone(samples);
    for (size_t i = 0; i < samples; ++i) {
        tone[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    }
    return tone;
}

// The level of `hz` in 8 kHz samples (Goertzel), as a sine's amplitude.
double Level(const std::vector<int16_t> &pcm, double hz) {
    const double w = 2 * std::numbers::pi * hz / 8000;
    double s1 = 0;
    double s2 = 0;
    for (const int16_t x : pcm) {
        const double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(power) / static_cast<double>(pcm.size());
}

// The strongest frequency from 500 to 1500 Hz, to 1 Hz.
double Pitch(const std::vector<int16_t> &pcm) {
    double best = 0;
    double bestLevel = -1;
    for (double hz = 500; hz <= 1500; hz += 1) {
        const double level = Level(pcm, hz);
        if (level > bestLevel) {
            bestLevel = level;
            best = hz;
        }
    }
    return best;
}

TEST(VoiceResampler, KeepsPitchAndLevelAtEveryRate) {
    for (const int rate : {8000, 11025, 16000, 22050, 44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> tone = Tone(1000, rate, static_cast<size_t>(rate), 10000);
        VoiceResampler resampler(rate);
        std::vector<int16_t> out;
        resampler.Push(tone, out);
        // A second in is a second out, less the kernel's reach that waits for more input.
        EXPECT_LE(out.size(), 8000u);
        EXPECT_GE(out.size(), 7980u);
        const std::vector<int16_t> settled(out.begin() + 100, out.end() - 100);
        EXPECT_EQ(Pitch(settled), 1000);
        EXPECT_NEAR(Level(settled, 1000), 10000, 300);
    }
}

TEST(VoiceResampler, SameOutputHoweverTheInputIsCut) {
    const std::vector<int16_t> tone = Tone(700, 44100, 44100, 8000);
    VoiceResampler whole(44100);
    std::vector<int16_t> once;
    whole.Push(tone, once);
    VoiceResampler pieces(44100);
    std::vector<int16_t> cut;
    for (size_t at = 0, piece = 1; at < tone.size(); at += piece, piece = piece * 7 % 1000 + 1) {
        const size_t n = std::min(piece, tone.size() - at);
        pieces.Push({tone.data() + at, n}, cut);
    }
    EXPECT_EQ(cut, once);
}

// A tone above the new band (6 kHz at 48 kHz) would fold to 2 kHz: it is filtered out instead.
TEST(VoiceResampler, RemovesWhatWouldFoldBack) {
    const std::vector<int16_t> tone = Tone(6000, 48000, 48000, 10000);
    VoiceResampler resampler(48000);
    std::vector<int16_t> out;
    resampler.Push(tone, out);
    EXPECT_LT(Level(out, 2000), 100); // below -40 dB
}

// 8 kHz samples pass as they are, so a frame's values tell which it was.
std::vector<int16_t> Numbered(int16_t first, size_t frames) {
    std::vector<int16_t> pcm;
    for (size_t f = 0; f < frames; ++f) {
        pcm.insert(pcm.end(), 160, static_cast<int16_t>(first + f));
    }
    return pcm;
}

TEST(HostVoiceQueue, HoldsASecondAndDropsTheOldest) {
    HostVoiceQueue queue;
    // Three seconds handed over at once, a second a call; then half a frame, which waits.
    for (int16_t second = 0; second < 3; ++second) {
        ASSERT_TRUE(queue.Put(Numbered(static_cast<int16_t>(second * 50), 50), 8000));
    }
    ASSERT_TRUE(queue.Put(std::vector<int16_t>(80, 999), 8000));
    EXPECT_EQ(queue.Waiting(), HostVoiceQueue::kMaxFrames);
    EXPECT_EQ(queue.Dropped(), 100u);
    int16_t pcm[160];
    uint32_t now = 1000;
    for (int16_t expected = 100; expected < 150; ++expected, now += 20) {
        ASSERT_TRUE(queue.Take(pcm, now));
        EXPECT_EQ(pcm[0], expected);
        EXPECT_EQ(pcm[159], expected);
    }
    EXPECT_FALSE(queue.Take(pcm, now));
    ASSERT_TRUE(queue.Put(std::vector<int16_t>(80, 5), 8000)); // completes the waiting half
    ASSERT_TRUE(queue.Take(pcm, now));
    EXPECT_EQ(pcm[0], 999);
    EXPECT_EQ(pcm[159], 5);
}

TEST(HostVoiceQueue, FramesLeaveAtThePaceOfRealTime) {
    HostVoiceQueue queue;
    ASSERT_TRUE(queue.Put(Numbered(0, 10), 8000));
    int16_t pcm[160];
    ASSERT_TRUE(queue.Take(pcm, 5000));  // the first at once
    EXPECT_FALSE(queue.Take(pcm, 5019)); // the next one 20 ms later
    ASSERT_TRUE(queue.Take(pcm, 5020));
    ASSERT_TRUE(queue.Take(pcm, 5045)); // a little late: the pace holds (next due 5060)
    EXPECT_FALSE(queue.Take(pcm, 5059));
    ASSERT_TRUE(queue.Take(pcm, 5060));
    // Far behind (a stalled sender): no burst to make up for it, one frame now, then 20 ms.
    ASSERT_TRUE(queue.Take(pcm, 6000));
    EXPECT_FALSE(queue.Take(pcm, 6010));
    EXPECT_EQ(pcm[0], 4);
    // Dry (found so), then more: it leaves at once, not 20 ms after the last one.
    uint32_t now = 7000;
    for (; queue.Waiting() > 0; now += 20) {
        ASSERT_TRUE(queue.Take(pcm, now));
    }
    EXPECT_FALSE(queue.Take(pcm, now - 19));
    ASSERT_TRUE(queue.Put(Numbered(50, 1), 8000));
    ASSERT_TRUE(queue.Take(pcm, now - 18));
    EXPECT_EQ(pcm[0], 50);
}

TEST(HostVoiceQueue, RefusesWhatItCannotTake) {
    HostVoiceQueue queue;
    const std::vector<int16_t> second(16000);
    EXPECT_FALSE(queue.Put(second, 7999));
    EXPECT_FALSE(queue.Put(second, 48001));
    EXPECT_FALSE(queue.Put({second.data(), 8001}, 8000)); // more than a second at once
    EXPECT_TRUE(queue.Put({second.data(), 0}, 8000));
    EXPECT_EQ(queue.Waiting(), 0u);
    // A change of rate starts anew; what came at each rate arrives.
    EXPECT_TRUE(queue.Put({second.data(), 8000}, 16000)); // 25 frames less the kernel's reach
    EXPECT_TRUE(queue.Put({second.data(), 4000}, 8000));  // 25 frames
    EXPECT_GE(queue.Waiting(), 48u);
    EXPECT_EQ(queue.Dropped(), 0u);
}

} // namespace
