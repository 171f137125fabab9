// The gateway's parts put together, one each: the cameras (whose hubs own their status), the
// viewers, their playbacks, the recordings' ids, the scratch folder, the HTTP routes and the
// WebSocket messages; and the worker pool that runs the blocking work. The sessions
// (http_session.h, viewer_socket.h) hand it their requests and messages.
//
// Threads: the server's one Asio thread, but for Stop's end (the main thread, once that thread
// has ended). The library's notifications are posted to it (OnNotify).
#pragma once

#include "tools/serve/access.h"
#include "tools/serve/camera_list.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/message_table.h"
#include "tools/serve/playback_sessions.h"
#include "tools/serve/recording_ids.h"
#include "tools/serve/route_table.h"
#include "tools/serve/routes.h"
#include "tools/serve/scratch_folder.h"
#include "tools/serve/serve_config.h"
#include "tools/serve/serve_recorder.h"
#include "tools/serve/viewer_list.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace vlnet::serve {

class Gateway : public std::enable_shared_from_this<Gateway> {
public:
    Gateway(boost::asio::io_context &ioc, const ServeConfig &config);
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    boost::asio::io_context &Io() { return ioc_; }
    AccessRules &Access() { return access_; }
    bool Tls() const { return !config_.certificate.empty(); }

    // The cameras' clients, then the recorder of those that record.
    bool StartCameras(std::string &why);
    // Once a second: the cameras' figures, read on a worker, kept by their hubs, sent to all.
    void PollCameras();
    // Twice a second: each playback's place, to its viewer.
    void TickPlayers() { playback_.Tick(); }
    void Notified(VLNET_HANDLE client, int32_t code, int32_t value);
    // The same notification at once on the library's thread, for the recorder.
    void RecorderNotified(VLNET_HANDLE client, int32_t code, int32_t value);

    void Handle(const Request &request, const RequestFacts &facts, Respond respond) const {
        routes_.Handle(request, facts, std::move(respond));
    }
    void AddViewer(const std::shared_ptr<ClosableViewer> &viewer);
    void RemoveViewer(const Viewer *viewer);
    void Command(const std::shared_ptr<ClosableViewer> &viewer, std::string_view text) const {
        messages_.Dispatch(viewer, text);
    }
    // A binary message: a talker's microphone.
    void Uplink(const Viewer *viewer, std::span<const uint8_t> message) const {
        TalkUplink(cameras_, viewer, message);
    }
    void CloseViewers() { viewers_.CloseAll(); }

    // On the main thread once the server's thread has ended: the recorder (its last files
    // entered), the cameras and players, so that nothing posts any more; then the workers' last
    // jobs (a player a worker opens now is closed already, and stays closed); then the scratch
    // folder.
    void Stop();

private:
    void Offload(std::function<Reply()> work, Respond respond);
    ToWorker ToWorkers();

    boost::asio::io_context &ioc_;
    boost::asio::thread_pool workers_{2};
    const ServeConfig config_;
    AccessRules access_;
    CameraList cameras_;
    std::unique_ptr<GatewayRecorder> recorder_; // none when no camera records
    ViewerList viewers_;
    RecordingIds recordings_;
    CatalogAccess catalog_;
    PlaybackSessions playback_;
    ScratchFolder scratch_;
    RouteParts routeParts_;
    RouteTable routes_;
    MessageTable messages_;
    bool polling_ = false;
};

// The library's notification callback: posts to the gateway of the process, if any.
void SetNotifyTarget(Gateway *gateway);
void VLNET_CALL OnNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t user);

} // namespace vlnet::serve
