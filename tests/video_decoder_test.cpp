// The video decoders on real streams that ffmpeg encodes at test time, checked against ffmpeg's
// own decode of the same stream: H.264 through libavcodec (identical bytes) and OpenH264 (within
// one step of 8-bit value), Motion JPEG and MPEG-4 Part 2 (luma PSNR of 40 dB or more).
#include "media/codec_library.h"
#include "media/openh264_decoder.h"
#include "media/video_decoder.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <turbojpeg.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using vlnet::DecodeStatus;
using vlnet::H264Backend;
using vlnet::Picture;
using vlnet::VideoDecoder;

// ---- Streams ----------------------------------------------------------------------------------

// One picture as contiguous I420 bytes.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> yuv;

    size_t LumaSize() const { return static_cast<size_t>(width) * height; }
};

size_t FrameBytes(int32_t width, int32_t height) {
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<size_t>(width) * height + 2 * chroma;
}

// A stream cut into the frames a source would deliver, and ffmpeg's decode of it.
struct Stream {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Frame> reference;
};

bool Ffmpeg(const std::string &arguments) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// Positions of the 00 00 01 prefixes; data[p + 3] is the first byte after one.
std::vector<size_t> StartCodes(const std::vector<uint8_t> &data) {
    std::vector<size_t> found;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            found.push_back(i);
            i += 2;
        }
    }
    return found;
}

std::vector<std::vector<uint8_t>> CutAt(const std::vector<uint8_t> &data,
                                        const std::vector<size_t> &cuts) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : data.size();
        frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                            data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return frames;
}

// H.264 access units: a new one starts at a parameter set, SEI or delimiter, or at the first slice
// of a picture (first_mb_in_slice 0), once the current one holds a slice. A four-byte start code
// stays whole.
std::vector<std::vector<uint8_t>> SplitH264(const std::vector<uint8_t> &data) {
    std::vector<size_t> cuts{0};
    bool haveSlice = false;
    for (const size_t p : StartCodes(data)) {
        const int type = data[p + 3] & 0x1f;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && p + 4 < data.size() && (data[p + 4] & 0x80) != 0;
        if (haveSlice && (firstSlice || (type >= 6 && type <= 9))) {
            cuts.push_back(p > 0 && data[p - 1] == 0 ? p - 1 : p);
            haveSlice = false;
        }
        haveSlice = haveSlice || slice;
    }
    return CutAt(data, cuts);
}

// JPEG images, each beginning with SOI (FF D8 FF).
std::vector<std::vector<uint8_t>> SplitJpeg(const std::vector<uint8_t> &data) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 2 < data.size(); ++i) {
        if (data[i] == 0xff && data[i + 1] == 0xd8 && data[i + 2] == 0xff) {
            cuts.push_back(i);
        }
    }
    return CutAt(data, cuts);
}

// MPEG-4 frames: each VOP (00 00 01 B6) with the headers (VOS, VO, VOL, GOV) in front of it.
std::vector<std::vector<uint8_t>> SplitMpeg4(const std::vector<uint8_t> &data) {
    std::vector<size_t> cuts{0};
    bool haveVop = false;
    for (const size_t p : StartCodes(data)) {
        if (haveVop) {
            cuts.push_back(p);
        }
        haveVop = data[p + 3] == 0xb6;
    }
    return CutAt(data, cuts);
}

std::vector<Frame> ReadRaw(const std::string &path, int32_t width, int32_t height) {
    const std::vector<uint8_t> bytes = testsupport::ReadFile(path);
    const size_t size = FrameBytes(width, height);
    std::vector<Frame> frames;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        frames.push_back(
            {width, height,
             std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
    }
    return frames;
}

struct StreamRecipe {
    std::string encode; // ffmpeg output options; the input is a moving test pattern
    std::string extension;
    std::string referenceFormat; // pixel format of ffmpeg's decode
    int32_t width;
    int32_t height;
    std::string duration;
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t> &)> split;
};

