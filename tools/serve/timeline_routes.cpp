// The timeline's resource: every camera's recorded spans, gaps and events over a range, merged on
// the server at a resolution fitted to the range (archive/timeline.h), from the catalog's indexed
// span query; and the events themselves.
#include "archive/timeline.h"
#include "tools/serve/camera_list.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/routes.h"

#include <chrono>
#include <set>

namespace vlnet::serve {

namespace {

constexpr size_t kMostEvents = 5000; // in one answer; "truncated" says there were more

// Times leave in whole milliseconds while the catalog counts microseconds; the integer division
// drops the rest, so 1,999 µs becomes 1. The camera lines and the server's own events both go
// through here, which keeps their marks alike.
Json MarksJson(const std::vector<archive::TimelineMark> &marks) {
    Json list = Json::array();
    for (const auto &mark : marks) {
        list.push_back({{"start", mark.startUs / 1000},
                        {"end", mark.endUs / 1000},
                        {"kind", mark.kind},
                        {"count", mark.count}});
    }
    return list;
}

// `recording`: the cameras whose segment is being written now (it has no row until it closes).
Json TimelineJson(const archive::Timeline &timeline, const TimeRange &range, int64_t nowMs,
                  const std::set<std::string> &recording) {
    Json cameras = Json::array();
    for (const auto &line : timeline.cameras) {
        Json spans = Json::array();
        for (const auto &span : line.spans) {
            // A type other than Event is reported as "continuous", so a new segment type would
            // show as that until it gets a case here.
            spans.push_back(
                {{"start", span.startUs / 1000},
                 {"end", span.endUs / 1000},
                 {"type", span.type == archive::SegmentType::Event ? "event" : "continuous"},
                 {"segments", span.segments}});
        }
        Json gaps = Json::array();
        for (const auto &gap : line.gaps) {
            gaps.push_back({{"start", gap.startUs / 1000}, {"end", gap.endUs / 1000}});
        }
        cameras.push_back({{"camera", line.camera},
                           {"recording", recording.count(line.camera) > 0},
                           {"spans", spans},
                           {"gaps", gaps},
                           {"events", MarksJson(line.events)}});
    }
    // The resolution sent is the one the timeline was built with, not the one the page asked for;
    // the two can differ.
    return {{"from", range.fromMs}, {"to", range.toMs},
            {"now", nowMs},         {"resolution", timeline.resolutionUs / 1000},
            {"cameras", cameras},   {"serverEvents", MarksJson(timeline.serverEvents)}};
}

// The wall clock, since the result is set beside recorded times; a steady clock has no relation to
// those.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Works in two steps: the query's fields and the hubs' state are read at once, then the catalog's
// queries and the building of the JSON are offloaded, and the reply goes out through `respond`.
void Timeline(const RouteParts &parts, const HttpCall &call, const Respond &respond) {
    std::string why;
    const auto range = ReadTimeRange(call.target.fields, why);
    const auto asked = call.target.fields.find("resolution");
    // Left out, the resolution is 0 and the request goes on; given but unreadable, it is an empty
    // optional and the request is refused below.
    const auto resolution = asked != call.target.fields.end() ? ParseMilliseconds(asked->second)
                                                              : std::optional<int64_t>(0);
    if (!range || !resolution) {
        // When both are wrong, the range's reason is the one sent.
        respond(
            MakeError(http::status::bad_request, range ? "resolution is whole milliseconds" : why));
        return;
    }
    // Names and recording states are copied here so that the offloaded task has its own snapshot
    // and does not touch the hubs.
    std::vector<std::string> cameras;
    std::set<std::string> recording;
    for (const auto &hub : parts.cameras.Hubs()) {
        cameras.push_back(hub->Name());
        if (hub->Status().recording) {
            recording.insert(hub->Name());
        }
    }
    // The task may run after this call returned, so it owns all it needs except the catalog
    // access, held by reference, which must outlive it.
    parts.offload(
        [&catalogs = parts.catalog, range = *range, resolution = *resolution,
         cameras = std::move(cameras), recording = std::move(recording)]() -> Reply {
            std::string whyNot;
            const auto catalog = catalogs.Get(whyNot);
            if (!catalog) {
                return MakeError(http::status::service_unavailable, whyNot);
            }
            const int64_t fromUs = range.fromMs * 1000;
            const int64_t toUs = range.toMs * 1000;
            // Read once, so that the "now" in the answer is the moment the timeline was drawn for.
            const int64_t nowMs = NowMs();
            const archive::TimelineRange drawn{fromUs, toUs, resolution * 1000, nowMs * 1000};
            // The spans are queried with the fitted resolution as their join, whereas `drawn`
            // carries the resolution as asked.
            const int64_t join = archive::FitResolution(fromUs, toUs, drawn.resolutionUs);
            const auto spans = catalog->Spans({}, fromUs, toUs, join);
            const auto events = catalog->Events({}, fromUs, toUs);
            return MakeJson(http::status::ok,
                            TimelineJson(archive::BuildTimeline(spans, events, cameras, drawn),
                                         range, nowMs, recording));
        },
        respond);
}

// The camera filter goes into the catalog's query; the kind is filtered here, row by row.
void Events(const RouteParts &parts, const HttpCall &call, const Respond &respond) {
    std::string why;
    const auto range = ReadTimeRange(call.target.fields, why);
    if (!range) {
        respond(MakeError(http::status::bad_request, why));
        return;
    }
    // A missing field and an empty one both give an empty string; for the kind that means no
    // filter.
    const auto field = [&](const char *name) {
        const auto found = call.target.fields.find(name);
        return found != call.target.fields.end() ? found->second : std::string{};
    };
    parts.offload(
        [&catalogs = parts.catalog, range = *range, camera = field("camera"),
         kind = field("kind")]() -> Reply {
            std::string whyNot;
            const auto catalog = catalogs.Get(whyNot);
            if (!catalog) {
                return MakeError(http::status::service_unavailable, whyNot);
            }
            Json list = Json::array();
            bool truncated = false;
            for (const auto &event :
                 catalog->Events(camera, range.fromMs * 1000, range.toMs * 1000)) {
                // Filtered before the limit is checked, so only matching events count: 4,000
                // alarms among 9,000 events are not truncated.
                if (!kind.empty() && event.kind != kind) {
                    continue;
                }
                // Checked before adding: exactly 5,000 matches leave `truncated` false, and the
                // 5,001st sets it and ends the loop.
                if (list.size() == kMostEvents) {
                    truncated = true;
                    break;
                }
                list.push_back({{"id", event.id},
                                {"camera", event.camera},
                                {"time", event.timeUs / 1000},
                                {"kind", event.kind},
                                {"value", event.value},
                                {"detail", event.detail}});
            }
            return MakeJson(http::status::ok, Json{{"events", list}, {"truncated", truncated}});
        },
        respond);
}

} // namespace

// The handlers keep a reference to `parts`, which must live as long as the table can call them.
void AddTimelineRoutes(RouteTable &table, const RouteParts &parts) {
    table.Add(Method::Get, "/api/timeline", [&parts](const HttpCall &call, const Respond &respond) {
        Timeline(parts, call, respond);
    });
    table.Add(Method::Get, "/api/events", [&parts](const HttpCall &call, const Respond &respond) {
        Events(parts, call, respond);
    });
}

} // namespace vlnet::serve
