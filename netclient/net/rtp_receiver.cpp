#include "rtp_receiver.h"

#include "core/client_context.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "source/av_source.h"
#include "source/conduit.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

using vlnet::Load;
using vlnet::Store;

namespace vlnet {

bool ParseRtp(const uint8_t *datagram, size_t length, RtpPacket &packet) {
    if (length < 12 || (datagram[0] >> 6) != 2) {
        return false;
    }
    size_t offset = 12 + static_cast<size_t>(datagram[0] & 0x0F) * 4; // the CSRC list
    if ((datagram[0] & 0x10) != 0) {                                 // a header extension
        if (length < offset + 4) {
            return false;
        }
        offset += 4 + (static_cast<size_t>(datagram[offset + 2]) << 8 | datagram[offset + 3]) * 4;
    }
    size_t end = length;
    if ((datagram[0] & 0x20) != 0) { // padding: its count is the last byte
        const size_t padding = datagram[length - 1];
        if (padding == 0 || padding > length) {
            return false;
        }
        end -= padding;
    }
    if (offset > end) {
        return false;
    }
    packet.sequence = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    packet.timestamp = static_cast<uint32_t>(datagram[4]) << 24 |
                       static_cast<uint32_t>(datagram[5]) << 16 |
                       static_cast<uint32_t>(datagram[6]) << 8 | datagram[7];
    packet.marker = (datagram[1] & 0x80) != 0;
    packet.payload = datagram + offset;
    packet.length = end - offset;
    return true;
}

bool FromDevice(const sockaddr_storage &sender, const RtpEndpoint &endpoint) {
    if (sender.ss_family != endpoint.device.ss_family) {
        return false;
    }
    if (sender.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in &>(sender).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(endpoint.device).sin_addr.s_addr;
    }
    if (sender.ss_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(sender).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 &>(endpoint.device).sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

} // namespace vlnet

namespace {
constexpr size_t kDatagramMax = 4096;
constexpr uint32_t kBitRateWindowMs = 1000;
} // namespace

CRTPVideoReceiver::CRTPVideoReceiver(const vlnet::RtpEndpoint &where, CBufferConduit *video,
                                     vlnet::Event *lost, CAVSource *owner, ClientContext *c)
    : endpoint(where), videoConduit(video), lostEvent(lost), source(owner), client(c) {}

CRTPVideoReceiver::~CRTPVideoReceiver() { CRTPVideoReceiver::Stop(); }

void CRTPVideoReceiver::Stop() {
    stopRequested = 1;
    Join();
}

void CRTPVideoReceiver::OnResendRequest(uint16_t seq) {
    const uint8_t request[2] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    // To the device's RTP port: the address the device streams from.
    sendto(endpoint.socket, request, sizeof request, MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&endpoint.device), endpoint.deviceLength);
}

void CRTPVideoReceiver::OnPacket(uint16_t seq, const uint8_t *data, size_t length) {
    vlnet::RtpPacket packet{};
    if (!vlnet::ParseRtp(data, length, packet)) {
        return;
    }
    if (isH264) {
        h264->Feed(packet.payload, packet.length, seq, packet.timestamp, packet.marker);
    } else {
        jpeg->Feed(packet.payload, packet.length, seq, packet.timestamp, packet.marker);
    }
}

void CRTPVideoReceiver::OnKeyPoint() {
    source->RecordKeyPoint();
    if (isH264 && !conduitAccepting) {
        videoConduit->Clear(); // start the decoder clean at the parameter sets
    }
    conduitAccepting = true;
}

void CRTPVideoReceiver::OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint) {
    if (conduitAccepting) {
        // After a refused write nothing goes in until the next key point.
        conduitAccepting = videoConduit->Write(data, static_cast<int32_t>(length), 1, 0, 0);
    }
    source->RecordVideo({}, {data, length}, frameType & 15, keyPoint, LimitRule::Reach);
}

void CRTPVideoReceiver::Thread() {
    ThreadStarted();
    isH264 = Load(client->videoCodec) == VLNET_VIDEO_H264;
    const size_t capacity = isH264 ? size_t{2097152} : size_t{4194304};
    vlnet::VideoFrameSink &frames = *this;
    h264 = isH264 ? std::make_unique<vlnet::H264Depacketizer>(frames, capacity) : nullptr;
    jpeg = isH264 ? nullptr : std::make_unique<vlnet::JpegDepacketizer>(frames, capacity);
    sequencer.Reset();
    conduitAccepting = true;
    std::vector<uint8_t> datagram(kDatagramMax);
    uint64_t bytes = 0;
    uint32_t mark = vlnet::GetTickCountMs();
    while (stopRequested == 0) {
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = recvfrom(endpoint.socket, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (lostEvent != nullptr && stopRequested == 0) {
                lostEvent->Set(); // nothing for five seconds, or the socket failed
            }
            return;
        }
        if (got < 14 || !vlnet::FromDevice(sender, endpoint)) {
            continue;
        }
        bytes += static_cast<uint64_t>(got) - 12;
        const uint32_t now = vlnet::GetTickCountMs();
        if (now - mark > kBitRateWindowMs) {
            Store(client->bitRateKbps, static_cast<int32_t>(bytes * 8 / (now - mark)));
            bytes = 0;
            mark = now;
        }
        const auto seq = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
        sequencer.Push(seq, datagram.data(), static_cast<size_t>(got), now, *this);
    }
}

CRTPAudioReceiver::CRTPAudioReceiver(const vlnet::RtpEndpoint &where, CBufferConduit *audio,
                                     CAVSource *owner, ClientContext *c)
    : endpoint(where), audioConduit(audio), source(owner), client(c) {}

CRTPAudioReceiver::~CRTPAudioReceiver() { CRTPAudioReceiver::Stop(); }

void CRTPAudioReceiver::Stop() {
    stopRequested = 1;
    Join();
}

void CRTPAudioReceiver::Thread() {
    ThreadStarted();
    VoiceDecoder decoder;
    if (!decoder.Reset(Load(client->audioCodec))) {
        return;
    }
    std::vector<uint8_t> datagram(2048);
    std::vector<uint8_t> frame(2048 + 4);
    std::vector<int16_t> pcm(16384);
    while (stopRequested == 0) {
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = recvfrom(endpoint.socket, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return; // the source notices a lost stream through the video side
        }
        vlnet::RtpPacket packet{};
        if (!vlnet::FromDevice(sender, endpoint) ||
            !vlnet::ParseRtp(datagram.data(), static_cast<size_t>(got), packet) ||
            packet.length > 2048 || packet.length % 2 != 0) {
            continue;
        }
        // The voice engine's frame: 0x0100, the payload length in 16-bit words, the payload.
        const auto words = static_cast<uint16_t>(packet.length / 2);
        frame[0] = 0x00;
        frame[1] = 0x01;
        frame[2] = static_cast<uint8_t>(words);
        frame[3] = static_cast<uint8_t>(words >> 8);
        std::memcpy(frame.data() + 4, packet.payload, packet.length);
        const int samples = decoder.Decode(frame.data(), pcm.data(), static_cast<int>(pcm.size()));
        if (samples < 0) {
            continue;
        }
        if (Load(client->audioOn) != 0) {
            if (audioConduit->GetDataSize() > 1024) {
                audioConduit->Clear(); // a late player: drop the backlog rather than lag
            }
            audioConduit->Write(pcm.data(), samples * 2, 0, 0, 0);
        }
        source->RecordAudio({frame.data(), packet.length + 4}, packet.timestamp);
    }
}
