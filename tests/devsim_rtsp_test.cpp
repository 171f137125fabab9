// The simulator's RTSP server and RTP sender seen from the wire: plain loopback sockets play the
// client and the test reassembles the video itself, so nothing here trusts the client library.
// The streams are made by ffmpeg at test time.
#include "device_simulator.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using devsim::DeviceSimulator;

// Bounds one wait for data, not a whole answer: Fill and Closed poll afresh with it after each
// chunk they receive.
constexpr int kWaitMs = 5000;
// Goes into the stream options and matches the rate=10 of the clip. The video clock is 90000 Hz,
// so one frame lasts 90000 / 10 = 9000 ticks.
constexpr int kFps = 10;

// Copies the bytes into a string by range, so zero bytes in the middle survive and substr and
// compare work on binary data.
std::string ReadAll(const std::string &path) {
    const std::vector<uint8_t> bytes = testsupport::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// The arguments are pasted into a shell command line, so a path in them must hold no spaces or
// shell characters. Any exit status other than 0 counts as failure.
bool Ffmpeg(const std::string &arguments) {
    return std::system(("ffmpeg -nostdin -v error -y " + arguments).c_str()) == 0;
}

// The test's own cut of an Annex B stream into NAL units (start codes and trailing zeros gone).
std::vector<std::string> NalUnits(const std::string &stream) {
    // Offsets of the first byte after each 00 00 01, that is, of the NAL header.
    std::vector<size_t> starts;
    // Written as an addition because size() - 3 would wrap around for a stream shorter than three
    // bytes.
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        // The explicit length 3 is needed: without it the literal would end at its first zero
        // byte.
        if (stream.compare(i, 3, std::string("\0\0\1", 3)) == 0) {
            starts.push_back(i + 3);
        }
    }
    std::vector<std::string> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next three-byte start code begins. For 00 00 00 01 09 F0 00 00 00
        // 01 67 the starts are 4 and 10, so the first end is 7. The zero at index 6 belongs to the
        // four-byte start code and the loop below strips it, leaving 09 F0.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) {
            --end;
        }
        nals.push_back(stream.substr(starts[k], end - starts[k]));
    }
    return nals;
}

// Groups NAL units into access units at each delimiter (type 9).
std::vector<std::vector<std::string>> AccessUnits(const std::string &stream) {
    std::vector<std::vector<std::string>> units;
    for (std::string &nal : NalUnits(stream)) {
        // The low five bits of the first byte are the NAL unit type. An empty unit reads as type
        // 0, since indexing a string at its size gives a zero character.
        if ((static_cast<uint8_t>(nal[0]) & 0x1f) == 9) {
            units.emplace_back();
        }
        // Units ahead of the first delimiter belong to no access unit and are dropped.
        if (!units.empty()) {
            units.back().push_back(std::move(nal));
        }
    }
    return units;
}

// One parsed packet. The payload is what follows the fixed 12-byte header; ParseRtp does not look
// at the CSRC count, extension or padding bits, so it suits packets that use none of them.
struct Rtp {
    uint8_t payloadType;
    bool marker;
    uint16_t sequence;
    uint32_t timestamp;
    std::string payload;
    std::string bytes;
};

std::optional<Rtp> ParseRtp(const std::string &bytes) {
    // The top two bits must hold RTP version 2, which is 0x80 under the mask 0xc0.
    if (bytes.size() < 12 || (static_cast<uint8_t>(bytes[0]) & 0xc0) != 0x80) {
        return std::nullopt;
    }
    // Going through uint8_t first keeps a byte of 0x80 or more from turning negative where char is
    // signed, and the wide unsigned result makes the shift by 24 well defined.
    auto byte = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]));
    };
    // The second byte holds the marker in its top bit and the type in the other seven: 0xE0 is
    // type 96 with the marker, 0x60 is type 96 without. Sequence and timestamp are big-endian, so
    // 01 02 is sequence 258.
    return Rtp{static_cast<uint8_t>(byte(1) & 0x7f),
               (byte(1) & 0x80) != 0,
               static_cast<uint16_t>(byte(2) << 8 | byte(3)),
               byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7),
               bytes.substr(12),
               bytes};
}

