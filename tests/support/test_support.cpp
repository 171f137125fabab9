#include "test_support.h"

#include "core/client_registry.h"

#include "core/client_assembly.h"
#include "platform/shared_field.h"
#include "platform/sockets.h"

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

uint16_t FreeUdpPort() {
    const int s = vlnet::OpenSocket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    vlnet::BindSocket(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    vlnet::CloseSocket(s);
    return ntohs(address.sin_port);
}

#ifndef _WIN32
std::vector<uint16_t> BoundUdpPorts(uint16_t from, uint16_t to) {
    std::vector<uint16_t> ports;
    const long descriptors = sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < descriptors && fd < 65536; ++fd) {
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            continue;
        }
        uint16_t port = 0;
        if (address.ss_family == AF_INET) {
            port = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
        } else if (address.ss_family == AF_INET6) {
            port = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
        }
        if (port >= from && port < to) {
            ports.push_back(port);
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}
#endif


RecordingSource::~RecordingSource() {
    RequestStop();
    Join();
}

void RecordingSource::Run() {
    while (!StopRequested()) {
        vlnet::SleepMs(1);
    }
}

vlnet::LiveMediaParts MediaPartsOf(vlnet::ClientContext &client, CBufferConduit *video,
                                   CBufferConduit *audio) {
    vlnet::LiveMediaParts parts;
    parts.videoConduit = video;
    parts.audioConduit = audio;
    parts.recorder = &client.source->Recorder();
    parts.stream = &client.stream;
    parts.view = &client.view;
    parts.audio = &client.audio;
    parts.stats = &client.stats;
    return parts;
}

std::unique_ptr<vlnet::ClientContext> MakeRecordingClient(bool startThread) {
    ClientParams params{};
    std::snprintf(params.address, sizeof params.address, "192.0.2.10:8554");
    params.userData = 77;
    auto client = vlnet::FillLiveClient(params);
    client->stream.videoCodec = VLNET_VIDEO_H264;
    client->stream.audioCodec = VLNET_AUDIO_G711A;
    client->stream.streamWidth = 704;
    client->stream.streamHeight = 576;
    client->stream.frameRate = 25;
    client->stream.serverBanner = 1;
    auto source = std::make_unique<RecordingSource>();
    source->Bind(vlnet::SourceBindingOf(*client));
    if (source->Start() != 1 || (startThread && !source->StartThread())) {
        return nullptr;
    }
    client->source = std::move(source);
    return client;
}

void RecordFrame(vlnet::ClientContext &client, std::span<const uint8_t> frame, bool key,
                 vlnet::record::LimitRule rule) {
    vlnet::record::Recorder &recorder = client.source->Recorder();
    if (key) {
        recorder.KeyPoint(vlnet::RecordHeaderOf(client.stream));
    }
    recorder.RecordVideo({}, frame, key ? 7 : 1, key,
                         static_cast<uint16_t>(vlnet::Load(client.stream.streamWidth)),
                         static_cast<uint16_t>(vlnet::Load(client.stream.streamHeight)), rule);
}

void RecordVoice(vlnet::ClientContext &client, std::span<const uint8_t> voiceFrame,
                 uint32_t timestamp) {
    client.source->Recorder().RecordAudio(voiceFrame, vlnet::Load(client.stream.audioCodec),
                                          timestamp);
}

VLNET_HANDLE Expose(vlnet::ClientContext &client) {
    if (!vlnet::FindClient(client.handle)) {
        // The registry's reference does not own the record: the test does.
        vlnet::RegisterClient(vlnet::ClientRef(&client, [](vlnet::ClientContext *) {}));
    }
    return client.handle;
}

void Withdraw(vlnet::ClientContext &client) { vlnet::UnregisterClient(client.handle); }

std::shared_ptr<vlnet::ClientContext> RecordOf(VLNET_HANDLE client) {
    return vlnet::FindClient(client);
}

uint64_t PicturesShown(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    return VLNET_GetClientStats(client, &stats) == 1 ? stats.picturesShown : 0;
}

bool RecordHeaderWritten(const vlnet::ClientContext &client) {
    return client.source &&
           client.source->Recorder().IsHeaderWritten(vlnet::record::RecordingKind::Normal);
}

uint16_t ClosedPort() {
    const int s = vlnet::OpenSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    vlnet::BindSocket(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    vlnet::CloseSocket(s);
    return ntohs(address.sin_port);
}

void VLNET_CALL FrameLog::Take(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame, void *self) {
    auto &log = *static_cast<FrameLog *>(self);
    {
        const std::lock_guard<std::mutex> guard(log.lock_);
        log.overlapped_ = log.overlapped_ || log.inCall_ != 0;
        ++log.inCall_;
    }
    Frame taken;
    taken.block = *frame;
    taken.block.data = nullptr;
    taken.bytes.assign(frame->data, frame->data + frame->length);
    const std::lock_guard<std::mutex> guard(log.lock_);
    (frame->kind == VLNET_FRAME_VIDEO ? log.video_ : log.sound_).push_back(std::move(taken));
    log.kinds_.push_back(frame->kind);
    ++log.calls_;
    --log.inCall_;
}

std::vector<FrameLog::Frame> FrameLog::Video() {
    const std::lock_guard<std::mutex> guard(lock_);
    return video_;
}

std::vector<FrameLog::Frame> FrameLog::Sound() {
    const std::lock_guard<std::mutex> guard(lock_);
    return sound_;
}

std::vector<int32_t> FrameLog::Kinds() {
    const std::lock_guard<std::mutex> guard(lock_);
    return kinds_;
}

size_t FrameLog::Calls() {
    const std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

bool FrameLog::Overlapped() {
    const std::lock_guard<std::mutex> guard(lock_);
    return overlapped_;
}

} // namespace testsupport