// Streams are made once per process, on first use.
const Stream &GetStream(const std::string &name) {
    static const std::map<std::string, StreamRecipe> recipes = {
        {"h264-baseline",
         {"-c:v libx264 -profile:v baseline -g 50 -pix_fmt yuv420p -f h264", "h264", "yuv420p", 320,
          240, "4", SplitH264}},
        // CABAC and B-frames: pictures come out reordered, the last ones only at the end.
        {"h264-bframes",
         {"-c:v libx264 -profile:v main -bf 3 -g 50 -pix_fmt yuv420p -f h264", "h264", "yuv420p",
          320, 240, "4", SplitH264}},
        // One IDR, then a column of intra blocks sweeping the picture every 25 frames.
        {"h264-intra-refresh",
         {"-c:v libx264 -profile:v baseline -x264-params intra-refresh=1:keyint=25 -pix_fmt "
          "yuv420p -f h264",
          "h264", "yuv420p", 320, 240, "3", SplitH264}},
        {"mjpeg-420",
         {"-c:v mjpeg -pix_fmt yuvj420p -q:v 2 -f mjpeg", "mjpeg", "yuvj420p", 320, 240, "1",
          SplitJpeg}},
        {"mjpeg-422",
         {"-c:v mjpeg -pix_fmt yuvj422p -q:v 2 -f mjpeg", "mjpeg", "yuvj420p", 320, 240, "1",
          SplitJpeg}},
        {"mjpeg-444",
         {"-c:v mjpeg -pix_fmt yuvj444p -q:v 2 -f mjpeg", "mjpeg", "yuvj420p", 320, 240, "1",
          SplitJpeg}},
        {"mjpeg-422-odd",
         {"-c:v mjpeg -pix_fmt yuvj422p -q:v 2 -f mjpeg", "mjpeg", "yuvj420p", 321, 241, "1",
          SplitJpeg}},
        {"mpeg4", {"-c:v mpeg4 -q:v 2 -g 25 -f m4v", "m4v", "yuv420p", 320, 240, "2", SplitMpeg4}},
        {"mpeg4-1280x960",
         {"-c:v mpeg4 -q:v 4 -f m4v", "m4v", "yuv420p", 1280, 960, "0.12", SplitMpeg4}},
        {"mpeg4-1280x976",
         {"-c:v mpeg4 -q:v 4 -f m4v", "m4v", "yuv420p", 1280, 976, "0.12", SplitMpeg4}},
    };
    static testsupport::TempDir dir;
    static std::map<std::string, Stream> made;
    if (const auto found = made.find(name); found != made.end()) {
        return found->second;
    }
    const StreamRecipe &wanted = recipes.at(name);
    const std::string encoded = dir.File(name + "." + wanted.extension);
    const std::string raw = dir.File(name + ".yuv");
    const std::string size = std::to_string(wanted.width) + "x" + std::to_string(wanted.height);
    Stream stream;
    if (Ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -t " + wanted.duration + " " +
               wanted.encode + " " + encoded) &&
        Ffmpeg("-i " + encoded + " -fps_mode passthrough -f rawvideo -pix_fmt " +
               wanted.referenceFormat + " " + raw)) {
        stream.frames = wanted.split(testsupport::ReadFile(encoded));
        stream.reference = ReadRaw(raw, wanted.width, wanted.height);
    }
    return made.emplace(name, std::move(stream)).first->second;
}

// ---- Pictures ---------------------------------------------------------------------------------

Frame Copy(const Picture &picture) {
    Frame frame{picture.width, picture.height, {}};
    frame.yuv.reserve(FrameBytes(picture.width, picture.height));
    const auto rows = [&](const uint8_t *plane, int32_t stride, int32_t width, int32_t height) {
        for (int32_t row = 0; row < height; ++row) {
            const uint8_t *line = plane + static_cast<ptrdiff_t>(row) * stride;
            frame.yuv.insert(frame.yuv.end(), line, line + width);
        }
    };
    rows(picture.y, picture.yStride, picture.width, picture.height);
    rows(picture.u, picture.uvStride, (picture.width + 1) / 2, (picture.height + 1) / 2);
    rows(picture.v, picture.uvStride, (picture.width + 1) / 2, (picture.height + 1) / 2);
    return frame;
}

class CollectingSink final : public vlnet::PictureSink {
public:
    void OnPicture(const Picture &picture) override { frames.push_back(Copy(picture)); }
    std::vector<Frame> frames;
};

uint64_t Checksum(const Frame &frame) {
    uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (const uint8_t byte : frame.yuv) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash ^ (static_cast<uint64_t>(frame.width) << 32) ^ static_cast<uint64_t>(frame.height);
}

std::vector<uint64_t> Checksums(const std::vector<Frame> &frames) {
    std::vector<uint64_t> sums;
    sums.reserve(frames.size());
    for (const Frame &frame : frames) {
        sums.push_back(Checksum(frame));
    }
    return sums;
}

