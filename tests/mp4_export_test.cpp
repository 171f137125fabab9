// Record files into MP4 (`vlnet export`): for each video codec a record may hold, the MP4 has
// every picture of the recording from its first key frame, as ffprobe counts them, in the
// recording's own codec, and the sound as AAC; files that are no recording, and an output that
// would replace the recording, leave nothing behind.
#include "archive/catalog.h"
#include "search/record_search.h"
#include "tools/media_tools.h"
#include "tools/mp4_export.h"
#include "tools/record_segments.h"
#include "tools/segment_scan.h"
#include "support/basics.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vlnet::tools::Bytes;

using testsupport::CommandOutput;

// ffprobe's view of one stream of the file: "codec_name,nb_read_frames".
std::string Probe(const std::string &path, const char *stream) {
    // The path goes to the shell in single quotes, so it must hold none itself. -count_frames
    // makes ffprobe read the stream to its end, which is what fills nb_read_frames. A specifier
    // that matches no stream prints nothing, and the silent recording's test relies on that.
    return CommandOutput(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
               " -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" + path + "'");
}

// H.265 access units by their delimiters (NAL type 35), as ffmpeg's hevc_metadata puts them.
std::vector<Bytes> SplitH265AccessUnits(const Bytes &stream) {
    // A unit runs from one delimiter to the next. The type is the six bits above the lowest bit of
    // the byte after the start code: 0x46 >> 1 is 0x23, which is 35. The other NAL units of a
    // picture stay in the unit their delimiter opened.
    std::vector<Bytes> units;
    size_t start = 0;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            ((stream[i + 3] >> 1) & 0x3f) == 35) {
            // A start code may be written 00 00 01 or 00 00 00 01. In the longer form the match is
            // found one byte late, so the unit is moved back to take in the leading zero;
            // otherwise that zero would end the previous picture.
            const size_t unitStart = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
            // The delimiter at the very start of the stream gives unitStart 0, equal to start, so
            // no empty unit is put before the first picture.
            if (unitStart > start) {
                units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                   stream.begin() + static_cast<std::ptrdiff_t>(unitStart));
            }
            start = unitStart;
        }
    }
    // The last picture has no delimiter after it and is taken up to the end of the stream. A
    // stream without delimiters therefore comes back as one unit, and an empty one as a single
    // empty unit.
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
    return units;
}

// Goes through all NAL units of the picture, because the delimiter and the parameter sets come
// before the slices. Types 16 to 21 are H.265's random access pictures (BLA, IDR and CRA): a
// header byte of 0x26 gives 0x26 >> 1 = 19, an IDR slice.
bool IsH265KeyFrame(const Bytes &unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const unsigned type = (unit[i + 3] >> 1) & 0x3f;
            if (type >= 16 && type <= 21) {
                return true;
            }
        }
    }
    return false;
}

// One codec's way through the test: how ffmpeg makes the raw stream, how that stream is cut into
// pictures, which of them are key pictures, and what ffprobe must call the result.
struct Case {
    // Also goes into the file names and the failure messages, so two cases run in one test need
    // different names.
    const char *name;
    uint8_t codec;
    const char *encode; // ffmpeg's options after the source
    // Kept apart from name because ffprobe has its own words: the h265 case is reported as hevc.
    const char *probedCodec;
    // Must give one buffer for each picture, in stream order; MakeRecord expects 50 of them.
    std::function<std::vector<Bytes>(const Bytes &)> split;
    std::function<bool(const Bytes &)> key;
};

