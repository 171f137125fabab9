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

// Polls a stream's client stays open once no viewer needs it: a view resized back and forth,
// or a page opened again, finds it still running.
constexpr int kIdlePollsBeforeClose = 5;

StreamFigures ReadFigures(VLNET_HANDLE client, uint64_t pictures) {
    StreamFigures figures;
    figures.open = client != nullptr;
    figures.state = figures.open ? StateText(VLNET_GetClientState(client)) : "idle";
    figures.pictures = pictures;
    ClientStreamInfo info{};
    if (VLNET_GetClientParam(client, &info) == 1) {
        figures.codec = info.videoCodec;
        figures.width = info.streamWidth;
        figures.height = info.streamHeight;
        figures.frameRate = info.frameRate;
    }
    int32_t kbps = 0;
    int32_t decodeRate = 0;
    if (VLNET_GetBitStreamInfo(client, &kbps, &decodeRate) == 1) {
        figures.kbps = kbps;
    }
    return figures;
}

} // namespace

CameraHub::CameraHub(uint16_t index, CameraConfig config, Poster post,
                     std::unique_ptr<CameraDevice> device, DeviceNotify notify, bool recorded)
    : index_(index), config_(std::move(config)), post_(std::move(post)), device_(std::move(device)),
      address_(config_.address), keepMain_(!config_.wall || recorded),
      talk_(OffersTalk(config_), [this] {
          VLNET_HANDLE main = main_.handle.load();
          return main != nullptr ? main : wall_.handle.load();
      }) {
    hasWall_.store(config_.wall.has_value());
    if (config_.wall) {
        status_.wall = StreamFigures{};
    }
    if (device_) {
        deviceThread_ = std::make_unique<DeviceThread>(
            config_.name, *device_, *this,
            [this, notify = std::move(notify)](const Notice &notice) {
                if (notify) {
                    notify(*this, notice);
                }
            });
    }
}

CameraHub::~CameraHub() { Stop(); }

int16_t CameraHub::Transport() const {
    return config_.transport == "tcp"          ? VLNET_TRANSPORT_RTSP_TCP
           : config_.transport == "udp-stream" ? VLNET_TRANSPORT_UDP
                                               : VLNET_TRANSPORT_RTSP_UDP;
}

StreamSource CameraHub::SourceOf(Stream stream) const {
    if (stream == Stream::Wall) {
        return config_.wall ? *config_.wall : StreamSource{wallAddress_, config_.channel};
    }
    return {address_, config_.channel};
}

bool CameraHub::StartClient(Stream stream, int16_t transport, std::string &why) {
    const StreamSource source = SourceOf(stream);
    ClientParams params{};
    params.transport = transport;
    params.viewOn = 0; // nothing is decoded here: the browsers decode
    params.channel = source.channel;
    if (!CopyField(params.address, sizeof params.address, source.address) ||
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
    VLNET_SetFrameCallback(
        client, stream == Stream::Main ? &CameraHub::OnMainFrame : &CameraHub::OnWallFrame, this);
    ClientOf(stream).handle.store(client);
    ClientOf(stream).idlePolls = 0;
    if (stream == Stream::Main) {
        sessions_.fetch_add(1);
    }
    return true;
}

void CameraHub::StopClient(Stream stream) {
    VLNET_HANDLE client = ClientOf(stream).handle.exchange(nullptr);
    if (client != nullptr) {
        VLNET_SetFrameCallback(client, nullptr, nullptr);
        VLNET_ClientStop(client);
    }
}

bool CameraHub::Start(std::string &why) {
    if (deviceThread_) {
        // The client starts once the device has said where the stream is.
        deviceThread_->Start();
        return true;
    }
    const std::lock_guard<std::mutex> guard(commandLock_);
    if (keepMain_) {
        return StartClient(Stream::Main, Transport(), why);
    }
    // Opened as viewers come: only the fields' lengths can be refused now.
    for (const Stream stream : {Stream::Main, Stream::Wall}) {
        ClientParams params{};
        if (!CopyField(params.address, sizeof params.address, SourceOf(stream).address) ||
            !CopyField(params.userName, sizeof params.userName, config_.user) ||
            !CopyField(params.password, sizeof params.password, config_.password)) {
            why = "camera " + config_.name + ": its address, user or password is too long";
            return false;
        }
    }
    return true;
}

void CameraHub::UseStream(const std::string &address) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    VLNET_HANDLE client = main_.handle.load();
    if (client != nullptr && address == address_ &&
        VLNET_GetClientState(client) != VLNET_STATE_GAVE_UP) {
        return;
    }
    address_ = address;
    // A main stream opened as needed opens with it when it is next needed.
    if (client == nullptr && !keepMain_) {
        return;
    }
    StopClient(Stream::Main);
    std::string why;
    if (!StartClient(Stream::Main, main_.triedTcp ? VLNET_TRANSPORT_RTSP_TCP : Transport(), why)) {
        DeviceFailure(why);
    }
    talk_.Apply(); // a page's talk goes on with the new client
}

