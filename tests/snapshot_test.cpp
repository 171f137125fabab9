// Snapshots through the public API: a decoded H.264 picture written by the library's JPEG
// encoder (limited range stretched to full, so it matches ffmpeg's own RGB decode), a Motion
// JPEG frame written as received, and the request rules.
#include "platform/shared_field.h"
#include "support/test_support.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using testsupport::WaitFor;

namespace vt = vlnet::tools;

double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
    double error = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        error += d * d;
    }
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(n)));
}

// Decodes a JPEG file to planar 4:4:4 with libjpeg-turbo; empty when it does not decode.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y;
};
// A JPEG file as packed RGB, the way any viewer shows it; empty when it does not decode.
std::vector<uint8_t> DecodeJpegRgb(const std::vector<uint8_t> &jpeg, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    tjhandle handle = tjInitDecompress();
    const bool ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height,
                                  TJPF_RGB, TJFLAG_ACCURATEDCT) == 0;
    tjDestroy(handle);
    return ok ? rgb : std::vector<uint8_t>{};
}

Decoded DecodeJpeg(const std::vector<uint8_t> &jpeg) {
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int sampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &sampling,
                            &colourspace) == 0) {
        std::vector<uint8_t> planes(static_cast<size_t>(out.width) * out.height * 3);
        if (tjDecompressToYUV2(handle, jpeg.data(), jpeg.size(), planes.data(), out.width, 1,
                               out.height, 0) == 0) {
            out.y.assign(planes.begin(), planes.begin() + out.width * out.height);
        }
    }
    tjDestroy(handle);
    return out;
}

class Snapshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        const auto run = [](const std::string &command) {
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        };
        for (const auto &[size, name] : {std::pair{"352x288", "cif"}, {"100x60", "odd"}}) {
            const std::string stream = dir->File(std::string(name) + ".264");
            // A black and a white square over the test pattern, on the JPEG's block grid.
            run(std::string("ffmpeg -y -f lavfi -i testsrc=size=") + size +
                ":rate=25 -t 1 -vf drawbox=x=0:y=0:w=32:h=32:color=black:t=fill,"
                "drawbox=x=48:y=0:w=32:h=32:color=white:t=fill -pix_fmt yuv420p -c:v libx264 "
                "-profile:v baseline -g 25 -qp 10 -bsf:v h264_metadata=aud=insert -f h264 " +
                stream);
            // ffmpeg's own picture of the first frame, as RGB.
            run("ffmpeg -y -i " + stream + " -frames:v 1 -pix_fmt rgb24 -f rawvideo " +
                dir->File(std::string(name) + ".rgb"));
            Record(stream, dir->File(std::string(name) + ".rec"), VLNET_VIDEO_H264,
                   vt::SplitH264AccessUnits);
        }
        for (const char *sampling : {"420", "444"}) {
            const std::string images = dir->File(std::string("v") + sampling + ".mjpeg");
            run(std::string("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mjpeg "
                            "-pix_fmt yuvj") +
                sampling + "p -f mjpeg " + images);
            Record(images, dir->File(std::string("mjpeg") + sampling + ".rec"), VLNET_VIDEO_MJPEG,
                   vt::SplitJpegImages);
        }
    }
    static void Record(const std::string &stream, const std::string &path, uint8_t codec,
                       std::vector<vt::Bytes> (*split)(const vt::Bytes &)) {
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream description;
        description.videoCodec = codec;
        description.audioCodec = 0;
        ASSERT_TRUE(builder.Open(path, description));
        for (const auto &frame : split(vt::ReadWholeFile(stream))) {
            builder.AddVideo(frame, codec == VLNET_VIDEO_MJPEG || vt::IsH264KeyFrame(frame));
        }
        ASSERT_TRUE(builder.Close());
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_Startup(0, 0, nullptr, 0);
    }
    static bool Exists(const std::string &path) { return std::filesystem::exists(path); }

    static inline testsupport::TempDir *dir = nullptr;
};

// The snapshot against ffmpeg's RGB picture of the same frame: black stays 0 and white 255 (to
// a level), and the whole picture is close.
void ExpectLooksAsFfmpegShowsIt(const std::vector<uint8_t> &jpeg, const std::string &reference,
                                int width, int height, double minimumPsnr) {
    const std::vector<uint8_t> rgb = DecodeJpegRgb(jpeg, width, height);
    const auto want = vt::ReadWholeFile(reference);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3);
    ASSERT_EQ(want.size(), rgb.size());
    EXPECT_GE(Psnr(rgb.data(), want.data(), rgb.size()), minimumPsnr);
    // The squares' insides, away from their edges.
    for (const int left : {0, 48}) {
        for (int y = 8; y < 24; ++y) {
            for (int x = left + 8; x < left + 24; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const size_t at = (static_cast<size_t>(y) * width + x) * 3 + c;
                    ASSERT_LE(std::abs(rgb[at] - want[at]), 1)
                        << "at " << x << "," << y << ": " << int(rgb[at]) << " against "
                        << int(want[at]);
                }
            }
        }
    }
    EXPECT_LE(want[(8 * width + 8) * 3], 1);         // black really is black,
    EXPECT_GE(want[(8 * width + 56) * 3], 254);      // and white white
}

