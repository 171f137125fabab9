// The RTP receivers on real loopback sockets: H.264 frames rebuilt in order into the conduit and
// the recording, packets from anyone but the device ignored, resend requests to the device, the
// bit rate, loss of the stream, and G.711 audio decoded into the audio conduit and recorded.
#include "core/client_context.h"
#include "voice/voice_engine.h"
#include "record/record_format.h"
#include "net/rtp_receiver.h"
#include "platform/shared_field.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"
#include "tools/media_tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using testsupport::WaitFor;
namespace vt = vlnet::tools;

int UdpSocket(const char *address, uint16_t port = 0) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return s;
}

sockaddr_in AddressOf(int s) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    return a;
}

std::vector<uint8_t> Rtp(uint8_t payloadType, uint16_t seq, uint32_t ts, bool marker,
                         const uint8_t *payload, size_t length) {
    std::vector<uint8_t> p = {0x80, static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                              0, 0, 0, 1};
    p.insert(p.end(), payload, payload + length);
    return p;
}

// NAL units of an access unit (without their start codes).
std::vector<std::vector<uint8_t>> Nals(const std::vector<uint8_t> &frame) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : frame.size();
        while (end > starts[k] && frame[end - 1] == 0) {
            --end; // the leading zero of a four-byte start code
        }
        nals.emplace_back(frame.begin() + static_cast<long>(starts[k]),
                          frame.begin() + static_cast<long>(end));
    }
    return nals;
}

// RTP packets of H.264 frames: single NAL units, FU-A above 1000 bytes.
std::vector<std::vector<uint8_t>> Packetise(const std::vector<vt::Bytes> &frames) {
    std::vector<std::vector<uint8_t>> packets;
    uint16_t seq = 1000;
    for (size_t f = 0; f < frames.size(); ++f) {
        const uint32_t ts = static_cast<uint32_t>(f) * 3600;
        const auto nals = Nals(frames[f]);
        for (size_t n = 0; n < nals.size(); ++n) {
            const auto &nal = nals[n];
            const bool last = n + 1 == nals.size();
            if (nal.size() <= 1000) {
                packets.push_back(Rtp(96, seq++, ts, last, nal.data(), nal.size()));
                continue;
            }
            for (size_t at = 1; at < nal.size(); at += 1000) {
                const size_t piece = std::min<size_t>(1000, nal.size() - at);
                std::vector<uint8_t> fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                                           static_cast<uint8_t>((nal[0] & 0x1F) |
                                                                (at == 1 ? 0x80 : 0) |
                                                                (at + piece == nal.size() ? 0x40 : 0))};
                fu.insert(fu.end(), nal.begin() + static_cast<long>(at),
                          nal.begin() + static_cast<long>(at + piece));
                packets.push_back(Rtp(96, seq++, ts, last && at + piece == nal.size(), fu.data(),
                                      fu.size()));
            }
        }
    }
    return packets;
}

// A frame as the receiver rebuilds it: every NAL unit behind a four-byte start code.
vt::Bytes Rebuilt(const vt::Bytes &frame) {
    vt::Bytes out;
    for (const auto &nal : Nals(frame)) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

TEST(RecordingOnlySleep, StaysWithinThreeFramesAndTheSocketBuffer) {
    struct Case {
        uint32_t frameRate;
        int32_t kbps;
        size_t longestFrame;
        size_t socketBuffer;
        uint32_t sleep;
    };
    const Case cases[] = {
        {25, 0, 0, 1 << 20, 0},             // no rate measured yet
        {25, 8000, 78000, 1 << 20, 120},    // three frame intervals
        {30, 8000, 78000, 1 << 20, 99},     // three intervals of 33 ms
        {0, 2000, 20000, 1 << 20, 120},     // rate unknown: 25 fps taken
        {1, 2000, 20000, 1 << 20, 120},     // never more than 120 ms
        {25, 8000, 78000, 425984, 63},      // (141994 - 78000) bytes at 1000 a ms
        {25, 8000, 135000, 425984, 0},      // under 10 ms left: no sleep
        {25, 8000, 300000, 425984, 0},      // key frames larger than the budget
        {25, 8000, 1000, 0, 0},             // buffer size unknown
        {25, 400000, 1000, 1 << 20, 0},     // 50 kB a ms fills the budget in 6 ms
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::RecordingOnlySleepMs(c.frameRate, c.kbps, c.longestFrame, c.socketBuffer),
                  c.sleep)
            << c.frameRate << " fps, " << c.kbps << " kbit/s, frame " << c.longestFrame
            << ", buffer " << c.socketBuffer;
    }
}

class RtpReceiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt "
                               "yuv420p -c:v libx264 -profile:v baseline -g 25 -bsf:v "
                               "h264_metadata=aud=insert -f h264 " +
                               dir->File("v.264") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        frames = new std::vector<vt::Bytes>(vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("v.264"))));
    }
    static void TearDownTestSuite() {
        delete frames;
        delete dir;
    }
    void SetUp() override {
        client = testsupport::MakeRecordingClient();
        ASSERT_TRUE(client);
        client->stream.videoCodec = VLNET_VIDEO_H264;
        client->view.viewOn = 1; // a display takes the frames
        ASSERT_TRUE(video.Init(4 << 20, true));
        ASSERT_TRUE(audio.Init(131072, false));
        receive = UdpSocket("127.0.0.1");
        timeval wait{0, 300000};
        setsockopt(receive, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        device = UdpSocket("127.0.0.1");
        endpoint.socket = receive;
        const sockaddr_in d = AddressOf(device);
        std::memcpy(&endpoint.device, &d, sizeof d);
        endpoint.deviceLength = sizeof d;
    }
    void TearDown() override {
        shutdown(receive, SHUT_RDWR);
        close(receive);
        close(device);
        client->source->Stop();
        client->source->Release();
    }
    void Send(int from, const std::vector<uint8_t> &packet) {
        const sockaddr_in to = AddressOf(receive);
        sendto(from, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
    }
    std::vector<vt::Bytes> Drain() {
        std::vector<vt::Bytes> out;
        std::vector<uint8_t> buffer(1 << 20);
        while (true) {
            const int32_t n =
                video.ReadFrame(buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, nullptr);
            if (n == 0) {
                return out;
            }
            out.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    }

    // A recording longer than `minBytes` that ends in its trailer with `points` index points.
    static void ExpectIndexedRecording(const std::string &path, size_t minBytes, uint32_t points) {
        const auto bytes = vt::ReadWholeFile(path);
        ASSERT_GT(bytes.size(), minBytes);
        EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "ENDINDEX");
        EXPECT_EQ(vlnet::record::GetLe32(bytes.data() + bytes.size() - 12), points);
    }

    static inline testsupport::TempDir *dir = nullptr;
    static inline std::vector<vt::Bytes> *frames = nullptr;
    std::unique_ptr<vlnet::ClientContext> client;
    CBufferConduit video;
    CBufferConduit audio;
    int receive = -1;
    int device = -1;
    vlnet::RtpEndpoint endpoint;
};

TEST_F(RtpReceiverTest, FramesRebuiltInOrderDespiteReorderingAndStrangers) {
    vlnet::Event lost(false, false);
    CRTPVideoReceiver receiver(endpoint, testsupport::MediaPartsOf(*client, &video, &audio), &lost);
    ASSERT_TRUE(receiver.StartThread());
    auto packets = Packetise(*frames);
    ASSERT_GT(packets.size(), 30u);
    std::swap(packets[10], packets[11]); // 10, 12, 11 arrive
    const int stranger = UdpSocket("127.0.0.2");
    for (size_t i = 0; i < packets.size(); ++i) {
        Send(device, packets[i]);
        if (i == 5) {
            Send(stranger, packets[i + 1]); // same numbers from elsewhere: ignored
            Send(device, packets[i]);       // a duplicate: dropped
        }
    }
    // The last frame is delivered only when a newer timestamp arrives.
    const uint8_t filler[] = {0x09, 0xF0};
    Send(device, Rtp(96, static_cast<uint16_t>(1000 + packets.size()), 999999, true, filler, 2));
    ASSERT_TRUE(WaitFor([&] { return video.GetFrameCount() >= static_cast<int32_t>(frames->size()); }));
    const auto got = Drain();
    ASSERT_EQ(got.size(), frames->size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], Rebuilt((*frames)[i])) << "frame " << i;
    }
    close(stranger);
    receiver.Stop();
    EXPECT_FALSE(lost.IsSet());
}