double MeanAbsoluteError(const Frame &a, const Frame &b) {
    double sum = 0;
    for (size_t i = 0; i < a.yuv.size(); ++i) {
        sum += std::abs(a.yuv[i] - b.yuv[i]);
    }
    return sum / static_cast<double>(a.yuv.size());
}

double Psnr(const uint8_t *a, const uint8_t *b, size_t count) {
    double squares = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = a[i] - b[i];
        squares += d * d;
    }
    if (squares == 0) {
        return 99;
    }
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squares);
}

double LumaPsnr(const Frame &a, const Frame &b) {
    return Psnr(a.yuv.data(), b.yuv.data(), a.LumaSize());
}

double ChromaPsnr(const Frame &a, const Frame &b) {
    return Psnr(a.yuv.data() + a.LumaSize(), b.yuv.data() + b.LumaSize(),
                a.yuv.size() - a.LumaSize());
}

// Feeds every frame; the statuses returned, in order.
std::vector<DecodeStatus> DecodeAll(VideoDecoder &decoder,
                                    const std::vector<std::vector<uint8_t>> &frames,
                                    CollectingSink &sink) {
    std::vector<DecodeStatus> statuses;
    statuses.reserve(frames.size());
    for (const auto &frame : frames) {
        statuses.push_back(decoder.Decode(frame.data(), frame.size(), sink));
    }
    return statuses;
}

// ---- H.264 backends ---------------------------------------------------------------------------

// Forgets any loaded codec module, as a new start of the library does, and chooses what the next
// load will try.
void RestartLibrary(const char *avcodecLibrary) {
    VLNET_Startup(0, 0, nullptr, 0);
    if (avcodecLibrary != nullptr) {
        setenv("VLNET_AVCODEC_LIBRARY", avcodecLibrary, 1);
    } else {
        unsetenv("VLNET_AVCODEC_LIBRARY");
    }
}

std::unique_ptr<VideoDecoder> MakeH264(H264Backend backend) {
    if (backend == H264Backend::OpenH264) {
        return vlnet::CreateOpenH264Decoder();
    }
    RestartLibrary(nullptr);
    H264Backend chosen = H264Backend::OpenH264;
    auto decoder = vlnet::CreateH264Decoder(320, 240, 512, &chosen);
    EXPECT_EQ(chosen, H264Backend::Libavcodec);
    return decoder;
}

// Libavcodec must give ffmpeg's bytes exactly; OpenH264 may differ by rounding only.
void ExpectSamePictures(H264Backend backend, const std::vector<Frame> &got,
                        const std::vector<Frame> &want) {
    ASSERT_EQ(got.size(), want.size());
    if (backend == H264Backend::Libavcodec) {
        EXPECT_EQ(Checksums(got), Checksums(want));
        return;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].width, want[i].width) << "picture " << i;
        ASSERT_EQ(got[i].height, want[i].height) << "picture " << i;
        EXPECT_LE(MeanAbsoluteError(got[i], want[i]), 1.0) << "picture " << i;
    }
}

struct H264Case {
    H264Backend backend;
    const char *stream;
};

void PrintTo(const H264Case &c, std::ostream *out) {
    *out << (c.backend == H264Backend::Libavcodec ? "libavcodec " : "OpenH264 ") << c.stream;
}

