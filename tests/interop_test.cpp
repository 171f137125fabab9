// Live clients against GStreamer's RTSP server on loopback, a standard server without the
// maker's conventions: H.264 (in-band parameter sets, or only in the description), JPEG and
// MPEG-4 video, PCMU, PCMA and G.726-32 sound, Digest, both transports, full URL addresses,
// and a session kept alive past the server's time-out. Each stream must play with the right
// parameters and record a valid file that plays back.
#include "core/client_context.h"
#include "media/av_display.h"
#include "media/codec_library.h"
#include "media/presenter.h"
#include "voice/voice_engine.h"
#include "platform/shared_field.h"
#include "support/gst_server.h"
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::WaitFor;
using vlnet::Load;
using Codes = std::vector<std::pair<int32_t, int32_t>>;
using testsupport::GstServer;

struct Expected {
    uint8_t videoCodec;
    uint8_t audioCodec; // 0: the stream has no sound
    uint32_t keyType;   // the frame type recordings index: 7, or 0 for JPEG
};

using testsupport::PicturesShown;

// The dominant frequency of a tone, from its zero crossings.
double ToneFrequency(const std::vector<int16_t> &pcm, int rate) {
    size_t crossings = 0;
    for (size_t i = 1; i < pcm.size(); ++i) {
        crossings += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
    }
    return pcm.empty() ? 0 : static_cast<double>(crossings) / 2 * rate / static_cast<double>(pcm.size());
}

class Interop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        for (const auto &[name, codec] : {std::pair<const char *, const char *>{"h264.mp4",
                                                                               "-c:v libx264 "
                                                                               "-profile:v baseline "
                                                                               "-pix_fmt yuv420p"},
                                          {"mpeg4.mp4", "-c:v mpeg4 -b:v 600k"}}) {
            const std::string command = "ffmpeg -loglevel error -y -f lavfi -i "
                                        "testsrc=size=320x240:rate=25 -t 40 -g 25 " +
                                        std::string(codec) + " " + dir->File(name);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_SetWaitTime(5, 0, 1);
    }
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }

    static ClientParams Params(const std::string &address, int16_t transport) {
        ClientParams params{};
        params.transport = transport;
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "%s", address.c_str());
        return params;
    }

    // Plays the stream, checks what the client reports, records a few seconds and plays the
    // recording back.
    void PlayAndRecord(const ClientParams &params, const Expected &expected,
                       const std::string &name) {
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(client)->stats.pictureWidth) == 320; }, 20))
            << "no picture; state " << VLNET_GetClientState(client);
        EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
        ClientStreamInfo info{};
        ASSERT_EQ(VLNET_GetClientParam(client, &info), 1);
        EXPECT_EQ(info.streamWidth, 320);
        EXPECT_EQ(info.streamHeight, 240);
        EXPECT_EQ(info.frameRate, 25);
        EXPECT_EQ(info.videoCodec, expected.videoCodec);
        if (expected.audioCodec != 0) {
            EXPECT_EQ(info.audioCodec, expected.audioCodec);
        }
        int32_t kbps = 0;
        int32_t decodeRate = 0;
        EXPECT_TRUE(WaitFor([&] {
            VLNET_GetBitStreamInfo(client, &kbps, &decodeRate);
            return kbps > 0;
        }));
        const std::string path = dir->File(name + ".rec");
        ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
        ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        const Codes codes = log.Codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes[0], std::make_pair(1, 1));
        EXPECT_EQ(codes[1], std::make_pair(1, 0));

        EXPECT_EQ(testsupport::RecordFileProblem(path, 2, expected.keyType), "");
        if (expected.audioCodec != 0) {
            const auto voice = testsupport::RecordedVoiceFrames(path);
            ASSERT_GE(voice.size(), 3u); // servers may pack a third of a second a packet
            VoiceDecoder decoder;
            ASSERT_TRUE(decoder.Reset(expected.audioCodec));
            std::vector<int16_t> pcm;
            for (const auto &frame : voice) {
                int16_t samples[4096];
                const int got = decoder.Decode(frame.data(), samples, 4096);
                ASSERT_GT(got, 0);
                pcm.insert(pcm.end(), samples, samples + got);
            }
            ASSERT_GE(pcm.size(), 8000u); // at least a second of sound
            // The server's 440 Hz tone comes out as a 440 Hz tone.
            EXPECT_NEAR(ToneFrequency(pcm, 8000), 440.0, 30.0);
        }
        VLNET_HANDLE file = VLNET_OpenFile(path.c_str(), 0, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Load(testsupport::RecordOf(file)->stream.videoCodec), expected.videoCodec);
        EXPECT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(file)->stats.pictureWidth) == 320; }));
        EXPECT_EQ(VLNET_CloseFile(file), 1);
    }

    static inline testsupport::TempDir *dir = nullptr;
    testsupport::NotificationLog log;
};

