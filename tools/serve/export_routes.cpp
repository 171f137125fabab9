// The exports' resource: a camera's recordings over a range as one MP4, found in the catalog (the
// files' paths come from it alone). Until the export across segments is here, the range's first
// segment (the one that holds its start, else the first after it) is exported whole, and the
// answer's X-Export-From and X-Export-To say what it holds.
#include "archive/catalog.h"
#include "tools/mp4_export.h"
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
            std::string whyNot;
            const auto catalog = catalogs.Get(whyNot);
            if (!catalog) {
                return MakeError(http::status::service_unavailable, whyNot);
            }
            const auto rows = catalog->Segments(camera, range.fromMs * 1000, range.toMs * 1000);
            const auto first = std::find_if(rows.begin(), rows.end(), [](const auto &row) {
                return row.type == archive::SegmentType::Continuous;
            });
            const auto chosen = first != rows.end() ? first : rows.begin();
            if (chosen == rows.end()) {
                return MakeError(http::status::not_found,
                                 "nothing of " + camera + " is recorded in that range");
            }
            const auto make = [path = chosen->path](const std::string &out, std::string &failed) {
                return tools::ExportRecordToMp4(path, out, failed).has_value();
            };
            Reply reply =
                MakeMp4(scratch, FileName(camera) + "-" + std::to_string(chosen->startUs / 1000),
                        make);
            std::visit(
                [&](auto &response) {
                    response.set("X-Export-From", std::to_string(chosen->startUs / 1000));
                    response.set("X-Export-To", std::to_string(chosen->endUs / 1000));
                },
                reply);
            return reply;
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
