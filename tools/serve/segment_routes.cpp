// The segments' resource: the catalog's segments of a camera over a range, and each segment's
// thumbnail. A segment is named by the catalog's id alone; its files' paths never leave the
// server and no request names one.
#include "archive/catalog.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/routes.h"

#include <fstream>
#include <sstream>

namespace vlnet::serve {

namespace {

constexpr size_t kMostSegments = 5000; // in one answer; "truncated" says there were more

// Times leave as whole milliseconds, the unit the query's range is in: a startUs of 1500999 is
// sent as 1500.
Json SegmentJson(const archive::SegmentRow &row) {
    return {{"id", row.id},
            {"camera", row.camera},
            {"start", row.startUs / 1000},
            {"end", row.endUs / 1000},
            {"type", row.type == archive::SegmentType::Event ? "event" : "continuous"},
            {"bytes", row.bytes},
            {"frames", row.frames},
            {"width", row.width},
            {"height", row.height}};
}

// A bad range is answered at once with 400; the catalog is read only inside the offloaded work,
// off the server's thread.
void List(const RouteParts &parts, const HttpCall &call, const Respond &respond) {
    std::string why;
    const auto range = ReadTimeRange(call.target.fields, why);
    if (!range) {
        respond(MakeError(http::status::bad_request, why));
        return;
    }
    const auto camera = call.target.fields.find("camera");
    // The range and the camera are copied into the work because `call` only refers to the request,
    // which may be gone when the work runs. The catalog access is held by reference and has to
    // outlive it. Without a "camera" field the name is empty.
    parts.offload(
        [&catalogs = parts.catalog, range = *range,
         camera = camera != call.target.fields.end() ? camera->second : std::string{}]() -> Reply {
            std::string whyNot;
            const auto catalog = catalogs.Get(whyNot);
            if (!catalog) {
                return MakeError(http::status::service_unavailable, whyNot);
            }
            const auto rows = catalog->Segments(camera, range.fromMs * 1000, range.toMs * 1000);
            Json list = Json::array();
            for (size_t i = 0; i < rows.size() && i < kMostSegments; ++i) {
                list.push_back(SegmentJson(rows[i]));
            }
            // The count is of the rows found, not of those listed: 5000 rows give false, 5001 give
            // true with the first 5000 in the list.
            return MakeJson(http::status::ok,
                            Json{{"segments", list}, {"truncated", rows.size() > kMostSegments}});
        },
        respond);
}

// The pattern has a single "{}", so `parts` holds one entry. A malformed id, an unknown one and a
// missing picture all end as 404; a catalog that cannot be had is a 503.
void Thumbnail(const RouteParts &parts, const HttpCall &call, const Respond &respond) {
    const auto id = ParseMilliseconds(call.parts.front()); // digits, as an id is
    if (!id || *id <= 0) {
        respond(MakeError(http::status::not_found, "no such segment"));
        return;
    }
    parts.offload(
        [&catalogs = parts.catalog, id = *id]() -> Reply {
            std::string why;
            const auto catalog = catalogs.Get(why);
            if (!catalog) {
                return MakeError(http::status::service_unavailable, why);
            }
            // A picture is sent only for an id the catalog still has, even if a file for it is on
            // disk.
            if (!catalog->SegmentById(id)) {
                return MakeError(http::status::not_found, "no such segment");
            }
            std::ifstream file(archive::ThumbnailPath(catalogs.Folder(), id), std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            // The stream's state tells of a file that did not open. Reading through rdbuf() leaves
            // that state alone, so an empty result is tested for as well.
            if (!file || bytes.str().empty()) {
                return MakeError(http::status::not_found, "no thumbnail for this segment");
            }
            TextResponse picture = MakeText(http::status::ok, "image/jpeg", bytes.str());
            // A segment's picture never changes.
            picture.set(http::field::cache_control, "private, max-age=86400");
            return picture;
        },
        respond);
}

} // namespace

// The handlers keep a reference to `parts`, which therefore has to outlive the table.
void AddSegmentRoutes(RouteTable &table, const RouteParts &parts) {
    table.Add(Method::Get, "/api/segments", [&parts](const HttpCall &call, const Respond &respond) {
        List(parts, call, respond);
    });
    table.Add(Method::Get, "/api/segments/{}/thumbnail",
              [&parts](const HttpCall &call, const Respond &respond) {
                  Thumbnail(parts, call, respond);
              });
}

} // namespace vlnet::serve
