// One camera of the gateway: its one library client, shared by every viewer, and the viewers
// that watch it. The library hands each received frame over (VLNET_SetFrameCallback) on its own
// threads; the hub makes the frame's message once and gives it to `post`, which carries it to
// the server's thread, where the viewers are. Device commands (pan/tilt/zoom, recording,
// snapshots) are blocking library calls: the server runs them on its worker threads.
//
// The hub owns its camera's status: the figures a worker's Poll read last, and the recording
// flags the library's notifications set (the server's thread keeps both).
//
// A camera with a wall stream has a second client for it. Each viewer is sent one of the two
// (StreamSwitch: the one its largest view needs, switched at a key frame). Poll opens a
// stream's client while a viewer needs it and closes it a few seconds after the last one
// left; the main stream's stays open while the camera records (recording always takes the
// main stream) or a device command needs it. A camera without a wall stream keeps its one
// client open, as it always did.
#pragma once

#include "tools/serve/camera_device.h"
#include "tools/serve/camera_talk.h"
#include "tools/serve/onvif_camera.h"
#include "tools/serve/serve_config.h"
#include "tools/serve/stream_choice.h"
#include "tools/serve/viewer_queue.h"
#include "vlnet.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

// Where the hub's messages go: the server's thread (the viewers live there).
using Poster = std::function<void(std::function<void()>)>;

// A viewer of one or more cameras: the server's WebSocket session.
class Viewer {
public:
    virtual ~Viewer() = default;
    virtual void Send(const SharedMessage &message) = 0;
};

// One stream's own figures.
struct StreamFigures {
    bool open = false; // its client runs
    std::string state;
    int codec = 0;
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int kbps = 0;
    uint64_t pictures = 0;
};

struct CameraStatus {
    // The camera's: its main stream's while that is open, else its wall stream's; "idle" while
    // neither is (nobody watches a camera with a wall stream).
    std::string state; // "connecting", "playing", "lost", "retrying", "gave up", "idle"
    bool mainOpen = true;
    // The main stream's figures (the last known while it is closed):
    std::string failure;
    int codec = 0;
    int audioCodec = 0;
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int kbps = 0;
    uint64_t pictures = 0; // pictures received, counted by the hub
    // The library's counts since the client was made:
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t bytesRecorded = 0;
    uint64_t reconnects = 0; // kept by the hub across its client's restarts
    bool recording = false;
    bool alarmRecording = false;
    bool talkConnected = false; // the page's talk reached the device
    std::optional<StreamFigures> wall; // a camera with a wall stream
};

// A camera's device notice (an ONVIF event), from the camera's thread.
using DeviceNotify = std::function<void(const class CameraHub &hub, const Notice &notice)>;

// A camera with a device of its own (CameraDevice) is a StreamTarget: its thread finds the
// stream's address, and the client is started with it then.
class CameraHub : public StreamTarget {
public:
    // `recorded`: the recorder records it, so its main stream stays open.
    CameraHub(uint16_t index, CameraConfig config, Poster post,
              std::unique_ptr<CameraDevice> device = nullptr, DeviceNotify notify = {},
              bool recorded = false);
    ~CameraHub() override;
    CameraHub(const CameraHub &) = delete;
    CameraHub &operator=(const CameraHub &) = delete;

    uint16_t Index() const { return index_; }
    const std::string &Name() const { return config_.name; }
    // Starts the library client (of a camera with a wall stream, only when it records: the
    // others open as viewers come); its connection attempts go on by themselves.
    bool Start(std::string &why);
    void Stop();
    // Once a second, on a worker: opens and closes the streams' clients as they are needed;
    // state, failure, stream figures (no recording flags); falls back to TCP when the server
    // refused UDP and the transport was left to choose.
    CameraStatus Poll();

    // The server's thread: a Poll's figures, kept with the hub's own recording flags; and a
    // VLNET_NOTIFY_RECORD value.
    void Polled(const CameraStatus &figures);
    void NoteRecord(int32_t value);
    // A VLNET_NOTIFY_LINK value: a stream running again after its first start is a reconnect.
    void NoteLink(int32_t value);
    const CameraStatus &Status() const { return status_; }

    // On the server's thread. `view`: the viewer's largest view of the camera.
    void Watch(const std::shared_ptr<Viewer> &viewer, bool sound, PictureSize view = {});
    void Leave(const Viewer *viewer);
    size_t ViewerCount() const { return viewers_.size(); }
    // A motion or alarm event, a recording's start or stop, for the viewers (server's thread).
    void Broadcast(const SharedMessage &message);

