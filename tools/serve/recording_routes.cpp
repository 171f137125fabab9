// The recordings' resource: the search over the record disks, and a found recording as MP4.
#include "search/record_search.h"
#include "tools/mp4_export.h"
#include "tools/serve/host_system.h"
#include "tools/serve/recording_ids.h"
#include "tools/serve/routes.h"
#include "tools/serve/scratch_folder.h"

#include <filesystem>

namespace vlnet::serve {

namespace {

using Fields = std::map<std::string, std::string>;

// A missing field and an empty one look the same to callers, so both take the default.
std::string Field(const Fields &fields, const char *name) {
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string{};
}

// The search's criteria from the query; false, with the reason, for a bad one.
bool ReadCriteria(const ServeConfig &config, const Fields &fields,
                  vlsearch::SearchCriteria &criteria, std::string &why) {
    criteria.disks = config.disks;
    if (const std::string disk = Field(fields, "disk"); !disk.empty()) {
        // Disks count from 1, so "2" picks config.disks[1]. Text without a leading number reads as
        // 0 and is refused below, as is a number beyond the list.
        const long number = std::strtol(disk.c_str(), nullptr, 10);
        if (number < 1 || number > static_cast<long>(config.disks.size())) {
            why = "no such disk";
            return false;
        }
        criteria.disks = {config.disks[static_cast<size_t>(number - 1)]};
    }
    // Both defaults come from this one reading of the clock, so a search made around midnight
    // cannot get its start and end from different days.
    const std::tm today = vlsearch::LocalTime(std::time(nullptr));
    char start[32];
    char end[32];
    std::strftime(start, sizeof start, "%Y-%m-%d 00:00:00", &today);
    std::strftime(end, sizeof end, "%Y-%m-%d 23:59:59", &today);
    // The defaults take the same path through ParseMoment as given text. Either end may be left
    // out alone: with only "from" given, the search runs to the end of today.
    const auto moment = [&](const char *field, const char *fallback) {
        const std::string given = Field(fields, field);
        return vlsearch::ParseMoment(given.empty() ? std::string(fallback) : given);
    };
    const auto from = moment("from", start);
    const auto to = moment("to", end);
    if (!from || !to) {
        why = "from and to are YYYY-MM-DD HH:MM:SS";
        return false;
    }
    // Only the two moments vary in this call, so any refusal is reported as a wrong order of them.
    if (vlsearch::CheckSearch(1, 1, *from, *to) != vlsearch::Refusal::None) {
        why = "the start is after the end";
        return false;
    }
    criteria.start = *from;
    criteria.end = *to;
    if (const std::string channel = Field(fields, "channel"); !channel.empty()) {
        criteria.channel = static_cast<int>(std::strtol(channel.c_str(), nullptr, 10));
    }
    criteria.address = Field(fields, "address");
    const std::string type = Field(fields, "type");
    // An unknown type is no error: it gives 0, just as a missing one does.
    criteria.fileType = type == "normal" ? 1 : type == "alarm" ? 2 : 0;
    return true;
}

void Search(const RouteParts &parts, const Fields &fields, const Respond &respond) {
    vlsearch::SearchCriteria criteria;
    std::string why;
    if (!ReadCriteria(parts.config, fields, criteria, why)) {
        respond(MakeError(http::status::bad_request, why));
        return;
    }
    // A bad query was answered above without a worker; only the search itself is offloaded. The
    // criteria are copied because this function's locals may be gone when the work runs, while
    // recordings is a reference and must outlive it.
    parts.offload(
        [&recordings = parts.recordings, criteria]() -> Reply {
            Json list = Json::array();
            for (const vlsearch::FoundFile &file : vlsearch::SearchRecordings(criteria)) {
                std::error_code error;
                // The overload with an error code does not throw, so a file deleted since it was
                // found is listed with 0 bytes instead of failing the whole search.
                const auto size = std::filesystem::file_size(file.path, error);
                // Each search remembers its files anew, so the same recording gets another id next
                // time and older ids are forgotten sooner.
                list.push_back(
                    {{"id", recordings.Remember(file.path)},
                     {"name", std::filesystem::path(file.path).filename().string()},
                     {"channel", file.channel},
                     {"type", file.type == vlsearch::RecordType::Alarm ? "alarm" : "normal"},
                     {"created", LocalTimeText(file.created)},
                     {"modified", LocalTimeText(file.modified)},
                     {"bytes", error ? 0 : size}});
            }
            return MakeJson(http::status::ok, Json{{"recordings", list}});
        },
        respond);
}

} // namespace

// Runs make on a new scratch file and wraps the result as a download. make is called before this
// returns, so it may capture its caller's locals by reference.
Reply MakeMp4(ScratchFolder &scratch, const std::string &name, const MakeMp4File &make) {
    std::string why;
    const std::string out = scratch.NewFile("export", ".mp4", why);
    if (out.empty()) {
        return MakeError(http::status::internal_server_error, why);
    }
    const bool made = make(out, why);
    FileResponse file{http::status::ok, 11};
    boost::beast::error_code error;
    // The file is opened only once it is complete. If make failed, error stays clear and why holds
    // the reason, which is how the reply below picks its text.
    if (made) {
        boost::beast::file opened;
        OpenToSendOnce(out, opened, error);
        if (!error) {
            file.body().reset(std::move(opened), error);
        }
    }
    if (!made || error) {
        return MakeError(http::status::unprocessable_entity, made ? error.message() : why);
    }
    file.set(http::field::server, "vlnet");
    file.set(http::field::content_type, "video/mp4");
    file.set(http::field::content_disposition, "attachment; filename=\"" + name + ".mp4\"");
    // Comes after the body is set, since the Content-Length is taken from the file's size.
    file.prepare_payload();
    return file;
}

namespace {

// The download is named after the recording without its folder or extension: "/disk/a01.rec" is
// offered as "a01.mp4".
Reply ExportFile(ScratchFolder &scratch, const std::string &path) {
    return MakeMp4(scratch, std::filesystem::path(path).stem().string(),
                   [&path](const std::string &out, std::string &why) {
                       return tools::ExportRecordToMp4(path, out, why).has_value();
                   });
}

} // namespace

// The handlers keep a reference to parts, which must therefore outlive the table.
void AddRecordingRoutes(RouteTable &table, const RouteParts &parts) {
    table.Add(Method::Get, "/api/recordings",
              [&parts](const HttpCall &call, const Respond &respond) {
                  Search(parts, call.target.fields, respond);
              });
    table.Add(Method::Get, "/api/recordings/{}/export.mp4",
              [&parts](const HttpCall &call, const Respond &respond) {
                  const std::string &id = call.parts.front();
                  // "{}" also matches an empty segment, as in "/api/recordings//export.mp4".
                  if (id.empty()) {
                      respond(NoSuchPage());
                      return;
                  }
                  // Looked up before offloading, so an unknown or forgotten id gets its 404
                  // without taking up a worker.
                  const auto path = parts.recordings.Path(id);
                  if (!path) {
                      respond(
                          MakeError(http::status::not_found, "no such recording: search again"));
                      return;
                  }
                  // The closure owns its copy of the path, so the export goes on even if the id is
                  // forgotten meanwhile.
                  parts.offload([&scratch = parts.scratch,
                                 path = *path]() -> Reply { return ExportFile(scratch, path); },
                                respond);
              });
}

} // namespace vlnet::serve
