// vl_h264_dec through its exports, against ffmpeg's own decode of ffmpeg-made streams.
#include "decoder_instance.h"
#include "support/basics.h"
#include "vl_h264_dec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void RunQuiet(const std::string &command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::string i420; // the planes without their row padding
};

Picture Copy(const H264DecodedFrame &frame) {
    Picture picture{frame.width, frame.height, {}};
    const auto rows = [&](const unsigned char *plane, int stride, int width, int height) {
        for (int row = 0; row < height; ++row) {
            picture.i420.append(reinterpret_cast<const char *>(plane) + size_t(row) * stride,
                                size_t(width));
        }
    };
    rows(frame.y, frame.yStride, frame.width, frame.height);
    rows(frame.u, frame.uvStride, frame.width / 2, frame.height / 2);
    rows(frame.v, frame.uvStride, frame.width / 2, frame.height / 2);
    return picture;
}

// The access units of a stream made with access unit delimiters (x264's aud=1): each begins at
// a delimiter's start code (NAL type 9).
std::vector<Bytes> SplitAtDelimiters(const Bytes &stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 9) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
    }
    return units;
}

// A handle's whole output for the stream fed in pieces: after each picture, calls without data
// take any that wait.
std::vector<Picture> Decode(void *decoder, const std::vector<Bytes> &pieces) {
    std::vector<Picture> pictures;
    for (const Bytes &piece : pieces) {
        H264DecodedFrame frame{};
        int result = VL_H264_DEC_DecFrame(decoder, piece.data(), int32_t(piece.size()), &frame, 0);
        while (result == VL_H264_DEC_OK) {
            pictures.push_back(Copy(frame));
            result = VL_H264_DEC_DecFrame(decoder, nullptr, 0, &frame, 0);
        }
        EXPECT_EQ(result, VL_H264_DEC_NO_PICTURE);
    }
    return pictures;
}

std::vector<Picture> DecodeWithNewHandle(const std::vector<Bytes> &pieces) {
    void *decoder = VL_H264_DEC_Create();
    EXPECT_NE(decoder, nullptr);
    auto pictures = Decode(decoder, pieces);
    VL_H264_DEC_Release(decoder);
    return pictures;
}

// ffmpeg's own decode of a stream (one thread, every picture in display order), cut into
// pictures of `width` x `height`.
std::vector<std::string> FfmpegPictures(const testsupport::TempDir &dir, const std::string &name,
                                        int width, int height) {
    const std::string raw = dir.File(name + ".yuv");
    RunQuiet("ffmpeg -y -threads 1 -i " + dir.File(name) +
             " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw);
    const Bytes bytes = testsupport::ReadFile(raw);
    const size_t size = size_t(width) * height * 3 / 2;
    std::vector<std::string> pictures;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        pictures.emplace_back(reinterpret_cast<const char *>(bytes.data()) + at, size);
    }
    return pictures;
}

// Pictures in order, equal to the reference's from its start; only the last few may be missing
// (those that the decoder and the splitter still hold when the stream ends).
void ExpectSamePictures(const std::vector<Picture> &got, const std::vector<std::string> &want,
                        int width, int height) {
    ASSERT_LE(got.size(), want.size());
    EXPECT_GE(got.size() + 4, want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].width, width) << "picture " << i;
        ASSERT_EQ(got[i].height, height) << "picture " << i;
        ASSERT_TRUE(got[i].i420 == want[i]) << "picture " << i << " differs from ffmpeg's";
    }
}

class H264Dec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        VL_H264_DEC_InitalLib();
        // B-frames (pictures reordered), a key frame every 12, delimiters to split at.
        Make("cif.h264", "testsrc=size=352x288:rate=25", "-t 2 -bf 2 -g 12 -pix_fmt yuv420p");
        Make("qcif.h264", "testsrc2=size=176x144:rate=25", "-t 1 -bf 0 -g 10 -pix_fmt yuv420p");
        Make("cif444.h264", "testsrc=size=352x288:rate=25", "-t 1 -pix_fmt yuv444p");
        stream = testsupport::ReadFile(dir->File("cif.h264"));
        units = SplitAtDelimiters(stream);
        reference = FfmpegPictures(*dir, "cif.h264", 352, 288);
    }
    static void TearDownTestSuite() {
        delete dir;
        VL_H264_DEC_CloseLib();
    }
    static void Make(const std::string &name, const std::string &source,
                     const std::string &options) {
        RunQuiet("ffmpeg -y -f lavfi -i " + source + " -c:v libx264 -x264-params aud=1 " + options +
                 " -f h264 " + dir->File(name));
    }

    static inline testsupport::TempDir *dir = nullptr;
    static inline Bytes stream;
    static inline std::vector<Bytes> units;
    static inline std::vector<std::string> reference;
};

