// A recording whose disk stalls: the simulator streams the proprietary UDP stream (about 4 Mbit/s
// of video and its sound) while the record file, a pipe that nobody reads, takes nothing for
// 10 s. Reception must not notice: no datagram is lost, and once the pipe is read again the
// recording holds every video and voice byte that came, in order, with its trailer.
#include "core/client_context.h"
#include "record/record_format.h"
#include "record/recorder.h"
#include "support/test_support.h"
#include "udp_streamer.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rf = vlnet::record;
using testsupport::WaitFor;

VLNET_CLIENT_STATS Stats(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    EXPECT_EQ(VLNET_GetClientStats(client, &stats), 1);
    return stats;
}

struct RecordedStream {
    std::vector<uint8_t> video; // the video records' bytes joined
    std::vector<uint8_t> voice; // the voice frames' coded bytes joined
    size_t indexPoints = 0;
};

// Walks a finished record file: header, records, trailer.
RecordedStream Walk(const std::vector<uint8_t> &bytes) {
    RecordedStream out;
    if (bytes.size() < rf::kFileHeaderSize + rf::kTrailerFixedSize ||
        std::string(bytes.end() - 8, bytes.end()) != "ENDINDEX") {
        ADD_FAILURE() << "no trailer: " << bytes.size() << " bytes";
        return out;
    }
    out.indexPoints = rf::GetLe32(bytes.data() + bytes.size() - 12);
    const size_t trailerAt =
        bytes.size() - rf::kTrailerFixedSize - out.indexPoints * rf::kIndexEntrySize;
    size_t at = rf::kFileHeaderSize;
    while (at + rf::kFrameHeaderSize <= trailerAt) {
        const rf::RecordFrameHeader header = rf::DecodeFrameHeader(bytes.data() + at);
        at += rf::kFrameHeaderSize;
        if (at + header.payloadLength > trailerAt) {
            ADD_FAILURE() << "a record runs into the trailer at " << at;
            return out;
        }
        const auto *payload = bytes.data() + at;
        if (header.frameKind == rf::kVideo) {
            out.video.insert(out.video.end(), payload, payload + header.payloadLength);
        } else if (header.payloadLength > 4) { // 0x0100, word count, then the coded bytes
            out.voice.insert(out.voice.end(), payload + 4, payload + header.payloadLength);
        }
        at += header.payloadLength;
    }
    EXPECT_EQ(at, trailerAt);
    return out;
}

// Whether `recorded` is an unbroken run of `source` played in a loop: found by its beginning,
// then compared byte for byte. A lost datagram breaks the run.
::testing::AssertionResult UnbrokenRunOf(const std::vector<uint8_t> &recorded,
                                         const std::string &source, size_t probe) {
    if (recorded.size() < probe) {
        return ::testing::AssertionFailure() << "only " << recorded.size() << " bytes";
    }
    const std::string twice = source + source;
    const size_t start = twice.find(std::string(recorded.begin(), recorded.begin() + probe));
    if (start == std::string::npos || start >= source.size()) {
        return ::testing::AssertionFailure() << "the recording's beginning is not in the source";
    }
    for (size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != static_cast<uint8_t>(source[(start + i) % source.size()])) {
            return ::testing::AssertionFailure() << "broken at byte " << i << " of "
                                                 << recorded.size();
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(RecordStall, DiskStalledTenSecondsCostsNoPacketAndNoFrame) {
    setenv("VLNET_AUDIO_DEVICE", "none", 1);
    testsupport::TempDir dir;
    const std::string videoFile = dir.File("v.264");
    const std::string audioFile = dir.File("a.alaw");
    ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 4 "
                           "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 "
                           "-sc_threshold 0 -qp 6 -bsf:v h264_metadata=aud=insert -f h264 " +
                           videoFile + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i anoisesrc=sample_rate=8000:seed=7 -t 1 "
                           "-ac 1 -f alaw " + audioFile + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::vector<uint8_t> videoBytes = testsupport::ReadFile(videoFile);
    const std::vector<uint8_t> audioBytes = testsupport::ReadFile(audioFile);

    // The record file is a pipe: opened for reading first (so the recorder's open does not
    // wait), then left unread: every write to it blocks once its 64 KiB are full.
    const std::string path = dir.File("stalled.rec");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int pipe = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);

    devsim::UdpStreamOptions stream;
    stream.videoFile = videoFile;
    stream.width = 640;
    stream.height = 480;
    stream.kbps = 4096;
    stream.audioCodec = devsim::AudioCodec::Alaw;
    stream.audioFile = audioFile;
    stream.port = testsupport::FreeUdpPort();
    ClientParams params{};
    params.transport = VLNET_TRANSPORT_UDP;
    params.viewOn = 1;
    params.channel = 1;
    std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", stream.port);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // The stream starts once the client listens: a datagram sent before would count as sent
    // and never arrive (the first key frame's, whenever the client started a little late).
    ASSERT_TRUE(WaitFor([&] {
        return !testsupport::BoundUdpPorts(stream.port, stream.port + 1).empty();
    }));
    devsim::UdpStreamer streamer;
    ASSERT_TRUE(streamer.Start(stream));
    ASSERT_TRUE(WaitFor([&] { return Stats(client).packetsReceived > 0; }));
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));

    std::this_thread::sleep_for(std::chrono::seconds(10));
    // The stall was real: the pipe is full and the recorder took far more than it holds.
    int waiting = 0;
    ASSERT_EQ(ioctl(pipe, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, fcntl(pipe, F_GETPIPE_SZ));
    EXPECT_GT(Stats(client).bytesRecorded, 3u * rf::Recorder::kBufferSize);

    // The disk comes back.
    fcntl(pipe, F_SETFL, O_RDONLY);
    std::vector<uint8_t> file;
    std::thread reader([&] {
        uint8_t chunk[65536];
        ssize_t n = 0;
        while ((n = read(pipe, chunk, sizeof chunk)) > 0) {
            file.insert(file.end(), chunk, chunk + n);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    streamer.Stop();
    const uint64_t sent = streamer.DatagramsSent();
    EXPECT_TRUE(WaitFor([&] { return Stats(client).packetsReceived == sent; }, 5))
        << Stats(client).packetsReceived << " of " << sent;
    EXPECT_EQ(Stats(client).packetsLost, 0u);
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    reader.join();
    close(pipe);
    const VLNET_CLIENT_STATS stats = Stats(client);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    EXPECT_EQ(file.size(), stats.bytesRecorded);
    const RecordedStream recorded = Walk(file);
    EXPECT_GE(recorded.indexPoints, 10u); // a key frame a second
    EXPECT_GT(recorded.video.size(), 4u * 1024 * 1024);
    EXPECT_TRUE(UnbrokenRunOf(recorded.video,
                              std::string(videoBytes.begin(), videoBytes.end()), 4096));
    EXPECT_TRUE(UnbrokenRunOf(recorded.voice,
                              std::string(audioBytes.begin(), audioBytes.end()), 640));
}

} // namespace