std::string H264CaseName(const testing::TestParamInfo<H264Case> &info) {
    std::string name = info.param.backend == H264Backend::Libavcodec ? "Libavcodec_" : "OpenH264_";
    for (const char c : std::string(info.param.stream)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

class H264Decoding : public testing::TestWithParam<H264Case> {};

TEST_P(H264Decoding, GivesFfmpegsPicturesInOrder) {
    const Stream &stream = GetStream(GetParam().stream);
    ASSERT_FALSE(stream.frames.empty());
    ASSERT_EQ(stream.frames.size(), stream.reference.size());
    auto decoder = MakeH264(GetParam().backend);
    ASSERT_NE(decoder, nullptr);

    CollectingSink sink;
    const bool reordered = std::string(GetParam().stream) == "h264-bframes";
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const DecodeStatus status =
            decoder->Decode(stream.frames[i].data(), stream.frames[i].size(), sink);
        if (!reordered) {
            // Without reordering, the frame just fed is the picture shown (single steps).
            ASSERT_EQ(status, DecodeStatus::Ok) << "frame " << i;
            ASSERT_EQ(sink.frames.size(), i + 1) << "frame " << i;
        } else {
            ASSERT_NE(status, DecodeStatus::Broken) << "frame " << i;
        }
    }
    const size_t beforeDrain = sink.frames.size();
    decoder->Drain(sink);
    if (reordered) {
        EXPECT_LT(beforeDrain, sink.frames.size()) << "nothing was held back";
    }
    ExpectSamePictures(GetParam().backend, sink.frames, stream.reference);
}

// Resynchronisation: after a flush, decoding restarts at the next sequence parameter set and
// nothing of the earlier frames comes out; after a drain, the stream can start over.
TEST_P(H264Decoding, RestartsAtTheNextKeyFrameAfterFlushAndDrain) {
    const Stream &stream = GetStream(GetParam().stream);
    ASSERT_EQ(stream.frames.size(), stream.reference.size());
    size_t key = 0;
    for (size_t i = 1; i < stream.frames.size() && key == 0; ++i) {
        const auto &frame = stream.frames[i];
        key = frame.size() > 4 && (frame[4] & 0x1f) == 7 ? i : 0;
    }
    ASSERT_GT(key, 10U);
    const std::vector<std::vector<uint8_t>> head(stream.frames.begin(), stream.frames.begin() + 10);
    const std::vector<std::vector<uint8_t>> tail(
        stream.frames.begin() + static_cast<std::ptrdiff_t>(key), stream.frames.end());
    const std::vector<Frame> want(stream.reference.begin() + static_cast<std::ptrdiff_t>(key),
                                  stream.reference.end());
    auto decoder = MakeH264(GetParam().backend);
    ASSERT_NE(decoder, nullptr);

    CollectingSink ignored;
    DecodeAll(*decoder, head, ignored);
    decoder->Flush();
    CollectingSink afterFlush;
    DecodeAll(*decoder, tail, afterFlush);
    decoder->Drain(afterFlush);
    ExpectSamePictures(GetParam().backend, afterFlush.frames, want);

    CollectingSink afterDrain;
    DecodeAll(*decoder, tail, afterDrain);
    decoder->Drain(afterDrain);
    ExpectSamePictures(GetParam().backend, afterDrain.frames, want);
}

INSTANTIATE_TEST_SUITE_P(Backends, H264Decoding,
                         testing::Values(H264Case{H264Backend::Libavcodec, "h264-baseline"},
                                         H264Case{H264Backend::Libavcodec, "h264-bframes"},
                                         H264Case{H264Backend::OpenH264, "h264-baseline"},
                                         H264Case{H264Backend::OpenH264, "h264-bframes"}),
                         H264CaseName);

// Which backend the factory takes as libavcodec loads or not; a failed load is tried again.
// A viewer who joins an intra-refresh stream between recovery points (with the parameter sets in
// front of its first frame, as the depacketiser puts them) sees pictures at once, which fill in
// as the refresh sweeps, and after a whole refresh the very pictures of a decode from the start.
TEST(H264Decoding, JoinedBetweenRecoveryPointsShowsPicturesAtOnce) {
    const Stream &stream = GetStream("h264-intra-refresh");
    ASSERT_GE(stream.frames.size(), 70U);
    ASSERT_EQ(stream.frames.size(), stream.reference.size());
    // The parameter sets: the first frame's NAL units before its slice.
    const std::vector<uint8_t> &first = stream.frames[0];
    std::vector<uint8_t> sets;
    const std::vector<size_t> starts = StartCodes(first);
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : first.size();
        const int type = first[starts[i] + 3] & 0x1f;
        if (type == 7 || type == 8) {
            sets.insert(sets.end(), {0, 0, 0, 1});
            sets.insert(sets.end(), first.begin() + static_cast<std::ptrdiff_t>(starts[i] + 3),
                        first.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    ASSERT_FALSE(sets.empty());
    auto decoder = MakeH264(H264Backend::Libavcodec);
    ASSERT_NE(decoder, nullptr);
    CollectingSink sink;
    constexpr size_t kJoin = 37; // half way through the second refresh
    std::vector<uint8_t> joined = sets;
    joined.insert(joined.end(), stream.frames[kJoin].begin(), stream.frames[kJoin].end());
    decoder->Decode(joined.data(), joined.size(), sink);
    for (size_t i = kJoin + 1; i < kJoin + 3; ++i) {
        decoder->Decode(stream.frames[i].data(), stream.frames[i].size(), sink);
    }
    EXPECT_GE(sink.frames.size(), 2U) << "pictures wait for a whole refresh";
    for (size_t i = kJoin + 3; i < stream.frames.size(); ++i) {
        decoder->Decode(stream.frames[i].data(), stream.frames[i].size(), sink);
    }
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_GE(LumaPsnr(sink.frames.back(), stream.reference.back()), 60.0);
}

TEST(H264Factory, FallsBackToOpenH264OnlyWhileLibavcodecIsNotLoaded) {
    const Stream &stream = GetStream("h264-baseline");
    ASSERT_FALSE(stream.frames.empty());
    const std::string libavutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    struct Step {
        const char *library; // VLNET_AVCODEC_LIBRARY, null: unset
        bool restart;        // forget the module loaded so far
        bool loads;
        H264Backend backend;
        bool decoder;
    };
    const Step steps[] = {
        {"", true, false, H264Backend::OpenH264, true},
        {"/nonexistent/libavcodec.so", false, false, H264Backend::OpenH264, true},
        // Loaded but without libavcodec's calls: no decoder, and no fallback either.
        {libavutil.c_str(), false, true, H264Backend::Libavcodec, false},
        {nullptr, true, true, H264Backend::Libavcodec, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.library == nullptr ? "(unset)" : step.library);
        if (step.restart) {
            RestartLibrary(step.library);
        } else {
            setenv("VLNET_AVCODEC_LIBRARY", step.library, 1);
        }
        EXPECT_EQ(vlnet::LoadLibavcodec(), step.loads);
        EXPECT_EQ(vlnet::Codecs().codecModule != nullptr, step.loads);
        H264Backend backend =
            step.backend == H264Backend::OpenH264 ? H264Backend::Libavcodec : H264Backend::OpenH264;
        auto decoder = vlnet::CreateH264Decoder(320, 240, 512, &backend);
        EXPECT_EQ(backend, step.backend);
        ASSERT_EQ(decoder != nullptr, step.decoder);
        if (decoder != nullptr) {
            CollectingSink sink;
            EXPECT_EQ(decoder->Decode(stream.frames[0].data(), stream.frames[0].size(), sink),
                      DecodeStatus::Ok);
            ASSERT_EQ(sink.frames.size(), 1U);
            ExpectSamePictures(backend, sink.frames, {stream.reference[0]});
        }
    }
    RestartLibrary(nullptr);
}

// libavcodec writes every damaged slice to stderr. Loaded by the library for a host that does not
// use it, it stays silent unless VLNET_DEBUG asks for messages.
TEST(Libavcodec, QuietUnlessDebugOutputIsAsked) {
    ASSERT_EQ(std::getenv("VLNET_DEBUG"), nullptr);
    RestartLibrary(nullptr);
    ASSERT_TRUE(vlnet::LoadLibavcodec());
    using GetLevel = int (*)();
    auto getLevel = reinterpret_cast<GetLevel>(dlsym(vlnet::Codecs().codecModule, "av_log_get_level"));
    ASSERT_NE(getLevel, nullptr);
    EXPECT_EQ(getLevel(), AV_LOG_QUIET);
}

// ---- Motion JPEG and MPEG-4 -------------------------------------------------------------------

// Chroma at 40 dB tells averaged 4:2:2 rows (about 44 dB against ffmpeg's conversion here) from
// rows merely dropped (about 31 dB).
void ExpectCloseToFfmpeg(const std::vector<Frame> &got, const std::vector<Frame> &want,
                         double minChromaPsnr = 40.0) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].width, want[i].width) << "picture " << i;
        ASSERT_EQ(got[i].height, want[i].height) << "picture " << i;
        EXPECT_GE(LumaPsnr(got[i], want[i]), 40.0) << "picture " << i;
        EXPECT_GE(ChromaPsnr(got[i], want[i]), minChromaPsnr) << "picture " << i;
    }
}

