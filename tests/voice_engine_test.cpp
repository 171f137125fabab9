// The voice engine layer against ffmpeg's own G.711 and G.726 coders: ffmpeg makes
// the coded bytes and the reference PCM at test time, in a temporary folder.
#include "voice/voice_engine.h"

#include "support/test_support.h"

#include <spandsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Runs ffmpeg quietly; true when it succeeded.
bool Ffmpeg(const std::string &args) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
    return std::system(command.c_str()) == 0;
}

std::string Quote(const std::string &path) {
    return "'" + path + "'";
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

void WriteSamples(const std::string &path, const std::vector<int16_t> &samples) {
    std::ofstream out(path, std::ios::binary);
    for (const int16_t s : samples) {
        const char le[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
        out.write(le, 2);
    }
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A voice frame around a payload of an even number of bytes.
std::vector<uint8_t> MakeFrame(const uint8_t *payload, size_t bytes) {
    std::vector<uint8_t> frame(4 + bytes);
    frame[0] = 0x00;
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>((bytes / 2) & 0xFF);
    frame[3] = static_cast<uint8_t>((bytes / 2) >> 8);
    std::memcpy(frame.data() + 4, payload, bytes);
    return frame;
}

// Decodes a coded stream cut into frames of frameBytes payload bytes (the last one may be
// shorter) with one decoder state, as a source does.
std::vector<int16_t> DecodeStream(int codec, const std::vector<uint8_t> &coded, size_t frameBytes) {
    VoiceDecoder decoder;
    EXPECT_TRUE(decoder.Reset(codec));
    std::vector<int16_t> pcm;
    std::vector<int16_t> out(8 * frameBytes);
    for (size_t at = 0; at + 2 <= coded.size(); at += frameBytes) {
        const size_t bytes = std::min(frameBytes, (coded.size() - at) & ~size_t{1});
        const auto frame = MakeFrame(coded.data() + at, bytes);
        const int n = decoder.Decode(frame.data(), out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(n, HI_VOICE_DecodedSamples(codec, static_cast<int>(bytes / 2)));
        if (n < 0) {
            break;
        }
        pcm.insert(pcm.end(), out.begin(), out.begin() + n);
    }
    return pcm;
}

// A tone of the given frequency and peak, plus a quieter second tone so that the coders see a
// signal that is not a pure periodic one.
std::vector<int16_t> Tone(int samples, double frequency, double peak) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = i / 8000.0;
        const double v = peak * (0.8 * std::sin(2 * M_PI * frequency * t) +
                                 0.2 * std::sin(2 * M_PI * 1.37 * frequency * t));
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
    }
    return pcm;
}

// Signal to noise ratio in dB of `decoded` against `reference`, from sample `from` on.
double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded, size_t from) {
    double signal = 0;
    double noise = 0;
    for (size_t i = from; i < reference.size() && i < decoded.size(); ++i) {
        const double s = reference[i];
        const double d = s - decoded[i];
        signal += s * s;
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

struct G726Rate {
    int codec;
    int bits;
    const char *name;
    // Lower bound in dB for the agreement of our decode of an ffmpeg-made stream with ffmpeg's
    // own decode of it; 0 where the two decoders do not agree (see G726FfmpegTest).
    double ffmpegAgreementDb;
};

const G726Rate kG726Rates[] = {
    {HI_VOICE_G726_16K, 2, "16k", 20.0},
    {HI_VOICE_G726_24K, 3, "24k", 26.0},
    {HI_VOICE_G726_32K, 4, "32k", 30.0},
    {HI_VOICE_G726_40K, 5, "40k", 0.0},
};

// Encodes the 16-bit PCM file `pcm` with ffmpeg's RFC 3551 G.726 ("g726le": first code in the
// low bits; plain "g726" is the big-endian AAL2 order) and decodes it again with ffmpeg.
bool FfmpegG726(const TempDir &dir, int bits, const std::string &pcm, const std::string &coded,
                const std::string &decoded) {
    const std::string size = std::to_string(bits);
    return Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Quote(dir.File(pcm)) + " -c:a g726le -code_size " +
                  size + " -f g726le " + Quote(dir.File(coded))) &&
           Ffmpeg("-f g726le -code_size " + size + " -ar 8000 -i " + Quote(dir.File(coded)) +
                  " -f s16le " + Quote(dir.File(decoded)));
}

// spandsp's own decoder with its own RFC 3551 unpacker over a whole stream, one state.
std::vector<int16_t> SpandspRightPackedDecode(int bits, const std::vector<uint8_t> &coded) {
    g726_state_t *state = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> pcm(coded.size() * 8 / static_cast<size_t>(bits) + 8);
    const int n = g726_decode(state, pcm.data(), coded.data(), static_cast<int>(coded.size()));
    g726_free(state);
    pcm.resize(static_cast<size_t>(n));
    return pcm;
}

// ---------------------------------------------------------------------------------------------
// G.711

struct G711Format {
    int codec;
    const char *ffmpegFormat;
};

class G711Test : public ::testing::TestWithParam<G711Format> {};

TEST_P(G711Test, ToneMadeByFfmpegDecodesExactlyAsFfmpegDecodesIt) {
    const G711Format format = GetParam();
    TempDir dir;
    const std::string coded = dir.File("tone.g711");
    const std::string reference = dir.File("ref.pcm");
    // A full-scale sweep reaches every level of the companding curve, the plain sine the low ones.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i 'aevalsrc=0.95*sin(2*PI*(60+1500*t)*t):s=8000:d=1' "
                       "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "
                       "-filter_complex concat=n=2:v=0:a=1 -ar 8000 -ac 1 -f " +
                       std::string(format.ffmpegFormat) + " " + Quote(coded)));
    ASSERT_TRUE(Ffmpeg("-f " + std::string(format.ffmpegFormat) + " -ar 8000 -ac 1 -i " +
                       Quote(coded) + " -f s16le " + Quote(reference)));
    const auto bytes = ReadFile(coded);
    const auto expected = ToSamples(ReadFile(reference));
    ASSERT_EQ(bytes.size(), 16000U);
    ASSERT_EQ(expected.size(), bytes.size());

    const auto decoded = DecodeStream(format.codec, bytes, 160);
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
}

