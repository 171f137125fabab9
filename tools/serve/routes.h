// What the HTTP routes answer from, and the resources that register theirs:
//   page_routes.cpp       GET/POST /login, /style.css (open), the page's files, "/"
//   camera_routes.cpp     GET /api/cameras, POST /api/cameras/NAME/ptz|record|preset,
//                         GET /api/cameras/NAME/snapshot|presets
//   recording_routes.cpp  GET /api/recordings (the search), GET /api/recordings/ID/export.mp4
//   metrics_routes.cpp    GET /metrics (Prometheus' text format)
//   segment_routes.cpp    GET /api/segments (the catalog's, over a range),
//                         GET /api/segments/ID/thumbnail
//   timeline_routes.cpp   GET /api/timeline (spans, gaps and events per camera), GET /api/events
//   export_routes.cpp     GET|POST /api/exports (a camera's range as MP4)
//   find_routes.cpp       GET /api/discover (WS-Discovery), POST /api/cameras (one added to
//                         the configuration file); an admin's alone
#pragma once

#include "tools/serve/route_table.h"
#include "tools/serve/serve_config.h"

#include <functional>

namespace vlnet::serve {

class CameraHub;
class CameraList;
class CatalogAccess;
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
    CatalogAccess &catalog; // the recorder's catalog, read by the archive's routes
    Offload offload;
    RecordHold hold;
    RecorderFigures recorderFigures;
};

// An MP4 made by `make` into a new file of the scratch folder, as the answer that sends it (as
// NAME.mp4) and leaves nothing of it on disk; the reason, when it cannot be made, as a 422.
using MakeMp4File = std::function<bool(const std::string &out, std::string &why)>;
Reply MakeMp4(ScratchFolder &scratch, const std::string &name, const MakeMp4File &make);

void AddPageRoutes(RouteTable &table);
void AddCameraRoutes(RouteTable &table, const RouteParts &parts);
void AddRecordingRoutes(RouteTable &table, const RouteParts &parts);
void AddMetricsRoutes(RouteTable &table, const RouteParts &parts);
void AddSegmentRoutes(RouteTable &table, const RouteParts &parts);
void AddTimelineRoutes(RouteTable &table, const RouteParts &parts);
void AddExportRoutes(RouteTable &table, const RouteParts &parts);
void AddFindRoutes(RouteTable &table, const RouteParts &parts);

} // namespace vlnet::serve