struct SizedCase {
    const char *stream;
    uint32_t createWidth; // the stream size known when the decoder is made
    uint32_t createHeight;
    double minChromaPsnr = 40.0;
};

void PrintTo(const SizedCase &c, std::ostream *out) {
    *out << c.stream << " made " << c.createWidth << "x" << c.createHeight;
}

std::string SizedCaseName(const testing::TestParamInfo<SizedCase> &info) {
    std::string name;
    for (const char c : std::string(info.param.stream)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name + "_made_" + std::to_string(info.param.createWidth) + "x" +
           std::to_string(info.param.createHeight);
}

class MjpegDecoding : public testing::TestWithParam<SizedCase> {};

TEST_P(MjpegDecoding, GivesFfmpegsPicturesAs420) {
    const Stream &stream = GetStream(GetParam().stream);
    ASSERT_FALSE(stream.frames.empty());
    auto decoder = vlnet::CreateMjpegDecoder(GetParam().createWidth, GetParam().createHeight);
    ASSERT_NE(decoder, nullptr);
    CollectingSink sink;
    for (const DecodeStatus status : DecodeAll(*decoder, stream.frames, sink)) {
        EXPECT_EQ(status, DecodeStatus::Ok);
    }
    ExpectCloseToFfmpeg(sink.frames, stream.reference, GetParam().minChromaPsnr);
}

// At an odd height ffmpeg resamples 241 chroma rows to 121 on another grid than pairs of rows.
INSTANTIATE_TEST_SUITE_P(Samplings, MjpegDecoding,
                         testing::Values(SizedCase{"mjpeg-420", 320, 240},
                                         SizedCase{"mjpeg-422", 0, 0},
                                         SizedCase{"mjpeg-444", 320, 240, 38.0},
                                         SizedCase{"mjpeg-422-odd", 160, 120, 28.0}),
                         SizedCaseName);

// One image compressed at every baseline sampling: each is shown, with the image's own luma and
// chroma brought onto the 4:2:0 grid (greyscale with neutral chroma), full range.
TEST(MjpegDecoder, ShowsEveryBaselineSampling) {
    constexpr int kWidth = 66; // not a multiple of the blocks, nor of 4 (4:1:1)
    constexpr int kHeight = 50;
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *px = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            px[0] = static_cast<uint8_t>(x * 255 / kWidth);
            px[1] = static_cast<uint8_t>(y * 255 / kHeight);
            px[2] = static_cast<uint8_t>(128 + (x - y) / 2);
        }
    }
    // The 4:4:4 image's planes are the reference: its luma, and its chroma averaged 2 x 2.
    const auto compress = [&](int sampling) {
        tjhandle handle = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        EXPECT_EQ(tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size,
                              sampling, 98, 0),
                  0);
        std::vector<uint8_t> bytes(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(handle);
        return bytes;
    };
    auto reference = vlnet::CreateMjpegDecoder(0, 0);
    CollectingSink full;
    const std::vector<uint8_t> jpeg444 = compress(TJSAMP_444);
    ASSERT_EQ(reference->Decode(jpeg444.data(), jpeg444.size(), full), DecodeStatus::Ok);
    ASSERT_EQ(full.frames.size(), 1U);
    const Frame &want = full.frames[0];

    struct Case {
        int sampling;
        const char *name;
    };
    for (const Case c : {Case{TJSAMP_422, "4:2:2"}, Case{TJSAMP_420, "4:2:0"},
                         Case{TJSAMP_440, "4:4:0"}, Case{TJSAMP_411, "4:1:1"},
                         Case{TJSAMP_GRAY, "grey"}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = compress(c.sampling);
        auto decoder = vlnet::CreateMjpegDecoder(0, 0);
        CollectingSink sink;
        ASSERT_EQ(decoder->Decode(jpeg.data(), jpeg.size(), sink), DecodeStatus::Ok);
        ASSERT_EQ(sink.frames.size(), 1U);
        const Frame &got = sink.frames[0];
        ASSERT_EQ(got.width, kWidth);
        ASSERT_EQ(got.height, kHeight);
        if (c.sampling == TJSAMP_GRAY) {
            EXPECT_TRUE(std::all_of(got.yuv.begin() + static_cast<long>(got.LumaSize()),
                                    got.yuv.end(), [](uint8_t v) { return v == 128; }));
            continue;
        }
        EXPECT_GE(LumaPsnr(got, want), 40.0);
        EXPECT_GE(ChromaPsnr(got, want), 34.0);
    }
}