class Mp4Export : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the fixed file names below cannot
    // meet those of another test.
    testsupport::TempDir dir;

    // 50 pictures (2 s at 25 a second, a key picture a second), with 2 s of A-law sound.
    std::string MakeRecord(const Case &c, bool sound) {
        // The raw stream is v.<name> and the record <name>.h264, so the two stay apart even for
        // the h264 case. The record has that extension whatever its codec is.
        const std::string stream = dir.File(std::string("v.") + c.name);
        const std::string made = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                 "-t 2 -pix_fmt yuv420p -g 25 " +
                                 std::string(c.encode) + " " + stream;
        // EXPECT and not ASSERT here and below: GoogleTest's fatal assertions return without a
        // value and so do not compile in a function that returns a string.
        EXPECT_EQ(std::system(made.c_str()), 0) << made;
        const std::string tone = dir.File("tone.alaw");
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:"
                               "sample_rate=8000 -t 2 -ac 1 -f alaw " +
                               tone)
                                  .c_str()),
                  0);
        // A-law takes one byte a sample, so 160 bytes at 8000 samples a second are 20 ms, and the
        // 2 s of tone give 100 voice frames: two for each of the 50 pictures.
        const std::vector<Bytes> frames = c.split(vlnet::tools::ReadWholeFile(stream));
        const std::vector<Bytes> voice =
            vlnet::tools::MakeVoiceFrames(vlnet::tools::ReadWholeFile(tone), 160);
        vlnet::tools::RecordBuilder builder;
        const std::string record = dir.File(std::string(c.name) + ".h264");
        vlnet::tools::RecordBuilder::Stream description;
        description.videoCodec = c.codec;
        // Set even when sound is false, so a silent record differs from the other only in that no
        // voice frame is added to it.
        description.audioCodec = VLNET_AUDIO_G711A;
        description.width = 160;
        description.height = 120;
        EXPECT_TRUE(builder.Open(record, description));
        // Picture i is followed by voice frames 2i and 2i + 1, so picture 49 takes frames 98 and
        // 99. With sound false the inner loop's condition fails at once and only pictures are
        // written.
        for (size_t i = 0; i < frames.size(); ++i) {
            builder.AddVideo(frames[i], c.key(frames[i]));
            // 40 ms of sound a picture: two voice frames of 20 ms.
            for (size_t v = 2 * i; sound && v < 2 * i + 2 && v < voice.size(); ++v) {
                builder.AddAudio(voice[v]);
            }
        }
        EXPECT_TRUE(builder.Close());
        EXPECT_EQ(frames.size(), 50U) << c.name;
        return record;
    }
};

TEST_F(Mp4Export, EveryPictureIsKeptInItsOwnCodecAndTheSoundBecomesAac) {
    // SplitH265AccessUnits cuts at delimiters alone, so the H.265 case needs aud=insert to be cut
    // at all. Each Motion JPEG image is complete in itself, hence a key test that is true for
    // every picture.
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
        // Fatal, because the lines after it read through result, which is empty when the export
        // fails.
        ASSERT_TRUE(result) << why;
        EXPECT_EQ(result->videoFrames, 50U);
        // The duration runs from the first picture's time to the last one's, so 50 pictures make
        // 49 steps of 40 ms, 1960 ms, and the time the last picture stays on screen is not in it.
        EXPECT_EQ(result->durationMs, 49U * 40U);
        // Counted at the recording's 8000 samples a second: 100 voice frames of 160 samples are
        // 16000.
        EXPECT_EQ(result->soundSamples, 2U * 8000U);
        EXPECT_EQ(Probe(out, "v:0"), std::string(c.probedCodec) + ",50");
        // Only the codec name is compared. AAC packs samples into frames of its own size, so its
        // frame count is not that of the voice frames put in.
        const std::string sound = Probe(out, "a:0");
        EXPECT_EQ(sound.substr(0, 4), "aac,") << sound;
        const double seconds = std::atof(
            CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'")
                .c_str());
        // The tolerance leaves room for the sound, which ends on a whole AAC frame; one of 1024
        // samples would last 128 ms at 8000 samples a second.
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
    // The specifier "a" takes in every audio stream, so an empty answer means the file has no
    // sound track at all, not even one without frames.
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
    // In the last entry the input is neither a record nor different from the output. The reason
    // expected is the second one, so the check of the two paths has to win over the check of the
    // content.
    const Refusal refusals[] = {
        {dir.File("missing.h264"), dir.File("a.mp4"), "cannot be opened"},
        {notRecord, dir.File("b.mp4"), "not a record file"},
        {notRecord, notRecord, "would replace the recording"},
    };
    for (const Refusal &r : refusals) {
        std::string why;
        EXPECT_FALSE(vlnet::tools::ExportRecordToMp4(r.input, r.output, why)) << r.reason;
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        // When both paths are the same file, it was there before the call and must stay, so its
        // absence cannot be asked for.
        if (r.output != r.input) {
            EXPECT_FALSE(std::filesystem::exists(r.output));
        }
        EXPECT_FALSE(std::filesystem::exists(r.output + ".part"));
    }
    EXPECT_EQ(std::filesystem::file_size(notRecord), 4096U) << "the input is left as it was";
    // An output folder that does not exist: the writer's failure, nothing left.
    const Case mjpeg{"mjpeg", VLNET_VIDEO_MJPEG, "-c:v mjpeg -f mjpeg", "mjpeg",
                     vlnet::tools::SplitJpegImages, [](const Bytes &) { return true; }};
    // A record that can be exported, so that the output path is the only thing left to fail.
    const std::string record = MakeRecord(mjpeg, false);
    std::string why;
    EXPECT_FALSE(vlnet::tools::ExportRecordToMp4(record, dir.File("no/such/dir/x.mp4"), why));
    EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
}

