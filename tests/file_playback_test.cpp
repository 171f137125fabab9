// Playing record files and device AVI files through the public API, on real media made by
// ffmpeg during the test and recorded by the library's own recording code.
#include "media/av_display.h"
#include "voice/voice_engine.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "record/record_format.h"
#include "record/record_reader.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using testsupport::WaitFor;

namespace vt = vlnet::tools;
namespace rf = vlnet::record;
using vlnet::Load;

void RunQuiet(const std::string &command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

uint64_t Pictures(VLNET_HANDLE client) {
    return testsupport::PicturesShown(client);
}

// End-of-file notifications, counted per client.
std::mutex eofLock;
std::vector<VLNET_HANDLE> eofSeen;
void VLNET_CALL OnNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t) {
    if (code == VLNET_NOTIFY_END_OF_FILE && value == 0) {
        const std::lock_guard<std::mutex> guard(eofLock);
        eofSeen.push_back(client);
    }
}
size_t EndsOf(VLNET_HANDLE client) {
    const std::lock_guard<std::mutex> guard(eofLock);
    return static_cast<size_t>(std::count(eofSeen.begin(), eofSeen.end(), client));
}

class FilePlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        const auto at = [](const char *name) { return dir->File(name); };
        // H.264 with a key frame every 2 s (50 frames at 25 per second), 6 s long.
        RunQuiet("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 6 -pix_fmt yuv420p -c:v libx264 -profile:v "
            "baseline -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v h264_metadata=aud=insert "
            "-f h264 " + at("video.264"));
        RunQuiet("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 6 -ar 8000 -ac 1 "
            "-f alaw " + at("audio.alaw"));
        RunQuiet("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mjpeg -pix_fmt "
            "yuvj420p -f mjpeg " + at("video.mjpeg"));
        RunQuiet("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg4 -g 25 -f m4v " +
            at("video.m4v"));
        h264 = new std::string(at("h264.rec"));
        WriteH264Recording(*h264, true);
        trailerless = new std::string(at("cut.rec"));
        WriteH264Recording(*trailerless, false);
    }
    static void TearDownTestSuite() {
        delete h264;
        delete trailerless;
        delete dir;
    }

    static void WriteH264Recording(const std::string &path, bool keepTrailer) {
        const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("video.264")));
        const auto voice = vt::MakeVoiceFrames(vt::ReadWholeFile(dir->File("audio.alaw")), 320);
        ASSERT_EQ(frames.size(), 150u);
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.width = 320;
        stream.height = 240;
        ASSERT_TRUE(builder.Open(path, stream));
        for (size_t i = 0; i < frames.size(); ++i) {
            builder.AddVideo(frames[i], vt::IsH264KeyFrame(frames[i]));
            if (i < voice.size()) {
                builder.AddAudio(voice[i]); // 40 ms of audio per 40 ms frame
            }
        }
        ASSERT_TRUE(builder.Close());
        if (!keepTrailer) {
            auto bytes = vt::ReadWholeFile(path);
            bytes.resize(bytes.size() - (3 * rf::kIndexEntrySize + rf::kTrailerFixedSize));
            FILE *f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }

    void SetUp() override {
        {
            // A new client may live at the address of one that earlier tests closed.
            const std::lock_guard<std::mutex> guard(eofLock);
            eofSeen.clear();
        }
        setenv("VLNET_AUDIO_DEVICE", "null", 1); // ALSA's null device: the audio path runs
        VLNET_Startup(0, 0, &OnNotify, 0);
    }
    void TearDown() override { VLNET_Startup(0, 0, nullptr, 0); }

    static inline testsupport::TempDir *dir = nullptr;
    static inline std::string *h264 = nullptr;
    static inline std::string *trailerless = nullptr;
};

