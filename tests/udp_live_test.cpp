// Live clients of the devices' proprietary UDP stream against the simulator's sender: the stream
// start at a key datagram with its parameters, a new stream identifier, datagrams from another
// address and malformed ones, a recording that is indexed at key frames and plays back, a port
// that cannot be bound, and prompt stops.
#include "core/client_context.h"
#include "platform/shared_field.h"
#include "record/record_format.h"
#include "record/record_reader.h"
#include "support/test_support.h"
#include "udp_streamer.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using testsupport::WaitFor;
using vlnet::Load;
using Codes = std::vector<std::pair<int32_t, int32_t>>;
using Clock = std::chrono::steady_clock;

// The debugger output is read once per process: it is turned on before any test runs, so that
// the drop texts can be seen.
class DebugOn : public ::testing::Environment {
public:
    void SetUp() override { setenv("VLNET_DEBUG", "1", 1); }
};
const auto *const kDebugOn = ::testing::AddGlobalTestEnvironment(new DebugOn);

void SendRaw(uint16_t port, const std::string &bytes) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

class UdpLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        // A key frame every 25 frames (a second), one second of sound.
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
                               "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 "
                               "-bsf:v h264_metadata=aud=insert -f h264 " +
                               dir->File("v.264") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=176x144:rate=25 -t 1 "
                               "-c:v mjpeg -f mjpeg " +
                               dir->File("v.mjpeg") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 "
                               "-ac 1 -f alaw " +
                               dir->File("a.alaw") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        setenv("VLNET_AUDIO_DEVICE", "none", 1);
        port = testsupport::FreeUdpPort();
    }
    void TearDown() override {
        streamer.Stop();
        rogue.Stop();
    }

    devsim::UdpStreamOptions Stream() const {
        devsim::UdpStreamOptions stream;
        stream.videoFile = dir->File("v.264");
        stream.width = 160;
        stream.height = 120;
        stream.kbps = 768;
        stream.audioCodec = devsim::AudioCodec::Alaw;
        stream.audioFile = dir->File("a.alaw");
        stream.port = port;
        stream.maxPayload = 500; // key frames come in several fragments
        return stream;
    }
    VLNET_HANDLE StartClient(const char *host = "127.0.0.1") {
        ClientParams params{};
        params.transport = VLNET_TRANSPORT_UDP;
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "%s:%u", host, port);
        return VLNET_ClientStart(&params);
    }
    bool Saw(int32_t code, int32_t value) { return Count(code, value) > 0; }
    long Count(int32_t code, int32_t value) {
        const Codes more = log.Codes();
        seen.insert(seen.end(), more.begin(), more.end());
        return std::count(seen.begin(), seen.end(), std::make_pair(code, value));
    }
    static double SecondsToStop(VLNET_HANDLE client) {
        const auto start = Clock::now();
        EXPECT_EQ(VLNET_ClientStop(client), 1);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    static VLNET_CLIENT_STATS Stats(VLNET_HANDLE client) {
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        EXPECT_EQ(VLNET_GetClientStats(client, &stats), 1);
        return stats;
    }

    static inline testsupport::TempDir *dir = nullptr;
    uint16_t port = 0;
    devsim::UdpStreamer streamer;
    devsim::UdpStreamer rogue;
    testsupport::NotificationLog log;
    Codes seen;
};

