// The cameras' resource: their status, and each camera's pan/tilt/zoom (and an ONVIF camera's
// presets), recording and snapshot.
#include "search/record_path.h"
#include "search/record_search.h"
#include "tools/serve/camera_list.h"
#include "tools/serve/routes.h"
#include "tools/serve/scratch_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlnet::serve {

namespace {

using Fields = std::map<std::string, std::string>;

// A failure is answered as a bad gateway because the device behind the server refused or failed,
// not the request; `why` is used only then.
Reply DeviceDone(bool done, const std::string &why) {
    return done ? MakeJson(http::status::ok, Json{{"done", true}})
                : MakeError(http::status::bad_gateway, why);
}

// A device of its own (ONVIF) moves while the button is held: the move, then "stop".
void DevicePtz(const RouteParts &parts, CameraHub *hub, const std::string &move,
               const Respond &respond) {
    const auto velocity = VelocityFor(move);
    // Past this check an empty velocity can only mean "stop", and the worker below relies on that
    // to choose between Move and StopMove. A request without a move arrives as an empty string;
    // unless VelocityFor knows it, it is refused here.
    if (!velocity && move != "stop") {
        respond(MakeError(http::status::bad_request,
                          "ptz takes move=up|down|left|right|zoomin|zoomout|stop"));
        return;
    }
    // The device call blocks, so it goes to a worker, which may run it after this function has
    // returned: the velocity is copied. The device pointer is plain and belongs to the hub, so the
    // hub must outlive the work.
    parts.offload(
        [device = hub->Device(), velocity]() -> Reply {
            std::string why;
            const bool done = velocity ? device->Move(*velocity, why) : device->StopMove(why);
            return DeviceDone(done, why);
        },
        respond);
}

void Ptz(const RouteParts &parts, CameraHub *hub, const Fields &fields, const Respond &respond) {
    const auto move = fields.find("move");
    // A camera with its own device takes this path before anything else, because "stop" has to
    // reach that device, while the library's path below answers it without sending anything.
    if (hub->Device() != nullptr) {
        DevicePtz(parts, hub, move != fields.end() ? move->second : std::string(), respond);
        return;
    }
    // The maker's commands are steps, each a press: a release has nothing to send.
    if (move != fields.end() && move->second == "stop") {
        respond(MakeJson(http::status::ok, Json{{"done", true}}));
        return;
    }
    // The page names the move; the numbers are the camera's, from the configuration.
    const CameraConfig &camera = parts.config.cameras[hub->Index()];
    // A missing field and a move the camera has no command for both end as an empty optional, so
    // one check refuses both.
    const auto command = move != fields.end() ? PtzCommandFor(camera, move->second) : std::nullopt;
    if (!command) {
        respond(MakeError(http::status::bad_request,
                          "ptz takes move=up|down|left|right|zoomin|zoomout"));
        return;
    }
    // The numbers are copied into the work, since `command` is a local that is gone once this
    // function returns.
    parts.offload(
        [hub, command = *command, parameter = camera.ptzParameter]() -> Reply {
            std::string why;
            return hub->Ptz(command, parameter, why)
                       ? MakeJson(http::status::ok, Json{{"done", true}})
                       : MakeError(http::status::bad_gateway, why);
        },
        respond);
}

void Presets(const RouteParts &parts, CameraHub *hub, const Respond &respond) {
    if (hub->Device() == nullptr) {
        respond(MakeError(http::status::not_found, "the camera lists no presets"));
        return;
    }
    parts.offload(
        [device = hub->Device()]() -> Reply {
            std::string why;
            std::vector<DevicePreset> presets;
            if (!device->Presets(presets, why)) {
                return MakeError(http::status::bad_gateway, why);
            }
            // Made as an array from the start, so that a device with no presets gives an empty
            // list rather than null.
            Json list = Json::array();
            for (const DevicePreset &preset : presets) {
                list.push_back({{"token", preset.token}, {"name", preset.name}});
            }
            return MakeJson(http::status::ok, Json{{"presets", list}});
        },
        respond);
}

void GotoPreset(const RouteParts &parts, CameraHub *hub, const Fields &fields,
                const Respond &respond) {
    const auto token = fields.find("token");
    // The missing device is tested first and decides the status: without one the answer is "not
    // found" even when the token is missing too, while a missing or empty token on a camera that
    // has one is a bad request.
    if (hub->Device() == nullptr || token == fields.end() || token->second.empty()) {
        respond(MakeError(
            hub->Device() == nullptr ? http::status::not_found : http::status::bad_request,
            hub->Device() == nullptr ? "the camera lists no presets" : "preset takes token=TOKEN"));
        return;
    }
    parts.offload(
        [device = hub->Device(), preset = token->second]() -> Reply {
            std::string why;
            return DeviceDone(device->GotoPreset(preset, why), why);
        },
        respond);
}

void Record(const RouteParts &parts, CameraHub *hub, const Fields &fields, const Respond &respond) {
    const auto kind = fields.find("kind");
    const auto on = fields.find("on");
    // Only the exact words pass: kind=alarm with on=1 goes on, on=true is refused. The two flags
    // below can therefore treat whatever is not "alarm" as normal and whatever is not "1" as off.
    if (kind == fields.end() || (kind->second != "normal" && kind->second != "alarm") ||
        on == fields.end() || (on->second != "1" && on->second != "0")) {
        respond(MakeError(http::status::bad_request, "record takes kind=normal|alarm, on=1|0"));
        return;
    }
    const bool alarm = kind->second == "alarm";
    const bool start = on->second == "1";
    // A camera recorded around the clock keeps its segments going: the page's recording, of
    // either kind, is an event recording of the user's, held until it is switched off.
    if (parts.hold && parts.hold(*hub, start)) {
        respond(MakeJson(http::status::ok, Json{{"done", true}, {"event", true}}));
        return;
    }
    // Stays empty for a stop, which needs no path, so a stop also works with no disk configured;
    // the reply then carries an empty "file".
    std::string file;
    if (start) {
        if (parts.config.disks.empty()) {
            respond(MakeError(http::status::conflict,
                              "no record disk is configured (disk = DIR, or --disk DIR)"));
            return;
        }
        // Where `vlnet find` and the recordings page look.
        const CameraConfig &camera = parts.config.cameras[hub->Index()];
        // The path is made here, before the work is handed over, so the time in it is that of the
        // request, however long the worker takes to reach it. The first configured disk is used,
        // and the kind of recording goes into the name.
        file = vlsearch::RecordFilePath(
            parts.config.disks.front(),
            vlsearch::NameRecord(camera.name, NamedAddress(camera), camera.channel,
                                 vlsearch::LocalMoment(std::time(nullptr)),
                                 alarm ? vlsearch::RecordType::Alarm
                                       : vlsearch::RecordType::Normal));
    }
    parts.offload(
        [hub, alarm, start, file]() -> Reply {
            std::string why;
            return hub->Record(alarm, start, file, why)
                       ? MakeJson(http::status::ok, Json{{"done", true}, {"file", file}})
                       : MakeError(http::status::conflict, why);
        },
        respond);
}

void Snapshot(const RouteParts &parts, CameraHub *hub, const Respond &respond) {
    // The picture takes a detour through a scratch file: the hub writes it to a path, the worker
    // reads it into memory, deletes the file and only then replies. The scratch folder is captured
    // by reference and must outlive the work.
    parts.offload(
        [&scratch = parts.scratch, hub]() -> Reply {
            std::string why;
            const std::string path = scratch.NewFile("snapshot", ".jpg", why);
            // An empty path is how NewFile reports failure, with the reason in `why`.
            if (path.empty()) {
                return MakeError(http::status::internal_server_error, why);
            }
            std::error_code ignored;
            if (!hub->Snapshot(path, why)) {
                // A failed snapshot may have left a partial file or none. The error_code form of
                // remove does not throw, so the answer stays the snapshot's own failure.
                std::filesystem::remove(path, ignored);
                return MakeError(http::status::gateway_timeout, why);
            }
            std::ostringstream bytes;
            {
                // Binary mode keeps the JPEG's bytes from being altered as line ends on Windows.
                // The inner block closes the file before it is removed, as Windows may refuse to
                // delete an open one.
                std::ifstream file(path, std::ios::binary);
                bytes << file.rdbuf();
            }
            std::filesystem::remove(path, ignored);
            TextResponse picture = MakeText(http::status::ok, "image/jpeg", bytes.str());
            picture.set(http::field::content_disposition,
                        "attachment; filename=\"" + hub->Name() + ".jpg\"");
            return picture;
        },
        respond);
}

// A camera's action: the camera looked up first, so an unknown one is said to be so.
using Action = void (*)(const RouteParts &, CameraHub *, const HttpCall &, const Respond &);

// Wraps an action as a route handler. The handler keeps a reference to `parts`, which must live as
// long as the route table, and takes the camera's name from the first "{}" of the path, so a
// pattern registered through it needs one.
RouteHandler ForCamera(const RouteParts &parts, Action action) {
    return [&parts, action](const HttpCall &call, const Respond &respond) {
        CameraHub *hub = parts.cameras.Find(call.parts.front());
        if (hub == nullptr) {
            respond(MakeError(http::status::not_found, "no camera " + call.parts.front()));
            return;
        }
        action(parts, hub, call, respond);
    };
}

} // namespace