// A camera's range across its segments: 6 s of H.264 (25 pictures a second, a key picture a
// second) with sound, cut at key pictures into segments of the folder layout, each file on a
// clock of its own (the third wraps the 32-bit milliseconds). The whole recording in one file is
// the reference: a range's pictures are its pictures, byte for byte, in its order.
class RangeExport : public ::testing::Test {
protected:
    // Microseconds in a second; the wall times given to the exporter and the catalog are in
    // microseconds.
    static constexpr int64_t kS = 1'000'000;
    testsupport::TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in the order of
    // their declaration.
    std::string disk = dir.File("disk");
    std::vector<Bytes> frames;
    std::vector<Bytes> voice;
    // Local time, and the zero from which the tests count their seconds. TheCommandLine writes the
    // same date and hour out as text, so the two must be changed together.
    vlsearch::Moment t0{2026, 3, 10, 10, 0, 0};
    int64_t t0Us = 0;

    // Has to describe what is in frames; MakeStream sets both, and Record works out from it which
    // pictures are key pictures.
    size_t keyEvery = 25; // pictures

    void SetUp() override {
        MakeStream(25);
        const std::string tone = dir.File("tone.alaw");
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:"
                               "sample_rate=8000 -t 6 -ac 1 -f alaw " + tone)
                                  .c_str()),
                  0);
        voice = vlnet::tools::MakeVoiceFrames(vlnet::tools::ReadWholeFile(tone), 160);
        // 6 s of 20 ms frames make 300, exactly two for each of the 150 pictures. Record reads
        // voice[2 * i + 1] without a bounds check, up to index 299.
        ASSERT_EQ(voice.size(), 300U);
        t0Us = vlnet::tools::LocalMomentToWallUs(t0.year, t0.month, t0.day, t0.hour, t0.minute,
                                                 t0.second);
    }
    void MakeStream(size_t keys) {
        // Giving -g and -keyint_min the same number and switching scene cut detection off puts a
        // key picture at every multiple of keys and nowhere else. A test that calls this again
        // replaces the pictures made in SetUp, and must do so before Record or Reference uses
        // them.
        keyEvery = keys;
        const std::string stream = dir.File("v.h264");
        const std::string gop = std::to_string(keys);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                               "-t 6 -pix_fmt yuv420p -g " + gop + " -keyint_min " + gop +
                               " -sc_threshold 0 -c:v libx264 -profile:v baseline "
                               "-bsf:v h264_metadata=aud=insert -f h264 " + stream)
                                  .c_str()),
                  0);
        frames = vlnet::tools::SplitH264AccessUnits(vlnet::tools::ReadWholeFile(stream));
        ASSERT_EQ(frames.size(), 150U);
    }

    // Pictures [first, last) with their sound (20 ms a voice frame, two a picture) into a file.
    void Record(const std::string &path, size_t first, size_t last, uint32_t startTick,
                uint16_t width = 160) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        vlnet::tools::RecordBuilder builder;
        vlnet::tools::RecordBuilder::Stream description;
        // Changes only what the record's description says; the pictures stay 160 wide. The test of
        // a changing stream passes 320 here.
        description.width = width;
        description.height = 120;
        description.startTick = startTick;
        ASSERT_TRUE(builder.Open(path, description));
        // The index counts pictures of the whole recording, not of this file, so pictures and
        // sound go on without a break from one segment to the next. For a file to begin with a key
        // picture, first must be a multiple of keyEvery.
        for (size_t i = first; i < last; ++i) {
            // Compares the encoder's real key pictures with the arithmetic, so a stream with other
            // key spacing stops here and not as a puzzling picture count later.
            ASSERT_EQ(vlnet::tools::IsH264KeyFrame(frames[i]), i % keyEvery == 0);
            builder.AddVideo(frames[i], i % keyEvery == 0);
            builder.AddAudio(voice[2 * i]);
            builder.AddAudio(voice[2 * i + 1]);
        }
        ASSERT_TRUE(builder.Close());
    }
    // Where the folder layout puts a segment whose name says it began `second` s after t0
    // (`sequence` from 2: a further file of that second).
    std::string SegmentPath(int second, vlsearch::RecordType type = vlsearch::RecordType::Normal,
                            int sequence = 0) const {
        // Goes through whole seconds since a segment's name is built from a local moment; two
        // files of one second can then differ only by type or sequence.
        const auto start = static_cast<std::time_t>(t0Us / kS + second);
        vlsearch::RecordName name =
            vlsearch::NameRecord("cam", "127.0.0.1", 1, vlsearch::LocalMoment(start), type);
        name.sequence = sequence;
        return vlsearch::RecordFilePath(disk, name);
    }
    // The pictures and the second in the name are given independently, which is how a test makes a
    // gap: pictures from 100 on, named 10 s after t0 in place of 4.
    std::string Segment(size_t first, size_t last, int second, uint32_t startTick,
                        vlsearch::RecordType type = vlsearch::RecordType::Normal) {
        const std::string path = SegmentPath(second, type);
        Record(path, first, last, startTick);
        return path;
    }
    // The start ticks do not rise with the files, so they cannot give their order. 4294966000 is
    // 1296 ms short of 2^32, so at 40 ms a picture the third file's clock starts again from 0
    // between its pictures 32 (1280 ms) and 33 (1320 ms), counting from 0.
    void ThreeSegments() {
        Segment(0, 50, 0, 100000);
        Segment(50, 100, 2, 7000);
        Segment(100, 150, 4, 4294966000U);
    }

    struct Packet {
        double seconds;
        std::string hash;
    };
    // The MP4's pictures as ffprobe reads them: time and a hash of the bytes.
    static std::vector<Packet> Pictures(const std::string &mp4) {
        // Packets are read and not decoded, so the hash covers the bytes as stored. The streams
        // are baseline H.264, which has no B pictures, so the order in the file is also the order
        // of the times.
        std::istringstream lines(CommandOutput(
            "ffprobe -v error -select_streams v -show_entries packet=pts_time,data_hash "
            "-show_data_hash crc32 -of csv=p=0 '" + mp4 + "'"));
        std::vector<Packet> packets;
        for (std::string line; std::getline(lines, line);) {
            const size_t comma = line.find(',');
            packets.push_back({std::atof(line.substr(0, comma).c_str()), line.substr(comma + 1)});
        }
        return packets;
    }
    // The whole recording's pictures [first, last).
    std::vector<std::string> Reference(size_t first, size_t last) {
        const std::string whole = dir.File("whole.h264");
        const std::string mp4 = dir.File("whole.mp4");
        // Made once for each test and then read again, so the frames must not change after the
        // first call. Both sides of a comparison have been through the exporter, so any rewriting
        // of the pictures for MP4 is the same in both.
        if (!std::filesystem::exists(mp4)) {
            Record(whole, 0, 150, 100000);
            std::string why;
            EXPECT_TRUE(vlnet::tools::ExportRecordToMp4(whole, mp4, why)) << why;
        }
        std::vector<std::string> hashes;
        const std::vector<Packet> packets = Pictures(mp4);
        // Stops at the end of a short file too; the shorter list then fails the caller's
        // comparison and nothing is read past the end.
        for (size_t i = first; i < last && i < packets.size(); ++i) {
            hashes.push_back(packets[i].hash);
        }
        return hashes;
    }
    static std::vector<std::string> Hashes(const std::vector<Packet> &packets) {
        std::vector<std::string> hashes;
        for (const Packet &packet : packets) {
            hashes.push_back(packet.hash);
        }
        return hashes;
    }

    std::optional<vlnet::tools::RangeResult>
    Export(double from, double to, const std::string &out, std::string &why,
           const vlnet::tools::ExportProgress &progress = {}) {
        // from and to are seconds after t0 and may be negative, for a range before the recording.
        vlnet::tools::RangeRequest request;
        request.disks = {disk};
        request.camera = "cam";
        request.fromUs = t0Us + static_cast<int64_t>(from * kS);
        request.toUs = t0Us + static_cast<int64_t>(to * kS);
        request.outPath = out;
        return vlnet::tools::ExportRangeToMp4(request, why, progress);
    }

    // Every picture 40 ms after the one before, but where a gap of the recording lies.
    static void ExpectTimes(const std::vector<Packet> &packets, size_t gapAt = 0,
                            double gapSeconds = 0) {
        // Times are compared with a running sum from the first picture, not step by step, so small
        // rounding errors that add up along the file would show. An empty list passes, which is
        // why the callers compare the hashes as well.
        double expected = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i > 0) {
                // gapAt is the index of the first picture after the gap. The default 0 means no
                // gap, since picture 0 is never given a step.
                expected += i == gapAt ? gapSeconds : 0.040;
            }
            ASSERT_NEAR(packets[i].seconds, expected, 0.0015) << "picture " << i;
        }
    }
    // Asks for the stream's own duration and not the file's, so sound that ends early is not
    // hidden by longer video. Where ffprobe prints nothing the result is 0.
    static double Seconds(const std::string &mp4, const char *stream) {
        return std::atof(CommandOutput("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries stream=duration -of csv=p=0 '" + mp4 + "'")
                             .c_str());
    }
};

