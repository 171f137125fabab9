#include "udp_source.h"

#include "net/datagram_batch.h"
#include "net/rtp_receiver.h"
#include "net/socket.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"
#include "pipeline/conduit.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

using vlnet::Load;
using vlnet::Store;

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// PCM bytes the player may lag before the backlog is dropped.
constexpr int32_t kAudioBacklog = 3072;

} // namespace

CAVSource_UDP::CAVSource_UDP(vlnet::DeviceAddress where, vlnet::ClientFailure *record)
    : device(std::move(where)), failure(record),
      voiceFrame(4 + vlnet::UdpStreamSequencer::kSlotSize), pcm(16384) {}

void CAVSource_UDP::RecordFailure(int32_t code, const std::string &text) {
    if (failure != nullptr && !StopRequested()) {
        failure->Set(code, text.c_str());
    }
}

void CAVSource_UDP::CheckQuiet(bool fromDevice, bool fromOthers) {
    const uint32_t now = vlnet::GetTickCountMs();
    if (fromDevice) {
        lastFromDevice = now;
        othersSince = false;
        if (quietRecorded) {
            quietRecorded = false;
            if (failure != nullptr) {
                failure->Clear();
            }
        }
        return;
    }
    othersSince = othersSince || fromOthers;
    if (!quietRecorded && now - lastFromDevice >= kQuietMs) {
        quietRecorded = true;
        const std::string others = othersSince ? " (datagrams from other addresses ignored)" : "";
        if (streamStarted) {
            RecordFailure(VLNET_FAILURE_STREAM_LOST, "the stream stopped arriving" + others);
        } else {
            RecordFailure(VLNET_FAILURE_TIMEOUT, "no datagram from " + device.host + " within " +
                                                     std::to_string(kQuietMs / 1000) + " s" +
                                                     others);
        }
    }
}

CAVSource_UDP::~CAVSource_UDP() {
    RequestStop();
    {
        const std::lock_guard<std::mutex> guard(socketLock);
        if (sock >= 0) {
            vlnet::ShutdownSocket(sock);
        }
    }
    Join();
    CloseSocket();
}

int32_t CAVSource_UDP::Start() {
    if (!AllocateRecordBuffers() || bound.display == nullptr) {
        return 0;
    }
    // A socket that cannot be set up is reported by the thread, which then ends.
    setUpResult = SetUpSocket();
    return 1;
}

void CAVSource_UDP::CloseSocket() {
    const std::lock_guard<std::mutex> guard(socketLock);
    if (sock >= 0) {
        vlnet::CloseSocket(sock);
        sock = -1;
    }
}

int CAVSource_UDP::SetUpSocket() {
    CloseSocket();
    const auto fail = [this](int code, const std::string &why) {
        vlnet::DebugOutput("InitalUDPSocket error\n");
        RecordFailure(code == -1 ? VLNET_FAILURE_ADDRESS : VLNET_FAILURE_LOCAL, why);
        return code;
    };
    const vlnet::AddressList addresses =
        vlnet::ResolveHost(device.host.c_str(), device.port, SOCK_DGRAM);
    if (!addresses) {
        return fail(-1, "host name not found: " + device.host);
    }
    std::memcpy(&deviceAddress, addresses->ai_addr, addresses->ai_addrlen);
    localPort = device.port;
    const int family = addresses->ai_family;
    const int created = vlnet::OpenSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (created < 0) {
        return fail(-2, "cannot make a UDP socket");
    }
    sockaddr_storage local{};
    socklen_t localLength = 0;
    if (family == AF_INET6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&local);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(localPort);
        localLength = sizeof *v6;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&local);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(localPort);
        localLength = sizeof *v4;
    }
    if (vlnet::BindSocket(created, reinterpret_cast<const sockaddr *>(&local), localLength) != 0) {
        const int error = vlnet::SocketError();
        vlnet::CloseSocket(created);
        const std::string port = std::to_string(localPort);
        return fail(-3, error == EADDRINUSE ? "UDP port " + port + " is in use"
                                            : "cannot bind UDP port " + port + " (" +
                                                  vlnet::SocketErrorText(error) + ")");
    }
    if (!vlnet::SetSocketTimeout(created, SO_RCVTIMEO, kQuietMs)) {
        vlnet::CloseSocket(created);
        return fail(-5, "the UDP socket refused its receive time-out");
    }
    if (!vlnet::SetSocketInt(created, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer)) {
        vlnet::CloseSocket(created);
        return fail(-6, "the UDP socket refused its receive buffer");
    }
    // What the kernel granted (it counts its own overhead in it), for the recording-only pause.
    int granted = 0;
    receiveBuffer = vlnet::GetSocketInt(created, SOL_SOCKET, SO_RCVBUF, granted) && granted > 0
                        ? static_cast<size_t>(granted)
                        : 0;
    const std::lock_guard<std::mutex> guard(socketLock);
    if (StopRequested()) {
        vlnet::CloseSocket(created); // a stop came meanwhile: nothing may wait on a new socket
        return -2;
    }
    sock = created;
    return 0;
}