// Rebuilds frames from H.264 packets (single NAL units and FU-A), checking the framing rules on
// the way: one timestamp per frame, the marker on a frame's last packet only.
class H264Reassembly {
public:
    // Packets must come in sending order with none missing; nothing here sorts them or looks at
    // sequence numbers. An empty payload makes at() throw, which fails the test.
    void Add(const Rtp &rtp) {
        // A frame is open while it has finished units or a started fragment. After a marker both
        // are empty, so the next packet is free to bring a new timestamp.
        if (!current_.empty() || !fragment_.empty()) {
            EXPECT_EQ(rtp.timestamp, timestamp_) << "timestamp changed inside a frame";
        }
        timestamp_ = rtp.timestamp;
        const auto first = static_cast<uint8_t>(rtp.payload.at(0));
        // Type 28 is FU-A: the first byte lends its top three bits, and the second carries the
        // start flag 0x80, the end flag 0x40 and the real unit type.
        if ((first & 0x1f) == 28) {
            const auto header = static_cast<uint8_t>(rtp.payload.at(1));
            if ((header & 0x80) != 0) {
                EXPECT_TRUE(fragment_.empty());
                // The original NAL header is not sent in a fragment, so it is put together again:
                // with 7C and 85, 0x60 from the first and 5 from the second give 0x65, a key frame
                // slice.
                fragment_ = std::string(1, static_cast<char>((first & 0xe0) | (header & 0x1f)));
            }
            fragment_ += rtp.payload.substr(2);
            if ((header & 0x40) != 0) {
                // The exchange also empties fragment_, which the checks at the next start fragment
                // and at the marker rely on.
                current_.push_back(std::exchange(fragment_, {}));
            }
            ++fragmentPackets;
        } else {
            // Other types are kept as one whole unit. An aggregation packet would not be split and
            // would show up as a mismatch against the file.
            current_.push_back(rtp.payload);
        }
        if (rtp.marker) {
            EXPECT_TRUE(fragment_.empty()) << "marker inside a fragmented NAL unit";
            frames.push_back(std::exchange(current_, {}));
            timestamps.push_back(rtp.timestamp);
        }
    }

    // Filled together with timestamps when a marker arrives, so the same index in both means the
    // same frame. A frame still being collected appears in neither.
    std::vector<std::vector<std::string>> frames;
    std::vector<uint32_t> timestamps;
    int fragmentPackets = 0;

private:
    std::vector<std::string> current_;
    std::string fragment_;
    uint32_t timestamp_ = 0;
};

// Owns its descriptor and closes it once. Copying is deleted because two owners would close the
// same number twice, perhaps after it had been given to another socket. A failed socket() leaves
// -1, which is not closed.
class Socket {
public:
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    const int fd;
};

// Port and address are stored in network byte order. Port 0 asks bind to pick a free port.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// An RTSP connection that reads answers and interleaved frames as they come.
class RtspConnection {
public:
    explicit RtspConnection(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in address = Loopback(port);
        connected_ = ::connect(socket_.fd, reinterpret_cast<const sockaddr *>(&address),
                               sizeof address) == 0;
    }
    bool Connected() const { return connected_; }