class Mpeg4Decoding : public testing::TestWithParam<SizedCase> {};

TEST_P(Mpeg4Decoding, GivesFfmpegsPictures) {
    const Stream &stream = GetStream(GetParam().stream);
    ASSERT_FALSE(stream.frames.empty());
    auto decoder = vlnet::CreateMpeg4Decoder(GetParam().createWidth, GetParam().createHeight);
    ASSERT_NE(decoder, nullptr);
    CollectingSink sink;
    for (const DecodeStatus status : DecodeAll(*decoder, stream.frames, sink)) {
        EXPECT_EQ(status, DecodeStatus::Ok);
    }
    ExpectCloseToFfmpeg(sink.frames, stream.reference);
}

// 0 x 0 stands for 1280 x 720, a buffer of 1 843 200 bytes: 1280 x 960 fills it exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4Decoding,
                         testing::Values(SizedCase{"mpeg4", 0, 0}, SizedCase{"mpeg4", 320, 240},
                                         SizedCase{"mpeg4-1280x960", 0, 0}),
                         SizedCaseName);

// A picture larger than the buffer made for the stream is not decoded into it.
TEST(Mpeg4Decoder, RefusesPicturesLargerThanItsBuffer) {
    const SizedCase cases[] = {{"mpeg4", 160, 120}, {"mpeg4-1280x976", 0, 0}};
    for (const SizedCase &c : cases) {
        SCOPED_TRACE(c.stream);
        const Stream &stream = GetStream(c.stream);
        ASSERT_FALSE(stream.frames.empty());
        auto decoder = vlnet::CreateMpeg4Decoder(c.createWidth, c.createHeight);
        ASSERT_NE(decoder, nullptr);
        CollectingSink sink;
        for (const DecodeStatus status : DecodeAll(*decoder, stream.frames, sink)) {
            EXPECT_EQ(status, DecodeStatus::NoPicture);
        }
        EXPECT_TRUE(sink.frames.empty());
    }
}