TEST_F(Interop, H264WithDigestOverUdpAndTcp) {
    GstServer server({"--user", "viewer", "--audio", "pcmu"}, "s3cret");
    ASSERT_NE(server.port, 0);
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        SCOPED_TRACE(transport);
        ClientParams params = Params(server.Url(), transport);
        std::snprintf(params.userName, sizeof params.userName, "viewer");
        std::snprintf(params.password, sizeof params.password, "s3cret");
        PlayAndRecord(params, {VLNET_VIDEO_H264, 2, 7}, "h264-" + std::to_string(transport));
    }
}

TEST_F(Interop, H265WithPcmaOverUdpAndTcp) {
    GstServer server({"--video", "h265", "--audio", "pcma"});
    ASSERT_NE(server.port, 0);
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        SCOPED_TRACE(transport);
        PlayAndRecord(Params(server.Url(), transport), {VLNET_VIDEO_H265, 1, 7},
                      "h265-" + std::to_string(transport));
    }
}

// Without libavcodec an H.265 stream cannot be shown: that is reported, nothing reaches another
// codec's decoder, and the recording still works.
TEST_F(Interop, H265WithoutLibavcodecIsReportedAndStillRecorded) {
    struct NoLibavcodec {
        NoLibavcodec() {
            setenv("VLNET_AVCODEC_LIBRARY", "", 1);
            vlnet::ForgetLibavcodec();
        }
        ~NoLibavcodec() {
            unsetenv("VLNET_AVCODEC_LIBRARY");
            vlnet::ForgetLibavcodec();
        }
    } without;
    GstServer server({"--video", "h265"});
    ASSERT_NE(server.port, 0);
    const ClientParams params = Params(server.Url(), VLNET_TRANSPORT_RTSP_TCP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == VLNET_STATE_RUNNING; }, 20));
    char why[64] = {};
    EXPECT_TRUE(WaitFor([&] {
        return VLNET_GetClientFailure(client, why, sizeof why) == VLNET_FAILURE_UNDECODABLE;
    }));
    EXPECT_STREQ(why, "video codec H.265 needs libavcodec");
    const std::string path = dir->File("h265-undecoded.rec");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(VLNET_GetClientStats(client, &stats), 1);
    EXPECT_EQ(stats.picturesDecoded, 0U);
    EXPECT_EQ(stats.framesDropped, 0U);
    EXPECT_GT(stats.bytesRecorded, 0U);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const Codes codes = log.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(),
                        std::make_pair(VLNET_NOTIFY_VIDEO, VLNET_VIDEO_UNDECODABLE)),
              codes.end());
    EXPECT_EQ(testsupport::RecordFileProblem(path, 2, 7), "");
}

// A stream with sound alone: reported as having no video, and its sound plays.
TEST_F(Interop, AudioOnlyStreamReportsNoVideoAndPlaysItsSound) {
    GstServer server({"--video", "none", "--audio", "pcmu"});
    ASSERT_NE(server.port, 0);
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        SCOPED_TRACE(transport);
        const ClientParams params = Params(server.Url(), transport);
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(VLNET_ClientPlayAudio(client), 1);
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        EXPECT_TRUE(WaitFor([&] {
            VLNET_GetClientStats(client, &stats);
            return stats.soundBytesPlayed >= 16000; // a second of sound
        }, 10)) << "sound bytes " << stats.soundBytesPlayed;
        EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
        char why[64] = {};
        EXPECT_EQ(VLNET_GetClientFailure(client, why, sizeof why), VLNET_FAILURE_NO_VIDEO);
        EXPECT_STREQ(why, "no video track");
        EXPECT_EQ(stats.picturesDecoded, 0U);
        EXPECT_EQ(stats.framesDropped, 0U); // nothing was queued for a decoder
        // Without video the sound opens the recording and indexes it once a second.
        const std::string path = dir->File("sound" + std::to_string(transport) + ".rec");
        ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
        ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        const Codes codes = log.Codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(),
                            std::make_pair(VLNET_NOTIFY_RECORD, VLNET_RECORD_STARTED)),
                  codes.end());
        EXPECT_NE(std::find(codes.begin(), codes.end(),
                            std::make_pair(VLNET_NOTIFY_VIDEO, VLNET_VIDEO_ABSENT)),
                  codes.end());
        EXPECT_EQ(testsupport::RecordFileProblem(path, 3, VLNET_AUDIO_G711U, 1), "");
        EXPECT_GE(testsupport::RecordedVoiceFrames(path).size(), 3U);

        // It plays back: sound, the position moving, no picture.
        VLNET_HANDLE file = VLNET_OpenFile(path.c_str(), 0, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Load(testsupport::RecordOf(file)->stream.videoCodec), VLNET_VIDEO_NONE);
        EXPECT_GE(VLNET_ReplayTotalTime(file), 2U);
        ASSERT_EQ(VLNET_ClientPlayAudio(file), 1);
        VLNET_CLIENT_STATS played{};
        played.size = sizeof played;
        EXPECT_TRUE(WaitFor([&] { return VLNET_ReplayCurTime(file) >= 1; }, 5));
        VLNET_GetClientStats(file, &played);
        EXPECT_GE(played.soundBytesPlayed, 12000U); // most of the second that passed
        EXPECT_EQ(played.picturesDecoded, 0U);
        EXPECT_EQ(VLNET_CloseFile(file), 1);
    }
}