// One access unit per call, odd-sized pieces that cut units anywhere, and the whole stream in
// one call: the same pictures as ffmpeg's, in order.
TEST_F(H264Dec, DecodesLikeFfmpegHowEverTheStreamIsFed) {
    ASSERT_EQ(units.size(), 50u);
    ASSERT_EQ(reference.size(), 50u);
    std::vector<Bytes> pieces777;
    for (size_t at = 0; at < stream.size(); at += 777) {
        pieces777.emplace_back(stream.begin() + long(at),
                               stream.begin() + long(std::min(stream.size(), at + 777)));
    }
    const struct {
        const char *name;
        std::vector<Bytes> pieces;
    } feeds[] = {
        {"one unit per call", units}, {"777-byte pieces", pieces777}, {"all at once", {stream}}};
    for (const auto &feed : feeds) {
        SCOPED_TRACE(feed.name);
        ExpectSamePictures(DecodeWithNewHandle(feed.pieces), reference, 352, 288);
    }
}

TEST_F(H264Dec, PictureRecordDescribesPlanesTheHandleKeeps) {
    void *decoder = VL_H264_DEC_Create();
    ASSERT_NE(decoder, nullptr);
    H264DecodedFrame frame{};
    int result = VL_H264_DEC_NO_PICTURE;
    size_t fed = 0;
    while (result != VL_H264_DEC_OK && fed < units.size()) {
        result =
            VL_H264_DEC_DecFrame(decoder, units[fed].data(), int32_t(units[fed].size()), &frame, 0);
        ++fed;
    }
    ASSERT_EQ(result, VL_H264_DEC_OK);
    EXPECT_EQ(frame.width, 352);
    EXPECT_EQ(frame.height, 288);
    EXPECT_GE(frame.yStride, 352);
    EXPECT_GE(frame.uvStride, 176);
    ASSERT_TRUE(frame.y != nullptr && frame.u != nullptr && frame.v != nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.y) % 16, 0u);
    // The planes stay readable until the next call on the handle.
    const Picture first = Copy(frame);
    EXPECT_TRUE(first.i420 == reference[0]);
    VL_H264_DEC_Release(decoder);
}

// A null handle, no output record, a negative length or missing data: -1, output untouched.
TEST_F(H264Dec, BadArgumentsGiveMinusOneAndLeaveTheOutputUntouched) {
    void *decoder = VL_H264_DEC_Create();
    ASSERT_NE(decoder, nullptr);
    const Bytes &data = units[0];
    const struct {
        const char *name;
        void *handle;
        const unsigned char *data;
        int32_t length;
    } cases[] = {{"null handle", nullptr, data.data(), int32_t(data.size())},
                 {"negative length", decoder, data.data(), -1},
                 {"null data", decoder, nullptr, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264DecodedFrame frame;
        std::memset(&frame, 0xAB, sizeof frame);
        H264DecodedFrame before;
        std::memcpy(&before, &frame, sizeof frame);
        EXPECT_EQ(VL_H264_DEC_DecFrame(c.handle, c.data, c.length, &frame, 0), -1);
        EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
    }
    EXPECT_EQ(VL_H264_DEC_DecFrame(decoder, data.data(), int32_t(data.size()), nullptr, 0), -1);
    // None of that disturbed the handle: the stream still decodes from its start.
    ExpectSamePictures(Decode(decoder, units), reference, 352, 288);
    VL_H264_DEC_Release(decoder);
}

// The parameter sets on their own are no picture; the first one comes with a later call.
TEST_F(H264Dec, ParameterSetsAloneGiveNoPicture) {
    const Bytes &first = units[0];
    // The first unit: delimiter, SPS, PPS, then SEI and the slice; keep it up to the slice's
    // or SEI's start code.
    size_t cut = 0;
    for (size_t i = 4; i + 3 < first.size() && cut == 0; ++i) {
        const int type = first[i + 3] & 0x1F;
        if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && (type == 6 || type == 5)) {
            cut = first[i - 1] == 0 ? i - 1 : i;
        }
    }
    ASSERT_GT(cut, 0u);
    void *decoder = VL_H264_DEC_Create();
    H264DecodedFrame frame;
    std::memset(&frame, 0xCD, sizeof frame);
    H264DecodedFrame before;
    std::memcpy(&before, &frame, sizeof frame);
    EXPECT_EQ(VL_H264_DEC_DecFrame(decoder, first.data(), int32_t(cut), &frame, 0), -1);
    EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
    std::vector<Bytes> rest{Bytes(first.begin() + long(cut), first.end())};
    rest.insert(rest.end(), units.begin() + 1, units.end());
    ExpectSamePictures(Decode(decoder, rest), reference, 352, 288);
    VL_H264_DEC_Release(decoder);
}