TEST_F(RangeExport, FromInsideTheFirstSegmentToInsideTheThirdEveryPictureOnce) {
    ThreeSegments();
    const std::string out = dir.File("range.mp4");
    std::string why;
    // 1.5 s: from the key picture at 1 s; 4.5 s: the third file's pictures before its 0.5 s.
    std::vector<double> progress;
    const auto result = Export(1.5, 4.5, out, why, [&](double done) { progress.push_back(done); });
    ASSERT_TRUE(result) << why;
    // Reports must come while the export runs, not just at the end: at least three, never falling,
    // the first below one half and the last exactly 1.
    ASSERT_GE(progress.size(), 3U);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress.front(), 0.5);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(result->files, 3U);
    // No catalog was made in this test, so the segments must have been found in their folders.
    EXPECT_FALSE(result->fromCatalog);
    EXPECT_TRUE(result->gaps.empty());
    // The range starts at picture 25, the key picture at 1 s. Picture 112 lies at 4.48 s and
    // picture 113 at 4.52 s, so 112 is the last before 4.5 s: 25 to 112 are 88 pictures.
    EXPECT_EQ(result->mp4.videoFrames, 88U);
    EXPECT_EQ(Probe(out, "v:0"), "h264,88");
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(25, 113));
    ExpectTimes(pictures);
    // The sound across the three files, as long as the pictures.
    EXPECT_EQ(Probe(out, "a:0").substr(0, 4), "aac,");
    EXPECT_NEAR(Seconds(out, "a:0"), 88 * 0.040, 0.1);
    // Each picture has 320 samples of sound, so 88 have 28160; the cut may be off by two voice
    // frames, the sound of one picture.
    EXPECT_NEAR(static_cast<double>(result->mp4.soundSamples), 88 * 320.0, 2 * 160.0);
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    // The index first, so that the page's player starts on it while the rest comes in.
    const Bytes bytes = vlnet::tools::ReadWholeFile(out);
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // If the index were absent, find would give npos, the largest value, and the comparison would
    // fail.
    EXPECT_LT(text.find("moov"), text.find("mdat"));
}