void AddCameraRoutes(RouteTable &table, const RouteParts &parts) {
    // Answered at once, without a worker: Json reads the status the hubs already hold and asks no
    // device.
    table.Add(Method::Get, "/api/cameras", [&parts](const HttpCall &, const Respond &respond) {
        respond(MakeJson(http::status::ok, parts.cameras.Json()));
    });
    table.Add(
        Method::Post, "/api/cameras/{}/ptz",
        ForCamera(parts, [](const RouteParts &p, CameraHub *hub, const HttpCall &call,
                            const Respond &respond) { Ptz(p, hub, call.target.fields, respond); }));
    table.Add(Method::Get, "/api/cameras/{}/presets",
              ForCamera(parts, [](const RouteParts &p, CameraHub *hub, const HttpCall &,
                                  const Respond &respond) { Presets(p, hub, respond); }));
    table.Add(Method::Post, "/api/cameras/{}/preset",
              ForCamera(parts, [](const RouteParts &p, CameraHub *hub, const HttpCall &call,
                                  const Respond &respond) {
                  GotoPreset(p, hub, call.target.fields, respond);
              }));
    table.Add(Method::Post, "/api/cameras/{}/record",
              ForCamera(parts, [](const RouteParts &p, CameraHub *hub, const HttpCall &call,
                                  const Respond &respond) {
                  Record(p, hub, call.target.fields, respond);
              }));
    table.Add(Method::Get, "/api/cameras/{}/snapshot",
              ForCamera(parts, [](const RouteParts &p, CameraHub *hub, const HttpCall &,
                                  const Respond &respond) { Snapshot(p, hub, respond); }));
    // Going through ForCamera lets the answer tell two mistakes apart: an unknown camera gives "no
    // camera" with its name, a known one with a wrong action gives the message below.
    table.Add(Method::Any, "/api/cameras/{}/**",
              ForCamera(parts, [](const RouteParts &, CameraHub *, const HttpCall &,
                                  const Respond &respond) {
                  respond(MakeError(http::status::not_found, "no such camera action"));
              }));
}

} // namespace vlnet::serve