TEST_F(FilePlayback, RecordFilePlaysToItsEndWithLengthAndPosition) {
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ReplayTotalTime(client), 4u); // key frames at 0, 2 and 4 s
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stream.frameRate), 25u);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stream.videoCodec), VLNET_VIDEO_H264);
    for (int i = 0; i < 4; ++i) {
        VLNET_SpeedFast(client); // 16 times as fast
    }
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));
    // Every frame reaches the screen, the last one included.
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 150; })) << Pictures(client);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stats.pictureWidth), 320);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stats.pictureHeight), 240);
    EXPECT_LE(VLNET_ReplayCurTime(client), VLNET_ReplayTotalTime(client));
    // What a host reads: every picture decoded and shown, nothing received or recorded.
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.picturesDecoded, 150u);
    EXPECT_EQ(stats.picturesShown, 150u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_EQ(stats.packetsReceived, 0u);
    EXPECT_EQ(stats.bytesReceived, 0u);
    EXPECT_EQ(stats.bytesRecorded, 0u);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(FilePlayback, EndOfFileIsReportedOncePerArrival) {
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 4; ++i) {
        VLNET_SpeedFast(client);
    }
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(EndsOf(client), 1u); // waiting at the end says nothing more
    const uint64_t before = Pictures(client);
    ASSERT_EQ(VLNET_ReplaySeek(client, 1), 1); // to the key frame of 2 s: plays on
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 2; }));
    EXPECT_TRUE(WaitFor([&] { return Pictures(client) >= before + 50; }));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(FilePlayback, StartsPausedAndStepsOnePicturePerRequest) {
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.playState), VLNET_PAUSE);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Pictures(client), 1u); // paused: nothing more
    for (uint64_t step = 1; step <= 3; ++step) {
        VLNET_ReplayStepByStep(client);
        ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1 + step; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Pictures(client), 1 + step);
    }
    VLNET_ReplayContinue(client);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) > 10; }));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(FilePlayback, PausedSeekShowsOnePictureOfTheNextKeyFrame) {
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    // Seeking to 0 s lands on the first index point after it: the key frame of 2 s.
    ASSERT_EQ(VLNET_ReplaySeek(client, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Pictures(client), 2u);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.currentSeconds), 2u);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.seekPending), 0);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.playState), VLNET_PAUSE);

    // Past the last key frame nothing moves: the next picture comes from where it was.
    ASSERT_EQ(VLNET_ReplaySeek(client, 4), 1);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 3; }));
    EXPECT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(client)->playback.seekPending) == 0; }));
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.currentSeconds), 2u);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// The frame callback follows the transport: nothing while paused, one frame per step, the key
// frame a seek lands on, and the recorded bytes with their place in the recording.
TEST_F(FilePlayback, FrameCallbackFollowsPauseStepSeekAndPlay) {
    const auto recorded = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("video.264")));
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    testsupport::FrameLog frames;
    ASSERT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames.Calls(), 0u); // paused

    for (size_t step = 1; step <= 3; ++step) {
        VLNET_ReplayStepByStep(client);
        ASSERT_TRUE(WaitFor([&] { return frames.Video().size() == step; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto video = frames.Video();
    ASSERT_EQ(video.size(), 3u);
    for (size_t i = 0; i < video.size(); ++i) {
        const VLNET_FRAME &f = video[i].block;
        EXPECT_EQ(f.kind, VLNET_FRAME_VIDEO);
        EXPECT_EQ(f.codec, 96);
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.keyPoint, 0) << i;
        EXPECT_EQ(f.timeUs, static_cast<int64_t>(i + 1) * 40000) << i;
        EXPECT_EQ(video[i].bytes, recorded[i + 1]) << i; // picture 0 was shown before
    }

    // A seek while stepping lands on the key frame of 2 s and hands over that picture alone.
    ASSERT_EQ(VLNET_ReplaySeek(client, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return frames.Video().size() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    video = frames.Video();
    ASSERT_EQ(video.size(), 4u);
    EXPECT_EQ(video[3].block.keyPoint, 1);
    EXPECT_EQ(video[3].block.timeUs, 2000000);
    EXPECT_EQ(video[3].bytes, recorded[50]);

    VLNET_ReplayContinue(client);
    // The rest of the file, each picture once (the reader's end comes before the display's).
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1 && frames.Video().size() >= 4u + 99u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(VLNET_SetFrameCallback(client, nullptr, nullptr), 1);
    video = frames.Video();
    ASSERT_EQ(video.size(), 4u + 99u);
    for (size_t i = 4; i < video.size(); ++i) {
        EXPECT_EQ(video[i].block.timeUs, video[i - 1].block.timeUs + 40000) << i;
    }
    EXPECT_EQ(video.back().bytes, recorded.back());
    EXPECT_FALSE(frames.Overlapped());
    EXPECT_EQ(VLNET_CloseFile(client), 1);
    EXPECT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 0);
}

// What the frame callback was handed, in call order: each frame's kind and time.
struct Handed {
    int32_t kind;
    int64_t timeUs;
    bool operator==(const Handed &) const = default;
};
std::vector<Handed> InOrder(testsupport::FrameLog &frames) {
    const auto kinds = frames.Kinds();
    const auto video = frames.Video();
    const auto sound = frames.Sound();
    std::vector<Handed> order;
    size_t v = 0;
    size_t a = 0;
    for (const int32_t kind : kinds) {
        order.push_back(
            {kind, kind == VLNET_FRAME_VIDEO ? video[v++].block.timeUs : sound[a++].block.timeUs});
    }
    return order;
}

// The recording's voice records reach the frame callback decoded, each at the time of the
// picture recorded before it and just before that picture: none while paused or stepping, none
// of the place a seek left, and then every one once, in order, to the file's last.
TEST_F(FilePlayback, FrameCallbackHandsOverTheSoundWithItsPictures) {
    setenv("VLNET_AUDIO_DEVICE", "none", 1);
    const auto voice = vt::MakeVoiceFrames(vt::ReadWholeFile(dir->File("audio.alaw")), 320);
    ASSERT_EQ(voice.size(), 150u);
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 1);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    testsupport::FrameLog frames;
    ASSERT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 1);
    // Paused, a seek shows the key frame of 2 s (picture 50); then two steps (51, 52).
    ASSERT_EQ(VLNET_ReplaySeek(client, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return frames.Video().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t step = 2; step <= 3; ++step) {
        VLNET_ReplayStepByStep(client);
        ASSERT_TRUE(WaitFor([&] { return frames.Video().size() == step; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(frames.Sound().empty()); // paused, then stepping

    VLNET_ReplayContinue(client);
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1 && frames.Video().size() == 100u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(VLNET_SetFrameCallback(client, nullptr, nullptr), 1);
    EXPECT_FALSE(frames.Overlapped());

    std::vector<Handed> expected;
    for (int64_t k = 50; k < 150; ++k) {
        if (k >= 53) {
            expected.push_back({VLNET_FRAME_SOUND, k * 40000});
        }
        expected.push_back({VLNET_FRAME_VIDEO, k * 40000});
    }
    EXPECT_EQ(InOrder(frames), expected);
    const auto sound = frames.Sound();
    ASSERT_EQ(sound.size(), 97u);
    VoiceDecoder decoder;
    ASSERT_TRUE(decoder.Reset(VLNET_AUDIO_G711A));
    std::vector<int16_t> pcm(1024);
    for (size_t i = 0; i < sound.size(); ++i) {
        const VLNET_FRAME &f = sound[i].block;
        EXPECT_EQ(f.codec, 0);
        EXPECT_EQ(f.keyPoint, 1);
        EXPECT_EQ(f.sampleRate, 8000);
        ASSERT_EQ(decoder.Decode(voice[53 + i].data(), pcm.data(), 1024), 320);
        std::vector<uint8_t> bytes(640);
        std::memcpy(bytes.data(), pcm.data(), bytes.size());
        EXPECT_EQ(sound[i].bytes, bytes) << i;
    }
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// At another speed there is no sound; back at normal speed it follows the pictures again. A seek
// while playing hands over nothing more of the place it left.
TEST_F(FilePlayback, FrameCallbackSoundPausesAtOtherSpeedsAndFollowsASeek) {
    setenv("VLNET_AUDIO_DEVICE", "none", 1);
    VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    testsupport::FrameLog frames;
    ASSERT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 1);
    ASSERT_TRUE(WaitFor([&] { return frames.Sound().size() >= 5; }));
    ASSERT_EQ(VLNET_ReplaySeek(client, 0), 1); // to the key frame of 2 s
    ASSERT_TRUE(WaitFor([&] {
        return frames.Video().size() >= 20 && frames.Video().back().block.timeUs > 2400000;
    }));
    ASSERT_EQ(VLNET_SpeedFast(client), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(VLNET_SpeedNormal(client), 1);
    ASSERT_TRUE(WaitFor(
        [&] { return EndsOf(client) == 1 && frames.Video().back().block.timeUs == 149 * 40000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(VLNET_SetFrameCallback(client, nullptr, nullptr), 1);

    const auto order = InOrder(frames);
    size_t seekAt = 0; // where the key frame of 2 s came after the seek
    for (size_t i = 1; i < order.size(); ++i) {
        if (order[i].kind == VLNET_FRAME_VIDEO && order[i].timeUs == 2000000) {
            seekAt = i;
        }
    }
    ASSERT_GT(seekAt, 0u);
    size_t silent = 0; // pictures after the seek without their sound
    int64_t last = -1; // the last sound's time: each once, in order
    for (size_t i = seekAt; i < order.size(); ++i) {
        if (order[i].kind == VLNET_FRAME_SOUND) {
            EXPECT_GT(order[i].timeUs, last) << i;
            last = order[i].timeUs;
            // Just before the picture it was recorded beside.
            ASSERT_LT(i + 1, order.size());
            EXPECT_EQ(order[i + 1], (Handed{VLNET_FRAME_VIDEO, order[i].timeUs})) << i;
        } else if (order[i - 1].kind != VLNET_FRAME_SOUND) {
            ++silent;
        }
    }
    EXPECT_GE(silent, 5u);        // the fast part
    EXPECT_EQ(last, 149 * 40000); // and again to the end
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(FilePlayback, FileWithoutTrailerPlaysFromScannedIndex) {
    VLNET_HANDLE client = VLNET_OpenFile(trailerless->c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ReplayTotalTime(client), 4u);
    for (int i = 0; i < 4; ++i) {
        VLNET_SpeedFast(client);
    }
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Pictures(client) == 150; }));
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(FilePlayback, MotionJpegAndMpeg4RecordingsPlay) {
    struct Case {
        const char *source;
        uint8_t codec;
        std::vector<vt::Bytes> (*split)(const vt::Bytes &);
        bool (*key)(const vt::Bytes &);
    };
    const Case cases[] = {
        {"video.mjpeg", VLNET_VIDEO_MJPEG, &vt::SplitJpegImages, nullptr},
        {"video.m4v", VLNET_VIDEO_MPEG4, &vt::SplitMpeg4Frames, &vt::IsMpeg4KeyFrame},
    };
    for (const Case &c : cases) {
        {
            const std::lock_guard<std::mutex> guard(eofLock);
            eofSeen.clear();
        }
        const auto frames = c.split(vt::ReadWholeFile(dir->File(c.source)));
        ASSERT_EQ(frames.size(), 50u) << c.source;
        const std::string path = dir->File(std::string(c.source) + ".rec");
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.videoCodec = c.codec;
        stream.audioCodec = 0;
        stream.width = 320;
        stream.height = 240;
        ASSERT_TRUE(builder.Open(path, stream));
        for (const auto &frame : frames) {
            builder.AddVideo(frame, c.key == nullptr || c.key(frame));
        }
        ASSERT_TRUE(builder.Close());

        VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
        ASSERT_NE(client, nullptr) << c.source;
        for (int i = 0; i < 4; ++i) {
            VLNET_SpeedFast(client);
        }
        ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; })) << c.source;
        EXPECT_TRUE(WaitFor([&] { return Pictures(client) == 50; }))
            << c.source << ": " << Pictures(client);
        EXPECT_EQ(Load(testsupport::RecordOf(client)->stats.pictureWidth), 320) << c.source;
        EXPECT_EQ(VLNET_CloseFile(client), 1);
    }
}

TEST_F(FilePlayback, RefusedFiles) {
    // A legacy file: recognised, but no codec is named, so nothing can decode it.
    std::vector<uint8_t> legacy(rf::kLegacyMagic, rf::kLegacyMagic + 38);
    legacy.push_back(25);
    const std::string legacyPath = dir->File("legacy.rec");
    // A device AVI file whose frame rate is 0.
    std::vector<uint8_t> avi(512, 0);
    std::memcpy(avi.data(), "RIFF", 4);
    std::memcpy(avi.data() + 336, "Velmarosket", 11);
    const std::string aviPath = dir->File("rate0.avi");
    for (const auto &[path, bytes] : {std::pair{legacyPath, legacy}, {aviPath, avi}}) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string missing = dir->File("no-such-file.rec");
    for (const std::string &path : {legacyPath, aviPath, missing, std::string("")}) {
        EXPECT_EQ(VLNET_OpenFile(path.c_str(), 0, 0), nullptr) << path;
    }
    EXPECT_EQ(VLNET_OpenFile(nullptr, 0, 0), nullptr);
}

TEST_F(FilePlayback, DeviceAviFilePlaysItsVideoChunks) {
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("video.264")));
    std::vector<testsupport::AviChunk> chunks;
    for (size_t i = 0; i < 50; ++i) {
        chunks.push_back({"00dc", frames[i]});
    }
    const std::string path = dir->File("device.avi");
    testsupport::WriteFile(path, testsupport::BuildDeviceAvi(50, 25, chunks));

    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(VLNET_ReplayTotalTime(client), 2u);
    for (int i = 0; i < 4; ++i) {
        VLNET_SpeedFast(client);
    }
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Pictures(client) == 50; })) << Pictures(client);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// A device AVI seek resumes at the nearest chunk at or before the target whose fifth data byte
// marks a key frame, and puts that chunk in whole as one closed frame. The decode thread is held
// back (rebuffering level far above the file) so the test can look at the conduit itself.
TEST_F(FilePlayback, DeviceAviSeekPutsTheResumeChunkInWhole) {
    std::vector<testsupport::AviChunk> chunks;
    for (uint32_t i = 0; i < 250; ++i) {
        // Key frames every 50 frames carry 0x61 as their fifth byte; the frame number follows.
        chunks.push_back({"00dc",
                          {0, 0, 0, 1, static_cast<uint8_t>(i % 50 == 0 ? 0x61 : 0x41),
                           static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 7}});
        chunks.push_back({"01wb", std::vector<uint8_t>(320, 0)});
        chunks.push_back({"01wb", std::vector<uint8_t>(320, 0)});
    }
    const std::string path = dir->File("seek.avi");
    testsupport::WriteFile(path, testsupport::BuildDeviceAvi(250, 25, chunks));

    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    VLNET_ClientStopAudio(client);
    VLNET_SetRestoreFrame(client, 100000);
    EXPECT_EQ(VLNET_ReplayTotalTime(client), 10u);
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));

    // 3 s is frame 75, not a key frame: the reader steps back to frame 50.
    ASSERT_EQ(VLNET_ReplaySeek(client, 3), 1);
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 2; }));
    EXPECT_EQ(Load(testsupport::RecordOf(client)->playback.seekPending), 0);
    CBufferConduit &video = *testsupport::RecordOf(client)->videoConduit;
    EXPECT_EQ(video.GetFrameCount(), 200); // frames 50 to 249
    uint8_t out[64];
    ConduitFrameInfo info{};
    ASSERT_EQ(video.ReadFrame(out, sizeof out, nullptr, &info), 8);
    EXPECT_EQ(out[4], 0x61);
    EXPECT_EQ(out[5] * 256 + out[6], 50);
    EXPECT_EQ(info.timestamp, 2000u); // entry 151 of 75 a second
    ASSERT_EQ(video.ReadFrame(out, sizeof out, nullptr, &info), 8);
    EXPECT_EQ(out[5] * 256 + out[6], 51);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// A frame larger than the decode thread's buffer cannot be decoded; it is dropped and playback