    // The page's talk to this camera (camera_talk.h says which thread calls what). It goes to
    // the main stream's client, else to the wall stream's (the same device), and follows them
    // as Poll opens and closes them.
    CameraTalk &Talk() { return talk_; }
    const CameraTalk &Talk() const { return talk_; }

    // Blocking device commands: worker threads.
    bool Ptz(int command, int parameter, std::string &why);
    bool Record(bool alarm, bool on, const std::string &path, std::string &why);
    bool Snapshot(const std::string &path, std::string &why);
    // The camera's own device (pan/tilt/zoom, presets), or null when the library commands it.
    CameraDevice *Device() const { return device_.get(); }

    // StreamTarget, from the device's thread.
    void UseStream(const std::string &address) override;
    // A wall stream the device offers (an ONVIF camera's smallest profile); one given in the
    // camera's section wins.
    void UseWallStream(const std::string &address) override;
    bool StreamFailing() const override;
    void DeviceFailure(const std::string &why) override;

    // Whether a library notice `code` from `client` is this camera's (TakesNotice): a camera
    // watched on its wall stream alone has its events from the wall stream's client. Any
    // thread.
    bool TakesNotice(VLNET_HANDLE client, int32_t code) const;

    // The main stream's client (null while it is closed).
    VLNET_HANDLE Handle() const { return main_.handle.load(); }
    // Grows each time the library client is made (the TCP fall-back makes it again): what was
    // recorded on the one before ended with it. Any thread.
    uint64_t Session() const { return sessions_.load(); }

private:
    struct Watcher {
        std::weak_ptr<Viewer> viewer;
        const Viewer *key = nullptr;
        bool sound = false;
        PictureSize view;
        StreamSwitch stream{Stream::Main};
    };
    // One stream's library client.
    struct Client {
        std::atomic<VLNET_HANDLE> handle{nullptr};
        std::atomic<uint64_t> pictures{0}; // the library's frame threads count, Poll reads
        std::atomic<bool> wanted{false};   // a viewer needs it (the server's thread sets it)
        bool triedTcp = false;             // Poll's, under commandLock_
        int idlePolls = 0;                 // Poll's: polls it has been open and not needed
    };
    static void VLNET_CALL OnMainFrame(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);
    static void VLNET_CALL OnWallFrame(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);
    void OnFrame(Stream stream, const VLNET_FRAME &frame);
    void FanOut(const SharedMessage &message, Stream from, PictureSize size);
    // Each viewer's stream chosen again (a view's size or the wall stream's changed), and the
    // clients' wants set from them.
    void Choose(Watcher &watcher) const;
    void UpdateWanted();
    Client &ClientOf(Stream stream) { return stream == Stream::Main ? main_ : wall_; }
    StreamSource SourceOf(Stream stream) const;
    // Under commandLock_.
    bool StartClient(Stream stream, int16_t transport, std::string &why);
    void StopClient(Stream stream);
    // Whether they started or stopped a client.
    bool KeepOpen(Stream stream, bool needed);
    bool FallBackToTcp(Stream stream);
    // Under commandLock_: the main stream's client, opened for a device command when closed.
    VLNET_HANDLE MainForCommand();
    int16_t Transport() const;

    const uint16_t index_;
    const CameraConfig config_;
    const Poster post_;
    const std::unique_ptr<CameraDevice> device_;
    std::unique_ptr<DeviceThread> deviceThread_;
    std::string address_; // the main stream's, under commandLock_
    std::string wallAddress_; // the device's wall stream's (no configured one), under commandLock_
    std::atomic<bool> hasWall_{false}; // configured, or the device offers one
    bool HasWall() const { return hasWall_.load(); }
    mutable std::mutex failureLock_;
    std::string deviceFailure_; // under failureLock_
    const bool keepMain_; // no wall stream, or recorded: the main stream is always open
    Client main_;
    Client wall_;
    CameraTalk talk_;
    std::atomic<uint64_t> sessions_{0};
    std::atomic<int> mainHolds_{0}; // page recordings and snapshots that need the main stream
    std::mutex commandLock_;        // one device command at a time; also guards the clients' starts
    bool heldForRecord_[2] = {false, false}; // normal, alarm; under commandLock_
    std::vector<Watcher> viewers_; // server's thread only
    bool fanningOut_ = false;      // FanOut is walking viewers_
    std::optional<PictureSize> wallSize_; // server's thread: the wall stream's picture, once seen
    CameraStatus status_;          // server's thread only
    bool everRan_ = false;         // server's thread only
};

} // namespace vlnet::serve