TEST_F(RangeExport, SegmentsCutByTheRecordersOwnSwitchOnOneClock) {
    // As a server records: one recording that goes on in the next file at a key frame.
    std::filesystem::create_directories(std::filesystem::path(SegmentPath(0)).parent_path());
    vlnet::tools::RecordBuilder builder;
    vlnet::tools::RecordBuilder::Stream description;
    description.width = 160;
    description.height = 120;
    ASSERT_TRUE(builder.Open(SegmentPath(0), description));
    for (size_t i = 0; i < frames.size(); ++i) {
        // The switch comes before the key picture is added, so pictures 50 and 100 open the new
        // files. 50 / 25 and 100 / 25 give the seconds 2 and 4 for the names.
        if (i == 50 || i == 100) {
            ASSERT_TRUE(builder.SwitchTo(SegmentPath(static_cast<int>(i / 25))));
        }
        builder.AddVideo(frames[i], i % 25 == 0);
        builder.AddAudio(voice[2 * i]);
        builder.AddAudio(voice[2 * i + 1]);
    }
    ASSERT_TRUE(builder.Close());
    const std::string out = dir.File("switched.mp4");
    std::string why;
    const auto result = Export(1.5, 4.5, out, why);
    ASSERT_TRUE(result) << why;
    EXPECT_EQ(result->files, 3U);
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(25, 113));
    ExpectTimes(pictures);
}

