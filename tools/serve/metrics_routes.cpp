// The operators' resource: GET /metrics, the gateway's figures in Prometheus' text format,
// behind the same access rules as the page (a scraper gives the token as a bearer token).
#include "tools/serve/camera_list.h"
#include "tools/serve/metrics_text.h"
#include "tools/serve/routes.h"

namespace vlnet::serve {

namespace {

MetricsSnapshot Snapshot(const CameraList &cameras) {
    MetricsSnapshot snapshot;
    for (const auto &hub : cameras.Hubs()) {
        const CameraStatus &s = hub->Status();
        snapshot.cameras.push_back({.name = hub->Name(),
                                    .state = s.state.empty() ? "connecting" : s.state,
                                    .kbps = static_cast<double>(s.kbps),
                                    .pictures = s.pictures,
                                    .packetsReceived = s.packetsReceived,
                                    .packetsLost = s.packetsLost,
                                    .reconnects = s.reconnects,
                                    .recording = s.recording,
                                    .eventRecording = s.alarmRecording,
                                    .bytesRecorded = s.bytesRecorded});
        if (s.wall) {
            snapshot.cameras.back().mainStream = StreamRow{
                .open = s.mainOpen, .kbps = static_cast<double>(s.kbps), .pictures = s.pictures};
            snapshot.cameras.back().wallStream =
                StreamRow{.open = s.wall->open,
                          .kbps = static_cast<double>(s.wall->kbps),
                          .pictures = s.wall->pictures};
        }
    }
    return snapshot;
}

} // namespace

void AddMetricsRoutes(RouteTable &table, const RouteParts &parts) {
    // The hubs' status is the server thread's, where routes run: read at once.
    table.Add(Method::Get, "/metrics", [&parts](const HttpCall &, const Respond &respond) {
        MetricsSnapshot snapshot = Snapshot(parts.cameras);
        if (parts.recorderFigures) {
            parts.recorderFigures(snapshot);
        }
        respond(MakeText(http::status::ok, kMetricsContentType, MetricsText(snapshot)));
    });
}

} // namespace vlnet::serve
