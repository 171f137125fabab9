// The gateway's recorder: the archive's recorder (archive/recorder.h) with each camera's hub as
// the camera it drives, the library's notifications handed over to it, and the page's "rec" of
// a camera it records. The adapter from the recorder's RecordCamera to the library's recording
// exports lives here, beside the hubs; the recorder itself is no part of the gateway.
//
// Threads: Start and Stop on the main thread (before the server runs, after it ended);
// Notified from the library's threads; Hold and Snapshot from the server's thread. The recorder
// does its work on its own thread.
#pragma once

#include "tools/serve/camera_list.h"
#include "tools/serve/metrics_text.h"
#include "tools/serve/serve_config.h"
#include "vlnet.h"

#include <memory>
#include <optional>
#include <string>

namespace vlnet::archive {
struct RecorderSnapshot;
}

namespace vlnet::serve {

class GatewayRecorder {
public:
    // Nothing when no camera records.
    static std::unique_ptr<GatewayRecorder> Make(const ServeConfig &config,
                                                 const CameraList &cameras);
    ~GatewayRecorder();
    GatewayRecorder(const GatewayRecorder &) = delete;
    GatewayRecorder &operator=(const GatewayRecorder &) = delete;

    // Once the cameras' clients run: the catalog, the reconcile, the recordings.
    bool Start(std::string &why);
    // Before the cameras stop: every recording closed and entered.
    void Stop();
    // A notification of one of the gateway's cameras (any thread, at once: its time is taken
    // here): the recording notices, motion and alarms.
    void Notified(const CameraHub &hub, int32_t code, int32_t value);
    // The page's "rec" of a camera the recorder records: an event recording held while it is on.
    // False for a camera it does not record (the page's recording is then the library's own).
    bool Hold(const CameraHub &hub, bool on);
    archive::RecorderSnapshot Snapshot() const;
    // Its figures into the cameras' (by name) and the disks' and catalog's of /metrics.
    void AddFigures(MetricsSnapshot &snapshot) const;

private:
    struct Impl;
    explicit GatewayRecorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vlnet::serve
