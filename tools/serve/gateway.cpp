/*
 * Joins the server's parts and moves work between its threads. Requests and viewer messages arrive
 * on the io_context's thread, blocking work goes to the workers_ pool, and results are posted
 * back, so hub status and viewers are updated on one thread. Library notifications split in two:
 * the recorder hears them at once on the calling thread, while the part for viewers is posted.
 * Queued jobs hold either a shared_ptr, to keep the gateway alive until they finish, or a
 * weak_ptr, to do nothing once it is gone.
 */
#include "tools/serve/gateway.h"

#include "tools/serve/camera_events.h"

#include <boost/asio/post.hpp>

#include <atomic>

namespace vlnet::serve {

namespace asio = boost::asio;

// The callbacks capture a plain this because shared_from_this cannot work before a shared_ptr owns
// the object. Members are built in the order the header declares them, which matters here:
// recorder_ takes cameras_, and playback_ takes recordings_ and catalog_.
Gateway::Gateway(asio::io_context &ioc, const ServeConfig &config)
    : ioc_(ioc), config_(config), access_(config.token),
      cameras_(
          config_.cameras, [this](std::function<void()> job) { asio::post(ioc_, std::move(job)); },
          [this](const CameraHub &hub, const Notice &notice) { DeviceNotified(hub, notice); },
          [this](const CameraConfig &camera) {
              return RecordSettingsFor(config_, camera).mode != archive::RecordMode::Off;
          }),
      recorder_(GatewayRecorder::Make(config_, cameras_)),
      catalog_(config_.disks.empty() ? std::string{} : config_.disks.front()),
      playback_(
          recordings_, catalog_,
          [this](std::function<void()> job) { asio::post(ioc_, std::move(job)); },
          [this](std::function<void()> job) { asio::post(workers_, std::move(job)); }),
      routeParts_{
          config_,
          cameras_,
          recordings_,
          scratch_,
          catalog_,
          [this](std::function<Reply()> work, Respond respond) {
              Offload(std::move(work), std::move(respond));
          },
          [this](const CameraHub &hub, bool on) { return recorder_ && recorder_->Hold(hub, on); },
          [this](MetricsSnapshot &snapshot) {
              if (recorder_) {
                  recorder_->AddFigures(snapshot);
              }
          }},
      routes_(access_, Tls()) {
    // Handlers keep a reference to routeParts_, not a copy, so it has to live as long as routes_.
    AddPageRoutes(routes_);
    AddCameraRoutes(routes_, routeParts_);
    AddRecordingRoutes(routes_, routeParts_);
    AddMetricsRoutes(routes_, routeParts_);
    AddSegmentRoutes(routes_, routeParts_);
    AddTimelineRoutes(routes_, routeParts_);
    AddExportRoutes(routes_, routeParts_);
    AddFindRoutes(routes_, routeParts_);
    AddCameraMessages(messages_, cameras_);
    AddPlaybackMessages(messages_, playback_);
    AddTalkMessages(messages_, cameras_, ToWorkers());
}

ToWorker Gateway::ToWorkers() {
    return [this](std::function<void()> job) { asio::post(workers_, std::move(job)); };
}

bool Gateway::StartCameras(std::string &why) {
    // Cameras start first, and a failure there skips the recorder. Having no recorder counts as
    // success.
    return cameras_.Start(why) && (!recorder_ || recorder_->Start(why));
}

void Gateway::RecorderNotified(VLNET_HANDLE client, int32_t code, int32_t value) {
    if (!recorder_) {
        return;
    }
    // The hubs and their handles may be read from any thread.
    if (const CameraHub *hub = cameras_.ForNotice(client, code)) {
        recorder_->Notified(*hub, code, value);
    }
}

void Gateway::DeviceNotified(const CameraHub &hub, const Notice &notice) {
    if (recorder_) {
        recorder_->Notified(hub, notice.code, notice.value);
    }
    // The job carries the hub's index and a copy of the notice, and looks the hub up again once
    // the gateway is known to be alive.
    asio::post(ioc_, [weak = weak_from_this(), index = hub.Index(), notice] {
        if (const auto held = weak.lock()) {
            CameraHub &camera = *held->cameras_.Hubs()[index];
            serve::CameraNotified({held->cameras_, held->playback_, held->viewers_}, camera,
                                  notice.code, notice.value);
        }
    });
}

// Runs work on a worker and respond back on the server's thread. Both lambdas are mutable so that
// their captures can be moved on rather than copied.
void Gateway::Offload(std::function<Reply()> work, Respond respond) {
    asio::post(workers_, [self = shared_from_this(), work = std::move(work),
                          respond = std::move(respond)]() mutable {
        Reply reply = work();
        asio::post(self->ioc_, [respond = std::move(respond), reply = std::move(reply)]() mutable {
            respond(std::move(reply));
        });
    });
}

void Gateway::PollCameras() {
    // A tick that comes while a poll is still running is dropped, so slow cameras cannot pile up
    // jobs in the pool. The flag needs no lock, being read and written on the server's thread
    // alone.
    if (polling_) {
        return;
    }
    polling_ = true;
    asio::post(workers_, [self = shared_from_this()] {
        std::vector<CameraStatus> figures;
        for (const auto &hub : self->cameras_.Hubs()) {
            figures.push_back(hub->Poll());
        }
        asio::post(self->ioc_, [self, figures = std::move(figures)] {
            self->polling_ = false;
            const auto &hubs = self->cameras_.Hubs();
            // Figures pair with hubs by position, in the order the worker read them.
            for (size_t i = 0; i < hubs.size() && i < figures.size(); ++i) {
                hubs[i]->Polled(figures[i]);
            }
            self->viewers_.Broadcast(self->cameras_.Message());
        });
    });
}

void Gateway::Notified(VLNET_HANDLE client, int32_t code, int32_t value) {
    serve::Notified({cameras_, playback_, viewers_}, client, code, value);
}

void Gateway::AddViewer(const std::shared_ptr<ClosableViewer> &viewer) {
    viewers_.Add(viewer);
    // Gives a new viewer the cameras' state at once, without waiting for the next poll's
    // broadcast.
    viewer->Send(cameras_.Message());
}

// Ends everything held under this viewer's pointer: its playback, its talks and its place in every
// hub, then its entry in the list.
void Gateway::RemoveViewer(const Viewer *viewer) {
    playback_.Close(viewer);
    EndTalks(cameras_, viewer, ToWorkers());
    for (const auto &hub : cameras_.Hubs()) {
        hub->Leave(viewer);
    }
    viewers_.Remove(viewer);
}

void Gateway::Stop() {
    if (recorder_) {
        recorder_->Stop();
    }
    cameras_.Stop();
    playback_.CloseAll();
    // Waits for queued jobs to finish. An export among them may still be writing to scratch_, so
    // the folder goes only afterwards.
    workers_.join();
    scratch_.Remove();
}

namespace {
// Atomic because the library's threads read it while another thread may set or clear it.
std::atomic<Gateway *> notifyTarget{nullptr}; // the one gateway of the process
} // namespace

void SetNotifyTarget(Gateway *gateway) {
    notifyTarget.store(gateway);
}

void VLNET_CALL OnNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t /*user*/) {
    Gateway *gateway = notifyTarget.load();
    if (gateway == nullptr) {
        return;
    }
    gateway->RecorderNotified(client, code, value);
    asio::post(gateway->Io(), [weak = gateway->weak_from_this(), client, code, value] {
        if (const auto held = weak.lock()) {
            held->Notified(client, code, value);
        }
    });
}

} // namespace vlnet::serve