// Cameras send the configuration header as a frame of its own.
TEST(Mpeg4Decoder, ConfigurationHeaderAloneGivesNoPicture) {
    const Stream &stream = GetStream("mpeg4");
    ASSERT_FALSE(stream.frames.empty());
    const std::vector<uint8_t> &first = stream.frames[0];
    size_t vop = 0;
    for (const size_t p : StartCodes(first)) {
        vop = first[p + 3] == 0xb6 ? p : vop;
    }
    ASSERT_GT(vop, 0U);
    std::vector<std::vector<uint8_t>> frames{{first.begin(), first.begin() + vop},
                                             {first.begin() + vop, first.end()}};
    frames.insert(frames.end(), stream.frames.begin() + 1, stream.frames.begin() + 5);
    auto decoder = vlnet::CreateMpeg4Decoder(0, 0);
    ASSERT_NE(decoder, nullptr);
    CollectingSink sink;
    const std::vector<DecodeStatus> statuses = DecodeAll(*decoder, frames, sink);
    EXPECT_EQ(statuses[0], DecodeStatus::NoPicture);
    EXPECT_EQ(statuses[1], DecodeStatus::Ok);
    ExpectCloseToFfmpeg(sink.frames,
                        std::vector<Frame>(stream.reference.begin(), stream.reference.begin() + 5));
}

// After a flush nothing decodes until the next configuration header, then the stream resumes.
TEST(Mpeg4Decoder, FlushWaitsForTheNextConfigurationHeader) {
    const Stream &stream = GetStream("mpeg4");
    ASSERT_EQ(stream.frames.size(), stream.reference.size());
    size_t key = 0; // the next frame with a VOL (00 00 01 20) in front of its VOP
    for (size_t i = 1; i < stream.frames.size() && key == 0; ++i) {
        for (const size_t p : StartCodes(stream.frames[i])) {
            key = (stream.frames[i][p + 3] & 0xf0) == 0x20 ? i : key;
        }
    }
    ASSERT_GT(key, 5U);
    auto decoder = vlnet::CreateMpeg4Decoder(320, 240);
    ASSERT_NE(decoder, nullptr);
    CollectingSink ignored;
    DecodeAll(*decoder, {stream.frames.begin(), stream.frames.begin() + 5}, ignored);
    ASSERT_EQ(ignored.frames.size(), 5U);
    decoder->Flush();

    CollectingSink sink;
    EXPECT_EQ(decoder->Decode(stream.frames[5].data(), stream.frames[5].size(), sink),
              DecodeStatus::NoPicture);
    const std::vector<std::vector<uint8_t>> tail(
        stream.frames.begin() + static_cast<std::ptrdiff_t>(key), stream.frames.end());
    for (const DecodeStatus status : DecodeAll(*decoder, tail, sink)) {
        EXPECT_EQ(status, DecodeStatus::Ok);
    }
    ExpectCloseToFfmpeg(
        sink.frames, std::vector<Frame>(stream.reference.begin() + static_cast<std::ptrdiff_t>(key),
                                        stream.reference.end()));
}

