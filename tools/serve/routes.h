// What the HTTP routes answer from, and the resources that register theirs:
//   page_routes.cpp       GET/POST /login, /style.css (open), the page's files, "/"
//   camera_routes.cpp     GET /api/cameras, POST /api/cameras/NAME/ptz|record,
//                         GET /api/cameras/NAME/snapshot
//   recording_routes.cpp  GET /api/recordings (the search), GET /api/recordings/ID/export.mp4
//   metrics_routes.cpp    GET /metrics (Prometheus' text format)
#pragma once

#include "tools/serve/route_table.h"
#include "tools/serve/serve_config.h"

#include <functional>

namespace vlnet::serve {

class CameraHub;
class CameraList;
class RecordingIds;
class ScratchFolder;

// Runs blocking work (device commands, searches, exports) off the server's thread; its reply
// is handed to `respond` on the server's thread.
using Offload = std::function<void(std::function<Reply()> work, Respond respond)>;

// The page's "rec" of a camera that records around the clock: an event recording held while it
// is on; false for a camera the recorder does not record.
using RecordHold = std::function<bool(const CameraHub &hub, bool on)>;
struct MetricsSnapshot;
// The recorder's figures added to the cameras' for /metrics (segments, disks, the catalog);
// empty when nothing records.
using RecorderFigures = std::function<void(MetricsSnapshot &snapshot)>;

struct RouteParts {
    const ServeConfig &config;
    CameraList &cameras;
    RecordingIds &recordings;
    ScratchFolder &scratch;
    Offload offload;
    RecordHold hold;
    RecorderFigures recorderFigures;
};

void AddPageRoutes(RouteTable &table);
void AddCameraRoutes(RouteTable &table, const RouteParts &parts);
void AddRecordingRoutes(RouteTable &table, const RouteParts &parts);
void AddMetricsRoutes(RouteTable &table, const RouteParts &parts);

} // namespace vlnet::serve
