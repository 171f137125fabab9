// A segment's thumbnail: for each video codec a record may hold, a small JPEG of the record's
// first key frame, the picture ffmpeg decodes from it scaled alike; where the catalog says; and
// nothing left behind for a file that is no recording or holds no picture.
#include "archive/catalog.h"
#include "support/basics.h"
#include "tools/media_tools.h"
#include "tools/thumbnail.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using vlnet::tools::Bytes;

struct Case {
    const char *name;
    uint8_t codec;
    const char *encode;
    std::function<std::vector<Bytes>(const Bytes &)> split;
    std::function<bool(const Bytes &)> key;
};

class Thumbnail : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // 320x240, a key picture every 10, the colours turning once a second (so that each picture
    // differs from the one before by far more than the test allows); the stream ffmpeg made is
    // kept beside for its decode.
    std::string MakeRecord(const Case &c, std::string &stream) {
        stream = dir.File(std::string("v.") + c.name);
        const std::string made = "ffmpeg -loglevel error -y -f lavfi -i "
                                 "'testsrc=size=320x240:rate=25,hue=H=2*PI*t' -t 1 "
                                 "-pix_fmt yuv420p -g 10 " +
                                 std::string(c.encode) + " " + stream;
        EXPECT_EQ(std::system(made.c_str()), 0) << made;
        vlnet::tools::RecordBuilder builder;
        const std::string record = dir.File(std::string(c.name) + ".h264");
        vlnet::tools::RecordBuilder::Stream description;
        description.videoCodec = c.codec;
        description.width = 320;
        description.height = 240;
        EXPECT_TRUE(builder.Open(record, description));
        for (const Bytes &frame : c.split(vlnet::tools::ReadWholeFile(stream))) {
            builder.AddVideo(frame, c.key(frame));
        }
        EXPECT_TRUE(builder.Close());
        return record;
    }

    // A picture as 160x120 RGB, by ffmpeg: the first picture of a file, scaled when it is larger.
    Bytes Rgb(const std::string &file, const char *name) {
        const std::string out = dir.File(std::string(name) + ".rgb");
        const std::string command = "ffmpeg -loglevel error -y -i '" + file +
                                    "' -frames:v 1 -vf scale=160:120:flags=area -f rawvideo "
                                    "-pix_fmt rgb24 '" +
                                    out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return vlnet::tools::ReadWholeFile(out);
    }
};

double MeanDifference(const Bytes &a, const Bytes &b) {
    if (a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(int{a[i]} - int{b[i]});
    }
    return sum / static_cast<double>(a.size());
}

TEST_F(Thumbnail, TheFirstKeyFrameSmallInEveryCodec) {
    const Case cases[] = {
        {"h264", VLNET_VIDEO_H264, "-c:v libx264 -bsf:v h264_metadata=aud=insert -f h264",
         vlnet::tools::SplitH264AccessUnits, vlnet::tools::IsH264KeyFrame},
        {"mjpeg", VLNET_VIDEO_MJPEG, "-c:v mjpeg -f mjpeg", vlnet::tools::SplitJpegImages,
         [](const Bytes &) { return true; }},
        {"mpeg4", VLNET_VIDEO_MPEG4, "-c:v mpeg4 -f m4v", vlnet::tools::SplitMpeg4Frames,
         vlnet::tools::IsMpeg4KeyFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        const std::string record = MakeRecord(c, stream);
        const std::string jpeg = dir.File(std::string(c.name) + "/made/here.jpg"); // no folder yet
        std::string why;
        ASSERT_TRUE(vlnet::tools::MakeThumbnail(record, jpeg, why)) << why;
        EXPECT_FALSE(std::filesystem::exists(jpeg + ".part"));
        const std::string size = testsupport::CommandOutput(
            "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg + "'");
        EXPECT_EQ(size.substr(0, 7), "160,120") << size;
        EXPECT_LT(MeanDifference(Rgb(jpeg, "thumb"), Rgb(stream, "first")), 6.0);
    }
}

TEST_F(Thumbnail, ASegmentsThumbnailLiesWhereTheCatalogSays) {
    const Case h264{"h264", VLNET_VIDEO_H264,
                    "-c:v libx264 -bsf:v h264_metadata=aud=insert -f h264",
                    vlnet::tools::SplitH264AccessUnits, vlnet::tools::IsH264KeyFrame};
    std::string stream;
    const std::string record = MakeRecord(h264, stream);
    const std::string folder = dir.File("catalog");
    std::string why;
    ASSERT_TRUE(vlnet::tools::MakeSegmentThumbnail(folder, 42, record, why)) << why;
    EXPECT_GT(std::filesystem::file_size(vlnet::archive::ThumbnailPath(folder, 42)), 500U);
}

TEST_F(Thumbnail, NoRecordingOrNoPictureLeavesNothing) {
    const std::string text = dir.File("text.h264");
    { std::ofstream(text) << "not a recording at all, but long enough to be looked at........."; }
    // A sound-only recording: no picture to show.
    const std::string sound = dir.File("sound.h264");
    {
        vlnet::tools::RecordBuilder builder;
        vlnet::tools::RecordBuilder::Stream description;
        description.videoCodec = VLNET_VIDEO_NONE;
        ASSERT_TRUE(builder.Open(sound, description));
        for (int i = 0; i < 20; ++i) {
            builder.AddAudio(vlnet::tools::MakeVoiceFrames(Bytes(160, 0xd5), 160).front());
        }
        builder.Close();
    }
    for (const std::string &source : {text, sound, dir.File("missing.h264")}) {
        const std::string jpeg = dir.File("out.jpg");
        std::string why;
        EXPECT_FALSE(vlnet::tools::MakeThumbnail(source, jpeg, why)) << source;
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(std::filesystem::exists(jpeg));
        EXPECT_FALSE(std::filesystem::exists(jpeg + ".part"));
    }
}

} // namespace