TEST_F(RangeExport, FilesOfOneSecondFollowEachOtherInTheirNamesOrder) {
    // Segments of 0.2 s to 0.4 s (a key picture every 0.2 s): three files named in the second
    // 1 (the second and the tenth of it, to sort as numbers, not as text), then the rest. Every
    // picture once, in order.
    MakeStream(5);
    // The files hold 1 s, 0.4 s, 0.4 s, 0.2 s and 4 s. The middle three fill the second from 1 to
    // 2 under names of the same moment, so only the sequence tells their order; compared as text,
    // 10 would come before 2.
    Record(SegmentPath(0), 0, 25, 100000);
    Record(SegmentPath(1), 25, 35, 5000);
    Record(SegmentPath(1, vlsearch::RecordType::Normal, 2), 35, 45, 9000);
    Record(SegmentPath(1, vlsearch::RecordType::Normal, 10), 45, 50, 300);
    Record(SegmentPath(2), 50, 150, 70000);
    const std::string out = dir.File("short.mp4");
    std::string why;
    const auto result = Export(0, 6, out, why);
    ASSERT_TRUE(result) << why;
    EXPECT_EQ(result->files, 5U);
    EXPECT_TRUE(result->gaps.empty());
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(0, 150));
    ExpectTimes(pictures);
}

TEST_F(RangeExport, ARangeInsideOneFile) {
    ThreeSegments();
    const std::string out = dir.File("inside.mp4");
    std::string why;
    // 2.5 s to 3.5 s: the second file from its key picture at 2 s, up to before 3.5 s.
    const auto result = Export(2.5, 3.5, out, why);
    ASSERT_TRUE(result) << why;
    // The key picture for 2.5 s is the one at 2 s, the second file's first, so the first file is
    // not needed. Picture 87 at 3.48 s is the last before the end: 50 to 87 are 38 pictures.
    EXPECT_EQ(result->files, 1U);
    EXPECT_EQ(Probe(out, "v:0"), "h264,38");
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(50, 88));
    ExpectTimes(pictures);
}

