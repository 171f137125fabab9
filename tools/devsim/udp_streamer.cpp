/*
 * Sends a video file, and optionally a sound file, as numbered UDP datagrams to a loopback port at
 * the frame rate. Start readies the socket and resets the per-run state before it launches the
 * thread; Run then cuts frames into pieces, puts a header before each and passes it to Emit, which
 * may drop or reorder it. The socket, options and held datagram belong to that thread while it
 * runs, so Stop joins it before closing anything.
 */
#include "udp_streamer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

namespace devsim {
namespace {

// Most significant byte first: 0x01020304 is stored as 01 02 03 04. The string must already reach
// at + 4 bytes, as nothing here grows it.
void PutBig32(std::string &out, size_t at, uint32_t value) {
    out[at] = static_cast<char>(value >> 24);
    out[at + 1] = static_cast<char>(value >> 16);
    out[at + 2] = static_cast<char>(value >> 8);
    out[at + 3] = static_cast<char>(value);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The low five bits of a NAL unit's first byte are its type, and 5 is an IDR slice: 0x65 gives 5,
// 0x41 gives 1.
bool IsKeyAccessUnit(std::string_view unit) {
    for (const std::string_view nal : SplitNalUnits(unit)) {
        if (!nal.empty() && (static_cast<unsigned char>(nal[0]) & 0x1f) == 5) {
            return true;
        }
    }
    return false;
}

int CodecNumber(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Alaw:
        return 1;
    case AudioCodec::Ulaw:
        return 2;
    case AudioCodec::G726_32:
        return 6;
    case AudioCodec::None:
        break;
    }
    return 0;
}

} // namespace

std::string UdpStreamer::Header(uint32_t streamId, uint32_t number, int packetType, int videoCodec,
                                int frameType, int position, int audioCodec, uint32_t payloadLength,
                                const UdpStreamOptions &stream) {
    // Bytes not written below stay zero.
    std::string header(68, '\0');
    PutBig32(header, 4, streamId);
    PutBig32(header, 12, number);
    header[16] = static_cast<char>(packetType);
    header[17] = static_cast<char>(videoCodec);
    header[18] = static_cast<char>(frameType);
    header[19] = static_cast<char>(position);
    header[21] = 1; // the banner flag of the V200R001 firmware
    header[22] = static_cast<char>(audioCodec);
    PutBig32(header, 24, payloadLength);
    PutBig32(header, 28, static_cast<uint32_t>(stream.width));
    PutBig32(header, 32, static_cast<uint32_t>(stream.height));
    PutBig32(header, 36, static_cast<uint32_t>(stream.fps));
    // The rate is written in units of 1024: 512 becomes 524288.
    PutBig32(header, 40, static_cast<uint32_t>(stream.kbps) * 1024);
    return header;
}

bool UdpStreamer::Start(const UdpStreamOptions &options) {
    // Ends an earlier run first, since its thread reads options_ and fd_.
    Stop();
    options_ = options;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, options.from.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    // The pieces of a frame leave back to back, so a large send buffer is asked for; a refusal is
    // not treated as an error.
    const int buffer = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(options.port);
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(fd_); // every send would fail unseen
        fd_ = -1;
        return false;
    }
    // Stop left this true, and Run's loop would end at once if it stayed so.
    stop_ = false;
    held_.clear();
    emitted_ = 0;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Can be called repeatedly or before Start. Run looks at the flag once a frame, so the join can
// wait out the current frame interval.
void UdpStreamer::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void UdpStreamer::Emit(std::string datagram) {
    // Dropped datagrams count too: with dropEvery 3, the 3rd, 6th and 9th are lost. Their packet
    // numbers are already used, so the receiver sees gaps.
    ++emitted_;
    if (options_.dropEvery > 0 && emitted_ % static_cast<uint64_t>(options_.dropEvery) == 0) {
        return;
    }
    // Datagrams 1, 2, 3, 4 leave as 2, 1, 4, 3. Without swapping held_ stays empty and the loop
    // below skips it.
    if (options_.swapPairs && held_.empty()) {
        held_ = std::move(datagram);
        return;
    }
    for (std::string *out : {&datagram, &held_}) {
        if (out->empty()) {
            continue;
        }
        send(fd_, out->data(), out->size(), 0);
        ++datagrams_;
    }
    held_.clear();
}

void UdpStreamer::Run() {
    const std::string video = ReadAll(options_.videoFile);
    const bool h264 = options_.videoCodec == VideoCodec::H264;
    const std::vector<std::string> frames =
        h264 ? SplitH264AccessUnits(video) : SplitJpegFrames(video);
    const std::string audio =
        options_.audioCodec != AudioCodec::None ? ReadAll(options_.audioFile) : std::string();
    // The modulo that picks the first frame needs at least one.
    if (frames.empty()) {
        return;
    }
    const int videoCodec = h264 ? 96 : 26;
    const int audioCodec = CodecNumber(options_.audioCodec);
    const auto interval = std::chrono::microseconds(1000000 / std::max(1, options_.fps));
    // Each frame interval's sound goes with its frame, so the two keep pace: a byte a sample in
    // G.711, half a byte in G.726 at 32 kbit/s; whole 16-bit words.
    const size_t samplesPerFrame = static_cast<size_t>(8000 / std::max(1, options_.fps));
    // At 30 frames a second there are 266 samples: 266 bytes in G.711, or 133 in G.726, which the
    // mask cuts to 132.
    const size_t audioPerFrame =
        (options_.audioCodec == AudioCodec::G726_32 ? samplesPerFrame / 2 : samplesPerFrame) &
        ~size_t{1};
    uint32_t number = 1;
    uint32_t streamId = options_.streamId;
    size_t audioAt = 0;
    // A negative start becomes 0 and one past the end wraps: 130 in a file of 100 frames gives 30.
    size_t index = static_cast<size_t>(std::max(0, options_.startAtFrame)) % frames.size();
    uint64_t sent = 0;
    auto due = std::chrono::steady_clock::now();
    while (!stop_) {
        const std::string &frame = frames[index];
        const bool key = h264 ? IsKeyAccessUnit(frame) : true;
        // The devices send a frame without its first start code: the client puts one back.
        std::string_view payload = frame;
        if (h264) {
            // The lengths are given because the literals begin with zero bytes, which would
            // otherwise end them.
            const size_t skip = payload.substr(0, 4) == std::string_view("\0\0\0\1", 4) ? 4
                                : payload.substr(0, 3) == std::string_view("\0\0\1", 3) ? 3
                                                                                        : 0;
            payload.remove_prefix(skip);
        }
        // Rounds up: 3000 bytes at 1400 make pieces of 1400, 1400 and 200. An empty payload still
        // makes one datagram.
        const size_t pieces =
            std::max<size_t>(1, (payload.size() + options_.maxPayload - 1) / options_.maxPayload);
        for (size_t piece = 0; piece < pieces; ++piece) {
            const std::string_view part =
                payload.substr(piece * options_.maxPayload, options_.maxPayload);
            // 0 is a whole frame, 1 the first piece, 2 a middle one, 3 the last; two pieces give 1
            // and 3.
            const int position = pieces == 1 ? 0 : piece == 0 ? 1 : piece + 1 == pieces ? 3 : 2;
            std::string datagram = Header(streamId, number++, 0, videoCodec, key ? 7 : 1, position,
                                          audioCodec, static_cast<uint32_t>(part.size()), options_);
            datagram.append(part);
            Emit(std::move(datagram));
        }
        if (!audio.empty() && audioPerFrame > 0) {
            // A tail shorter than one chunk is left out: 1000 bytes in chunks of 320 are read at
            // 0, 320, 640, then 0 again. Sound repeats this way whatever the loop option says.
            if (audioAt + audioPerFrame > audio.size()) {
                audioAt = 0;
            }
            std::string datagram = Header(streamId, number++, 1, videoCodec, 0, 0, audioCodec,
                                          static_cast<uint32_t>(audioPerFrame), options_);
            datagram.append(audio, audioAt, audioPerFrame);
            audioAt += audioPerFrame;
            Emit(std::move(datagram));
        }
        ++frames_;
        ++sent;
        if (options_.newStreamAfter > 0 &&
            sent % static_cast<uint64_t>(options_.newStreamAfter) == 0) {
            ++streamId; // a new stream: numbers go on, the client must wait for a key frame
        }
        if (++index == frames.size()) {
            if (!options_.loop) {
                break;
            }
            index = 0;
        }
        // Counting from the last due time, not from now, keeps the time spent sending from slowing
        // the rate; after a delay, frames follow without sleep until caught up.
        due += interval;
        std::this_thread::sleep_until(due);
    }
}

} // namespace devsim