TEST_P(G711Test, EveryCodeDecodesAsFfmpegDecodesIt) {
    const G711Format format = GetParam();
    TempDir dir;
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    WriteBytes(dir.File("all.g711"), all);
    ASSERT_TRUE(Ffmpeg("-f " + std::string(format.ffmpegFormat) + " -ar 8000 -ac 1 -i " +
                       Quote(dir.File("all.g711")) + " -f s16le " + Quote(dir.File("ref.pcm"))));
    const auto expected = ToSamples(ReadFile(dir.File("ref.pcm")));
    const auto decoded = DecodeStream(format.codec, all, 256);
    ASSERT_EQ(decoded.size(), 256U);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(decoded[i], expected[i]) << "code " << i;
    }
}

TEST_P(G711Test, EncodeThenDecodeGivesTheCompandedInput) {
    const G711Format format = GetParam();
    const auto input = Tone(1600, 440, 20000);
    VoiceEncoder encoder;
    ASSERT_TRUE(encoder.Reset(format.codec));
    VoiceDecoder decoder;
    ASSERT_TRUE(decoder.Reset(format.codec));
    std::vector<int16_t> output;
    for (size_t at = 0; at < input.size(); at += 160) {
        uint8_t frame[164];
        ASSERT_EQ(encoder.Encode(input.data() + at, 160, frame, sizeof frame), 164);
        EXPECT_EQ(frame[0], 0x00);
        EXPECT_EQ(frame[1], 0x01);
        EXPECT_EQ(frame[2] | (frame[3] << 8), 80);
        int16_t pcm[160];
        ASSERT_EQ(decoder.Decode(frame, pcm, 160), 160);
        output.insert(output.end(), pcm, pcm + 160);
    }
    // G.711 keeps about 12 bits of each sample's magnitude: better than 30 dB on a loud tone.
    EXPECT_GT(SnrDb(input, output, 0), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Law, G711Test,
                         ::testing::Values(G711Format{HI_VOICE_G711A, "alaw"},
                                           G711Format{HI_VOICE_G711U, "mulaw"}),
                         [](const auto &param) {
                             return std::string(param.param.codec == HI_VOICE_G711A ? "ALaw" : "MuLaw");
                         });

TEST(VoiceEngine, G711FrameOf80WordsDecodesTo160Samples) {
    for (const int codec : {HI_VOICE_G711A, HI_VOICE_G711U}) {
        HiVoiceState state{};
        ASSERT_EQ(HI_VOICE_DecReset(&state, codec), 0);
        std::vector<uint8_t> payload(160, 0x55);
        const auto frame = MakeFrame(payload.data(), payload.size());
        std::vector<int16_t> pcm(200, 0x7777);
        int samples = -1;
        ASSERT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), pcm.data(), &samples), 0);
        EXPECT_EQ(samples, 160); // 320 bytes of PCM
        EXPECT_EQ(pcm[160], 0x7777) << "nothing written past the decoded samples";
        samples = -1;
        ASSERT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), pcm.data(), &samples, 160), 0);
        EXPECT_EQ(samples, 160);
        HI_VOICE_Release(&state);
        EXPECT_EQ(state.impl, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// G.726

class G726Test : public ::testing::TestWithParam<G726Rate> {};

TEST_P(G726Test, StreamEncodedByFfmpegUnpacksInRfc3551Order) {
    // ffmpeg's "g726le" stream cut into 20 ms frames (160 codes: whole bytes at every rate)
    // decodes exactly as spandsp decodes the whole stream with its RFC 3551 unpacker
    // (G726_PACKING_RIGHT): the frames' bit order is RFC 3551's and nothing is lost at frame
    // boundaries.
    const G726Rate rate = GetParam();
    TempDir dir;
    WriteSamples(dir.File("tone.pcm"), Tone(8000, 440, 12000));
    ASSERT_TRUE(FfmpegG726(dir, rate.bits, "tone.pcm", "tone.g726", "ref.pcm"));
    const auto coded = ReadFile(dir.File("tone.g726"));
    ASSERT_EQ(coded.size(), 8000U * static_cast<size_t>(rate.bits) / 8);

    const auto framed = DecodeStream(rate.codec, coded, 160 * static_cast<size_t>(rate.bits) / 8);
    const auto whole = SpandspRightPackedDecode(rate.bits, coded);
    ASSERT_EQ(framed.size(), 8000U);
    EXPECT_TRUE(framed == whole);
}

TEST_P(G726Test, EncoderOutputIsSpandspsRightPackedStream) {
    const G726Rate rate = GetParam();
    const auto input = Tone(1600, 700, 9000);
    g726_state_t *reference =
        g726_init(nullptr, rate.bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    ASSERT_NE(reference, nullptr);
    std::vector<uint8_t> expected(input.size() * static_cast<size_t>(rate.bits) / 8);
    ASSERT_EQ(g726_encode(reference, expected.data(), input.data(), static_cast<int>(input.size())),
              static_cast<int>(expected.size()));
    g726_free(reference);

    VoiceEncoder encoder;
    ASSERT_TRUE(encoder.Reset(rate.codec));
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < input.size(); at += 160) {
        uint8_t frame[4 + 100];
        const int bytes = encoder.Encode(input.data() + at, 160, frame, sizeof frame);
        ASSERT_EQ(bytes, HI_VOICE_EncodedFrameBytes(rate.codec, 160));
        EXPECT_EQ(frame[2] | (frame[3] << 8), 80 * rate.bits / 8);
        stream.insert(stream.end(), frame + 4, frame + bytes);
    }
    EXPECT_TRUE(stream == expected);
}

TEST_P(G726Test, EncodeThenDecodeIsCloseToTheInput) {
    const G726Rate rate = GetParam();
    const auto input = Tone(8000, 440, 12000);
    VoiceEncoder encoder;
    ASSERT_TRUE(encoder.Reset(rate.codec));
    VoiceDecoder decoder;
    ASSERT_TRUE(decoder.Reset(rate.codec));
    const int frameBytes = 4 + 160 * rate.bits / 8;
    std::vector<int16_t> output;
    for (size_t at = 0; at < input.size(); at += 160) {
        std::vector<uint8_t> frame(static_cast<size_t>(frameBytes));
        ASSERT_EQ(encoder.Encode(input.data() + at, 160, frame.data(), frameBytes), frameBytes);
        int16_t pcm[160];
        ASSERT_EQ(decoder.Decode(frame.data(), pcm, 160), 160);
        output.insert(output.end(), pcm, pcm + 160);
    }
    // SNR over the second after the first 20 ms (the adaptive quantiser settles there).
    // Measured: 24.3, 36.2, 44.4 and 50.0 dB. Bound: 6 dB per bit of code less 4 dB, that is
    // 8, 14, 20 and 26 dB at 16, 24, 32 and 40 kbit/s.
    const double bound = 6.0 * rate.bits - 4.0;
    EXPECT_GT(SnrDb(input, output, 160), bound);
}

TEST_P(G726Test, EveryCodeStartsAsFfmpegDecodesIt) {
    // For each code value, a stream of 16 copies (a whole number of words at every rate),
    // packed in RFC 3551 order, decoded by ffmpeg and by us from a reset state: the first three
    // samples agree exactly at every rate and for every code (later ones may differ by ffmpeg's
    // rounding, see G726FfmpegTest). A wrong bit order or code mapping would show at once.
    const G726Rate rate = GetParam();
    TempDir dir;
    for (int code = 0; code < (1 << rate.bits); ++code) {
        std::vector<uint8_t> coded;
        uint32_t reservoir = 0;
        int held = 0;
        for (int i = 0; i < 16; ++i) {
            reservoir |= static_cast<uint32_t>(code) << held;
            held += rate.bits;
            while (held >= 8) {
                coded.push_back(static_cast<uint8_t>(reservoir & 0xFF));
                reservoir >>= 8;
                held -= 8;
            }
        }
        ASSERT_EQ(coded.size(), 2 * static_cast<size_t>(rate.bits));
        WriteBytes(dir.File("code.g726"), coded);
        ASSERT_TRUE(Ffmpeg("-f g726le -code_size " + std::to_string(rate.bits) + " -ar 8000 -i " +
                           Quote(dir.File("code.g726")) + " -f s16le " + Quote(dir.File("code.pcm"))));
        const auto expected = ToSamples(ReadFile(dir.File("code.pcm")));
        const auto decoded = DecodeStream(rate.codec, coded, coded.size());
        ASSERT_EQ(decoded.size(), 16U);
        ASSERT_EQ(expected.size(), 16U);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(decoded[i], expected[i]) << "code " << code << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, G726Test, ::testing::ValuesIn(kG726Rates),
                         [](const auto &param) { return std::string("G726_") + param.param.name; });

// ffmpeg's G.726 is its own rendition of the algorithm, not bit-exact with the ITU arithmetic
// that spandsp implements: fed the same codes, the two decoders differ by a unit of the 14-bit
// scale here and there, and the difference stays bounded at 16, 24 and 32 kbit/s. At 40 kbit/s
// it does not: decoding an ffmpeg-made stream with spandsp (and the reverse) drifts away until
// the signal is lost (about 3 dB SNR against ffmpeg's decode, although each coder's own
// round trip reaches 50 dB), so that rate is checked against ffmpeg for its packing only
// (StreamEncodedByFfmpegUnpacksInRfc3551Order) and for its round trip.
class G726FfmpegTest : public ::testing::TestWithParam<G726Rate> {};

TEST_P(G726FfmpegTest, StreamEncodedByFfmpegDecodesCloseToFfmpegsDecode) {
    const G726Rate rate = GetParam();
    TempDir dir;
    const auto input = Tone(8000, 440, 12000);
    WriteSamples(dir.File("tone.pcm"), input);
    ASSERT_TRUE(FfmpegG726(dir, rate.bits, "tone.pcm", "tone.g726", "ref.pcm"));
    const auto coded = ReadFile(dir.File("tone.g726"));
    const auto expected = ToSamples(ReadFile(dir.File("ref.pcm")));
    ASSERT_EQ(expected.size(), 8000U);

    const auto decoded = DecodeStream(rate.codec, coded, 160 * static_cast<size_t>(rate.bits) / 8);
    ASSERT_EQ(decoded.size(), expected.size());
    // The first samples agree exactly; then the rounding differences show.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded[i], expected[i]) << "sample " << i;
    }
    // Measured: 24.5, 32.7 and 35.5 dB at 16, 24 and 32 kbit/s.
    EXPECT_GT(SnrDb(expected, decoded, 0), rate.ffmpegAgreementDb);
    // And the decode is about as faithful to the original as ffmpeg's: measured 21.3, 31.1
    // and 34.9 dB against the input, with the round trip bound of G726Test.
    EXPECT_GT(SnrDb(input, decoded, 160), 6.0 * rate.bits - 4.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, G726FfmpegTest,
                         ::testing::Values(kG726Rates[0], kG726Rates[1], kG726Rates[2]),
                         [](const auto &param) { return std::string("G726_") + param.param.name; });

TEST(VoiceEngine, SizesOfFramesAndDecodedSamples) {
    struct Row {
        int codec;
        int words;
        int samples;
    };
    const Row rows[] = {
        {HI_VOICE_G711A, 80, 160},    {HI_VOICE_G711U, 80, 160},    {HI_VOICE_G726_16K, 20, 160},
        {HI_VOICE_G726_24K, 30, 160}, {HI_VOICE_G726_32K, 40, 160}, {HI_VOICE_G726_40K, 50, 160},
        {HI_VOICE_G726_24K, 1, 5},    {HI_VOICE_G726_40K, 1, 3},    {HI_VOICE_G726_16K, 65535, 524280},
        {HI_VOICE_G711A, 0, 0},       {3, 80, -1},                  {HI_VOICE_G711A, -1, -1},
        {HI_VOICE_G711A, 65536, -1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(HI_VOICE_DecodedSamples(row.codec, row.words), row.samples)
            << "codec " << row.codec << " words " << row.words;
    }
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G711A, 160), 164);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G711A, 161), 166);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G726_16K, 160), 44);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G726_24K, 160), 64);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G726_32K, 160), 84);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G726_40K, 160), 104);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G726_24K, 1), 6);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G711A, 131070), 131074);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G711A, 131071), -1);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(HI_VOICE_G711A, -1), -1);
    EXPECT_EQ(HI_VOICE_EncodedFrameBytes(0, 160), -1);
}

