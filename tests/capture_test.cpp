// Real cameras, replayed: each capture in ../shared/captures/ (README there) is served as the
// camera sent it by tests/interop/capture_replay.py (the captured description, Session and
// Transport details, the packets with their original spacing, the H.265 camera's audio packet
// before the PLAY answer), over UDP and over TCP. The client must report the codec and picture
// size, show as many pictures as ffmpeg shows of the same replay (ffprobe -count_frames against
// the same server: ffmpeg holds back the pictures of an incomplete intra refresh), receive every
// packet, and record a file that plays back with the same number of pictures.
//
// The captures stay outside the project; without their folder every case fails, naming where it
// looked ($VLNET_CAPTURES, else the folder beside the project).
#include "core/client_context.h"
#include "platform/shared_field.h"
#include "support/gst_server.h" // runs VLNET_GST_SERVER, here the replay script
#include "support/test_support.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::GstServer;
using testsupport::WaitFor;

struct Capture {
    const char *name;    // the test's name
    const char *file;    // in the captures folder
    const char *path;    // the presentation's path on the replay server ("" for none)
    bool needsSdp;       // no RTSP in the capture: the README's description is served
    uint8_t videoCodec;  // VLNET_VIDEO_*
    int width;
    int height;
    uint64_t packets;    // RTP packets of the capture, video and audio
    uint64_t showsAbout; // the README's count of shown pictures, a sanity check of ffmpeg's
};

const Capture kCaptures[] = {
    // Asked without a path, as a user would type the camera's address.
    {"Camera1080pH264", "camera-h264-1080p.pcapng", "", false, VLNET_VIDEO_H264, 1920, 1080,
     1569, 82},
    {"CameraH265Pcma", "camera-h265-pcma.pcap", "/unicast/c296/s0/live/forward", false,
     VLNET_VIDEO_H265, 1920, 1080, 681, 70},
    {"SoftphoneIntraRefresh", "softphone-h264-intra-refresh.pcap", "/", true, VLNET_VIDEO_H264,
     640, 480, 350, 150},
};

constexpr char kSoftphoneSdp[] = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Capture replay\r\n"
                                 "c=IN IP4 127.0.0.1\r\nt=0 0\r\na=control:*\r\n"
                                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                 "a=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n";

std::string CapturesFolder() {
    if (const char *set = std::getenv("VLNET_CAPTURES"); set != nullptr && *set != '\0') {
        return set;
    }
    return VLNET_CAPTURES_DEFAULT;
}

bool Exists(const std::string &path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

VLNET_CLIENT_STATS StatsOf(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    VLNET_GetClientStats(client, &stats);
    return stats;
}

// Waits until `value` has not changed for `quietMs` (and has moved at all), at most `limitS`.
template <typename F> uint64_t SettledValue(F value, int quietMs, int limitS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    uint64_t last = value();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t now = value();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (last > 0 && std::chrono::steady_clock::now() - since >
                                   std::chrono::milliseconds(quietMs)) {
            break;
        }
    }
    return last;
}

// ffmpeg's own count of the pictures it shows of the replay: "codec,width,height,count".
std::string FfprobeCount(const std::string &url, const char *transport) {
    const std::string command = std::string("ffprobe -v error -rtsp_transport ") + transport +
                                " -timeout 2000000 -buffer_size 4194304 -select_streams v:0 -count_frames "
                                "-show_entries stream=codec_name,width,height,nb_read_frames "
                                "-of csv=p=0 '" + url + "' 2>/dev/null";
    return testsupport::CommandOutput(command);
}

uint64_t LastNumber(const std::string &csv) {
    const size_t comma = csv.rfind(',');
    return comma == std::string::npos ? 0 : std::strtoull(csv.c_str() + comma + 1, nullptr, 10);
}

class Captures : public ::testing::TestWithParam<Capture> {
protected:
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_SetWaitTime(5, 0, 1);
    }
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }

    testsupport::TempDir dir;
    testsupport::NotificationLog log;
};