// A stream joined in the middle of a group of pictures starts at the next key datagram, with
// the size, rate, codecs and bit rate that datagram carries.
TEST_F(UdpLive, StreamStartsAtAKeyDatagramWithItsParameters) {
    auto stream = Stream();
    stream.startAtFrame = 5;
    ASSERT_TRUE(streamer.Start(stream));
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) >= 10; }));
    ClientStreamInfo info{};
    ASSERT_EQ(VLNET_GetClientParam(client, &info), 1);
    EXPECT_EQ(info.streamWidth, 160);
    EXPECT_EQ(info.streamHeight, 120);
    EXPECT_EQ(info.frameRate, 25);
    EXPECT_EQ(info.videoCodec, VLNET_VIDEO_H264);
    EXPECT_EQ(info.audioCodec, VLNET_AUDIO_G711A);
    EXPECT_EQ(info.bitRate, 768u * 1024u);
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    const VLNET_CLIENT_STATS stats = Stats(client);
    EXPECT_GT(stats.packetsReceived, 0u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_EQ(stats.soundBytesPlayed, 0u); // sound is off until asked for
    ASSERT_EQ(VLNET_ClientPlayAudio(client), 1);
    EXPECT_TRUE(WaitFor([&] { return Stats(client).soundBytesPlayed > 0; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    // One stream start; the source connects nothing, so it never says it connects or gave up.
    EXPECT_EQ(Count(1, 0), 1);
    EXPECT_FALSE(Saw(1, 1));
    EXPECT_FALSE(Saw(1, 5));
}

// The frame callback gets whole frames joined from their fragments, each with a start code, from
// the first key frame on, and the sound decoded; with no time stamps in the stream, frames are
// timed by their arrival.
TEST_F(UdpLive, FrameCallbackGetsWholeFramesJoinedFromTheirFragments) {
    auto stream = Stream();
    stream.startAtFrame = 5;
    ASSERT_TRUE(streamer.Start(stream));
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    testsupport::FrameLog frames;
    ASSERT_EQ(VLNET_SetFrameCallback(client, &testsupport::FrameLog::Take, &frames), 1);
    ASSERT_TRUE(WaitFor([&] { return frames.Video().size() >= 30 && !frames.Sound().empty(); }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_FALSE(frames.Overlapped());

    const auto video = frames.Video();
    auto first = std::find_if(video.begin(), video.end(),
                              [](const auto &f) { return f.block.keyPoint == 1; });
    ASSERT_NE(first, video.end());
    size_t longest = 0;
    for (auto f = video.begin(); f != video.end(); ++f) {
        EXPECT_EQ(f->block.codec, VLNET_VIDEO_H264);
        EXPECT_EQ(f->block.width, 160);
        ASSERT_GE(f->bytes.size(), 5U);
        EXPECT_EQ(f->bytes[3], 1); // a start code in front of each frame
        EXPECT_EQ(f->bytes[4] & 0x1f, 9) << "each frame begins at its delimiter";
        if (f != video.begin()) {
            EXPECT_GE(f->block.timeUs, (f - 1)->block.timeUs);
        }
        longest = std::max(longest, f->bytes.size());
    }
    EXPECT_GT(longest, 500U) << "some frame came in fragments";
    // Joined, they are the file's own bytes from a key frame on (the simulator sends it in a loop).
    std::vector<uint8_t> joined;
    for (auto f = first; f != video.end(); ++f) {
        joined.insert(joined.end(), f->bytes.begin(), f->bytes.end());
    }
    const std::vector<uint8_t> once = testsupport::ReadFile(dir->File("v.264"));
    std::vector<uint8_t> file = once;
    file.insert(file.end(), once.begin(), once.end());
    EXPECT_NE(std::search(file.begin(), file.end(), joined.begin(), joined.end()), file.end());
    EXPECT_EQ(frames.Sound().front().block.sampleRate, 8000);
}

TEST_F(UdpLive, NewStreamIdentifierRestartsTheStreamAtItsKeyFrame) {
    auto stream = Stream();
    stream.newStreamAfter = 30; // the identifier changes in the middle of a group of pictures
    ASSERT_TRUE(streamer.Start(stream));
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Count(1, 0) >= 2; }));
    const uint64_t shown = testsupport::PicturesShown(client);
    EXPECT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) >= shown + 10; }));
    EXPECT_EQ(VLNET_ClientStop(client), 1);
}

// Only the device's address is heard: a second sender on 127.0.0.2, with its own stream
// identifier, picture size and nothing but key frames, changes nothing.
TEST_F(UdpLive, DatagramsFromAnotherAddressAreIgnored) {
    devsim::UdpStreamOptions other = Stream();
    other.videoCodec = devsim::VideoCodec::Mjpeg;
    other.videoFile = dir->File("v.mjpeg");
    other.width = 176;
    other.height = 144;
    other.streamId = 77;
    other.from = "127.0.0.2";
    ASSERT_TRUE(rogue.Start(other));
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return rogue.FramesSent() >= 20; }));
    EXPECT_EQ(Stats(client).packetsReceived, 0u);
    EXPECT_FALSE(Saw(1, 0));

    ASSERT_TRUE(streamer.Start(Stream()));
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) >= 25; }));
    ClientStreamInfo info{};
    ASSERT_EQ(VLNET_GetClientParam(client, &info), 1);
    EXPECT_EQ(info.streamWidth, 160);
    EXPECT_EQ(info.videoCodec, VLNET_VIDEO_H264);
    EXPECT_EQ(Load(testsupport::RecordOf(client)->stats.pictureWidth), 160);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(Count(1, 0), 1);
}

