// Record files into MP4 (`vlnet export`): for each video codec a record may hold, the MP4 has
// every picture of the recording from its first key frame, as ffprobe counts them, in the
// recording's own codec, and the sound as AAC; files that are no recording, and an output that
// would replace the recording, leave nothing behind.
#include "tools/media_tools.h"
#include "tools/mp4_export.h"
#include "support/basics.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using vlnet::tools::Bytes;

using testsupport::CommandOutput;

// ffprobe's view of one stream of the file: "codec_name,nb_read_frames".
std::string Probe(const std::string &path, const char *stream) {
    // The option -count_frames makes ffprobe read the stream through, which is what fills
    // nb_read_frames. The path stands in single quotes for the shell, so it must not contain one
    // itself.
    return CommandOutput(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
               " -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" + path + "'");
}

// H.265 access units by their delimiters (NAL type 35), as ffmpeg's hevc_metadata puts them.
std::vector<Bytes> SplitH265AccessUnits(const Bytes &stream) {
    // A unit runs from one delimiter to the next, so everything between them, parameter sets
    // included, stays with its picture.
    std::vector<Bytes> units;
    size_t start = 0;
    // The bound keeps stream[i + 3], the byte after the start code, inside the buffer.
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        // The NAL type is the six bits above the lowest one: a delimiter's first byte 0x46 shifted
        // right gives 0x23, which is 35.
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            ((stream[i + 3] >> 1) & 0x3f) == 35) {
            // A start code may have four bytes, 00 00 00 01. Its extra zero belongs to the new
            // unit, not to the end of the one before.
            const size_t unitStart = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
            // The delimiter that opens the stream gives unitStart 0, equal to start; without this
            // test an empty unit would come first.
            if (unitStart > start) {
                units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                   stream.begin() + static_cast<std::ptrdiff_t>(unitStart));
            }
            start = unitStart;
        }
    }
    // No delimiter follows the last picture, so its unit is closed by the end of the stream.
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
    return units;
}

// Looks through all NAL units of the picture, since the delimiter and parameter sets come before
// the slices that tell its kind.
bool IsH265KeyFrame(const Bytes &unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const unsigned type = (unit[i + 3] >> 1) & 0x3f;
            // Types 16 to 21 are the random access pictures, where decoding can start. A first
            // byte of 0x26 gives 19, an IDR picture.
            if (type >= 16 && type <= 21) {
                return true;
            }
        }
    }
    return false;
}

struct Case {
    const char *name;
    // The codec as the record's description states it; the record's file name does not tell, as it
    // ends in .h264 for each case.
    uint8_t codec;
    const char *encode; // ffmpeg's options after the source
    // ffprobe's own name for the codec, which can differ from name: h265 is reported as hevc.
    const char *probedCodec;
    std::function<std::vector<Bytes>(const Bytes &)> split;
    std::function<bool(const Bytes &)> key;
};

class Mp4Export : public ::testing::Test {
protected:
    // Each test gets a fixture of its own, so files of one test cannot be taken for another's.
    testsupport::TempDir dir;

    // 50 pictures (2 s at 25 a second, a key picture a second), with 2 s of A-law sound.
    std::string MakeRecord(const Case &c, bool sound) {
        const std::string stream = dir.File(std::string("v.") + c.name);
        const std::string made = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                 "-t 2 -pix_fmt yuv420p -g 25 " +
                                 std::string(c.encode) + " " + stream;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this function returns a string.
        EXPECT_EQ(std::system(made.c_str()), 0) << made;
        const std::string tone = dir.File("tone.alaw");
        // A-law takes one byte a sample, so two seconds at 8000 a second make 16000 bytes.
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:"
                               "sample_rate=8000 -t 2 -ac 1 -f alaw " +
                               tone)
                                  .c_str()),
                  0);
        const std::vector<Bytes> frames = c.split(vlnet::tools::ReadWholeFile(stream));
        // 160 bytes are 20 ms of sound, so the 16000 bytes give 100 voice frames, two for each
        // picture.
        const std::vector<Bytes> voice =
            vlnet::tools::MakeVoiceFrames(vlnet::tools::ReadWholeFile(tone), 160);
        vlnet::tools::RecordBuilder builder;
        const std::string record = dir.File(std::string(c.name) + ".h264");
        vlnet::tools::RecordBuilder::Stream description;
        description.videoCodec = c.codec;
        // Set even when sound is false: the silent record names an audio codec but holds no audio
        // frames.
        description.audioCodec = VLNET_AUDIO_G711A;
        description.width = 160;
        description.height = 120;
        EXPECT_TRUE(builder.Open(record, description));
        // Sound is interleaved with the pictures as in a live recording: picture 0 is followed by
        // voice frames 0 and 1, picture 49 by 98 and 99.
        for (size_t i = 0; i < frames.size(); ++i) {
            builder.AddVideo(frames[i], c.key(frames[i]));
            // 40 ms of sound a picture: two voice frames of 20 ms.
            for (size_t v = 2 * i; sound && v < 2 * i + 2 && v < voice.size(); ++v) {
                builder.AddAudio(voice[v]);
            }
        }
        EXPECT_TRUE(builder.Close());
        // Checks the splitter itself, so that a wrong cut is reported here and not just as a wrong
        // count from the export.
        EXPECT_EQ(frames.size(), 50U) << c.name;
        return record;
    }
};