    bool Send(const std::string &text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program. A partly sent text counts as failure too.
        return ::send(socket_.fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // The next answer, skipping interleaved frames into `frames`; nothing on close or time-out.
    std::optional<std::string> Answer() {
        for (;;) {
            if (!Fill(1)) {
                return std::nullopt;
            }
            // Interleaved frames share the connection with the answers and start with '$', while
            // an answer starts with its status line. The first byte therefore decides how the rest
            // is read.
            if (buffer_[0] == '$') {
                if (!TakeFrame()) {
                    return std::nullopt;
                }
                continue;
            }
            size_t end;
            // Asking for one byte more than is buffered waits for at least one new chunk. The
            // search starts over from the front, so a blank line split between two chunks is still
            // found.
            while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
                if (!Fill(buffer_.size() + 1)) {
                    return std::nullopt;
                }
            }
            size_t length = 0;
            // The position must lie before the blank line, or the same words in the body or a
            // later answer would be taken for this header. The name with its colon and space is 16
            // characters; without the header the body length is 0.
            const size_t header = buffer_.find("Content-Length: ");
            if (header != std::string::npos && header < end) {
                length = std::stoul(buffer_.substr(header + 16));
            }
            if (!Fill(end + 4 + length)) {
                return std::nullopt;
            }
            std::string answer = buffer_.substr(0, end + 4 + length);
            // Bytes beyond this answer stay buffered, as the first frames can arrive in the same
            // chunk as the PLAY answer.
            buffer_.erase(0, answer.size());
            return answer;
        }
    }

    // Reads one interleaved frame into `frames`; false on close, time-out or an answer.
    bool TakeFrame() {
        // When an answer comes next, its bytes stay in the buffer and a later Answer() still finds
        // them.
        if (!Fill(4) || buffer_[0] != '$') {
            return false;
        }
        // The length is big-endian and leaves out the four bytes '$', channel and length: 05 78
        // means 1400 bytes of packet, 1404 taken from the buffer.
        const size_t length =
            static_cast<uint8_t>(buffer_[2]) << 8 | static_cast<uint8_t>(buffer_[3]);
        if (!Fill(4 + length)) {
            return false;
        }
        frames.emplace_back(static_cast<uint8_t>(buffer_[1]), buffer_.substr(4, length));
        buffer_.erase(0, 4 + length);
        return true;
    }

    // True when the peer closed the connection (no bytes within the wait).
    // Frames sent before the close may still be queued: read past them to the end.
    bool Closed() {
        char chunk[8192];
        while (true) {
            pollfd fd = {socket_.fd, POLLIN, 0};
            if (::poll(&fd, 1, kWaitMs) != 1) {
                return false;
            }
            // Reads the socket directly and throws the data away, bypassing buffer_, so the
            // connection is of no use for answers or frames afterwards. A reset counts as closed,
            // just like an orderly end.
            if (::recv(socket_.fd, chunk, sizeof chunk, 0) <= 0) {
                return true;
            }
        }
    }

    // Pairs of channel number and packet without the interleaving header. They pile up for the
    // life of the connection, including those Answer() stepped over, so the tests look at back()
    // right after TakeFrame().
    std::vector<std::pair<int, std::string>> frames;

private:
    // Makes the buffer hold at least `size` bytes; it may end up with more. On time-out, close or
    // error it returns false and keeps what has arrived.
    bool Fill(size_t size) {
        while (buffer_.size() < size) {
            pollfd fd = {socket_.fd, POLLIN, 0};
            char chunk[8192];
            if (::poll(&fd, 1, kWaitMs) != 1) {
                return false;
            }
            const ssize_t received = ::recv(socket_.fd, chunk, sizeof chunk, 0);
            if (received <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(received));
        }
        return true;
    }

    Socket socket_;
    bool connected_ = false;
    std::string buffer_;
};

class DevsimRtsp : public ::testing::Test {
protected:
    // The order matters: the files must exist before the stream names them, and the port is read
    // after Start. One second at rate 10 gives ten frames, and aud=insert puts a delimiter in
    // front of each, which AccessUnits() needs to find the boundaries.
    void SetUp() override {
        h264File = dir.File("clip.h264");
        alawFile = dir.File("clip.alaw");
        // A low quantiser makes the key frames large enough to need FU-A.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v libx264 -g 5 "
                           "-qp 4 -bsf:v h264_metadata=aud=insert -f h264 " +
                           h264File));
        // Mono A-law at 8000 Hz takes one byte per sample, so this second of sound is 8000 bytes,
        // or 50 packets of 160.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -ac 1 -f alaw " +
                           alawFile));
        stream.videoFile = h264File;
        stream.fps = kFps;
        stream.audioCodec = devsim::AudioCodec::Alaw;
        stream.audioFile = alawFile;
        simulator.SetStream(stream);
        ASSERT_TRUE(simulator.Start({}));
        uri = "rtsp://127.0.0.1:" + std::to_string(simulator.Port()) + "/1";
    }

    // `extra` stands between CSeq and User-Agent, so each header line in it must bring its own
    // line end; an empty `extra` adds nothing.
    std::string Request(const std::string &method, const std::string &target, int cseq,
                        const std::string &extra = "") const {
        return method + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
               extra + "User-Agent: test\r\n\r\n";
    }

    static std::string SessionOf(const std::string &answer) {
        // "Session: " is 9 characters. With the name at 50 and the line end at 61, the value is 61
        // - 50 - 9 = 2 characters long. Any parameters after the identifier are kept with it.
        const size_t at = answer.find("Session: ");
        return at == std::string::npos ? ""
                                       : answer.substr(at + 9, answer.find("\r\n", at) - at - 9);
    }

    // DESCRIBE, SETUP of both tracks interleaved, PLAY; returns the session.
    std::string PlayOverTcp(RtspConnection &rtsp) {
        // The checks are EXPECT because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns a string. A failed step is therefore recorded and the
        // sequence goes on.
        EXPECT_TRUE(rtsp.Send(Request("DESCRIBE", uri, 1, "Accept: application/sdp\r\n")));
        EXPECT_NE(rtsp.Answer().value_or("").find("200 OK"), std::string::npos);
        // The first SETUP names no session; the server's answer supplies it, and the second SETUP
        // passes it on so that both tracks join one session. Video packets then come on channel 0
        // and audio on channel 2.
        EXPECT_TRUE(rtsp.Send(Request("SETUP", uri + "/trackID=1", 2,
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")));
        const std::string setup = rtsp.Answer().value_or("");
        const std::string session = SessionOf(setup);
        EXPECT_FALSE(session.empty()) << setup;
        EXPECT_TRUE(rtsp.Send(Request(
            "SETUP", uri + "/trackID=2", 3,
            "Session: " + session + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")));
        EXPECT_NE(rtsp.Answer().value_or("").find("200 OK"), std::string::npos);
        EXPECT_TRUE(
            rtsp.Send(Request("PLAY", uri, 4, "Session: " + session + "\r\nRang: npt=0.000-\r\n")));
        EXPECT_EQ(rtsp.Answer().value_or("").rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
        return session;
    }

    // Members are destroyed in reverse order, so the simulator goes before the directory whose
    // files it streams.
    testsupport::TempDir dir;
    std::string h264File;
    std::string alawFile;
    devsim::StreamOptions stream;
    DeviceSimulator simulator;
    std::string uri;
};

TEST_F(DevsimRtsp, DescribeAnnouncesBannerAndTracks) {
    RtspConnection rtsp(simulator.Port());
    ASSERT_TRUE(rtsp.Send(Request("DESCRIBE", uri, 1, "Accept: application/sdp\r\n")));
    const std::string answer = rtsp.Answer().value_or("");
    ASSERT_EQ(answer.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << answer;
    // The client reads the geometry 43 characters after the start of "\r\nServer:".
    const size_t banner = answer.find("\r\nServer: Velmarosket Rtsp Server V200R001");
    ASSERT_NE(banner, std::string::npos);
    // "\r\nServer: " is 10 characters and the banner text 32, so offset 43 leaves one separating
    // character before the geometry. The first three numbers are the clip's width, height and
    // frame rate.
    EXPECT_EQ(answer.compare(banner + 43, 14, "160*120*10*512"), 0) << answer;
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    // Answer() took as many body bytes as the header named. Without the header it would take none,
    // and this search would fail.
    EXPECT_EQ(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n") !=
                  std::string::npos,
              true);
    const size_t video = body.find("a=rtpmap:96 H264/90000");
    const size_t track1 = body.find("a=control:trackID=1");
    const size_t audio = body.find("a=rtpmap:8 PCMA/8000");
    const size_t track2 = body.find("a=control:trackID=2");
    // Checking the two ends is enough: npos is the largest value, so a missing track1 or audio
    // line breaks the chain of comparisons below.
    ASSERT_NE(video, std::string::npos);
    ASSERT_NE(track2, std::string::npos);
    EXPECT_LT(video, track1);
    EXPECT_LT(track1, audio);
    EXPECT_LT(audio, track2);
    EXPECT_TRUE(simulator.WaitFor("DESCRIBE", 1, kWaitMs));
}

TEST_F(DevsimRtsp, TcpFramesRebuildTheFileAccessUnits) {
    const auto expected = AccessUnits(ReadAll(h264File));
    ASSERT_EQ(expected.size(), 10u);
    RtspConnection rtsp(simulator.Port());
    PlayOverTcp(rtsp);

    H264Reassembly video;
    // Empty until the first video packet, because the stream may start at any sequence number.
    std::optional<uint16_t> lastVideoSequence;
    std::vector<Rtp> audio;
    // One loop and a little more, so that the wrap to the first access unit is seen too.
    while (video.frames.size() < expected.size() + 2) {
        ASSERT_TRUE(rtsp.TakeFrame()) << "stream ended after " << video.frames.size() << " frames";
        // These names refer into rtsp.frames and may dangle after the next TakeFrame(), which can
        // move the vector. Use them within this pass of the loop.
        const auto &[channel, bytes] = rtsp.frames.back();
        const std::optional<Rtp> rtp = ParseRtp(bytes);
        ASSERT_TRUE(rtp);
        if (channel == 2) {
            audio.push_back(*rtp);
            continue;
        }
        ASSERT_EQ(channel, 0);
        ASSERT_EQ(rtp->payloadType, 96);
        if (lastVideoSequence) {
            // The cast makes 65535 be followed by 0.
            ASSERT_EQ(rtp->sequence, static_cast<uint16_t>(*lastVideoSequence + 1));
        }
        lastVideoSequence = rtp->sequence;
        video.Add(*rtp);
    }
    EXPECT_GT(video.fragmentPackets, 0) << "the clip should need FU-A";
    for (size_t i = 0; i < video.frames.size(); ++i) {
        // The file has ten units, so frame 10 is compared with unit 0 again.
        EXPECT_EQ(video.frames[i], expected[i % expected.size()]) << "frame " << i;
        if (i > 0) {
            // The step of 9000 must hold across the wrap to the start of the file as well: the
            // clock runs on while the pictures repeat. Unsigned subtraction also survives a
            // timestamp overflow.
            EXPECT_EQ(video.timestamps[i] - video.timestamps[i - 1], 90000u / kFps);
        }
    }

    const std::string alaw = ReadAll(alawFile);
    ASSERT_GE(audio.size(), 2u);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].payloadType, 8);
        // With 8000 bytes of sound, packet 49 starts at 7840 and packet 50 at 0 again.
        EXPECT_EQ(audio[i].payload, alaw.substr(i * 160 % alaw.size(), 160)); // loops
        if (i > 0) {
            EXPECT_EQ(audio[i].sequence, static_cast<uint16_t>(audio[i - 1].sequence + 1));
            // 160 one-byte samples are 20 ms at 8000 Hz, and the audio clock counts samples.
            EXPECT_EQ(audio[i].timestamp - audio[i - 1].timestamp, 160u);
        }
    }
}

TEST_F(DevsimRtsp, UdpReachesClientPortAndAnswersResends) {
    // Every third packet is held back, so a resend is the only way to get it.
    simulator.SetPacketFaults({.dropEvery = 3});
    Socket video(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in local = Loopback(0);
    socklen_t length = sizeof local;
    ASSERT_EQ(::bind(video.fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    // Bound to port 0, the socket has a port chosen by the system; it is read back here for the
    // SETUP request.
    ASSERT_EQ(::getsockname(video.fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
    const uint16_t clientPort = ntohs(local.sin_port);

    RtspConnection rtsp(simulator.Port());
    ASSERT_TRUE(
        rtsp.Send(Request("SETUP", uri + "/trackID=1", 1,
                          "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) +
                              "-" + std::to_string(clientPort + 1) + "\r\n")));
    const std::string setup = rtsp.Answer().value_or("");
    const size_t at = setup.find("server_port=");
    ASSERT_NE(at, std::string::npos) << setup;
    // "server_port=" is 12 characters, and stoi stops at the first non-digit, so a range such as
    // 6000-6001 yields 6000.
    const auto serverPort = static_cast<uint16_t>(std::stoi(setup.substr(at + 12)));
    ASSERT_TRUE(rtsp.Send(
        Request("PLAY", uri, 2, "Session: " + SessionOf(setup) + "\r\nRang: npt=0.000-\r\n")));
    ASSERT_NE(rtsp.Answer().value_or("").find("200 OK"), std::string::npos);

    // Gives nothing on time-out, on an error, and for a datagram that is not RTP version 2.
    auto receive = [&video]() -> std::optional<Rtp> {
        pollfd fd = {video.fd, POLLIN, 0};
        char buffer[2048];
        if (::poll(&fd, 1, kWaitMs) != 1) {
            return std::nullopt;
        }
        const ssize_t size = ::recv(video.fd, buffer, sizeof buffer, 0);
        return size > 0 ? ParseRtp(std::string(buffer, static_cast<size_t>(size))) : std::nullopt;
    };
    std::map<uint16_t, std::string> seen;
    std::optional<uint16_t> missing;
    for (int i = 0; i < 12 && !missing; ++i) {
        const std::optional<Rtp> rtp = receive();
        ASSERT_TRUE(rtp);
        EXPECT_EQ(rtp->payloadType, 96);
        // A gap shows when a packet's predecessor was not received: after 0 and 1, packet 3
        // reveals that 2 is missing. The first packet has no known predecessor, hence the check
        // for an empty map, and the cast lets 0 follow 65535.
        const auto previous = static_cast<uint16_t>(rtp->sequence - 1);
        if (!seen.empty() && !seen.contains(previous)) {
            missing = previous;
        }
        seen[rtp->sequence] = rtp->bytes;
    }
    ASSERT_TRUE(missing) << "no dropped packet seen";

    // A resend request is just the sequence number, high byte first: 258 is sent as 01 02.
    const char request[2] = {static_cast<char>(*missing >> 8), static_cast<char>(*missing & 0xff)};
    const sockaddr_in server = Loopback(serverPort);
    ASSERT_EQ(::sendto(video.fd, request, 2, 0, reinterpret_cast<const sockaddr *>(&server),
                       sizeof server),
              2);
    bool resent = false;
    // The stream keeps running, so the resent packet arrives somewhere among the new ones; up to
    // 100 packets are read to find it.
    for (int i = 0; i < 100 && !resent; ++i) {
        const std::optional<Rtp> rtp = receive();
        ASSERT_TRUE(rtp);
        resent = rtp->sequence == *missing;
    }
    EXPECT_TRUE(resent);
    EXPECT_EQ(simulator.ResendRequests(), 1u);
    ASSERT_TRUE(simulator.WaitFor("RESEND", 1, kWaitMs));
    // The explicit length keeps a zero byte in the sequence number from cutting the text short.
    EXPECT_EQ(simulator.Log().back().bytes, std::string(request, 2));
}

TEST_F(DevsimRtsp, PacketFaultsShapeTheVideoSequence) {
    struct Case {
        const char *name;
        devsim::PacketFaults faults;
        std::vector<int> order; // sequence numbers seen, relative to the first one sent
    };
    // A dropped packet still uses up its number, so dropping every fourth leaves gaps at 3 and 7.
    // Duplicates repeat the number, which is why eight packets reach just 3 there.
    const Case cases[] = {
        {"none", {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"drop every 4th", {.dropEvery = 4}, {0, 1, 2, 4, 5, 6, 8, 9}},
        {"swap pairs", {.swapPairs = true}, {1, 0, 3, 2, 5, 4, 7, 6}},
        {"duplicate", {.duplicate = true}, {0, 0, 1, 1, 2, 2, 3, 3}},
    };
    for (const Case &c : cases) {
        // Set before a new connection starts playing, so the pattern is counted from that stream's
        // first packet.
        simulator.SetPacketFaults(c.faults);
        RtspConnection rtsp(simulator.Port());
        PlayOverTcp(rtsp);
        std::vector<uint16_t> sequences;
        while (sequences.size() < c.order.size()) {
            ASSERT_TRUE(rtsp.TakeFrame()) << c.name;
            if (rtsp.frames.back().first == 0) {
                sequences.push_back(ParseRtp(rtsp.frames.back().second).value().sequence);
            }
        }
        // The first packet received need not be the first one sent: with swapped pairs it is
        // number 1, so 1 is taken off to get the base.
        const auto base = static_cast<uint16_t>(sequences[0] - c.order[0]);
        std::vector<int> order;
        for (const uint16_t sequence : sequences) {
            // Narrowing to 16 bits keeps the order right across the wrap: with base 65535,
            // sequence 0 becomes 1.
            order.push_back(static_cast<uint16_t>(sequence - base));
        }
        EXPECT_EQ(order, c.order) << c.name;
    }
}

TEST_F(DevsimRtsp, DigestGuardsEveryRequest) {
    simulator.SetCredentials("admin", "s3cret");
    RtspConnection rtsp(simulator.Port());
    ASSERT_TRUE(rtsp.Send(Request("DESCRIBE", uri, 1)));
    const std::string challenge = rtsp.Answer().value_or("");
    ASSERT_EQ(challenge.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u) << challenge;
    const size_t header = challenge.find("WWW-Authenticate: Digest realm=\"");
    ASSERT_NE(header, std::string::npos);
    // 32 is the length of the text searched for, up to and including the opening quote; the 7
    // further down does the same for the nonce.
    const size_t realmStart = header + 32;
    const std::string realm =
        challenge.substr(realmStart, challenge.find('"', realmStart) - realmStart);
    const size_t nonceStart = challenge.find("nonce=\"", header) + 7;
    const std::string nonce =
        challenge.substr(nonceStart, challenge.find('"', nonceStart) - nonceStart);
    ASSERT_FALSE(nonce.empty());

    // The digest covers the method and the presentation URL, and the header repeats that URL even
    // when the request itself goes to a track. The nonce is a parameter so that a case can use one
    // the server did not issue.
    auto authorization = [&](const std::string &user, const std::string &password,
                             const std::string &method, const std::string &nonceUsed) {
        return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm +
               "\", nonce=\"" + nonceUsed + "\", uri=\"" + uri + "\", response=\"" +
               devsim::DigestResponse(user, realm, password, nonceUsed, method, uri) + "\"\r\n";
    };
    struct Case {
        const char *name;
        std::string method;
        std::string target;
        std::string extra;
        const char *status;
    };
    const std::string transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    // The cases run in order on one connection: a 401 must leave it open, and the nonce must still
    // be accepted after refusals and for a second request.
    const Case cases[] = {
        {"wrong password", "DESCRIBE", uri, authorization("admin", "guess", "DESCRIBE", nonce),
         "401"},
        {"wrong user", "DESCRIBE", uri, authorization("root", "s3cret", "DESCRIBE", nonce), "401"},
        {"other nonce", "DESCRIBE", uri, authorization("admin", "s3cret", "DESCRIBE", "abc"),
         "401"},
        {"answer for another method", "DESCRIBE", uri,
         authorization("admin", "s3cret", "SETUP", nonce), "401"},
        {"correct", "DESCRIBE", uri, authorization("admin", "s3cret", "DESCRIBE", nonce), "200"},
        {"SETUP without", "SETUP", uri + "/trackID=1", transport, "401"},
        // The client digests the presentation URL for SETUP as well.
        {"SETUP correct", "SETUP", uri + "/trackID=1",
         transport + authorization("admin", "s3cret", "SETUP", nonce), "200"},
    };
    // The unauthenticated DESCRIBE above used 1.
    int cseq = 2;
    for (const Case &c : cases) {
        ASSERT_TRUE(rtsp.Send(Request(c.method, c.target, cseq++, c.extra)));
        const std::string answer = rtsp.Answer().value_or("");
        // "RTSP/1.0 " and a three-digit status make 12 characters.
        EXPECT_EQ(answer.substr(0, 12), std::string("RTSP/1.0 ") + c.status) << c.name;
    }
}

TEST_F(DevsimRtsp, TeardownAndRestartStopTheStream) {
    {
        RtspConnection rtsp(simulator.Port());
        const std::string session = PlayOverTcp(rtsp);
        ASSERT_TRUE(rtsp.TakeFrame());
        ASSERT_TRUE(rtsp.Send(Request("TEARDOWN", uri, 5, "Session: " + session + "\r\n")));
        ASSERT_NE(rtsp.Answer().value_or("").find("200 OK"), std::string::npos);
        // The stream stops with TEARDOWN: after a packet that may still have been on its way,
        // nothing more is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const uint64_t sent = simulator.PacketsSent();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // At 10 frames a second, a stream still running would have sent about three more frames in
        // the 300 ms.
        EXPECT_EQ(simulator.PacketsSent(), sent);
    }

    RtspConnection playing(simulator.Port());
    PlayOverTcp(playing);
    // Shows that the stream is running, so that the close seen below is the work of RestartStream.
    ASSERT_TRUE(playing.TakeFrame());
    simulator.RestartStream(60000);
    EXPECT_TRUE(playing.Closed());
    RtspConnection refused(simulator.Port());
    // While the stream is held down the request can still be sent; the refusal shows as a missing
    // answer. RestartStream(0) then brings the service back for new connections.
    ASSERT_TRUE(refused.Send(Request("DESCRIBE", uri, 1)));
    EXPECT_FALSE(refused.Answer());
    simulator.RestartStream(0);
    RtspConnection again(simulator.Port());
    PlayOverTcp(again);
    EXPECT_TRUE(again.TakeFrame());
}

TEST_F(DevsimRtsp, JpegCarriesTablesInFirstFragment) {
    const std::string mjpeg = dir.File("clip.mjpeg");
    // 0.3 seconds at rate 10 gives three frames. The default Huffman tables are needed because RTP
    // JPEG does not carry Huffman tables; a receiver fills in the standard ones.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10 -t 0.3 -pix_fmt yuvj420p -q:v 2 "
                       "-huffman default -f mjpeg " +
                       mjpeg));
    stream.videoCodec = devsim::VideoCodec::Mjpeg;
    stream.videoFile = mjpeg;
    stream.audioCodec = devsim::AudioCodec::None;
    // The simulator is already running, so the new stream is picked up by the connection opened
    // next.
    simulator.SetStream(stream);
    RtspConnection rtsp(simulator.Port());
    ASSERT_TRUE(rtsp.Send(Request("DESCRIBE", uri, 1)));
    const std::string describe = rtsp.Answer().value_or("");
    EXPECT_NE(describe.find("a=rtpmap:26 JPEG/90000"), std::string::npos);
    EXPECT_EQ(describe.find("trackID=2"), std::string::npos);
    ASSERT_TRUE(rtsp.Send(Request("SETUP", uri + "/trackID=1", 2,
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")));
    const std::string session = SessionOf(rtsp.Answer().value_or(""));
    ASSERT_TRUE(rtsp.Send(Request("PLAY", uri, 3, "Session: " + session + "\r\n")));
    ASSERT_NE(rtsp.Answer().value_or("").find("200 OK"), std::string::npos);

    // A JPEG payload: type-specific, 24-bit offset, type, Q, width/8, height/8.
    uint32_t expectedOffset = 0;
    int frames = 0;
    while (frames < 3) {
        ASSERT_TRUE(rtsp.TakeFrame());
        const std::optional<Rtp> rtp = ParseRtp(rtsp.frames.back().second);
        ASSERT_TRUE(rtp);
        ASSERT_EQ(rtp->payloadType, 26);
        const std::string &p = rtp->payload;
        ASSERT_GT(p.size(), 8u);
        // The offset is big-endian and counts the frame's scan data, without any headers: 00 04 EC
        // is 1260.
        const uint32_t offset = static_cast<uint8_t>(p[1]) << 16 | static_cast<uint8_t>(p[2]) << 8 |
                                static_cast<uint8_t>(p[3]);
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_EQ(static_cast<uint8_t>(p[4]), 1); // 4:2:0
        // A Q value of 128 or more announces quantisation tables in the packet with offset 0,
        // which is where they are checked below.
        EXPECT_EQ(static_cast<uint8_t>(p[5]), 255);
        EXPECT_EQ(static_cast<uint8_t>(p[6]), 160 / 8);
        EXPECT_EQ(static_cast<uint8_t>(p[7]), 120 / 8);
        // Length of the headers ahead of the scan data: 8 here, but 8 + 4 + 128 = 140 in a frame's
        // first packet. 128 bytes are two tables of 64.
        size_t data = 8;
        if (offset == 0) {
            // MBZ, precision, length 128: two 8-bit tables.
            ASSERT_GT(p.size(), 12u);
            EXPECT_EQ(p.substr(8, 4), std::string("\0\0\0\x80", 4));
            data = 12 + 128;
        }
        // A first payload of 1400 bytes holds 1260 bytes of data, so the next offset must be 1260;
        // another 1400 bytes add 1392 and make it 2652.
        expectedOffset += static_cast<uint32_t>(p.size() - data);
        if (rtp->marker) {
            // The marker ends the frame, so the next packet must start again at offset 0 and bring
            // its tables.
            expectedOffset = 0;
            ++frames;
        }
    }
}

} // namespace