// ---- Damaged input ----------------------------------------------------------------------------

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto &byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A JPEG header that claims 65000 x 65000 pixels in a few dozen bytes.
std::vector<uint8_t> ForgedHugeJpeg() {
    return {
        0xff, 0xd8,                                           // SOI
        0xff, 0xc0, 0x00, 0x11, 0x08,                         // SOF0, length 17, 8 bits
        0xfd, 0xe8, 0xfd, 0xe8,                               // height, width 65000
        0x03,                                                 // three components
        0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, // Y 2x2, Cb 1x1, Cr 1x1, table 0
        0xff, 0xda, 0x00, 0x0c, 0x03,                         // SOS, length 12, three components
        0x01, 0x00, 0x02, 0x11, 0x03, 0x11,                   // Huffman tables per component
        0x00, 0x3f, 0x00,                                     // spectral selection, approximation
        0x00, 0x00, 0x00, 0x00,                               // a few bytes of scan
        0xff, 0xd9,                                           // EOI
    };
}

struct DamagedCase {
    const char *name;
    const char *decoder; // "libavcodec", "openh264", "mjpeg", "mpeg4"
    std::function<std::vector<uint8_t>()> bytes;
};

std::unique_ptr<VideoDecoder> MakeDecoder(const std::string &kind) {
    if (kind == "libavcodec") {
        return MakeH264(H264Backend::Libavcodec);
    }
    if (kind == "openh264") {
        return MakeH264(H264Backend::OpenH264);
    }
    if (kind == "mjpeg") {
        return vlnet::CreateMjpegDecoder(320, 240);
    }
    return vlnet::CreateMpeg4Decoder(320, 240);
}

const char *GoodStreamFor(const std::string &kind) {
    if (kind == "mjpeg") {
        return "mjpeg-422";
    }
    return kind == "mpeg4" ? "mpeg4" : "h264-baseline";
}

// Damaged input gives no picture, and the decoder still decodes the real stream afterwards.
TEST(DamagedInput, GivesNoPictureAndLeavesTheDecoderUsable) {
    const auto random = [] { return RandomBytes(4096, 1); };
    const auto zeros = [] { return std::vector<uint8_t>(1000, 0); };
    const DamagedCase cases[] = {
        {"random", "libavcodec", random},
        {"zeros", "libavcodec", zeros},
        {"IDR slice without parameter sets", "libavcodec",
         [] {
             return Join({0, 0, 0, 1, 0x65}, RandomBytes(2000, 2));
         }},
        {"random", "openh264", random},
        {"zeros", "openh264", zeros},
        {"IDR slice without parameter sets", "openh264",
         [] {
             return Join({0, 0, 0, 1, 0x65}, RandomBytes(2000, 2));
         }},
        {"random", "mjpeg", random},
        {"SOI then random", "mjpeg",
         [] {
             return Join({0xff, 0xd8}, RandomBytes(2000, 3));
         }},
        {"image cut in half", "mjpeg",
         [] {
             const auto &frame = GetStream("mjpeg-422").frames.at(0);
             return std::vector<uint8_t>(
                 frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
         }},
        {"header of a 65000 x 65000 image", "mjpeg", ForgedHugeJpeg},
        {"random", "mpeg4", random},
        {"zeros", "mpeg4", zeros},
        {"VOP without a VOL", "mpeg4",
         [] {
             return Join({0, 0, 1, 0xb6}, RandomBytes(2000, 4));
         }},
    };
    for (const DamagedCase &c : cases) {
        SCOPED_TRACE(std::string(c.decoder) + ": " + c.name);
        auto decoder = MakeDecoder(c.decoder);
        ASSERT_NE(decoder, nullptr);
        CollectingSink sink;
        const std::vector<uint8_t> bytes = c.bytes();
        EXPECT_EQ(decoder->Decode(bytes.data(), bytes.size(), sink), DecodeStatus::NoPicture);
        EXPECT_EQ(decoder->Decode(bytes.data(), 0, sink), DecodeStatus::NoPicture);
        EXPECT_EQ(decoder->Decode(nullptr, 0, sink), DecodeStatus::NoPicture);
        EXPECT_TRUE(sink.frames.empty());

        const Stream &good = GetStream(GoodStreamFor(c.decoder));
        ASSERT_FALSE(good.frames.empty());
        EXPECT_EQ(decoder->Decode(good.frames[0].data(), good.frames[0].size(), sink),
                  DecodeStatus::Ok);
        EXPECT_EQ(sink.frames.size(), 1U);
    }
    RestartLibrary(nullptr);
}

} // namespace