void CAVSource_UDP::Stop() {
    RequestStop();
    {
        const std::lock_guard<std::mutex> guard(socketLock);
        if (sock >= 0) {
            vlnet::ShutdownSocket(sock); // the waiting receive returns now
        }
    }
    StopBase();
    if (displayStarted) {
        bound.display->StopDisplay();
        displayStarted = false;
    }
}

void CAVSource_UDP::Release() {
    CloseSocket();
    FreeRecordBuffers();
}

void CAVSource_UDP::OnDropped(const char *why) { vlnet::DebugOutput("%s", why); }

bool CAVSource_UDP::OnStreamStart(const vlnet::UdpDatagramHeader &header) {
    vlnet::StreamDescription &stream = *bound.stream;
    Store(stream.bitRate, header.bitRate);
    Store(stream.frameRate, header.frameRate);
    Store(stream.streamWidth, header.width);
    Store(stream.streamHeight, header.height);
    Store(stream.serverBanner, header.serverBanner);
    Store(stream.videoCodec, header.videoCodec);
    Store(stream.audioCodec, header.audioCodec);
    if (displayStarted) {
        bound.display->StopDisplay();
        displayStarted = false;
    }
    if (!bound.display->StartDisplay()) {
        vlnet::DebugOutput("error!!!!!!!!!! create display failed\n");
        return false;
    }
    displayStarted = true;
    const int codec = header.audioCodec;
    const bool g711Codec = codec == 1 || codec == 2;
    voice = g711Codec ? &g711 : &g726;
    if (!voice->Reset(codec)) {
        vlnet::DebugOutput(g711Codec ? "audio dec reset g711 error!!" : "audio dec reset g726 error!!");
        voice = nullptr; // the stream goes on without sound
    }
    conduitAccepting = false; // from this key datagram on
    quietRecorded = false;
    streamStarted = true;
    if (failure != nullptr) {
        failure->Clear(); // the stream runs
    }
    bound.events->ReportState(VLNET_STATE_RUNNING);
    bound.events->Notify(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING);
    return true;
}