void CameraHub::UseWallStream(const std::string &address) {
    if (config_.wall) {
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(commandLock_);
        if (address == wallAddress_) {
            return;
        }
        wallAddress_ = address;
        // Opened again from the new address when a viewer needs it.
        StopClient(Stream::Wall);
        hasWall_.store(!address.empty());
        talk_.Apply();
    }
    // The viewers' streams chosen again: a small view takes the new wall stream, and none waits
    // on one that is gone.
    post_([this] {
        wallSize_.reset();
        for (Watcher &watcher : viewers_) {
            Choose(watcher);
        }
        UpdateWanted();
    });
}

bool CameraHub::StreamFailing() const {
    VLNET_HANDLE client = main_.handle.load();
    if (client == nullptr) {
        // One closed as nobody needs it is not failing.
        return keepMain_;
    }
    const int32_t state = VLNET_GetClientState(client);
    return state == VLNET_STATE_LOST || state == VLNET_STATE_WAITING ||
           state == VLNET_STATE_GAVE_UP;
}

void CameraHub::DeviceFailure(const std::string &why) {
    const std::lock_guard<std::mutex> guard(failureLock_);
    deviceFailure_ = why;
}

void CameraHub::Stop() {
    if (deviceThread_) {
        deviceThread_->Stop();
    }
    const std::lock_guard<std::mutex> guard(commandLock_);
    StopClient(Stream::Main);
    StopClient(Stream::Wall);
}

bool CameraHub::KeepOpen(Stream stream, bool needed) {
    Client &client = ClientOf(stream);
    if (needed) {
        client.idlePolls = 0;
        // A device's stream is opened once the device has said where it is.
        if (client.handle.load() == nullptr && !SourceOf(stream).address.empty()) {
            std::string why;
            return StartClient(stream, client.triedTcp ? VLNET_TRANSPORT_RTSP_TCP : Transport(),
                               why);
        }
    } else if (client.handle.load() != nullptr && ++client.idlePolls >= kIdlePollsBeforeClose) {
        StopClient(stream);
        return true;
    }
    return false;
}

bool CameraHub::FallBackToTcp(Stream stream) {
    Client &client = ClientOf(stream);
    VLNET_HANDLE handle = client.handle.load();
    if (config_.transport == "auto" && !client.triedTcp && handle != nullptr &&
        VLNET_GetClientFailure(handle, nullptr, 0) == VLNET_FAILURE_TRANSPORT) {
        // The server offers no RTP over UDP (461): the stream comes interleaved instead.
        client.triedTcp = true;
        StopClient(stream);
        std::string why;
        StartClient(stream, VLNET_TRANSPORT_RTSP_TCP, why);
        return true;
    }
    return false;
}

CameraStatus CameraHub::Poll() {
    {
        const std::lock_guard<std::mutex> guard(commandLock_);
        bool changed = false;
        if (!keepMain_) {
            changed = KeepOpen(Stream::Main, main_.wanted.load() || mainHolds_.load() > 0);
        }
        if (HasWall() || wall_.handle.load() != nullptr) {
            changed = KeepOpen(Stream::Wall, wall_.wanted.load() && HasWall()) || changed;
        }
        changed = FallBackToTcp(Stream::Main) || changed;
        if (HasWall()) {
            changed = FallBackToTcp(Stream::Wall) || changed;
        }
        if (changed) {
            talk_.Apply(); // a page's talk goes on with the client there is now
        }
    }
    CameraStatus status;
    VLNET_HANDLE client = main_.handle.load();
    const StreamFigures main = ReadFigures(client, main_.pictures.load(std::memory_order_relaxed));
    status.mainOpen = main.open;
    // A stream kept open whose client is not made yet (a device not answered yet) connects.
    status.state = main.open || !keepMain_ ? main.state : "connecting";
    status.codec = main.codec;
    status.width = main.width;
    status.height = main.height;
    status.frameRate = main.frameRate;
    status.kbps = main.kbps;
    status.pictures = main.pictures;
    char failure[256] = {};
    if (client != nullptr &&
        VLNET_GetClientFailure(client, failure, sizeof failure) > VLNET_FAILURE_NONE) {
        status.failure = failure;
    }
    {
        // What the device answered in place of the stream's address comes first.
        const std::lock_guard<std::mutex> guard(failureLock_);
        if (!deviceFailure_.empty()) {
            status.failure = deviceFailure_;
            if (client == nullptr && keepMain_) {
                status.state = "retrying";
            }
        }
    }
    ClientStreamInfo info{};
    if (VLNET_GetClientParam(client, &info) == 1) {
        status.audioCodec = info.audioCodec;
    }
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    if (VLNET_GetClientStats(client, &stats) == 1) {
        status.packetsReceived = stats.packetsReceived;
        status.packetsLost = stats.packetsLost;
        status.bytesRecorded = stats.bytesRecorded;
        status.talkConnected = stats.talkConnected != 0;
    }
    if (HasWall()) {
        VLNET_HANDLE wall = wall_.handle.load();
        status.wall = ReadFigures(wall, wall_.pictures.load(std::memory_order_relaxed));
        if (!main.open && status.wall->open) {
            status.state = status.wall->state;
            VLNET_CLIENT_STATS wallStats{};
            wallStats.size = sizeof wallStats;
            status.talkConnected =
                VLNET_GetClientStats(wall, &wallStats) == 1 && wallStats.talkConnected != 0;
            failure[0] = '\0';
            status.failure =
                VLNET_GetClientFailure(wall, failure, sizeof failure) > VLNET_FAILURE_NONE ? failure
                                                                                           : "";
        }
    }
    return status;
}