TEST_F(H264Dec, ReleasingNullUnpreparedOrUnusedHandlesIsHarmless) {
    VL_H264_DEC_Release(nullptr);
    VL_H264_DEC_Release(VL_H264_DEC_Create());

    // A handle whose decoder could not be opened decodes nothing and is freed normally.
    auto *unprepared = new vlh264::H264DecoderInstance;
    EXPECT_FALSE(unprepared->Prepare(nullptr));
    H264DecodedFrame frame{};
    EXPECT_EQ(
        VL_H264_DEC_DecFrame(unprepared, units[0].data(), int32_t(units[0].size()), &frame, 0), -1);
    VL_H264_DEC_Release(unprepared);
}

// Each handle decodes on its caller's thread alone: two at once give the same pictures.
TEST_F(H264Dec, TwoHandlesInParallelThreadsGiveTheSamePictures) {
    std::vector<Picture> a;
    std::vector<Picture> b;
    std::thread first([&] { a = DecodeWithNewHandle(units); });
    std::thread second([&] { b = DecodeWithNewHandle(units); });
    first.join();
    second.join();
    ExpectSamePictures(a, reference, 352, 288);
    ExpectSamePictures(b, reference, 352, 288);
    EXPECT_EQ(a.size(), b.size());
}

// A stream that changes size: the pictures after the change have the new size (no picture is
// squeezed into planes sized for the first one).
TEST_F(H264Dec, SizeChangeGivesPicturesOfTheNewSize) {
    Bytes joined = stream;
    const Bytes second = testsupport::ReadFile(dir->File("qcif.h264"));
    joined.insert(joined.end(), second.begin(), second.end());
    const auto small = FfmpegPictures(*dir, "qcif.h264", 176, 144);
    const auto pictures = DecodeWithNewHandle(SplitAtDelimiters(joined));

    std::vector<Picture> before;
    std::vector<Picture> after;
    for (const Picture &p : pictures) {
        (p.width == 352 ? before : after).push_back(p);
    }
    ASSERT_EQ(before.size() + after.size(), pictures.size());
    // The first stream's last pictures may be cut off by the change; what came is in order.
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(before[i].i420 == reference[i]) << "picture " << i;
    }
    EXPECT_GE(before.size(), reference.size() - 4);
    ExpectSamePictures(after, small, 176, 144);
}

// A 4:4:4 stream still comes out as 8-bit 4:2:0 planes: luma exactly ffmpeg's, chroma
// downsampled.
TEST_F(H264Dec, OtherChromaFormatsComeOutAsYuv420) {
    const auto wanted = FfmpegPictures(*dir, "cif444.h264", 352, 288);
    const auto pictures =
        DecodeWithNewHandle(SplitAtDelimiters(testsupport::ReadFile(dir->File("cif444.h264"))));
    ASSERT_GE(pictures.size() + 4, wanted.size());
    ASSERT_FALSE(pictures.empty());
    const size_t luma = 352 * 288;
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].i420.size(), wanted[i].size());
        EXPECT_EQ(pictures[i].i420.compare(0, luma, wanted[i], 0, luma), 0) << "picture " << i;
        long difference = 0;
        for (size_t k = luma; k < wanted[i].size(); ++k) {
            difference += std::abs(int(uint8_t(pictures[i].i420[k])) - int(uint8_t(wanted[i][k])));
        }
        EXPECT_LT(double(difference) / double(wanted[i].size() - luma), 2.0) << "picture " << i;
    }
}

} // namespace