TEST(VoiceEngine, OddSampleCountsArePaddedToWholeWordsAndFramesStandAlone) {
    // 7 samples of G.726-24 are 21 bits: 3 bytes, padded to 4; decoding gives floor(32/3) = 10.
    HiVoiceState enc{};
    HiVoiceState dec{};
    ASSERT_EQ(HI_VOICE_EncReset(&enc, HI_VOICE_G726_24K), 0);
    ASSERT_EQ(HI_VOICE_DecReset(&dec, HI_VOICE_G726_24K), 0);
    const int16_t pcm[7] = {1000, 2000, 3000, 2000, 1000, 0, -1000};
    uint8_t frame[8];
    std::memset(frame, 0xEE, sizeof frame);
    ASSERT_EQ(HI_VOICE_EncodeFrame(&enc, pcm, frame, 7), 0);
    EXPECT_EQ(frame[2] | (frame[3] << 8), 2);
    int16_t out[16];
    int samples = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, frame, out, &samples, 16), 0);
    EXPECT_EQ(samples, 10);

    // A G.711 frame of 3 samples is padded with the code of silence.
    HiVoiceState alaw{};
    ASSERT_EQ(HI_VOICE_EncReset(&alaw, HI_VOICE_G711A), 0);
    uint8_t g711[8];
    ASSERT_EQ(HI_VOICE_EncodeFrame(&alaw, pcm, g711, 3), 0);
    EXPECT_EQ(g711[2] | (g711[3] << 8), 2);
    EXPECT_EQ(g711[7], 0xD5); // A-law of 0

    HI_VOICE_Release(&enc);
    HI_VOICE_Release(&dec);
    HI_VOICE_Release(&alaw);
}