// goes on with the frames after it.
TEST_F(FilePlayback, FrameLargerThanTheDecodeBufferIsDropped) {
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("video.264")));
    vt::Bytes huge(1536 * 1024, 0x5A);
    const uint8_t start[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x01};
    std::copy(std::begin(start), std::end(start), huge.begin());
    const std::string path = dir->File("huge.rec");
    vt::RecordBuilder builder;
    vt::RecordBuilder::Stream stream;
    stream.width = 320;
    stream.height = 240;
    stream.audioCodec = 0;
    ASSERT_TRUE(builder.Open(path, stream));
    for (size_t i = 0; i < frames.size(); ++i) {
        builder.AddVideo(frames[i], vt::IsH264KeyFrame(frames[i]));
        if (i == 60) {
            builder.AddVideo(huge, false); // recorded as a record and its continuation
        }
    }
    ASSERT_TRUE(builder.Close());

    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 4; ++i) {
        VLNET_SpeedFast(client);
    }
    ASSERT_TRUE(WaitFor([&] { return EndsOf(client) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Pictures(client) == 150; })) << Pictures(client);
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.framesDropped, 1u); // the huge one
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// Closing a client at any moment ends all its threads; many short-lived clients leave nothing
// behind (the sanitizer build reports leaks and the test would hang on a thread that stays).
TEST_F(FilePlayback, ClosingAtAnyMomentEndsEveryThread) {
    for (int round = 0; round < 200; ++round) {
        VLNET_HANDLE client = VLNET_OpenFile(h264->c_str(), 0, round % 3 == 1 ? 1 : 0);
        ASSERT_NE(client, nullptr);
        switch (round % 4) {
        case 0:
            break; // still priming
        case 1:
            WaitFor([&] { return Pictures(client) >= 1; }); // paused
            break;
        case 2:
            VLNET_ReplayStepByStep(client);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            break;
        default:
            for (int i = 0; i < 4; ++i) {
                VLNET_SpeedFast(client);
            }
            VLNET_ReplaySeek(client, 4);
            if (round % 40 == 3) {
                WaitFor([&] { return EndsOf(client) >= 1; }); // waiting at the end
            }
            break;
        }
        EXPECT_EQ(VLNET_CloseFile(client), 1);
    }
}

} // namespace
