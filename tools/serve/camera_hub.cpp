#include "tools/serve/camera_hub.h"

#include "tools/serve/media_message.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vlnet::serve {

namespace {

const char *StateText(int32_t state) {
    switch (state) {
    case VLNET_STATE_RUNNING:
        return "playing";
    case VLNET_STATE_CONNECTING:
        return "connecting";
    case VLNET_STATE_LOST:
        return "lost";
    case VLNET_STATE_WAITING:
        return "retrying";
    case VLNET_STATE_GAVE_UP:
        return "gave up";
    default:
        return "stopped";
    }
}

bool CopyField(char *field, size_t size, const std::string &value) {
    if (value.size() >= size) {
        return false;
    }
    std::memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// The snapshot is written by the decode thread: whole once it ends with the JPEG end marker.
bool WholeJpeg(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char end[2] = {};
    const bool whole = std::fseek(file, -2, SEEK_END) == 0 && std::fread(end, 1, 2, file) == 2 &&
                       end[0] == 0xff && end[1] == 0xd9;
    std::fclose(file);
    return whole;
}

} // namespace

CameraHub::CameraHub(uint16_t index, CameraConfig config, Poster post)
    : index_(index), config_(std::move(config)), post_(std::move(post)),
      talk_(OffersTalk(config_), [this] { return handle_.load(); }) {}

CameraHub::~CameraHub() { Stop(); }

bool CameraHub::StartClient(int16_t transport, std::string &why) {
    ClientParams params{};
    params.transport = transport;
    params.viewOn = 0; // nothing is decoded here: the browsers decode
    params.channel = config_.channel;
    if (!CopyField(params.address, sizeof params.address, config_.address) ||
        !CopyField(params.userName, sizeof params.userName, config_.user) ||
        !CopyField(params.password, sizeof params.password, config_.password)) {
        why = "camera " + config_.name + ": its address, user or password is too long";
        return false;
    }
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    std::memset(params.password, 0, sizeof params.password);
    if (client == nullptr) {
        why = "camera " + config_.name + ": the client could not be started";
        return false;
    }
    VLNET_SetFrameCallback(client, &CameraHub::OnFrame, this);
    handle_.store(client);
    sessions_.fetch_add(1);
    return true;
}

bool CameraHub::Start(std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    const int16_t transport = config_.transport == "tcp"          ? VLNET_TRANSPORT_RTSP_TCP
                              : config_.transport == "udp-stream" ? VLNET_TRANSPORT_UDP
                                                                  : VLNET_TRANSPORT_RTSP_UDP;
    return StartClient(transport, why);
}

void CameraHub::Stop() {
    const std::lock_guard<std::mutex> guard(commandLock_);
    VLNET_HANDLE client = handle_.exchange(nullptr);
    if (client != nullptr) {
        VLNET_SetFrameCallback(client, nullptr, nullptr);
        VLNET_ClientStop(client);
    }
}

CameraStatus CameraHub::Poll() {
    CameraStatus status;
    VLNET_HANDLE client = handle_.load();
    if (config_.transport == "auto" && !triedTcp_ &&
        VLNET_GetClientFailure(client, nullptr, 0) == VLNET_FAILURE_TRANSPORT) {
        // The server offers no RTP over UDP (461): the stream comes interleaved instead.
        const std::lock_guard<std::mutex> guard(commandLock_);
        triedTcp_ = true;
        VLNET_HANDLE old = handle_.exchange(nullptr);
        VLNET_SetFrameCallback(old, nullptr, nullptr);
        VLNET_ClientStop(old);
        std::string why;
        StartClient(VLNET_TRANSPORT_RTSP_TCP, why);
        client = handle_.load();
        talk_.Apply(); // a page's talk goes on with the new client
    }
    status.state = StateText(VLNET_GetClientState(client));
    char failure[256] = {};
    if (VLNET_GetClientFailure(client, failure, sizeof failure) > VLNET_FAILURE_NONE) {
        status.failure = failure;
    }
    ClientStreamInfo info{};
    if (VLNET_GetClientParam(client, &info) == 1) {
        status.codec = info.videoCodec;
        status.audioCodec = info.audioCodec;
        status.width = info.streamWidth;
        status.height = info.streamHeight;
        status.frameRate = info.frameRate;
    }
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    if (VLNET_GetClientStats(client, &stats) == 1) {
        status.packetsReceived = stats.packetsReceived;
        status.packetsLost = stats.packetsLost;
        status.bytesRecorded = stats.bytesRecorded;
        status.talkConnected = stats.talkConnected != 0;
    }
    status.pictures = pictures_.load(std::memory_order_relaxed);
    int32_t kbps = 0;
    int32_t decodeRate = 0;
    if (VLNET_GetBitStreamInfo(client, &kbps, &decodeRate) == 1) {
        status.kbps = kbps;
    }
    return status;
}

void CameraHub::Polled(const CameraStatus &figures) {
    const bool recording = status_.recording;
    const bool alarmRecording = status_.alarmRecording;
    const uint64_t reconnects = status_.reconnects;
    status_ = figures;
    status_.reconnects = reconnects;
    status_.recording = recording;
    status_.alarmRecording = alarmRecording;
}

void CameraHub::NoteLink(int32_t value) {
    if (value != VLNET_LINK_RUNNING) {
        return;
    }
    if (everRan_) {
        ++status_.reconnects;
    }
    everRan_ = true;
}

void CameraHub::NoteRecord(int32_t value) {
    // A segment closed at a switch: the recording goes on in the next file.
    if (value == VLNET_RECORD_SEGMENT_CLOSED || value == VLNET_ALARM_RECORD_SEGMENT_CLOSED) {
        return;
    }
    if (value == VLNET_RECORD_STARTED || value == VLNET_RECORD_STOPPED ||
        value == VLNET_RECORD_ENDED) {
        status_.recording = value == VLNET_RECORD_STARTED;
    } else {
        status_.alarmRecording = value == VLNET_ALARM_RECORD_STARTED;
    }
}

void VLNET_CALL CameraHub::OnFrame(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame,
                                   void *self) {
    auto *hub = static_cast<CameraHub *>(self);
    if (frame->kind == VLNET_FRAME_VIDEO) {
        hub->pictures_.fetch_add(1, std::memory_order_relaxed);
    }
    // When the frame's last packet arrived, on the wall clock the page compares with.
    using namespace std::chrono;
    const auto steadyMs = static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    const uint32_t age = steadyMs - frame->arrivalMs;
    const double arrival = EpochMs() - (age < 10000 ? age : 0);
    SharedMessage message = MakeMediaMessage(hub->index_, *frame, arrival);
    hub->post_([hub, message] { hub->FanOut(message); });
}

void CameraHub::Watch(const std::shared_ptr<Viewer> &viewer, bool sound) {
    for (Watcher &watcher : viewers_) {
        if (watcher.key == viewer.get()) {
            watcher.sound = sound;
            return;
        }
    }
    viewers_.push_back({viewer, viewer.get(), sound});
}

void CameraHub::Leave(const Viewer *viewer) {
    // A viewer too far behind closes, and leaves, while FanOut sends to it: it is then only
    // marked, and FanOut drops it after the walk.
    for (Watcher &watcher : viewers_) {
        if (watcher.key == viewer) {
            watcher.viewer.reset();
            watcher.key = nullptr;
        }
    }
    if (!fanningOut_) {
        std::erase_if(viewers_, [](const Watcher &w) { return w.key == nullptr; });
    }
}

void CameraHub::FanOut(const SharedMessage &message) {
    const bool sound = message->kind == OutMessage::Kind::Sound;
    fanningOut_ = true;
    for (const Watcher &watcher : viewers_) {
        if (sound && !watcher.sound) {
            continue;
        }
        if (const auto viewer = watcher.viewer.lock()) {
            viewer->Send(message);
        }
    }
    fanningOut_ = false;
    std::erase_if(viewers_, [](const Watcher &w) { return w.key == nullptr || w.viewer.expired(); });
}

void CameraHub::Broadcast(const SharedMessage &message) { FanOut(message); }

bool CameraHub::Ptz(int command, int parameter, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    if (VLNET_ClientPTZCtrl(handle_.load(), command, parameter) != 1) {
        why = "the camera did not take the command";
        return false;
    }
    return true;
}

bool CameraHub::Record(bool alarm, bool on, const std::string &path, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    VLNET_HANDLE client = handle_.load();
    int32_t done = 0;
    if (on) {
        done = alarm ? VLNET_ClientStartAlarmRecord(client, path.c_str(), 60)
                     : VLNET_ClientStartRecord(client, path.c_str(), 0);
    } else {
        done = alarm ? VLNET_ClientStopAlarmRecord(client) : VLNET_ClientStopRecord(client);
    }
    if (done != 1) {
        why = on ? "the recording could not be started" : "no recording to stop";
        return false;
    }
    return true;
}

bool CameraHub::Snapshot(const std::string &path, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    VLNET_HANDLE client = handle_.load();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // Pictures are decoded only while one is asked for.
    VLNET_ClientStartView(client);
    bool written = VLNET_ClientCapturePicture(client, path.c_str()) == 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (written && !WholeJpeg(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            written = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    VLNET_ClientStopView(client);
    if (!written) {
        why = "no picture came from the camera in time";
    }
    return written;
}

} // namespace vlnet::serve
