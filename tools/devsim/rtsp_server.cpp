#include "rtsp_server.h"

#include "device_protocol.h"

#include <nettle/md5.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace devsim {

namespace {

constexpr size_t kMaxRequest = size_t{16} * 1024;
constexpr size_t kMaxPayload = 1400;
constexpr size_t kHistory = 256; // video packets kept for resend requests
constexpr const char *kRealm = "Velmarosket";

// "PREFIXn-m" at the start of a Transport header: the two numbers, whatever follows them.
bool PortPair(const std::string &transport, std::string_view prefix, unsigned &first,
              unsigned &second) {
    if (transport.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const char *at = transport.c_str() + prefix.size();
    char *end = nullptr;
    errno = 0;
    const unsigned long a = std::strtoul(at, &end, 10);
    if (end == at || *end != '-' || errno != 0 || a > UINT_MAX) {
        return false;
    }
    at = end + 1;
    const unsigned long b = std::strtoul(at, &end, 10);
    if (end == at || errno != 0 || b > UINT_MAX) {
        return false;
    }
    first = static_cast<unsigned>(a);
    second = static_cast<unsigned>(b);
    return true;
}
constexpr int kVideoChannel = 0;
constexpr int kAudioChannel = 2;

// A file that can't be opened gives an empty string, just like an empty file. The callers then
// send nothing for that track.
std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives lower-case digits, which is why Authorized lowers the client's response before comparing.
std::string Md5Hex(const std::string &text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    std::string hex;
    for (const uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

struct Request {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // The name must be given in lower case, as ParseRequest stores it. Of repeated headers the
    // first one counts.
    std::optional<std::string> Header(std::string_view name) const {
        for (const auto &[key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Takes a request's text up to and including the blank line. The first line must be a method, a
// URI and exactly RTSP/1.0, separated by single spaces, or the whole request is refused; empty
// text is refused too. Later lines without a colon, the closing blank one among them, are skipped.
std::optional<Request> ParseRequest(std::string_view text) {
    Request request;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            const size_t space1 = line.find(' ');
            const size_t space2 = line.find(' ', space1 + 1);
            if (space1 == std::string_view::npos || space2 == std::string_view::npos ||
                line.substr(space2 + 1) != "RTSP/1.0") {
                return std::nullopt;
            }
            request.method = line.substr(0, space1);
            request.uri = line.substr(space1 + 1, space2 - space1 - 1);
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') {
            ++valueStart;
        }
        request.headers.emplace_back(Lower(line.substr(0, colon)),
                                     std::string(line.substr(valueStart)));
    }
    if (first) {
        return std::nullopt;
    }
    return request;
}

// The quoted value of `name` in a Digest header, or nothing.
std::optional<std::string> DigestField(const std::string &header, const std::string &name) {
    size_t at = 0;
    while ((at = header.find(name + "=\"", at)) != std::string::npos) {
        // The character before the name must be a separator. In `cnonce="x", nonce="y"` the first
        // hit for nonce follows a c and is passed over, and the second follows a space and gives
        // y. Only quoted values are found.
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ',') {
            const size_t start = at + name.size() + 2;
            const size_t end = header.find('"', start);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            return header.substr(start, end - start);
        }
        at += name.size();
    }
    return std::nullopt;
}

// A plain value that is copied into the Streamer, so it doesn't close udpFd itself. The Session
// owns the descriptor.
struct Track {
    bool tcp = false;
    int channel = 0;
    uint16_t clientPort = 0;
    int udpFd = -1; // connected to 127.0.0.1:clientPort
    uint16_t serverPort = 0;
};

// A stream file cut into frames and each frame into RTP payloads, once: every session that
// plays the same file shares it, so a simulator of many streams neither reads nor cuts it again.
struct PreparedStream {
    std::vector<std::vector<std::string>> framePayloads;
};

// Gives an empty stream when the file can't be examined, and Run then sends no video.
std::shared_ptr<const PreparedStream> PrepareStream(const StreamOptions &stream) {
    struct stat info {};
    if (::stat(stream.videoFile.c_str(), &info) != 0) {
        return std::make_shared<PreparedStream>();
    }
    // The file's identity includes its size and time, so a file written anew is cut anew.
    const std::string key = std::to_string(static_cast<int>(stream.videoCodec)) + ":" +
                            std::to_string(info.st_size) + ":" +
                            std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec) + ":" + stream.videoFile;
    static std::mutex lock;
    // The codec is part of the key because it decides how the same bytes are cut. Weak pointers
    // let the payloads go when the last session using them ends; the next PLAY then finds an
    // expired entry and cuts the file again.
    static std::map<std::string, std::weak_ptr<const PreparedStream>> cache;
    // Held while the file is read and cut, so a second session starting at the same moment waits
    // for the finished result instead of doing the work twice.
    const std::lock_guard guard(lock);
    if (auto shared = cache[key].lock()) {
        return shared;
    }
    auto prepared = std::make_shared<PreparedStream>();
    const std::string bytes = ReadWholeFile(stream.videoFile);
    const std::vector<std::string> frames = stream.videoCodec == VideoCodec::H264
                                                ? SplitH264AccessUnits(bytes)
                                                : SplitJpegFrames(bytes);
    for (const std::string &frame : frames) {
        // A picture that can't be packetised still gets its entry, an empty one, so the index
        // stays the frame's position in the file. Send accepts the empty batch.
        prepared->framePayloads.push_back(stream.videoCodec == VideoCodec::H264
                                              ? H264Payloads(frame, kMaxPayload)
                                              : JpegPayloads(frame, kMaxPayload));
    }
    cache[key] = prepared;
    return prepared;
}

// Sends one PLAYed session's RTP until stopped.
class Streamer {
public:
    Streamer(RtspHost &host, int connection, RtspHost::Settings settings,
             std::optional<Track> video, std::optional<Track> audio, int tcpFd,
             std::mutex &writeLock)
        : host_(host), connection_(connection), settings_(std::move(settings)), video_(video),
          audio_(audio), tcpFd_(tcpFd), writeLock_(writeLock), wake_(::eventfd(0, EFD_CLOEXEC)) {
        // Started in the body, not in the initialiser list, because the members declared after
        // thread_ must exist before Run uses them.
        thread_ = std::thread([this] { Run(); });
    }
    ~Streamer() {
        // Makes the event descriptor readable, which ends the thread's wait at once. A thread that
        // has already returned after a broken connection is still joined here, and the descriptor
        // is closed only after that.
        const uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
        ::close(wake_);
    }
    Streamer(const Streamer &) = delete;
    Streamer &operator=(const Streamer &) = delete;

private:
    // A packet as it goes out: its own header and a payload of the prepared stream.
    struct Packet {
        std::array<uint8_t, kRtpHeaderSize> header{};
        // Only a view: it points into prepared_ or into the sound bytes that Run holds, and both
        // last as long as the thread runs.
        std::string_view payload;
        uint16_t Sequence() const { return static_cast<uint16_t>(header[2] << 8 | header[3]); }
    };

    // One track's RTP numbering, random at the start as RFC 3550 asks.
    struct RtpCount {
        uint8_t type;
        uint16_t sequence;
        uint32_t time;
        uint32_t ssrc;
    };

    void Run();
    // One frame's packets in one batch; false when the connection broke.
    bool SendFrame(const std::vector<std::string> &payloads, size_t index, RtpCount &count);
    // Sleeps until `wakeAt`, answering resend requests; false when told to stop.
    bool WaitUntil(std::chrono::steady_clock::time_point wakeAt);
    // Sends the packets in one batch (UDP) or one write (TCP); false when the connection broke.
    bool Send(const Track &track, const std::vector<Packet> &packets);
    // Keeps the packet for resend requests and queues it as the faults say.
    void QueueVideo(const Packet &packet);
    void AnswerResend();

    RtspHost &host_;
    const int connection_;
    const RtspHost::Settings settings_;
    const std::optional<Track> video_;
    const std::optional<Track> audio_;
    const int tcpFd_;
    // The same lock that Session takes for its answers.
    std::mutex &writeLock_;
    const int wake_;
    std::thread thread_;
    // Touched by the stream thread only.
    std::shared_ptr<const PreparedStream> prepared_;
    std::array<Packet, kHistory> history_{}; // the last video packets, by sequence number
    std::vector<Packet> out_;                // the frame's packets as they go out
    // The first packet of a pair while swapPairs waits for the second.
    std::optional<Packet> held_;
    // Counts over the whole stream, not per frame, and includes the packets that dropEvery leaves
    // out.
    uint64_t videoCount_ = 0;
    // Reused for every batch.
    std::vector<mmsghdr> messages_;
    std::vector<iovec> vectors_;
    std::string interleaved_;
};

bool Streamer::Send(const Track &track, const std::vector<Packet> &packets) {
    if (packets.empty()) {
        return true;
    }
    if (!track.tcp) {
        messages_.assign(packets.size(), mmsghdr{});
        // Sized before the loop takes pointers into it, since growing it later could move the
        // elements. Each packet uses two entries, header and payload, which the kernel joins into
        // one datagram without a copy here.
        vectors_.resize(packets.size() * 2);
        for (size_t i = 0; i < packets.size(); ++i) {
            vectors_[2 * i] = {const_cast<uint8_t *>(packets[i].header.data()), kRtpHeaderSize};
            vectors_[2 * i + 1] = {const_cast<char *>(packets[i].payload.data()),
                                   packets[i].payload.size()};
            messages_[i].msg_hdr.msg_iov = &vectors_[2 * i];
            messages_[i].msg_hdr.msg_iovlen = 2;
        }
        size_t done = 0;
        while (done < packets.size()) {
            // The socket is connected, so no address is given. sendmmsg returns how many it sent,
            // or -1 when the first one failed. With five packets, a result of 2 followed by -1
            // moves done to 3, and the next call goes on with the fourth packet.
            const int sent = ::sendmmsg(track.udpFd, messages_.data() + done,
                                        static_cast<unsigned>(packets.size() - done), 0);
            // A datagram the client is not yet reading is not our failure: it is counted and
            // the batch goes on with the next one.
            done += sent > 0 ? static_cast<size_t>(sent) : 1;
        }
        for (size_t i = 0; i < packets.size(); ++i) {
            host_.CountSent();
        }
        return true;
    }
    interleaved_.clear();
    for (const Packet &packet : packets) {
        // Each packet is framed by a dollar sign, its channel and a 16-bit length that covers RTP
        // header and payload. With payloads of at most 1400 bytes the length stays at 1412 or
        // less.
        const size_t length = kRtpHeaderSize + packet.payload.size();
        interleaved_ += {'$', static_cast<char>(track.channel),
                         static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff)};
        interleaved_.append(reinterpret_cast<const char *>(packet.header.data()), kRtpHeaderSize);
        interleaved_ += packet.payload;
    }
    // The batch is put together before the lock is taken, so the lock is held only for the write.
    // Without it an RTSP answer could land in the middle of a frame and the client would lose its
    // place in the byte stream.
    std::lock_guard lock(writeLock_);
    if (!SendAll(tcpFd_, interleaved_)) {
        return false;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        host_.CountSent();
    }
    return true;
}

void Streamer::QueueVideo(const Packet &packet) {
    // Stored before the faults apply, so that a packet left out on purpose can still be asked for
    // again.
    history_[packet.Sequence() % kHistory] = packet;
    const PacketFaults &faults = settings_.faults;
    ++videoCount_;
    // With dropEvery 10, packets 10, 20 and so on are left out. They have already used up their
    // sequence numbers, so the client sees a gap.
    if (faults.dropEvery > 0 && videoCount_ % static_cast<uint64_t>(faults.dropEvery) == 0) {
        return;
    }
    const int copies = faults.duplicate ? 2 : 1;
    const auto push = [&](const Packet &one) {
        for (int copy = 0; copy < copies; ++copy) {
            out_.push_back(one);
        }
    };
    // Packets 1, 2, 3, 4 go out as 2, 1, 4, 3. When a frame has an odd number of packets the last
    // one stays held and leaves with the next frame's batch, behind that frame's first packet.
    if (faults.swapPairs) {
        if (!held_) {
            held_ = packet;
            return;
        }
        push(packet);
        push(*held_);
        held_.reset();
    } else {
        push(packet);
    }
}

// A request is a datagram of exactly two bytes, the sequence number with the high byte first. The
// answer is the kept packet with its original header, sent directly and so not subject to the
// faults.
void Streamer::AnswerResend() {
    // Larger than a request on purpose: recv cuts a datagram to the buffer, so with two bytes of
    // room a longer one would pass for a request. A pending socket error also wakes the poll, and
    // this recv takes it off the socket.
    char request[64];
    const ssize_t length = ::recv(video_->udpFd, request, sizeof request, MSG_DONTWAIT);
    if (length != 2) {
        return;
    }
    const auto sequence = static_cast<uint16_t>(static_cast<unsigned char>(request[0]) << 8 |
                                                static_cast<unsigned char>(request[1]));
    host_.CountResend();
    host_.Record(connection_, "RESEND", std::string(request, 2));
    const Packet &kept = history_[sequence % kHistory];
    // The slot may be unused or may already hold a later packet. Sequence numbers 300 and 556
    // share slot 44, so a request for 300 goes unanswered once 556 has been sent.
    if (!kept.payload.empty() && kept.Sequence() == sequence) {
        Send(*video_, {kept});
    }
}

bool Streamer::SendFrame(const std::vector<std::string> &payloads, size_t index, RtpCount &count) {
    // The whole frame leaves in one batch, as a camera sends it in one burst.
    out_.clear();
    for (size_t i = 0; i < payloads.size(); ++i) {
        Packet packet;
        WriteRtpHeader(packet.header.data(), count.type, i + 1 == payloads.size(), count.sequence++,
                       count.time, count.ssrc);
        packet.payload = payloads[i];
        QueueVideo(packet);
    }
    if (!Send(*video_, out_)) {
        return false;
    }
    host_.FrameSent(connection_, index);
    return true;
}

bool Streamer::WaitUntil(std::chrono::steady_clock::time_point wakeAt) {
    // To the nanosecond: a wait cut to whole milliseconds would spin through the last one
    // before every frame.
    const auto wait = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               wakeAt - std::chrono::steady_clock::now())
                                               .count());
    const timespec timeout{static_cast<time_t>(wait / 1000000000),
                           static_cast<long>(wait % 1000000000)};
    pollfd fds[2] = {{wake_, POLLIN, 0}, {video_ && !video_->tcp ? video_->udpFd : -1, POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready > 0 && fds[0].revents != 0) {
        return false;
    }
    if (ready > 0 && fds[1].revents != 0) {
        AnswerResend();
    }
    return true;
}

void Streamer::Run() {
    using Clock = std::chrono::steady_clock;
    const StreamOptions &stream = settings_.stream;
    prepared_ = video_ ? PrepareStream(stream) : std::make_shared<PreparedStream>();
    const std::vector<std::vector<std::string>> &frames = prepared_->framePayloads;
    const std::string audioBytes =
        audio_ && stream.audioCodec != AudioCodec::None ? ReadWholeFile(stream.audioFile) : "";
    const size_t audioChunk = stream.audioCodec == AudioCodec::G726_32 ? 80 : 160;
    const uint8_t audioType = stream.audioCodec == AudioCodec::Alaw   ? 8
                              : stream.audioCodec == AudioCodec::Ulaw ? 0
                                                                      : 97;
    const uint8_t videoType = stream.videoCodec == VideoCodec::H264 ? 96 : 26;

    std::mt19937 random(std::random_device{}());
    RtpCount video{videoType, static_cast<uint16_t>(random()), static_cast<uint32_t>(random()), 0};
    RtpCount audio{audioType, static_cast<uint16_t>(random()), static_cast<uint32_t>(random()), 0};
    video.ssrc = static_cast<uint32_t>(random());
    audio.ssrc = static_cast<uint32_t>(random());
    const int fps = stream.fps > 0 ? stream.fps : 25;
    const auto framePeriod = std::chrono::microseconds(1000000 / fps);
    const auto audioPeriod = std::chrono::milliseconds(20);
    auto nextVideo = Clock::now();
    auto nextAudio = nextVideo;
    size_t frameIndex = 0;
    size_t audioOffset = 0;
    const bool sendVideo = !frames.empty();
    const bool sendAudio = audioBytes.size() >= audioChunk;

    for (;;) {
        const auto now = Clock::now();
        if (sendVideo && now >= nextVideo) {
            const size_t sentIndex = frameIndex;
            frameIndex = (frameIndex + 1) % frames.size();
            if (!SendFrame(frames[sentIndex], sentIndex, video)) {
                return;
            }
            video.time += static_cast<uint32_t>(90000 / fps);
            nextVideo += framePeriod;
        }
        if (sendAudio && now >= nextAudio) {
            if (audioOffset + audioChunk > audioBytes.size()) {
                audioOffset = 0;
            }
            Packet packet;
            WriteRtpHeader(packet.header.data(), audio.type, false, audio.sequence++, audio.time,
                           audio.ssrc);
            packet.payload = std::string_view(audioBytes).substr(audioOffset, audioChunk);
            const size_t chunkIndex = audioOffset / audioChunk;
            audioOffset += audioChunk;
            audio.time += 160;
            nextAudio += audioPeriod;
            if (!Send(*audio_, {packet})) {
                return;
            }
            host_.VoiceSent(connection_, chunkIndex);
        }
        auto wakeAt = now + std::chrono::seconds(1);
        if (sendVideo) {
            wakeAt = std::min(wakeAt, nextVideo);
        }
        if (sendAudio) {
            wakeAt = std::min(wakeAt, nextAudio);
        }
        if (!WaitUntil(wakeAt)) {
            return;
        }
    }
}

// One RTSP connection's state.
class Session {
public:
    Session(RtspHost &host, int connection, int fd, std::mutex &writeLock)
        : host_(host), connection_(connection), fd_(fd), writeLock_(writeLock) {
        std::random_device device;
        char hex[33];
        // Four 32-bit values of eight digits each give 32 characters, plus the terminator. The
        // nonce and the session number, which has eight digits from 10000000 to 99999999, stay the
        // same for the whole connection.
        std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", device(), device(), device(), device());
        nonce_ = hex;
        sessionId_ = std::to_string(10000000 + device() % 90000000);
    }
    ~Session() { Close(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False when the connection is to be closed.
    bool Handle(const std::string &text);

private:
    std::string Answer(const Request &request, const RtspHost::Settings &settings);
    std::string Setup(const Request &request, const std::string &head);
    bool Authorized(const Request &request, const RtspHost::Settings &settings) const;
    void Close() {
        // The stream goes first: its destructor joins the thread, and only then are the sockets
        // that thread uses closed. A descriptor closed earlier could be reused for something else
        // while the thread still sends to it. Resetting the tracks makes PLAY fail until SETUP is
        // done again.
        streamer_.reset();
        for (std::optional<Track> *track : {&video_, &audio_}) {
            if (*track && (*track)->udpFd >= 0) {
                ::close((*track)->udpFd);
            }
            track->reset();
        }
    }

    RtspHost &host_;
    const int connection_;
    // Not closed here. The descriptor belongs to the caller.
    const int fd_;
    std::mutex &writeLock_;
    std::string nonce_;
    std::string sessionId_;
    // Set by a successful SETUP of trackID=1, as audio_ is by trackID=2. PLAY needs at least one
    // of them.
    std::optional<Track> video_;
    std::optional<Track> audio_;
    // Non-null from the first accepted PLAY on, which is how Handle knows not to start a second
    // stream.
    std::unique_ptr<Streamer> streamer_;
};

// With no user configured every request passes. Otherwise the expected response is computed from
// the configured password and compared with the client's, so the password itself is never sent.
bool Session::Authorized(const Request &request, const RtspHost::Settings &settings) const {
    if (settings.user.empty()) {
        return true;
    }
    const std::optional<std::string> header = request.Header("authorization");
    if (!header || header->rfind("Digest ", 0) != 0) {
        return false;
    }
    const auto user = DigestField(*header, "username");
    const auto realm = DigestField(*header, "realm");
    const auto nonce = DigestField(*header, "nonce");
    const auto uri = DigestField(*header, "uri");
    const auto response = DigestField(*header, "response");
    // The nonce must be the one this connection handed out, so a header made for another
    // connection fails.
    if (!user || !realm || !nonce || !uri || !response || *user != settings.user ||
        *realm != kRealm || *nonce != nonce_) {
        return false;
    }
    // The method comes from the request line and is part of the hash, so a response made for
    // DESCRIBE doesn't fit SETUP.
    return Lower(*response) ==
           DigestResponse(*user, *realm, settings.password, *nonce, request.method, *uri);
}

std::string Session::Setup(const Request &request, const std::string &head) {
    const std::optional<std::string> transport = request.Header("transport");
    const size_t trackAt = request.uri.rfind("/trackID=");
    const std::string trackId = trackAt == std::string::npos ? "" : request.uri.substr(trackAt + 9);
    const bool hasAudio = host_.CurrentSettings().stream.audioCodec != AudioCodec::None;
    std::optional<Track> *slot = trackId == "1"               ? &video_
                                 : trackId == "2" && hasAudio ? &audio_
                                                              : nullptr;
    if (!transport || slot == nullptr) {
        return "RTSP/1.0 404 Not Found\r\n" + head + "\r\n";
    }
    Track track;
    std::string answerTransport;
    unsigned first = 0;
    unsigned second = 0;
    if (PortPair(*transport, "RTP/AVP/TCP;unicast;interleaved=", first, second)) {
        track.tcp = true;
        track.channel = trackId == "1" ? kVideoChannel : kAudioChannel;
        answerTransport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(track.channel) + "-" +
                          std::to_string(track.channel + 1);
    } else if ((PortPair(*transport, "RTP/AVP;unicast;client_port=", first, second) ||
                PortPair(*transport, "RTP/AVP/UDP;unicast;client_port=", first, second)) &&
               first > 0 && first < 65535) {
        track.clientPort = static_cast<uint16_t>(first);
        track.udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bool ok =
            track.udpFd >= 0 &&
            ::bind(track.udpFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(track.udpFd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
        track.serverPort = ntohs(address.sin_port);
        // Connected, so only the client's own port can ask for resends.
        address.sin_port = htons(track.clientPort);
        ok = ok &&
             ::connect(track.udpFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (!ok) {
            if (track.udpFd >= 0) {
                ::close(track.udpFd);
            }
            return "RTSP/1.0 500 Internal Server Error\r\n" + head + "\r\n";
        }
        answerTransport = "RTP/AVP;unicast;client_port=" + std::to_string(first) + "-" +
                          std::to_string(second) +
                          ";server_port=" + std::to_string(track.serverPort) + "-" +
                          std::to_string(track.serverPort + 1);
    } else {
        return "RTSP/1.0 461 Unsupported Transport\r\n" + head + "\r\n";
    }
    if (*slot && (*slot)->udpFd >= 0) {
        ::close((*slot)->udpFd);
    }
    streamer_.reset();
    *slot = track;
    return "RTSP/1.0 200 OK\r\n" + head + "Session: " + sessionId_ +
           "\r\nTransport: " + answerTransport + "\r\n\r\n";
}

std::string Session::Answer(const Request &request, const RtspHost::Settings &settings) {
    const StreamOptions &stream = settings.stream;
    // The sequence number is repeated in every answer built on this head, so that the client can
    // match it to its request.
    std::string head = "CSeq: " + request.Header("cseq").value_or("0") + "\r\n";
    if (!stream.serverName.empty()) {
        // The picture's properties follow the name, separated by asterisks: 160x120 at 25 frames a
        // second gives 160*120*25* and then the bit rate.
        head += "Server: " + stream.serverName + " " + std::to_string(stream.width) + "*" +
                std::to_string(stream.height) + "*" + std::to_string(stream.fps) + "*" +
                std::to_string(stream.kbps) + "\r\n";
    }
    // Comes before the method is looked at, so OPTIONS needs the login as well.
    if (!Authorized(request, settings)) {
        return "RTSP/1.0 401 Unauthorized\r\n" + head + "WWW-Authenticate: Digest realm=\"" +
               kRealm + "\", nonce=\"" + nonce_ + "\"\r\n\r\n";
    }
    const std::optional<std::string> session = request.Header("session");
    // Only a wrong session number is refused. A request without the header goes on, as it must
    // before the first SETUP has given the client a number.
    if (session && *session != sessionId_) {
        return "RTSP/1.0 454 Session Not Found\r\n" + head + "\r\n";
    }
    if (request.method == "OPTIONS") {
        return "RTSP/1.0 200 OK\r\n" + head + "Public: DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
    }
    if (request.method == "DESCRIBE") {
        const bool h264 = stream.videoCodec == VideoCodec::H264;
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live\r\nc=IN IP4 0.0.0.0\r\n"
                          "t=0 0\r\n";
        sdp += h264 ? "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                    : "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n";
        // The control names are what the client appends to the URI in SETUP, where Setup looks for
        // them.
        sdp += "a=control:trackID=1\r\n";
        switch (stream.audioCodec) {
        case AudioCodec::Alaw:
            sdp += "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
            break;
        case AudioCodec::Ulaw:
            sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";
            break;
        case AudioCodec::G726_32:
            sdp += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\na=control:trackID=2\r\n";
            break;
        case AudioCodec::None:
            break;
        }
        // Content-Length covers the description only, without the headers and the blank line.
        return "RTSP/1.0 200 OK\r\n" + head +
               "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
               "\r\n\r\n" + sdp;
    }
    if (request.method == "SETUP") {
        return Setup(request, head);
    }
    // Only answers. Handle starts the stream once this answer has been written.
    if (request.method == "PLAY") {
        if (!video_ && !audio_) {
            return "RTSP/1.0 455 Method Not Valid in This State\r\n" + head + "\r\n";
        }
        return "RTSP/1.0 200 OK\r\n" + head + "Session: " + sessionId_ + "\r\n\r\n";
    }
    if (request.method == "TEARDOWN") {
        // Done before the answer is written, so with interleaved transport no RTP packet follows
        // the TEARDOWN answer.
        Close();
        return "RTSP/1.0 200 OK\r\n" + head + "\r\n";
    }
    return "RTSP/1.0 501 Not Implemented\r\n" + head + "\r\n";
}

bool Session::Handle(const std::string &text) {
    const std::optional<Request> request = ParseRequest(text);
    // Recorded before the request is judged, with its full text, so malformed ones show up too,
    // under a question mark.
    host_.Record(connection_, request ? request->method : "?", text);
    if (!request) {
        std::lock_guard lock(writeLock_);
        SendAll(fd_, "RTSP/1.0 400 Bad Request\r\n\r\n");
        return false;
    }
    // One copy serves the login check and the stream started below, so a change at the host in
    // between can't mix two configurations. A running stream keeps the settings it was started
    // with.
    const RtspHost::Settings settings = host_.CurrentSettings();
    const std::string answer = Answer(*request, settings);
    {
        std::lock_guard lock(writeLock_);
        if (!SendAll(fd_, answer)) {
            return false;
        }
    }
    // The stream starts after the PLAY answer, so the answer is the first thing on the wire.
    if (request->method == "PLAY" && answer.rfind("RTSP/1.0 200", 0) == 0 && !streamer_) {
        // A repeated PLAY is answered with 200 but leaves the running stream as it is. The
        // Streamer gets copies of the tracks as they are at this moment.
        streamer_ = std::make_unique<Streamer>(host_, connection_, settings, video_, audio_, fd_,
                                               writeLock_);
    }
    return true;
}

} // namespace

// The basic form of Digest, without qop, client nonce or counter: the hash of user, realm and
// password, the nonce, and the hash of method and URI, joined by colons and hashed again.
std::string DigestResponse(const std::string &user, const std::string &realm,
                           const std::string &password, const std::string &nonce,
                           const std::string &method, const std::string &uri) {
    return Md5Hex(Md5Hex(user + ":" + realm + ":" + password) + ":" + nonce + ":" +
                  Md5Hex(method + ":" + uri));
}

// Serves the connection until it ends, a request is malformed or an answer can't be written.
// pending holds bytes already read from fd, which are handled before more are received. On return
// the Session's destructor stops the stream, so fd and writeLock must stay valid until then.
void ServeRtsp(RtspHost &host, int connection, int fd, std::mutex &writeLock, int wakeFd,
               std::string pending) {
    Session session(host, connection, fd, writeLock);
    for (;;) {
        // A client's interleaved frames (RTCP) carry nothing for the device.
        while (!pending.empty() && pending[0] == '$' && pending.size() >= 4) {
            // The bytes 24 01 00 08 announce channel 1 and 8 bytes of content, so 12 bytes are
            // removed. A frame that hasn't fully arrived stays until more is read.
            const size_t length = static_cast<unsigned char>(pending[2]) << 8 |
                                  static_cast<unsigned char>(pending[3]);
            if (pending.size() < 4 + length) {
                break;
            }
            pending.erase(0, 4 + length);
        }
        const size_t end = pending.find("\r\n\r\n");
        // An unfinished interleaved frame may happen to contain the blank-line sequence, so
        // nothing is taken for a request while a dollar sign stands in front.
        if (end != std::string::npos && (pending.empty() || pending[0] != '$')) {
            const std::string text = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            if (!session.Handle(text)) {
                return;
            }
            // Goes round again without reading, because several requests may have arrived
            // together.
            continue;
        }
        // Limits what a client can pile up without ever finishing a request.
        if (pending.size() > kMaxRequest) {
            return;
        }
        if (!ReceiveMore(fd, wakeFd, pending)) {
            return;
        }
    }
}

} // namespace devsim