// x264 with intra refresh sends one IDR, at the start; a viewer who comes later has the
// parameter sets from the description alone and must start at a recovery point.
TEST_F(Interop, IntraRefreshStreamJoinedLateShowsPictures) {
    GstServer server({"--intra-refresh", "--shared"});
    ASSERT_NE(server.port, 0);
    const ClientParams firstParams = Params(server.Url(), VLNET_TRANSPORT_RTSP_UDP);
    VLNET_HANDLE first = VLNET_ClientStart(&firstParams);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitFor([&] { return PicturesShown(first) > 0; }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // well past the IDR
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_TCP, VLNET_TRANSPORT_RTSP_UDP}) {
        SCOPED_TRACE(transport);
        const ClientParams params = Params(server.Url(), transport);
        VLNET_HANDLE late = VLNET_ClientStart(&params);
        ASSERT_NE(late, nullptr);
        // A recovery point comes every second; the wait only bounds a failure.
        EXPECT_TRUE(WaitFor([&] { return PicturesShown(late) > 0; }, 5))
            << "state " << VLNET_GetClientState(late);
        // Recovery points are key points for a recording too.
        const std::string path = dir->File("refresh-" + std::to_string(transport) + ".rec");
        ASSERT_EQ(VLNET_ClientStartRecord(late, path.c_str(), 0), 1);
        ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(late)); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        EXPECT_EQ(VLNET_ClientStopRecord(late), 1);
        EXPECT_EQ(VLNET_ClientStop(late), 1);
        EXPECT_EQ(testsupport::RecordFileProblem(path, 2, 7), "");
    }
    EXPECT_EQ(VLNET_ClientStop(first), 1);
}

TEST_F(Interop, WrongPasswordIsRefused) {
    GstServer server({"--user", "viewer"}, "s3cret");
    ASSERT_NE(server.port, 0);
    ClientParams params = Params(server.Url(), VLNET_TRANSPORT_RTSP_TCP);
    std::snprintf(params.userName, sizeof params.userName, "viewer");
    std::snprintf(params.password, sizeof params.password, "wrong");
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return VLNET_GetClientState(client) == VLNET_STATE_GAVE_UP; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(log.Codes(), (Codes{{1, 1}, {1, 6}, {1, 5}}));
}

TEST_F(Interop, FullUrlWithPathAndCredentials) {
    GstServer server({"--user", "viewer", "--path", "/live/main"}, "p@ss");
    ASSERT_NE(server.port, 0);
    const std::string url =
        "rtsp://viewer:p%40ss@127.0.0.1:" + std::to_string(server.port) + "/live/main";
    PlayAndRecord(Params(url, VLNET_TRANSPORT_RTSP_TCP), {VLNET_VIDEO_H264, 0, 7}, "url");
}

TEST_F(Interop, ParameterSetsOnlyInTheDescription) {
    GstServer server({"--file", dir->File("h264.mp4")});
    ASSERT_NE(server.port, 0);
    PlayAndRecord(Params(server.Url(), VLNET_TRANSPORT_RTSP_UDP), {VLNET_VIDEO_H264, 0, 7},
                  "sprop");
}

TEST_F(Interop, JpegAndMpeg4) {
    GstServer jpeg({"--video", "jpeg", "--audio", "pcma"});
    ASSERT_NE(jpeg.port, 0);
    PlayAndRecord(Params(jpeg.Url(), VLNET_TRANSPORT_RTSP_TCP), {VLNET_VIDEO_MJPEG, 1, 0},
                  "jpeg");
    GstServer mpeg4({"--video", "mpeg4", "--file", dir->File("mpeg4.mp4")});
    ASSERT_NE(mpeg4.port, 0);
    PlayAndRecord(Params(mpeg4.Url(), VLNET_TRANSPORT_RTSP_UDP), {VLNET_VIDEO_MPEG4, 0, 7},
                  "mpeg4");
}

TEST_F(Interop, G726Sound) {
    GstServer server({"--audio", "g726"});
    ASSERT_NE(server.port, 0);
    PlayAndRecord(Params(server.Url(), VLNET_TRANSPORT_RTSP_TCP), {VLNET_VIDEO_H264, 6, 7},
                  "g726");
}

TEST_F(Interop, SessionOutlivesTheServersTimeOut) {
    // The server ends sessions it has not heard from for 4 s; the stream must go on well past.
    GstServer server({"--session-timeout", "4"});
    ASSERT_NE(server.port, 0);
    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        SCOPED_TRACE(transport);
        const ClientParams params = Params(server.Url(), transport);
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(WaitFor([&] { return PicturesShown(client) > 0; }, 20));
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const uint64_t before = PicturesShown(client);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_GT(PicturesShown(client), before + 10);
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        const Codes codes = log.Codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), std::make_pair(1, 3)), 0);
    }
}

} // namespace
