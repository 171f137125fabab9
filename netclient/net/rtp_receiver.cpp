#include "rtp_receiver.h"

#include "net/datagram_batch.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vlnet {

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

uint32_t RecordingOnlySleepMs(uint32_t frameRate, int32_t kbps, size_t longestFrame,
                              size_t socketBuffer) {
    constexpr uint32_t kLongest = 120;
    constexpr uint32_t kShortest = 10;
    if (kbps <= 0) {
        return 0; // the rate is not known yet
    }
    const uint32_t interval = frameRate == 0 ? 40 : 1000 / frameRate;
    const size_t budget = socketBuffer / 3;
    if (longestFrame >= budget) {
        return 0;
    }
    const uint64_t bytesPerMs = std::max<uint64_t>(1, static_cast<uint64_t>(kbps) / 8);
    const uint64_t fits = (budget - longestFrame) / bytesPerMs;
    const auto sleep =
        static_cast<uint32_t>(std::min<uint64_t>({fits, uint64_t{3} * interval, kLongest}));
    return sleep >= kShortest ? sleep : 0;
}

} // namespace vlnet

namespace {
// PCM bytes the player may lag before the backlog is dropped.
constexpr int32_t kAudioBacklog = 1024;

} // namespace

CRTPVideoReceiver::CRTPVideoReceiver(const vlnet::RtpEndpoint &where,
                                     const vlnet::LiveMediaParts &media, vlnet::Event *lost)
    : endpoint(where), lostEvent(lost), parts(media), video(media) {}

CRTPVideoReceiver::~CRTPVideoReceiver() { CRTPVideoReceiver::Stop(); }

void CRTPVideoReceiver::Stop() {
    RequestStop();
    Join();
}

void CRTPVideoReceiver::OnResendRequest(uint16_t seq) {
    const uint8_t request[2] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    // To the device's RTP port: the address the device streams from.
    vlnet::SendDatagram(endpoint.socket, request, sizeof request,
                        reinterpret_cast<const sockaddr *>(&endpoint.device), endpoint.deviceLength);
}

void CRTPVideoReceiver::OnGivenUp(uint32_t count) {
    parts.stats->Count(parts.stats->packetsLost, count);
}

void CRTPVideoReceiver::OnPacket(uint16_t /*seq*/, const uint8_t *data, size_t length) {
    vlnet::RtpPacket packet{};
    if (vlnet::ParseRtp(data, length, packet)) {
        video.Feed(packet);
    }
}

void CRTPVideoReceiver::Thread() {
    ThreadStarted();
    video.Begin(codecConfig, standardServer);
    sequencer.Reset();
    vlnet::DatagramBatch batch;
    if (!batch.Ready()) {
        return;
    }
    int buffer = 0;
    const size_t socketBuffer =
        vlnet::GetSocketInt(endpoint.socket, SOL_SOCKET, SO_RCVBUF, buffer) && buffer > 0
            ? static_cast<size_t>(buffer)
            : 0;
    vlnet::BitRateMeter bitRate(*parts.stats);
    bitRate.Begin(vlnet::GetTickCountMs());
    while (!StopRequested()) {
        const int got = batch.Receive(endpoint.socket);
        if (got < 0) {
            if (vlnet::SocketError() == EINTR) {
                continue;
            }
            if (lostEvent != nullptr && !StopRequested()) {
                lostEvent->Set(); // nothing within the stream-loss time, or the socket failed
            }
            return;
        }
        const uint32_t now = vlnet::GetTickCountMs();
        for (int i = 0; i < got; ++i) {
            const vlnet::Datagram datagram = batch.At(i);
            if (datagram.length < 14 || datagram.truncated ||
                !vlnet::FromDevice(datagram.sender, endpoint)) {
                continue;
            }
            bitRate.Count(datagram.length - 12, now);
            parts.stats->Count(parts.stats->packetsReceived);
            parts.stats->Count(parts.stats->bytesReceived, datagram.length);
            const auto seq = static_cast<uint16_t>(datagram.data[2] << 8 | datagram.data[3]);
            sequencer.Push(seq, datagram.data, datagram.length, now, *this);
        }
        if (got <= 0 || vlnet::DatagramBatch::Full(got)) {
            continue; // a full batch: more is waiting
        }
        // In the middle of a frame (the last packet had no marker) the rest of the burst is a
        // moment away: letting it gather costs a millisecond and saves a wake-up per packet.
        const vlnet::Datagram last = batch.At(got - 1);
        if (last.length >= 12 && (last.data[1] & 0x80) == 0) {
            vlnet::SleepMs(1);
        } else if (vlnet::Load(parts.view->viewOn) != 1) {
            // Only the recordings take the frames, and they do not mind lateness: a sleep finds
            // the next bursts whole, one wake-up for a few frames instead of two for each.
            const uint32_t sleep = vlnet::RecordingOnlySleepMs(
                vlnet::Load(parts.stream->frameRate), vlnet::Load(parts.stats->bitRateKbps),
                video.LongestFrame(), socketBuffer);
            if (sleep > 0) {
                vlnet::SleepMs(sleep);
            }
        }
    }
}

CRTPAudioReceiver::CRTPAudioReceiver(const vlnet::RtpEndpoint &where,
                                     const vlnet::LiveMediaParts &media)
    : endpoint(where), stats(media.stats), audio(media, kAudioBacklog) {}

CRTPAudioReceiver::~CRTPAudioReceiver() { CRTPAudioReceiver::Stop(); }

void CRTPAudioReceiver::Stop() {
    RequestStop();
    Join();
}

void CRTPAudioReceiver::Thread() {
    ThreadStarted();
    if (!audio.Begin()) {
        return;
    }
    std::vector<uint8_t> datagram(2048);
    while (!StopRequested()) {
        sockaddr_storage sender{};
        const ssize_t got =
            vlnet::ReceiveDatagram(endpoint.socket, datagram.data(), datagram.size(), sender);
        if (got <= 0) {
            if (got < 0 && vlnet::SocketError() == EINTR) {
                continue;
            }
            return; // the source notices a lost stream through the video side
        }
        vlnet::RtpPacket packet{};
        if (vlnet::FromDevice(sender, endpoint) &&
            vlnet::ParseRtp(datagram.data(), static_cast<size_t>(got), packet)) {
            stats->Count(stats->packetsReceived);
            stats->Count(stats->bytesReceived, static_cast<uint64_t>(got));
            audio.Feed(packet);
        }
    }
}