void CameraHub::Polled(const CameraStatus &figures) {
    const bool recording = status_.recording;
    const bool alarmRecording = status_.alarmRecording;
    const uint64_t reconnects = status_.reconnects;
    const CameraStatus before = status_;
    status_ = figures;
    if (!figures.mainOpen) {
        // What the page says of the camera stays what its main stream was.
        status_.codec = before.codec;
        status_.audioCodec = before.audioCodec;
        status_.width = before.width;
        status_.height = before.height;
        status_.frameRate = before.frameRate;
        status_.pictures = before.pictures;
    }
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

void VLNET_CALL CameraHub::OnMainFrame(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame,
                                       void *self) {
    static_cast<CameraHub *>(self)->OnFrame(Stream::Main, *frame);
}

void VLNET_CALL CameraHub::OnWallFrame(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame,
                                       void *self) {
    static_cast<CameraHub *>(self)->OnFrame(Stream::Wall, *frame);
}

void CameraHub::OnFrame(Stream stream, const VLNET_FRAME &frame) {
    if (frame.kind == VLNET_FRAME_VIDEO) {
        ClientOf(stream).pictures.fetch_add(1, std::memory_order_relaxed);
    }
    // When the frame's last packet arrived, on the wall clock the page compares with.
    using namespace std::chrono;
    const auto steadyMs = static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    const uint32_t age = steadyMs - frame.arrivalMs;
    const double arrival = EpochMs() - (age < 10000 ? age : 0);
    SharedMessage message = MakeMediaMessage(index_, frame, arrival, stream == Stream::Wall);
    const PictureSize size{frame.width, frame.height};
    post_([this, message, stream, size] { FanOut(message, stream, size); });
}

void CameraHub::Choose(Watcher &watcher) const {
    const std::optional<PictureSize> wall =
        HasWall() ? std::optional<PictureSize>(wallSize_.value_or(PictureSize{})) : std::nullopt;
    watcher.stream.Want(StreamForView(watcher.view, wall));
}

void CameraHub::UpdateWanted() {
    bool main = false;
    bool wall = false;
    for (const Watcher &watcher : viewers_) {
        if (watcher.key != nullptr) {
            main = main || watcher.stream.Needs(Stream::Main);
            wall = wall || watcher.stream.Needs(Stream::Wall);
        }
    }
    main_.wanted.store(main);
    wall_.wanted.store(wall);
}

void CameraHub::Watch(const std::shared_ptr<Viewer> &viewer, bool sound, PictureSize view) {
    auto found = std::find_if(viewers_.begin(), viewers_.end(),
                              [&](const Watcher &w) { return w.key == viewer.get(); });
    if (found == viewers_.end()) {
        viewers_.push_back({viewer, viewer.get(), sound, view, StreamSwitch(Stream::Main)});
        found = std::prev(viewers_.end());
    }
    found->sound = sound;
    found->view = view;
    Choose(*found);
    UpdateWanted();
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
    UpdateWanted();
}

void CameraHub::FanOut(const SharedMessage &message, Stream from, PictureSize size) {
    const bool video = message->kind == OutMessage::Kind::Video;
    const bool sound = message->kind == OutMessage::Kind::Sound;
    bool rechoose = false;
    if (from == Stream::Wall && video && size.width > 0 && size.height > 0 &&
        (!wallSize_ || wallSize_->width != size.width || wallSize_->height != size.height)) {
        wallSize_ = size;
        rechoose = true;
    }
    bool switched = false;
    fanningOut_ = true;
    for (Watcher &watcher : viewers_) {
        if (rechoose) {
            Choose(watcher);
        }
        if (sound && !watcher.sound) {
            continue;
        }
        const auto before = watcher.stream.Showing();
        if (!watcher.stream.Pass(from, video, message->key)) {
            continue;
        }
        switched = switched || before != watcher.stream.Showing();
        if (const auto viewer = watcher.viewer.lock()) {
            viewer->Send(message);
        }
    }
    fanningOut_ = false;
    std::erase_if(viewers_, [](const Watcher &w) { return w.key == nullptr || w.viewer.expired(); });
    if (rechoose || switched) {
        UpdateWanted();
    }
}

void CameraHub::Broadcast(const SharedMessage &message) {
    fanningOut_ = true;
    for (const Watcher &watcher : viewers_) {
        if (const auto viewer = watcher.viewer.lock()) {
            viewer->Send(message);
        }
    }
    fanningOut_ = false;
    std::erase_if(viewers_,
                  [](const Watcher &w) { return w.key == nullptr || w.viewer.expired(); });
}

bool CameraHub::TakesNotice(VLNET_HANDLE client, int32_t code) const {
    VLNET_HANDLE main = main_.handle.load();
    const bool deviceEvent = code == VLNET_NOTIFY_MOTION || code == VLNET_NOTIFY_ALARM;
    if (client == main) {
        return serve::TakesNotice(Stream::Main, deviceEvent, true);
    }
    return client == wall_.handle.load() &&
           serve::TakesNotice(Stream::Wall, deviceEvent, main != nullptr);
}

VLNET_HANDLE CameraHub::MainForCommand() {
    // A camera of one stream keeps its client from Start to Stop; only a main stream opened as
    // needed is opened here.
    if (!keepMain_ && main_.handle.load() == nullptr && !address_.empty()) {
        std::string why;
        StartClient(Stream::Main, main_.triedTcp ? VLNET_TRANSPORT_RTSP_TCP : Transport(), why);
    }
    return main_.handle.load();
}

bool CameraHub::Ptz(int command, int parameter, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    // The device is the same whichever stream is open.
    VLNET_HANDLE client = main_.handle.load();
    if (client == nullptr) {
        client = wall_.handle.load();
    }
    if (client == nullptr) {
        client = MainForCommand();
    }
    if (VLNET_ClientPTZCtrl(client, command, parameter) != 1) {
        why = "the camera did not take the command";
        return false;
    }
    return true;
}

bool CameraHub::Record(bool alarm, bool on, const std::string &path, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    // Recording takes the main stream: opened for it, and kept open until it stops.
    VLNET_HANDLE client = on ? MainForCommand() : main_.handle.load();
    int32_t done = 0;
    if (on) {
        done = alarm ? VLNET_ClientStartAlarmRecord(client, path.c_str(), 60)
                     : VLNET_ClientStartRecord(client, path.c_str(), 0);
    } else {
        done = alarm ? VLNET_ClientStopAlarmRecord(client) : VLNET_ClientStopRecord(client);
    }
    // Let go on any stop: one that ended by itself (its time limit, a full disk) has nothing
    // left to stop.
    bool &held = heldForRecord_[alarm ? 1 : 0];
    if ((done == 1 || !on) && on != held) {
        held = on;
        mainHolds_.fetch_add(on ? 1 : -1);
    }
    if (done != 1) {
        why = on ? "the recording could not be started" : "no recording to stop";
        return false;
    }
    return true;
}

bool CameraHub::Snapshot(const std::string &path, std::string &why) {
    const std::lock_guard<std::mutex> guard(commandLock_);
    // A snapshot is of the main stream; a client opened for it needs longer for its picture.
    const bool opened = main_.handle.load() == nullptr;
    mainHolds_.fetch_add(1);
    VLNET_HANDLE client = MainForCommand();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // Pictures are decoded only while one is asked for.
    VLNET_ClientStartView(client);
    bool written = VLNET_ClientCapturePicture(client, path.c_str()) == 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opened ? 10 : 5);
    while (written && !WholeJpeg(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            written = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    VLNET_ClientStopView(client);
    mainHolds_.fetch_sub(1);
    if (!written) {
        why = "no picture came from the camera in time";
    }
    return written;
}

} // namespace vlnet::serve
