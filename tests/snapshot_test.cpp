// Snapshots through the public API: a decoded H.264 picture written by the library's JPEG
// encoder, a Motion JPEG frame written as received, and the request rules.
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
            run(std::string("ffmpeg -y -f lavfi -i testsrc=size=") + size +
                ":rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 "
                "-bsf:v h264_metadata=aud=insert -f h264 " + stream);
            run("ffmpeg -y -i " + stream + " -frames:v 1 -pix_fmt yuv420p -f rawvideo " +
                dir->File(std::string(name) + ".yuv"));
            Record(stream, dir->File(std::string(name) + ".rec"), VLNET_VIDEO_H264,
                   vt::SplitH264AccessUnits);
        }
        run("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mjpeg -pix_fmt "
            "yuvj420p -f mjpeg " + dir->File("v.mjpeg"));
        Record(dir->File("v.mjpeg"), dir->File("mjpeg.rec"), VLNET_VIDEO_MJPEG,
               vt::SplitJpegImages);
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
    const auto source = vt::ReadWholeFile(dir->File("cif.yuv"));
    ASSERT_FALSE(decoded.y.empty());
    EXPECT_GE(Psnr(decoded.y.data(), source.data(), decoded.y.size()), 32);
}

TEST_F(Snapshot, PictureSizeNotAMultipleOfEightKeepsItsSize) {
    VLNET_HANDLE client = VLNET_OpenFile(dir->File("odd.rec").c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    const std::string path = dir->File("odd.jpg");
    ASSERT_EQ(VLNET_ClientCapturePicture(client, path.c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return Exists(path) && std::filesystem::file_size(path) > 623; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    const Decoded decoded = DecodeJpeg(vt::ReadWholeFile(path));
    EXPECT_EQ(decoded.width, 100);
    EXPECT_EQ(decoded.height, 60);
    const auto source = vt::ReadWholeFile(dir->File("odd.yuv"));
    ASSERT_EQ(decoded.y.size(), 6000u);
    EXPECT_GE(Psnr(decoded.y.data(), source.data(), decoded.y.size()), 32);
}

TEST_F(Snapshot, MotionJpegSnapshotIsTheReceivedImage) {
    VLNET_HANDLE client = VLNET_OpenFile(dir->File("mjpeg.rec").c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    const std::string path = dir->File("mjpeg.jpg");
    ASSERT_EQ(VLNET_ClientCapturePicture(client, path.c_str()), 1);
    const auto first = vt::SplitJpegImages(vt::ReadWholeFile(dir->File("v.mjpeg"))).front();
    ASSERT_TRUE(WaitFor([&] { return Exists(path) && std::filesystem::file_size(path) == first.size(); }));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    EXPECT_EQ(vt::ReadWholeFile(path), first);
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