TEST(VoiceEngine, ResetOfAResetStateReplacesItsCoder) {
    HiVoiceState state{};
    ASSERT_EQ(HI_VOICE_DecReset(&state, HI_VOICE_G711A), 0);
    void *first = state.impl;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(HI_VOICE_DecReset(&state, HI_VOICE_G726_32K), 0); // releases the G.711 coder
    EXPECT_EQ(state.codec, static_cast<uint32_t>(HI_VOICE_G726_32K));
    std::vector<uint8_t> payload(80, 0);
    const auto frame = MakeFrame(payload.data(), payload.size());
    int16_t pcm[160];
    int samples = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), pcm, &samples, 160), 0);
    EXPECT_EQ(samples, 160); // 40 words at 4 bits a code
    // A failed reset leaves no coder behind.
    EXPECT_NE(HI_VOICE_DecReset(&state, 9), 0);
    EXPECT_EQ(state.impl, nullptr);
    HI_VOICE_Release(&state);
    HI_VOICE_Release(&state); // harmless
    HI_VOICE_Release(nullptr);
}

TEST(VoiceEngine, VoiceDecoderWrapsOneState) {
    VoiceDecoder decoder;
    EXPECT_EQ(decoder.Codec(), 0);
    std::vector<uint8_t> payload(160, 0xD5);
    const auto frame = MakeFrame(payload.data(), payload.size());
    int16_t pcm[160];
    EXPECT_EQ(decoder.Decode(frame.data(), pcm, 160), -1); // no coder yet
    EXPECT_FALSE(decoder.Reset(3));
    ASSERT_TRUE(decoder.Reset(HI_VOICE_G711A));
    EXPECT_EQ(decoder.Codec(), HI_VOICE_G711A);
    EXPECT_EQ(decoder.Decode(frame.data(), pcm, 160), 160);
    EXPECT_EQ(pcm[0], 8); // A-law 0xD5 is the smallest positive level
    EXPECT_EQ(decoder.Decode(frame.data(), pcm, 159), -1);
    ASSERT_TRUE(decoder.Reset(HI_VOICE_G726_16K));
    EXPECT_EQ(decoder.Codec(), HI_VOICE_G726_16K);
    EXPECT_EQ(decoder.Decode(frame.data(), pcm, 160), -1); // 80 words make 640 samples
    EXPECT_FALSE(decoder.Reset(0));
    EXPECT_EQ(decoder.Codec(), 0);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(VoiceEngine, FailuresAreReportedAsNonzero) {
    HiVoiceState decoder{};
    HiVoiceState encoder{};
    ASSERT_EQ(HI_VOICE_DecReset(&decoder, HI_VOICE_G711U), 0);
    ASSERT_EQ(HI_VOICE_EncReset(&encoder, HI_VOICE_G711U), 0);
    std::vector<uint8_t> payload(160, 0xFF);
    const auto good = MakeFrame(payload.data(), payload.size());
    auto withHeader = [&](uint8_t b0, uint8_t b1) {
        auto frame = good;
        frame[0] = b0;
        frame[1] = b1;
        return frame;
    };
    const auto zeroTag = withHeader(0x00, 0x00);
    const auto swappedTag = withHeader(0x01, 0x00);
    const auto otherTag = withHeader(0x00, 0x02);
    int16_t pcm[400];
    int samples = 0;
    int16_t in[160] = {};
    uint8_t out[200];
    HiVoiceState empty{};

    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"DecReset null state", [] { return HI_VOICE_DecReset(nullptr, HI_VOICE_G711A); }},
        {"DecReset codec 0", [&] { return HI_VOICE_DecReset(&empty, 0); }},
        {"DecReset codec 3", [&] { return HI_VOICE_DecReset(&empty, 3); }},
        {"DecReset codec 8", [&] { return HI_VOICE_DecReset(&empty, 8); }},
        {"DecReset codec -1", [&] { return HI_VOICE_DecReset(&empty, -1); }},
        {"EncReset null state", [] { return HI_VOICE_EncReset(nullptr, HI_VOICE_G711A); }},
        {"EncReset codec 3", [&] { return HI_VOICE_EncReset(&empty, 3); }},
        {"decode with a state never reset",
         [&] { return HI_VOICE_DecodeFrame(&empty, good.data(), pcm, &samples); }},
        {"decode null state", [&] { return HI_VOICE_DecodeFrame(nullptr, good.data(), pcm, &samples); }},
        {"decode null frame", [&] { return HI_VOICE_DecodeFrame(&decoder, nullptr, pcm, &samples); }},
        {"decode null pcm", [&] { return HI_VOICE_DecodeFrame(&decoder, good.data(), nullptr, &samples); }},
        {"decode null count", [&] { return HI_VOICE_DecodeFrame(&decoder, good.data(), pcm, nullptr); }},
        {"decode header 0x0000",
         [&] { return HI_VOICE_DecodeFrame(&decoder, zeroTag.data(), pcm, &samples); }},
        {"decode header bytes swapped",
         [&] { return HI_VOICE_DecodeFrame(&decoder, swappedTag.data(), pcm, &samples); }},
        {"decode header 0x0200",
         [&] { return HI_VOICE_DecodeFrame(&decoder, otherTag.data(), pcm, &samples); }},
        {"decode into too small a buffer",
         [&] { return HI_VOICE_DecodeFrame(&decoder, good.data(), pcm, &samples, 159); }},
        {"decode negative capacity",
         [&] { return HI_VOICE_DecodeFrame(&decoder, good.data(), pcm, &samples, -1); }},
        {"decode with an encoder state",
         [&] { return HI_VOICE_DecodeFrame(&encoder, good.data(), pcm, &samples); }},
        {"encode with a decoder state", [&] { return HI_VOICE_EncodeFrame(&decoder, in, out, 160); }},
        {"encode with a state never reset", [&] { return HI_VOICE_EncodeFrame(&empty, in, out, 160); }},
        {"encode null state", [&] { return HI_VOICE_EncodeFrame(nullptr, in, out, 160); }},
        {"encode null pcm", [&] { return HI_VOICE_EncodeFrame(&encoder, nullptr, out, 160); }},
        {"encode null frame", [&] { return HI_VOICE_EncodeFrame(&encoder, in, nullptr, 160); }},
        {"encode negative count", [&] { return HI_VOICE_EncodeFrame(&encoder, in, out, -1); }},
        {"encode more than one frame holds",
         [&] { return HI_VOICE_EncodeFrame(&encoder, in, out, 131071); }},
    };
    for (const Case &c : cases) {
        samples = 12345;
        EXPECT_NE(c.call(), 0) << c.what;
        EXPECT_EQ(empty.impl, nullptr) << c.what;
    }
    // A failed decode reports no samples, and the good frame still decodes with the same state.
    EXPECT_NE(HI_VOICE_DecodeFrame(&decoder, zeroTag.data(), pcm, &samples), 0);
    EXPECT_EQ(samples, 0);
    ASSERT_EQ(HI_VOICE_DecodeFrame(&decoder, good.data(), pcm, &samples), 0);
    EXPECT_EQ(samples, 160);
    // An empty frame is a frame: no samples, success.
    const uint8_t emptyFrame[4] = {0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(HI_VOICE_DecodeFrame(&decoder, emptyFrame, pcm, &samples, 0), 0);
    EXPECT_EQ(samples, 0);
    // After release the state decodes nothing.
    HI_VOICE_Release(&decoder);
    EXPECT_NE(HI_VOICE_DecodeFrame(&decoder, good.data(), pcm, &samples), 0);
    HI_VOICE_Release(&encoder);
}

} // namespace