TEST_F(Snapshot, DecodedPictureBecomesABaselineJpegOfTheSamePicture) {
    VLNET_HANDLE client = VLNET_OpenFile(dir->File("cif.rec").c_str(), 0, 1); // paused
    ASSERT_NE(client, nullptr);
    const std::string path = dir->File("shots/today/cif.jpg"); // folders are made as needed
    ASSERT_EQ(VLNET_ClientCapturePicture(client, path.c_str()), 1);
    // Paused, the current picture is written within a second.
    ASSERT_TRUE(WaitFor([&] { return Exists(path) && std::filesystem::file_size(path) > 623; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(VLNET_CloseFile(client), 1);

    const auto jpeg = vt::ReadWholeFile(path);
    ASSERT_GT(jpeg.size(), 625u);
    const auto at = [&](size_t offset, std::vector<uint8_t> bytes) {
        return std::equal(bytes.begin(), bytes.end(), jpeg.begin() + static_cast<long>(offset));
    };
    EXPECT_TRUE(at(0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}));
    EXPECT_TRUE(at(158, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x20, 0x01, 0x60, 3}));
    for (const size_t dht : {177, 210, 243, 426}) {
        EXPECT_TRUE(at(dht, {0xFF, 0xC4})) << dht;
    }
    EXPECT_TRUE(at(609, {0xFF, 0xDA, 0x00, 0x0C, 3}));
    EXPECT_TRUE(at(jpeg.size() - 2, {0xFF, 0xD9}));

    const Decoded decoded = DecodeJpeg(jpeg);
    ASSERT_EQ(decoded.width, 352);
    ASSERT_EQ(decoded.height, 288);
    ExpectLooksAsFfmpegShowsIt(jpeg, dir->File("cif.rgb"), 352, 288, 35);
}

TEST_F(Snapshot, PictureSizeNotAMultipleOfEightKeepsItsSize) {
    VLNET_HANDLE client = VLNET_OpenFile(dir->File("odd.rec").c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    const std::string path = dir->File("odd.jpg");
    ASSERT_EQ(VLNET_ClientCapturePicture(client, path.c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return Exists(path) && std::filesystem::file_size(path) > 623; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    const auto jpeg = vt::ReadWholeFile(path);
    const Decoded decoded = DecodeJpeg(jpeg);
    EXPECT_EQ(decoded.width, 100);
    EXPECT_EQ(decoded.height, 60);
    // A 100 x 60 test pattern is nearly all colour edges, where the JPEG decoder's chroma
    // upsampling and ffmpeg's scaler part most.
    ExpectLooksAsFfmpegShowsIt(jpeg, dir->File("odd.rgb"), 100, 60, 30);
}

TEST_F(Snapshot, MotionJpegIsShownAndItsSnapshotIsTheReceivedImage) {
    for (const std::string sampling : {"420", "444"}) {
        SCOPED_TRACE(sampling);
        VLNET_HANDLE client = VLNET_OpenFile(dir->File("mjpeg" + sampling + ".rec").c_str(), 0, 1);
        ASSERT_NE(client, nullptr);
        const std::string path = dir->File("mjpeg" + sampling + ".jpg");
        ASSERT_EQ(VLNET_ClientCapturePicture(client, path.c_str()), 1);
        const auto first =
            vt::SplitJpegImages(vt::ReadWholeFile(dir->File("v" + sampling + ".mjpeg"))).front();
        ASSERT_TRUE(WaitFor(
            [&] { return Exists(path) && std::filesystem::file_size(path) == first.size(); }));
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
        EXPECT_GE(stats.picturesDecoded, 1U); // the picture itself was shown too
        EXPECT_EQ(stats.pictureWidth, 320);
        EXPECT_EQ(VLNET_CloseFile(client), 1);
        EXPECT_EQ(vt::ReadWholeFile(path), first);
    }
}

TEST_F(Snapshot, RequestRules) {
    VLNET_HANDLE client = VLNET_OpenFile(dir->File("cif.rec").c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ClientCapturePicture(nullptr, "/tmp/x.jpg"), 0);
    EXPECT_EQ(VLNET_ClientCapturePicture(client, ""), 0);
    EXPECT_EQ(VLNET_ClientCapturePicture(client, nullptr), 0);
    EXPECT_EQ(VLNET_ClientCapturePicture(client, "bare-name.jpg"), 0);
    const std::string tooLong = dir->File(std::string(300, 'x') + ".jpg");
    EXPECT_EQ(VLNET_ClientCapturePicture(client, tooLong.c_str()), 0);

    // Two requests in quick succession: one file, at the second path.
    const std::string first = dir->File("first.jpg");
    const std::string second = dir->File("second.jpg");
    ASSERT_EQ(VLNET_ClientCapturePicture(client, first.c_str()), 1);
    ASSERT_EQ(VLNET_ClientCapturePicture(client, second.c_str()), 1);
    EXPECT_TRUE(WaitFor([&] { return Exists(second); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

} // namespace