// Datagrams of 68 bytes or less, and one whose length field lies, are dropped with their texts.
TEST_F(UdpLive, MalformedDatagramsAreDroppedWithTheirTexts) {
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    const devsim::UdpStreamOptions stream = Stream();
    const std::string key = devsim::UdpStreamer::Header(1, 1, 0, 96, 7, 0, 1, 0, stream);
    std::string lying = devsim::UdpStreamer::Header(1, 1, 0, 96, 7, 0, 1, 10, stream) + "abc";
    ::testing::internal::CaptureStderr();
    SendRaw(port, key.substr(0, 40));
    SendRaw(port, key);      // 68 bytes
    SendRaw(port, lying);    // says 10 payload bytes, has 3
    const bool counted = WaitFor([&] { return Stats(client).packetsReceived >= 3; });
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const std::string texts = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(counted);
    const auto occurrences = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = texts.find(text); at != std::string::npos; at = texts.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(occurrences("udp ret length too small\n"), 2u);
    EXPECT_EQ(occurrences("udp data length err\n"), 1u);
    EXPECT_FALSE(Saw(1, 0)); // not even the key header started a stream
}

// Reordered datagrams are put back in order before they are shown and recorded; the recording
// is indexed at the first record of each key frame and plays back.
TEST_F(UdpLive, ReorderedStreamIsRecordedIndexedAtKeyFramesAndPlaysBack) {
    auto stream = Stream();
    stream.swapPairs = true;
    ASSERT_TRUE(streamer.Start(stream));
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Saw(1, 0); }));
    const std::string path = dir->File("udp/rec.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return testsupport::RecordHeaderWritten(*testsupport::RecordOf(client)); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(Stats(client).framesDropped, 0u);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    EXPECT_EQ(testsupport::RecordFileProblem(path, 2, 7), "");
    const auto bytes = testsupport::ReadFile(path);
    const vlnet::record::MemorySource source(bytes);
    const auto file = vlnet::record::OpenRecordFile(source);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->audioCodec, 1);
    for (const auto &entry : file->index) {
        // The first fragment of a key frame: the start code, then the access unit delimiter.
        const uint8_t *payload = bytes.data() + entry.offset + vlnet::record::kFrameHeaderSize;
        EXPECT_EQ(std::vector<uint8_t>(payload, payload + 5), (std::vector<uint8_t>{0, 0, 0, 1, 9}));
    }
    EXPECT_FALSE(testsupport::RecordedVoiceFrames(path).empty());

    VLNET_HANDLE played = VLNET_OpenFile(path.c_str(), 0, 0);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(Load(testsupport::RecordOf(played)->stream.videoCodec), VLNET_VIDEO_H264);
    EXPECT_TRUE(WaitFor([&] { return Load(testsupport::RecordOf(played)->stats.pictureWidth) == 160; }));
    EXPECT_EQ(VLNET_CloseFile(played), 1);
}

// A port that cannot be bound, or a device name that does not resolve, ends the source at once
// with (1, 5) instead of leaving it waiting on nothing.
TEST_F(UdpLive, SocketThatCannotBeSetUpIsReportedAsGivingUp) {
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    for (const char *host : {"127.0.0.1", "no-such-device.invalid"}) {
        SCOPED_TRACE(host);
        seen.clear();
        log.Take();
        VLNET_HANDLE client = StartClient(host);
        ASSERT_NE(client, nullptr);
        EXPECT_TRUE(WaitFor([&] { return Saw(1, 5); }));
        EXPECT_LT(SecondsToStop(client), 3.0);
        EXPECT_EQ(Count(1, 5), 1);
    }
    close(taken);
}

TEST_F(UdpLive, StopIsPromptWhetherDatagramsComeOrNot) {
    VLNET_HANDLE client = StartClient();
    ASSERT_NE(client, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // waiting in its poll
    EXPECT_LT(SecondsToStop(client), 3.0);

    ASSERT_TRUE(streamer.Start(Stream()));
    client = StartClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) >= 5; }));
    EXPECT_LT(SecondsToStop(client), 3.0);
    EXPECT_FALSE(Saw(1, 5));
}

} // namespace
