// One camera of the gateway: its one library client, shared by every viewer, and the viewers
// that watch it. The library hands each received frame over (VLNET_SetFrameCallback) on its own
// threads; the hub makes the frame's message once and gives it to `post`, which carries it to
// the server's thread, where the viewers are. Device commands (pan/tilt/zoom, recording,
// snapshots) are blocking library calls: the server runs them on its worker threads.
//
// The hub owns its camera's status: the figures a worker's Poll read last, and the recording
// flags the library's notifications set (the server's thread keeps both).
#pragma once

#include "tools/serve/camera_talk.h"
#include "tools/serve/serve_config.h"
#include "tools/serve/viewer_queue.h"
#include "vlnet.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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

struct CameraStatus {
    std::string state; // "connecting", "playing", "lost", "retrying", "gave up"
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
};

class CameraHub {
public:
    CameraHub(uint16_t index, CameraConfig config, Poster post);
    ~CameraHub();
    CameraHub(const CameraHub &) = delete;
    CameraHub &operator=(const CameraHub &) = delete;

    uint16_t Index() const { return index_; }
    const std::string &Name() const { return config_.name; }
    // Starts the library client; its connection attempts go on by themselves.
    bool Start(std::string &why);
    void Stop();
    // Once a second, on a worker: state, failure, stream figures (no recording flags); falls
    // back to TCP when the server refused UDP and the transport was left to choose.
    CameraStatus Poll();

    // The server's thread: a Poll's figures, kept with the hub's own recording flags; and a
    // VLNET_NOTIFY_RECORD value.
    void Polled(const CameraStatus &figures);
    void NoteRecord(int32_t value);
    // A VLNET_NOTIFY_LINK value: a stream running again after its first start is a reconnect.
    void NoteLink(int32_t value);
    const CameraStatus &Status() const { return status_; }

    // On the server's thread.
    void Watch(const std::shared_ptr<Viewer> &viewer, bool sound);
    void Leave(const Viewer *viewer);
    size_t ViewerCount() const { return viewers_.size(); }
    // A motion or alarm event, a recording's start or stop, for the viewers (server's thread).
    void Broadcast(const SharedMessage &message);

    // Blocking device commands: worker threads.
    bool Ptz(int command, int parameter, std::string &why);
    bool Record(bool alarm, bool on, const std::string &path, std::string &why);
    bool Snapshot(const std::string &path, std::string &why);

    VLNET_HANDLE Handle() const { return handle_.load(); }
    // The page's talk to this camera (camera_talk.h says which thread calls what).
    CameraTalk &Talk() { return talk_; }
    const CameraTalk &Talk() const { return talk_; }
    // Grows each time the library client is made (the TCP fall-back makes it again): what was
    // recorded on the one before ended with it. Any thread.
    uint64_t Session() const { return sessions_.load(); }

private:
    struct Watcher {
        std::weak_ptr<Viewer> viewer;
        const Viewer *key = nullptr;
        bool sound = false;
    };
    static void VLNET_CALL OnFrame(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);
    void FanOut(const SharedMessage &message);
    bool StartClient(int16_t transport, std::string &why);

    const uint16_t index_;
    const CameraConfig config_;
    const Poster post_;
    std::atomic<VLNET_HANDLE> handle_{nullptr};
    std::atomic<uint64_t> sessions_{0};
    std::atomic<uint64_t> pictures_{0}; // the library's frame threads count, Poll reads
    std::mutex commandLock_; // one device command at a time; also guards the client's restart
    bool triedTcp_ = false;
    std::vector<Watcher> viewers_; // server's thread only
    bool fanningOut_ = false;      // FanOut is walking viewers_
    CameraStatus status_;          // server's thread only
    bool everRan_ = false;         // server's thread only
    CameraTalk talk_;
};

} // namespace vlnet::serve