void CAVSource_UDP::Video(const vlnet::UdpDatagramHeader &header, const uint8_t *payload,
                          size_t length) {
    const bool opens = header.position == vlnet::kUdpWhole || header.position == vlnet::kUdpFirst;
    const bool closes = header.position == vlnet::kUdpWhole || header.position == vlnet::kUdpLast;
    const bool key = header.frameType == vlnet::kUdpKeyFrame;
    if (opens) {
        frameIsKey = key;
        frameBytes = 0;
    }
    frameBytes += length;
    longestFrame = std::max(longestFrame, frameBytes);
    if (bound.tap != nullptr) {
        vlnet::FrameTap::VideoFrame piece{.data = kStartCode,
                                          .length = sizeof kStartCode,
                                          .codec = header.videoCodec,
                                          .keyPoint = frameIsKey,
                                          .width = header.width,
                                          .height = header.height};
        if (opens) {
            bound.tap->VideoPiece(piece, true, false);
        }
        piece.data = payload;
        piece.length = length;
        bound.tap->VideoPiece(piece, false, closes);
    }
    // The display: whole frames from a key frame on while the view is on. A frame that cannot
    // go in whole must not leave half of itself in the conduit, so after a refusal the conduit
    // starts again clean at the next key frame.
    if (Load(bound.view->viewOn) != 1) {
        conduitAccepting = false;
    } else if (opens && key && !conduitAccepting) {
        videoConduit->Clear();
        conduitAccepting = true;
    }
    if (conduitAccepting) {
        const uint32_t extra = closes && frameIsKey ? vlnet::kFrameKeyPoint : 0;
        const bool written =
            (!opens || videoConduit->Write(kStartCode, sizeof kStartCode, 0, 0, 0)) &&
            videoConduit->Write(payload, static_cast<int32_t>(length), closes ? 1 : 0, 0, extra);
        if (!written) {
            conduitAccepting = false;
            bound.stats->Count(bound.stats->framesDropped);
        }
    }
    // The recordings: each fragment a record of its own, the start code before whole and first
    // fragments. Only a key frame's first record is an index point and is recorded as a key
    // frame, so that neither the index nor a scanning reader lands inside a frame.
    const vlnet::StreamDescription &stream = *bound.stream;
    vlnet::record::Recorder &recorder = Recorder();
    recorder.KeyPoint(vlnet::RecordHeaderOf(stream));
    const uint32_t recordType = key && !opens ? 1 : header.frameType & 15U;
    recorder.RecordVideo(opens ? std::span<const uint8_t>(kStartCode) : std::span<const uint8_t>{},
                         {payload, length}, recordType, key && opens,
                         static_cast<uint16_t>(Load(stream.streamWidth)),
                         static_cast<uint16_t>(Load(stream.streamHeight)),
                         vlnet::record::LimitRule::Exceed);
}

void CAVSource_UDP::Audio(const uint8_t *payload, size_t length) {
    if (voice == nullptr || length > voiceFrame.size() - 4) {
        return;
    }
    // The voice engine's frame: 0x0100, the payload length in 16-bit words, the payload.
    const auto words = static_cast<uint16_t>(length / 2);
    voiceFrame[0] = 0x00;
    voiceFrame[1] = 0x01;
    voiceFrame[2] = static_cast<uint8_t>(words);
    voiceFrame[3] = static_cast<uint8_t>(words >> 8);
    std::memcpy(voiceFrame.data() + 4, payload, length);
    const int samples = voice->Decode(voiceFrame.data(), pcm.data(), static_cast<int>(pcm.size()));
    if (samples < 0) {
        return; // a frame that does not decode is neither played nor recorded
    }
    if (bound.tap != nullptr) {
        bound.tap->Sound(pcm.data(), static_cast<size_t>(samples), 0, false);
    }
    if (Load(bound.audio->audioOn) != 0) {
        if (audioConduit->GetDataSize() > kAudioBacklog) {
            audioConduit->Clear(); // a late player: drop the backlog rather than lag
        }
        audioConduit->Write(pcm.data(), samples * 2, 0, 0, 0);
    }
    Recorder().RecordAudio({voiceFrame.data(), length + 4}, Load(bound.stream->audioCodec),
                           vlnet::GetTickCountMs());
}

void CAVSource_UDP::OnDatagram(const vlnet::UdpDatagramHeader &header, const uint8_t *payload,
                               size_t length) {
    switch (header.packetType) {
    case vlnet::kUdpVideo:
        bitRate->Count(length, vlnet::GetTickCountMs());
        Video(header, payload, length);
        return;
    case vlnet::kUdpAudio:
        if (header.payloadLength != length) {
            vlnet::DebugOutput("audio data length error! \n");
            return;
        }
        Audio(payload, length);
        return;
    default:
        vlnet::DebugOutput("other data type????\n");
        return;
    }
}