TEST_P(Captures, PlaysAsFfmpegShowsItOverUdpAndTcpAndRecordsIt) {
    const Capture &capture = GetParam();
    const std::string folder = CapturesFolder();
    const std::string file = folder + "/" + capture.file;
    ASSERT_TRUE(Exists(file)) << "capture not found: looked for " << file
                              << " (the real cameras' captures: $VLNET_CAPTURES, else "
                              << "../shared/captures beside the project)";
    std::vector<std::string> args = {file, "--keep-open"};
    if (capture.needsSdp) {
        const std::string sdp = dir.File("softphone.sdp");
        std::ofstream(sdp) << kSoftphoneSdp;
        args.push_back("--sdp");
        args.push_back(sdp);
    }
    GstServer server(args);
    ASSERT_NE(server.port, 0) << "the replay server did not start";
    const std::string url = server.Url(capture.path);

    for (const int16_t transport : {VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP}) {
        const bool udp = transport == VLNET_TRANSPORT_RTSP_UDP;
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        // ffmpeg watches a replay of its own beside the client's.
        auto ffmpeg = std::async(std::launch::async,
                                 [&] { return FfprobeCount(url, udp ? "udp" : "tcp"); });
        ClientParams params{};
        params.transport = transport;
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "%s", url.c_str());
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        const std::string record = dir.File(std::string(capture.name) + (udp ? "-udp" : "-tcp") +
                                            ".rec");
        ASSERT_EQ(VLNET_ClientStartRecord(client, record.c_str(), 0), 1);
        // The replay ends when no packet has come for a while.
        const uint64_t packets =
            SettledValue([&] { return StatsOf(client).packetsReceived; }, 1500, 25);
        const VLNET_CLIENT_STATS stats = StatsOf(client);
        ClientStreamInfo info{};
        EXPECT_EQ(VLNET_GetClientParam(client, &info), 1);
        char why[128] = {};
        VLNET_GetClientFailure(client, why, sizeof why);
        EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        const std::string seen = ffmpeg.get();
        const uint64_t ffmpegShows = LastNumber(seen);

        EXPECT_EQ(info.videoCodec, capture.videoCodec);
        EXPECT_EQ(info.streamWidth, capture.width);
        EXPECT_EQ(info.streamHeight, capture.height);
        EXPECT_EQ(stats.pictureWidth, capture.width);
        EXPECT_EQ(stats.pictureHeight, capture.height);
        EXPECT_EQ(packets, capture.packets) << "failure: " << why;
        EXPECT_EQ(stats.packetsLost, 0u);
        EXPECT_EQ(ffmpegShows, capture.showsAbout) << "ffprobe said: " << seen;
        EXPECT_EQ(stats.picturesShown, ffmpegShows)
            << "decoded " << stats.picturesDecoded << "; ffprobe said: " << seen;
        EXPECT_EQ(stats.framesDropped, 0u);

        // The recording plays back with the same pictures.
        VLNET_HANDLE played = VLNET_OpenFile(record.c_str(), 0, 0);
        ASSERT_NE(played, nullptr) << record;
        const uint64_t shown = SettledValue(
            [&] { return testsupport::PicturesShown(played); }, 1500, 25);
        ClientStreamInfo playedInfo{};
        EXPECT_EQ(VLNET_GetClientParam(played, &playedInfo), 1);
        EXPECT_EQ(playedInfo.videoCodec, capture.videoCodec);
        EXPECT_EQ(playedInfo.streamWidth, capture.width);
        EXPECT_EQ(playedInfo.streamHeight, capture.height);
        EXPECT_EQ(shown, ffmpegShows) << "played back from " << record;
        EXPECT_EQ(VLNET_CloseFile(played), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Real, Captures, ::testing::ValuesIn(kCaptures),
                         [](const auto &which) { return std::string(which.param.name); });

} // namespace
