// The gateway's cameras: one hub each, in the configuration's order (a camera's index is its
// place here and in the frames' header). Their status is each hub's own; this list only shows
// it to the page: {"type": "cameras", "cameras": [...]} and GET /api/cameras.
//
// Threads: built and started before the server runs, stopped after; Find, Json and Message on
// the server's thread; a camera's hub itself says which of its calls go where.
#pragma once

#include "tools/serve/camera_hub.h"
#include "tools/serve/serve_config.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlnet::serve {

class CameraList {
public:
    // `notify`: the ONVIF cameras' events (their own threads); `recorded`: whether the recorder
    // records a camera (its main stream then stays open).
    CameraList(const std::vector<CameraConfig> &cameras, const Poster &post,
               const DeviceNotify &notify = {},
               const std::function<bool(const CameraConfig &)> &recorded = {});

    // Starts every camera's client; false, with the reason, at the first that cannot start.
    bool Start(std::string &why);
    void Stop();

    CameraHub *Find(const std::string &name) const;
    // The camera whose library notice `code` from `client` is (null for none, or one its hub
    // does not take from that client: CameraHub::TakesNotice). Any thread.
    CameraHub *ForNotice(VLNET_HANDLE client, int32_t code) const;
    const std::vector<std::unique_ptr<CameraHub>> &Hubs() const { return hubs_; }

    // Every camera's status for the page.
    nlohmann::json Json() const;
    SharedMessage Message() const;

private:
    std::vector<std::unique_ptr<CameraHub>> hubs_;
};

} // namespace vlnet::serve