void CAVSource_UDP::Gather(const uint8_t *last, size_t length) {
    // In the middle of a frame the rest of the burst is a moment away: letting it gather costs
    // a millisecond and saves a wake-up per datagram.
    if (length > vlnet::kUdpHeaderSize && last[16] == vlnet::kUdpVideo &&
        (last[19] == vlnet::kUdpFirst || last[19] == vlnet::kUdpMiddle)) {
        vlnet::SleepMs(1);
        return;
    }
    // Only the recordings take the stream, and they do not mind lateness: a sleep finds the
    // next bursts whole, one wake-up for a few frames instead of several for each.
    if (Load(bound.view->viewOn) == 1 || Load(bound.audio->audioOn) != 0) {
        return;
    }
    const uint32_t sleep = vlnet::RecordingOnlySleepMs(
        Load(bound.stream->frameRate), Load(bound.stats->bitRateKbps), longestFrame,
        receiveBuffer);
    if (sleep > 0) {
        vlnet::SleepMs(sleep);
    }
}

void CAVSource_UDP::Run() {
    Store(bound.view->restoreFrame, 0);
    sequencer.Reset();
    bitRate.emplace(*bound.stats);
    bitRate->Begin(vlnet::GetTickCountMs());
    // Received in batches: a frame arrives as a burst of datagrams.
    vlnet::DatagramBatch batch;
    vlnet::RtpEndpoint from;
    std::memcpy(&from.device, &deviceAddress, sizeof deviceAddress);
    bool haveSocket = setUpResult == 0 && batch.Ready();
    longestFrame = 0;
    lastFromDevice = vlnet::GetTickCountMs();
    othersSince = false;
    quietRecorded = false;
    streamStarted = false;
    while (haveSocket && !StopRequested()) {
        int current = -1;
        {
            const std::lock_guard<std::mutex> guard(socketLock);
            current = sock;
        }
        // Waits for the first datagram (at most the socket's 5 s receive time-out), then takes
        // what else is there. A stop shuts the socket down, which ends the wait at once.
        const int got = batch.Receive(current);
        if (StopRequested()) {
            break;
        }
        const int error = got < 0 ? vlnet::SocketError() : 0;
        if (got < 0 && (vlnet::WouldWait(error) || error == EINTR)) {
            CheckQuiet(false, false);
            continue; // a quiet spell, or a signal
        }
        if (got <= 0) {
            // The socket failed: a new one, and the stream starts again at a key datagram.
            vlnet::DebugOutput("recvfrom <=0\n");
            haveSocket = !StopRequested() && SetUpSocket() == 0;
            sequencer.Reset();
            streamStarted = false;
            continue;
        }
        bool fromDevice = false;
        bool fromOthers = false;
        for (int i = 0; i < got; ++i) {
            const vlnet::Datagram datagram = batch.At(i);
            if (datagram.truncated) {
                continue; // longer than any datagram of the devices
            }
            if (!vlnet::FromDevice(datagram.sender, from)) {
                vlnet::DebugOutput("recvfrom other source\n");
                fromOthers = true;
                continue;
            }
            fromDevice = true;
            bound.stats->Count(bound.stats->packetsReceived);
            bound.stats->Count(bound.stats->bytesReceived, datagram.length);
            sequencer.Push(datagram.data, datagram.length, *this);
        }
        CheckQuiet(fromDevice, fromOthers);
        if (!vlnet::DatagramBatch::Full(got)) {
            const vlnet::Datagram last = batch.At(got - 1);
            Gather(last.data, last.length);
        }
    }
    if (!StopRequested()) {
        bound.events->Notify(VLNET_NOTIFY_LINK, VLNET_LINK_GAVE_UP);
    }
}