TEST_F(RangeExport, AGapIsAJumpOfTheTimesAndIsSaid) {
    Segment(0, 50, 0, 100000);
    Segment(50, 100, 2, 7000);
    Segment(100, 150, 10, 50);
    const std::string out = dir.File("gap.mp4");
    std::string why;
    const auto result = Export(0, 12, out, why);
    ASSERT_TRUE(result) << why;
    ASSERT_EQ(result->gaps.size(), 1U);
    // A gap begins at the time of the last picture before it, number 99 at 3.96 s, and ends at the
    // first picture after it, at 10 s.
    EXPECT_EQ(result->gaps[0].fromUs, t0Us + 3'960'000);
    EXPECT_EQ(result->gaps[0].toUs, t0Us + 10 * kS);
    EXPECT_EQ(Probe(out, "v:0"), "h264,150");
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(0, 150));
    // The third file's first picture at its wall time, 10 s after the first one.
    ExpectTimes(pictures, 100, 10.0 - 99 * 0.040);
    EXPECT_EQ(Probe(out, "a:0").substr(0, 4), "aac,");
    // 10 s up to the third file and its 2 s make 12 s. Sound merely joined end to end would last 6
    // s and run ahead of the pictures after the gap.
    EXPECT_NEAR(Seconds(out, "a:0"), 12.0, 0.15) << "the sound keeps to the pictures' times";
}

TEST_F(RangeExport, AnEventRecordingFillsWhatTheContinuousOnesMiss) {
    Segment(0, 50, 0, 100000);
    // The alarm file is the only one with pictures 50 to 99, so leaving out its type would show
    // both as a gap and as missing hashes.
    Segment(50, 100, 2, 300, vlsearch::RecordType::Alarm);
    Segment(100, 150, 4, 9000);
    const std::string out = dir.File("filled.mp4");
    std::string why;
    const auto result = Export(0, 6, out, why);
    ASSERT_TRUE(result) << why;
    EXPECT_TRUE(result->gaps.empty());
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(0, 150));
    ExpectTimes(pictures);
}