TEST_F(RtpReceiverTest, GapBringsResendRequestsToTheDevice) {
    vlnet::Event lost(false, false);
    CRTPVideoReceiver receiver(endpoint, testsupport::MediaPartsOf(*client, &video, &audio), &lost);
    ASSERT_TRUE(receiver.StartThread());
    const uint8_t slice[] = {0x41, 0x9A, 0x00};
    Send(device, Rtp(96, 100, 0, true, slice, 3));
    for (uint16_t seq = 102; seq <= 113; ++seq) { // 101 is missing
        Send(device, Rtp(96, seq, seq * 10u, true, slice, 3));
    }
    timeval wait{2, 0};
    setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    uint8_t request[4];
    const ssize_t n = recv(device, request, sizeof request, 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(request[0] << 8 | request[1], 101);
    receiver.Stop();
}

TEST_F(RtpReceiverTest, SilenceSignalsTheLossAndRecordingsGetFrames) {
    const std::string path = dir->File("live.264");
    ASSERT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client), path.c_str(), 0), 1);
    timeval wait{2, 0}; // longer than the pause below, so only the final silence counts as loss
    setsockopt(receive, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    vlnet::Event lost(false, false);
    CRTPVideoReceiver receiver(endpoint, testsupport::MediaPartsOf(*client, &video, &audio), &lost);
    ASSERT_TRUE(receiver.StartThread());
    const auto packets = Packetise(*frames);
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        Send(device, packets[i]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Send(device, packets.back()); // more than a second later: the bit rate is measured
    EXPECT_TRUE(WaitFor([&] { return vlnet::Load(client->stats.bitRateKbps) > 0; }));
    // Then nothing: the receive time-out reports the stream lost.
    EXPECT_TRUE(lost.Wait(5000));
    receiver.Stop();
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client)), 1);
    // One index point: the IDR frame at the start (1 s of stream, a key frame every 25 frames).
    ExpectIndexedRecording(path, 100, 1);
}

TEST_F(RtpReceiverTest, ViewOffQueuesNothingAndViewOnResumesAtAKeyFrame) {
    client->view.viewOn = 0;
    const std::string path = dir->File("viewoff.264");
    ASSERT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client), path.c_str(), 0), 1);
    vlnet::Event lost(false, false);
    CRTPVideoReceiver receiver(endpoint, testsupport::MediaPartsOf(*client, &video, &audio), &lost);
    ASSERT_TRUE(receiver.StartThread());
    // The clip twice: a key frame opens each copy.
    std::vector<vt::Bytes> twice(*frames);
    twice.insert(twice.end(), frames->begin(), frames->end());
    const auto packets = Packetise(twice);
    const size_t firstCopy = Packetise(*frames).size();
    for (size_t i = 0; i < firstCopy + 3; ++i) { // into the second copy's key frame
        Send(device, packets[i]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(video.GetFrameCount(), 0);
    vlnet::Store(client->view.viewOn, 1);
    for (size_t i = firstCopy + 3; i < packets.size(); ++i) {
        Send(device, packets[i]);
    }
    const uint8_t filler[] = {0x09, 0xF0};
    Send(device, Rtp(96, static_cast<uint16_t>(1000 + packets.size()), 999999, true, filler, 2));
    ASSERT_TRUE(WaitFor([&] { return video.GetFrameCount() >= static_cast<int32_t>(frames->size()); }));
    // The frame whose key point came after the view went on is the first queued.
    const auto got = Drain();
    ASSERT_EQ(got.size(), frames->size());
    EXPECT_EQ(got.front(), Rebuilt(frames->front()));
    EXPECT_EQ(got.back(), Rebuilt(frames->back()));
    receiver.Stop();
    // The recording took every frame meanwhile: both key frames are indexed.
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client)), 1);
    ExpectIndexedRecording(path, 12, 2);
}

TEST_F(RtpReceiverTest, AudioIsDecodedIntoTheConduitOnlyWhileSoundIsOn) {
    client->stream.audioCodec = VLNET_AUDIO_G711A;
    CRTPAudioReceiver receiver(endpoint, testsupport::MediaPartsOf(*client, &video, &audio));
    client->audio.audioOn = 1;
    ASSERT_TRUE(receiver.StartThread());
    std::vector<uint8_t> alaw(160);
    for (size_t i = 0; i < alaw.size(); ++i) {
        alaw[i] = static_cast<uint8_t>(0x55 ^ (i * 7));
    }
    Send(device, Rtp(8, 1, 160, false, alaw.data(), alaw.size()));
    ASSERT_TRUE(WaitFor([&] { return audio.GetDataSize() == 320; }));
    // The same bytes through the voice engine give the same samples.
    std::vector<uint8_t> frame = {0x00, 0x01, 80, 0};
    frame.insert(frame.end(), alaw.begin(), alaw.end());
    VoiceDecoder decoder;
    ASSERT_TRUE(decoder.Reset(VLNET_AUDIO_G711A));
    int16_t want[160];
    ASSERT_EQ(decoder.Decode(frame.data(), want, 160), 160);
    int16_t got[160];
    ASSERT_EQ(audio.Read(got, 320, nullptr, 0), 320);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);

    vlnet::Store(client->audio.audioOn, 0);
    Send(device, Rtp(8, 2, 320, false, alaw.data(), alaw.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(audio.GetDataSize(), 0);
    shutdown(receive, SHUT_RDWR);
    receiver.Stop();
}

} // namespace
