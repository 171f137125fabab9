// The exports' resource: a camera's recordings over a range as one MP4 (tools/record_segments.h:
// its continuous segments one after another, event recordings where none covers the range, a
// gap kept as a jump of the times), the segments found in the catalog (the files' paths come
// from it alone). X-Export-Gaps says how many parts of the range had nothing recorded.
#include "archive/catalog.h"
#include "tools/record_segments.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/query.h"
#include "tools/serve/routes.h"

namespace vlnet::serve {

namespace {

// A camera's name as a download's: what a header and a file system take anywhere.
std::string FileName(const std::string &camera) {
    std::string name;
    for (const char c : camera) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name;
}

Reply ExportRange(CatalogAccess &catalogs, ScratchFolder &scratch, const TimeRange &range,
                  const std::string &camera) {
    std::string why;
    const auto catalog = catalogs.Get(why);
    if (!catalog) {
        return MakeError(http::status::service_unavailable, why);
    }
    tools::RangeRequest request;
    request.camera = camera;
    request.fromUs = range.fromMs * 1000;
    request.toUs = range.toMs * 1000;
    std::vector<tools::RecordSegment> segments;
    for (const auto &row : catalog->Segments(camera, request.fromUs, request.toUs)) {
        segments.push_back(tools::SegmentOfRow(row));
    }
    if (segments.empty()) {
        return MakeError(http::status::not_found,
                         "nothing of " + camera + " is recorded in that range");
    }
    size_t gaps = 0;
    const auto make = [&](const std::string &out, std::string &failed) {
        request.outPath = out;
        const auto result = tools::ExportSegmentsToMp4(segments, request, failed);
        gaps = result ? result->gaps.size() : 0;
        return result.has_value();
    };
    Reply reply = MakeMp4(scratch, FileName(camera) + "-" + std::to_string(range.fromMs), make);
    std::visit([&](auto &response) { response.set("X-Export-Gaps", std::to_string(gaps)); }, reply);
    return reply;
}

void Export(const RouteParts &parts, const HttpCall &call, const Respond &respond) {
    // The fields from the target, or from a form body (POST).
    auto fields = call.target.fields;
    if (const auto form = ParseForm(call.request.body())) {
        fields.insert(form->begin(), form->end());
    }
    std::string why;
    const auto range = ReadTimeRange(fields, why);
    const auto camera = fields.find("camera");
    if (!range || camera == fields.end() || camera->second.empty()) {
        respond(MakeError(http::status::bad_request,
                          range ? "an export takes camera, from and to" : why));
        return;
    }
    parts.offload(
        [&catalogs = parts.catalog, &scratch = parts.scratch, range = *range,
         camera = camera->second]() -> Reply {
            return ExportRange(catalogs, scratch, range, camera);
        },
        respond);
}

} // namespace

void AddExportRoutes(RouteTable &table, const RouteParts &parts) {
    // GET too, so that the page's video element can play an export as it comes.
    for (const Method method : {Method::Get, Method::Post}) {
        table.Add(method, "/api/exports", [&parts](const HttpCall &call, const Respond &respond) {
            Export(parts, call, respond);
        });
    }
}

} // namespace vlnet::serve