TEST_F(Mp4Export, EveryPictureIsKeptInItsOwnCodecAndTheSoundBecomesAac) {
    // The H.264 and H.265 encoders are told to insert access unit delimiters. Every JPEG image
    // stands alone, so its key test is simply true.
    const Case cases[] = {
        {"h264", VLNET_VIDEO_H264,
         "-c:v libx264 -profile:v baseline -bsf:v h264_metadata=aud=insert -f h264", "h264",
         vlnet::tools::SplitH264AccessUnits, vlnet::tools::IsH264KeyFrame},
        {"h265", VLNET_VIDEO_H265,
         "-c:v libx265 -x265-params log-level=none -bsf:v hevc_metadata=aud=insert -f hevc",
         "hevc", SplitH265AccessUnits, IsH265KeyFrame},
        {"mjpeg", VLNET_VIDEO_MJPEG, "-c:v mjpeg -f mjpeg", "mjpeg",
         vlnet::tools::SplitJpegImages, [](const Bytes &) { return true; }},
        {"mpeg4", VLNET_VIDEO_MPEG4, "-c:v mpeg4 -f m4v", "mpeg4",
         vlnet::tools::SplitMpeg4Frames, vlnet::tools::IsMpeg4KeyFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = MakeRecord(c, true);
        const std::string out = dir.File(std::string(c.name) + ".mp4");
        std::string why;
        const auto result = vlnet::tools::ExportRecordToMp4(record, out, why);
        // ASSERT, since result is dereferenced right below.
        ASSERT_TRUE(result) << why;
        EXPECT_EQ(result->videoFrames, 50U);
        // Measured from the first picture to the last: 50 pictures have 49 gaps of 40 ms, 1960 ms
        // in all.
        EXPECT_EQ(result->durationMs, 49U * 40U);
        // Counted in the recording's samples: 100 voice frames of 160 are 16000.
        EXPECT_EQ(result->soundSamples, 2U * 8000U);
        EXPECT_EQ(Probe(out, "v:0"), std::string(c.probedCodec) + ",50");
        const std::string sound = Probe(out, "a:0");
        // Only the codec is compared. AAC packs samples into frames of its own size, so their
        // count differs from the number of voice frames.
        EXPECT_EQ(sound.substr(0, 4), "aac,") << sound;
        const double seconds = std::atof(
            CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'")
                .c_str());
        // The margin covers both the 1.96 s between first and last picture and sound rounded up to
        // whole AAC frames.
        EXPECT_NEAR(seconds, 2.0, 0.15);
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
}

TEST_F(Mp4Export, RecordingWithoutSoundHasVideoAlone) {
    const Case h264{"h264", VLNET_VIDEO_H264,
                    "-c:v libx264 -profile:v baseline -bsf:v h264_metadata=aud=insert -f h264",
                    "h264", vlnet::tools::SplitH264AccessUnits, vlnet::tools::IsH264KeyFrame};
    const std::string record = MakeRecord(h264, false);
    const std::string out = dir.File("silent.mp4");
    std::string why;
    ASSERT_TRUE(vlnet::tools::ExportRecordToMp4(record, out, why)) << why;
    EXPECT_EQ(Probe(out, "v:0"), "h264,50");
    // The selector "a" covers all audio streams, so empty output means that no sound track was
    // made, not even an empty one.
    EXPECT_EQ(Probe(out, "a"), "");
}

TEST_F(Mp4Export, WhatCannotBeExportedSaysWhyAndLeavesNothing) {
    const std::string notRecord = dir.File("notes.txt");
    testsupport::WriteFile(notRecord, Bytes(4096, 'x'));
    struct Refusal {
        std::string input;
        std::string output;
        const char *reason;
    };
    // The last input is no record either, yet the reason given is the output path, so that check
    // takes precedence over the content.
    const Refusal refusals[] = {
        {dir.File("missing.h264"), dir.File("a.mp4"), "cannot be opened"},
        {notRecord, dir.File("b.mp4"), "not a record file"},
        {notRecord, notRecord, "would replace the recording"},
    };
    for (const Refusal &r : refusals) {
        std::string why;
        EXPECT_FALSE(vlnet::tools::ExportRecordToMp4(r.input, r.output, why)) << r.reason;
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        // When output and input are one file it must still exist; its size is checked after the
        // loop.
        if (r.output != r.input) {
            EXPECT_FALSE(std::filesystem::exists(r.output));
        }
        EXPECT_FALSE(std::filesystem::exists(r.output + ".part"));
    }
    EXPECT_EQ(std::filesystem::file_size(notRecord), 4096U) << "the input is left as it was";
    // An output folder that does not exist: the writer's failure, nothing left.
    const Case mjpeg{"mjpeg", VLNET_VIDEO_MJPEG, "-c:v mjpeg -f mjpeg", "mjpeg",
                     vlnet::tools::SplitJpegImages, [](const Bytes &) { return true; }};
    // A sound record is needed here, or the export would be refused for its input before the
    // output path mattered.
    const std::string record = MakeRecord(mjpeg, false);
    std::string why;
    EXPECT_FALSE(vlnet::tools::ExportRecordToMp4(record, dir.File("no/such/dir/x.mp4"), why));
    EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
}

} // namespace
