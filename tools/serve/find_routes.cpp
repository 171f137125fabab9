// The find page's resource: the ONVIF devices WS-Discovery finds on the local network, and a
// camera added to the configuration file with its login. Both for an admin alone (the
// configuration's admin-token, in the X-Admin-Token header), on top of the page's own access.
// The password goes into the configuration file, which the server already keeps private to its
// owner (chmod 600) since it holds the cameras' passwords: it is written there only while no
// one else may read it, through a private new file put in its place.
#include "tools/serve/access.h"
#include "tools/serve/camera_list.h"
#include "tools/serve/host_system.h"
#include "tools/serve/routes.h"

#ifndef VLNET_SERVE_NO_DISCOVERY
#include "onvif/discovery_socket.h"
#endif

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vlnet::serve {

namespace {

std::optional<TextResponse> NotAdmin(const RouteParts &parts, const HttpCall &call) {
    if (parts.config.adminToken.empty()) {
        return MakeError(http::status::forbidden,
                         "adding cameras needs admin-token = SECRET in the configuration file");
    }
    const auto header =
        call.request.find(boost::beast::string_view(kAdminHeader.data(), kAdminHeader.size()));
    if (header == call.request.end() ||
        !IsAdmin(std::string_view(header->value().data(), header->value().size()),
                 parts.config.adminToken)) {
        return MakeError(http::status::forbidden,
                         "only an admin may do this: give the admin token");
    }
    return std::nullopt;
}

Reply Discover(const ServeConfig &config) {
#ifdef VLNET_SERVE_NO_DISCOVERY
    (void)config;
    return MakeError(http::status::not_implemented, "this build cannot search the network");
#else
    const onvif::ProbeOutcome found = onvif::ProbeLocalNetwork({});
    if (!found.error.empty()) {
        return MakeError(http::status::bad_gateway, found.error);
    }
    Json devices = Json::array();
    for (const onvif::DiscoveredDevice &device : found.devices) {
        const onvif::ProbeMatch &match = device.match;
        if (match.services.empty()) {
            continue; // nothing we could talk to
        }
        const std::string address = onvif::WithoutUserInfo(match.services.front().text);
        std::string configured;
        for (const CameraConfig &camera : config.cameras) {
            if (camera.onvif == address) {
                configured = camera.name;
            }
        }
        devices.push_back({{"name", onvif::Printable(match.name)},
                           {"hardware", onvif::Printable(match.hardware)},
                           {"address", onvif::Printable(address)},
                           {"camera", configured}});
    }
    return MakeJson(http::status::ok, Json{{"devices", devices}, {"probedOn", found.probedOn}});
#endif
}

// One addition at a time: two workers adding at once would each write the file as it was.
std::mutex fileLock;

// The file with the camera added, in place of the old one; the reason when it cannot be.
Reply AddToFile(const std::string &file, const NewCamera &camera) {
    const std::lock_guard<std::mutex> guard(fileLock);
    std::string why;
    if (!camera.password.empty() && !PrivateEnough(file, why)) {
        return MakeError(http::status::conflict, why);
    }
    std::ostringstream text;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return MakeError(http::status::internal_server_error, file + " cannot be read");
        }
        text << in.rdbuf();
    }
    const std::string added = AddCameraSection(text.str(), camera, why);
    if (added.empty()) {
        return MakeError(http::status::bad_request, why);
    }
    // A new file, private before a byte is in it, then renamed over the old one: a reader sees
    // the old file or the new, never half of one, and the password is never readable by others.
    const std::string fresh = file + ".new";
    namespace fs = std::filesystem;
    std::error_code error;
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, error);
        if (!out || error) {
            fs::remove(fresh, error);
            return MakeError(http::status::internal_server_error, fresh + " cannot be written");
        }
        out << added;
        out.flush();
        if (!out) {
            out.close();
            fs::remove(fresh, error);
            return MakeError(http::status::internal_server_error, fresh + " cannot be written");
        }
    }
    fs::rename(fresh, file, error);
    if (error) {
        fs::remove(fresh, error);
        return MakeError(http::status::internal_server_error, file + " cannot be replaced");
    }
    return MakeJson(http::status::ok,
                    Json{{"added", camera.name}, {"restart", true}, {"file", file}});
}

std::string Field(const std::map<std::string, std::string> &fields, const char *name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

} // namespace

void AddFindRoutes(RouteTable &table, const RouteParts &parts) {
    table.Add(Method::Get, "/api/discover", [&parts](const HttpCall &call, const Respond &respond) {
        if (auto refused = NotAdmin(parts, call)) {
            respond(std::move(*refused));
            return;
        }
        parts.offload([&config = parts.config]() -> Reply { return Discover(config); }, respond);
    });
    table.Add(Method::Post, "/api/cameras", [&parts](const HttpCall &call, const Respond &respond) {
        if (auto refused = NotAdmin(parts, call)) {
            respond(std::move(*refused));
            return;
        }
        if (parts.config.configFile.empty()) {
            respond(MakeError(http::status::conflict,
                              "the server runs without a configuration file (--config FILE) to "
                              "add the camera to"));
            return;
        }
        // The password comes in the body, never in an address.
        const auto form = ParseForm(call.request.body());
        if (!form) {
            respond(MakeError(http::status::bad_request,
                              "add a camera with a form: name, onvif, user, password, profile"));
            return;
        }
        NewCamera camera{Field(*form, "name"), Field(*form, "onvif"), Field(*form, "user"),
                         Field(*form, "password"), Field(*form, "profile")};
        if (parts.cameras.Find(camera.name) != nullptr) {
            respond(MakeError(http::status::bad_request,
                              "a camera is named " + camera.name + " already"));
            return;
        }
        parts.offload([file = parts.config.configFile,
                       camera = std::move(camera)]() -> Reply { return AddToFile(file, camera); },
                      respond);
    });
}

} // namespace vlnet::serve