TEST_F(RangeExport, NothingRecordedInTheRangeIsAnErrorAndLeavesNothing) {
    ThreeSegments();
    const std::string out = dir.File("none.mp4");
    std::string why;
    // The recording ends 6 s after t0, so this range lies wholly after it and the next one wholly
    // before. Both use the same output name, and the checks at the end cover the two calls.
    EXPECT_FALSE(Export(100, 110, out, why));
    EXPECT_NE(why.find("nothing of cam is recorded"), std::string::npos) << why;
    EXPECT_FALSE(Export(-60, -10, out, why)) << "before the recording";
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

TEST_F(RangeExport, AStreamThatChangesOnTheWayIsRefusedAndLeavesNothing) {
    Segment(0, 50, 0, 100000);
    const auto second = static_cast<std::time_t>(t0Us / kS + 2);
    // Written through Record directly because Segment has no parameter for the width.
    Record(vlsearch::RecordFilePath(disk, vlsearch::NameRecord("cam", "127.0.0.1", 1,
                                                               vlsearch::LocalMoment(second),
                                                               vlsearch::RecordType::Normal)),
           50, 100, 7000, 320);
    const std::string out = dir.File("changed.mp4");
    std::string why;
    // The range takes in both files, and the first alone could be exported. The whole export is
    // refused all the same, with no MP4 of the part before the change.
    EXPECT_FALSE(Export(0, 4, out, why));
    EXPECT_NE(why.find("stream changes"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

TEST_F(RangeExport, TheSameRangeFromTheCatalogWithTheOpenSegmentFromItsFolder) {
    // The first two segments lie where only the catalog names them; the third, being written,
    // has no row yet and is found in its folder.
    const std::string a = dir.File("store/a.h264");
    const std::string b = dir.File("store/b.h264");
    Record(a, 0, 50, 100000);
    Record(b, 50, 100, 7000);
    Segment(100, 150, 4, 4294966000U);
    std::filesystem::create_directories(disk);
    std::string why;
    {
        // The block ends the catalog object's life before Export looks for the catalog on the same
        // disk.
        const auto catalog = vlnet::archive::Catalog::Open(vlnet::archive::CatalogPath(disk), why);
        ASSERT_TRUE(catalog) << why;
        int second = 0;
        for (const std::string &path : {a, b}) {
            vlnet::archive::SegmentRow row;
            row.camera = "cam";
            row.disk = disk;
            row.path = path;
            row.startUs = t0Us + second * kS;
            // The row ends at the time of its last picture: 49 steps of 40 ms after the first,
            // 1.96 s.
            row.endUs = row.startUs + 1'960'000;
            row.frames = 50;
            row.videoCodec = VLNET_VIDEO_H264;
            ASSERT_NE(catalog->AddSegment(row, why), 0) << why;
            second += 2;
        }
    }
    const std::string out = dir.File("catalog.mp4");
    const auto result = Export(1.5, 4.5, out, why);
    ASSERT_TRUE(result) << why;
    // Stays true although the third file has no row and comes from its folder, so it does not mean
    // that every file was in the catalog.
    EXPECT_TRUE(result->fromCatalog);
    EXPECT_EQ(result->files, 3U);
    const std::vector<Packet> pictures = Pictures(out);
    EXPECT_EQ(Hashes(pictures), Reference(25, 113));
    ExpectTimes(pictures);
}

TEST_F(RangeExport, TheCommandLine) {
    ThreeSegments();
    const std::string out = dir.File("cli.mp4");
    const std::string vlnet = std::string(VLNET_TOOL_BIN) + " export ";
    const std::string range = "--from '2026-03-10 10:00:01' --to '2026-03-10 10:00:05' ";
    // 1 s to 5 s: the first file from its key picture at 1 s, the second whole, the third's
    // first second.
    const std::string said =
        CommandOutput(vlnet + "--camera cam " + range + "--disk " + disk + " " + out + " 2>&1");
    // Pictures 25 to 124: 25 from the first file, 50 from the second and 25 from the third. The
    // command's error output is joined to its normal output, so the text is found on either.
    EXPECT_NE(said.find("100 pictures"), std::string::npos) << said;
    EXPECT_NE(said.find("from 3 record files"), std::string::npos) << said;
    EXPECT_EQ(Probe(out, "v:0"), "h264,100");
    // Each entry is wrong in one way: the times reversed, no camera, an hour of 25, and a camera
    // with no recordings. The text expected must name that cause.
    const struct {
        std::string arguments;
        const char *says;
    } refusals[] = {
        {"--camera cam --from '2026-03-10 10:00:05' --to '2026-03-10 10:00:01' --disk " + disk,
         "--to must come after --from"},
        {range + "--disk " + disk, "takes --camera, --from and --to"},
        {"--camera cam --from '2026-03-10 25:00:00' --to '2026-03-10 10:00:05'", "--from"},
        {"--camera nobody " + range + "--disk " + disk, "nothing of nobody is recorded"},
    };
    for (const auto &r : refusals) {
        const std::string refused = dir.File("refused.mp4");
        // CommandOutput hands back text only, so the shell is made to print the exit status behind
        // the program's own message, where it can be searched for.
        const std::string command = vlnet + r.arguments + " " + refused + " 2>&1; echo status $?";
        const std::string text = CommandOutput(command);
        EXPECT_NE(text.find(r.says), std::string::npos) << command << "\n" << text;
        EXPECT_NE(text.find("status 1"), std::string::npos) << command << "\n" << text;
        // Checked after each command, because all of them name the same output file.
        EXPECT_FALSE(std::filesystem::exists(refused));
    }
}

} // namespace
