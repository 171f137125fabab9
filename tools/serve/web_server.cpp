#include "tools/serve/web_server.h"

#include "search/record_search.h"
#include "tools/mp4_export.h"
#include "tools/serve/access.h"
#include "tools/serve/camera_hub.h"
#include "tools/serve/host_system.h"
#include "tools/serve/query.h"
#include "tools/serve/recording_player.h"
#include "tools/serve/viewer_queue.h"
#include "tools/serve/web_assets.h"
#include "vlnet.h"

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <variant>

namespace vlnet::serve {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Request = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Reply = std::variant<TextResponse, FileResponse>;
using Respond = std::function<void(Reply)>;

constexpr size_t kCommandLimit = 16384; // a WebSocket message from the page
constexpr auto kRequestTime = std::chrono::seconds(30);
constexpr size_t kMaxRecordingIds = 50000;

uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TextResponse MakeText(http::status status, const std::string &type, std::string body) {
    TextResponse response{status, 11};
    response.set(http::field::server, "vlnet");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

TextResponse MakeJson(http::status status, const Json &json) {
    return MakeText(status, "application/json", json.dump());
}

TextResponse MakeError(http::status status, const std::string &why) {
    return MakeJson(status, Json{{"error", why}});
}

std::string LocalTimeText(std::time_t time) {
    const std::tm local = vlsearch::LocalTime(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The host part of a camera's address, for the record file's name: "cam(HOST_PORT)_CH_...".
std::string AddressPart(const std::string &address) {
    std::string host = address;
    if (const auto scheme = host.find("://"); scheme != std::string::npos) {
        host = host.substr(scheme + 3);
    }
    if (const auto at = host.rfind('@'); at != std::string::npos) {
        host = host.substr(at + 1);
    }
    host = host.substr(0, host.find('/'));
    std::string port = "554";
    if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    std::string safe;
    for (const char c : host + "_" + port) {
        safe.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_'
                           ? c
                           : '-');
    }
    return safe;
}

class Gateway;

// A viewer's WebSocket. Lives on the server's thread; kept alive by its pending operations.
class ViewerSocketBase : public Viewer {
public:
    virtual void Close() = 0;
};

class Gateway : public std::enable_shared_from_this<Gateway> {
public:
    Gateway(asio::io_context &ioc, const ServeConfig &config)
        : ioc_(ioc), config_(config), access_(config.token) {}

    asio::io_context &Io() { return ioc_; }
    const ServeConfig &Config() const { return config_; }
    AccessRules &Access() { return access_; }
    bool Tls() const { return !config_.certificate.empty(); }

    bool StartCameras(std::string &why) {
        uint16_t index = 0;
        for (const CameraConfig &camera : config_.cameras) {
            auto hub = std::make_unique<CameraHub>(
                index++, camera, [this](std::function<void()> job) {
                    asio::post(ioc_, std::move(job));
                });
            if (!hub->Start(why)) {
                return false;
            }
            cameras_.push_back(std::move(hub));
        }
        statuses_.resize(cameras_.size());
        return true;
    }
    void StopCameras() {
        for (auto &hub : cameras_) {
            hub->Stop();
        }
    }
    void JoinWorkers() { workers_.join(); }

    // A name for a file made before it is sent, in the server's own scratch folder (made on
    // first use, removed when the server stops). Empty, with the reason, when there is none.
    std::string ScratchFile(const char *kind, const char *extension, std::string &why) {
        const std::lock_guard<std::mutex> guard(scratchLock_);
        if (scratch_.empty()) {
            std::error_code error;
            const std::filesystem::path base = std::filesystem::temp_directory_path(error);
            if (error) {
                why = "no temporary folder: " + error.message();
                return {};
            }
            scratch_ = MakeScratchFolder(base, "serve", why);
            if (scratch_.empty()) {
                return {};
            }
        }
        return (std::filesystem::path(scratch_) /
                (std::string(kind) + "-" + std::to_string(++scratchFiles_) + extension))
            .string();
    }
    void RemoveScratch() {
        const std::lock_guard<std::mutex> guard(scratchLock_);
        if (!scratch_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_, ignored);
            scratch_.clear();
        }
    }

    // Once a second: the cameras' states, asked on a worker, sent to every viewer.
    void PollCameras() {
        if (polling_) {
            return;
        }
        polling_ = true;
        asio::post(workers_, [self = shared_from_this()] {
            std::vector<CameraStatus> statuses;
            for (auto &hub : self->cameras_) {
                statuses.push_back(hub->Poll());
            }
            asio::post(self->ioc_, [self, statuses = std::move(statuses)]() mutable {
                self->polling_ = false;
                for (size_t i = 0; i < statuses.size(); ++i) {
                    statuses[i].recording = self->statuses_[i].recording;
                    statuses[i].alarmRecording = self->statuses_[i].alarmRecording;
                }
                self->statuses_ = std::move(statuses);
                self->Broadcast(self->CamerasMessage());
            });
        });
    }

    Json CamerasJson() const {
        Json list = Json::array();
        for (size_t i = 0; i < cameras_.size(); ++i) {
            const CameraStatus &s = statuses_[i];
            list.push_back({{"index", i},
                            {"name", cameras_[i]->Name()},
                            {"state", s.state.empty() ? "connecting" : s.state},
                            {"failure", s.failure},
                            {"codec", s.codec},
                            {"audioCodec", s.audioCodec},
                            {"width", s.width},
                            {"height", s.height},
                            {"frameRate", s.frameRate},
                            {"kbps", s.kbps},
                            {"recording", s.recording},
                            {"alarmRecording", s.alarmRecording}});
        }
        return list;
    }
    SharedMessage CamerasMessage() const {
        auto message = std::make_shared<OutMessage>();
        message->bytes = Json{{"type", "cameras"}, {"cameras", CamerasJson()}}.dump();
        return message;
    }

    void AddViewer(const std::shared_ptr<ViewerSocketBase> &viewer) {
        viewers_.push_back(viewer);
        viewer->Send(CamerasMessage());
    }
    void RemoveViewer(const Viewer *viewer) {
        ClosePlayer(viewer);
        for (auto &hub : cameras_) {
            hub->Leave(viewer);
        }
        std::erase_if(viewers_, [&](const std::weak_ptr<ViewerSocketBase> &v) {
            const auto held = v.lock();
            return !held || held.get() == viewer;
        });
    }
    void Broadcast(const SharedMessage &message) {
        std::erase_if(viewers_, [](const auto &v) { return v.expired(); });
        for (const auto &weak : viewers_) {
            if (const auto viewer = weak.lock()) {
                viewer->Send(message);
            }
        }
    }
    void CloseViewers() {
        for (const auto &weak : viewers_) {
            if (const auto viewer = weak.lock()) {
                viewer->Close();
            }
        }
    }

    // The page's command on its WebSocket: which cameras it shows, and which one it hears; or
    // its playback of a recording.
    void Command(const std::shared_ptr<ViewerSocketBase> &viewer, const std::string &text) {
        const auto watch = ParseWatchCommand(text);
        if (!watch) {
            if (const auto playback = ParsePlaybackCommand(text)) {
                Playback(viewer, *playback);
            }
            return; // not ours: passed over
        }
        for (auto &hub : cameras_) {
            hub->Leave(viewer.get());
        }
        for (const Watch &view : *watch) {
            if (CameraHub *hub = FindCamera(view.camera)) {
                hub->Watch(viewer, view.sound);
            }
        }
    }

    // A library notification, on the server's thread.
    void Notified(VLNET_HANDLE client, int32_t code, int32_t value) {
        if (code == VLNET_NOTIFY_END_OF_FILE) {
            for (auto &[key, playing] : players_) {
                if (playing.player->Handle() == client) {
                    playing.player->Ended();
                    SendPlaybackStatus(playing);
                }
            }
            return;
        }
        for (size_t i = 0; i < cameras_.size(); ++i) {
            if (cameras_[i]->Handle() != client) {
                continue;
            }
            std::string event;
            if (code == VLNET_NOTIFY_MOTION) {
                event = "motion";
            } else if (code == VLNET_NOTIFY_ALARM) {
                event = "alarm";
            } else if (code == VLNET_NOTIFY_RECORD) {
                CameraStatus &s = statuses_[i];
                if (value == VLNET_RECORD_STARTED || value == VLNET_RECORD_STOPPED ||
                    value == VLNET_RECORD_ENDED) {
                    s.recording = value == VLNET_RECORD_STARTED;
                } else {
                    s.alarmRecording = value == VLNET_ALARM_RECORD_STARTED;
                }
                event = "record";
            } else {
                return;
            }
            auto message = std::make_shared<OutMessage>();
            message->bytes = Json{{"type", "event"},
                                  {"camera", cameras_[i]->Name()},
                                  {"event", event},
                                  {"value", value},
                                  {"time", LocalTimeText(std::time(nullptr))}}
                                 .dump();
            Broadcast(message);
            if (code == VLNET_NOTIFY_RECORD) {
                Broadcast(CamerasMessage());
            }
        }
    }

    CameraHub *FindCamera(const std::string &name) {
        for (auto &hub : cameras_) {
            if (hub->Name() == name) {
                return hub.get();
            }
        }
        return nullptr;
    }

    // Runs blocking work on a worker; its reply is sent from the server's thread.
    void OnWorker(std::function<Reply()> work, Respond respond) {
        asio::post(workers_, [self = shared_from_this(), work = std::move(work),
                              respond = std::move(respond)]() mutable {
            Reply reply = work();
            asio::post(self->ioc_, [respond = std::move(respond), reply = std::move(reply)]() mutable {
                respond(std::move(reply));
            });
        });
    }

    void Handle(Request &request, const RequestFacts &facts, Respond respond);

    // Twice a second: each playback's place, to its viewer.
    void TickPlayers() {
        for (auto &[key, playing] : players_) {
            if (playing.player->Handle() != nullptr) {
                SendPlaybackStatus(playing);
            }
        }
    }
    // At the end, on the main thread once the server's thread has ended.
    void ClosePlayers() {
        for (auto &[key, playing] : players_) {
            playing.player->Close();
        }
        players_.clear();
    }

private:
    struct Playing {
        std::weak_ptr<ViewerSocketBase> viewer;
        std::shared_ptr<RecordingPlayer> player;
    };
    void Playback(const std::shared_ptr<ViewerSocketBase> &viewer, const PlaybackCommand &command);
    void ClosePlayer(const Viewer *viewer);
    static SharedMessage PlaybackMessage(const PlaybackStatus &status, const std::string &error);
    static void SendPlaybackStatus(const Playing &playing);

    void HandleCamera(Request &request, const std::string &name, const std::string &action,
                      const std::map<std::string, std::string> &fields, Respond respond);
    void Search(const std::map<std::string, std::string> &fields, Respond respond);
    void Export(const std::string &id, Respond respond);
    std::string RememberRecording(const std::string &path);
    std::optional<std::string> RecordingPath(const std::string &id);

    asio::io_context &ioc_;
    asio::thread_pool workers_{2};
    ServeConfig config_;
    AccessRules access_;
    std::vector<std::unique_ptr<CameraHub>> cameras_;
    std::vector<CameraStatus> statuses_;
    bool polling_ = false;
    std::vector<std::weak_ptr<ViewerSocketBase>> viewers_;
    std::map<const Viewer *, Playing> players_; // one playback per viewer (server's thread)
    std::mutex recordingsLock_; // the ids the searches handed out (workers and the server)
    std::map<std::string, std::string> recordings_;
    std::deque<std::string> recordingOrder_;
    uint64_t nextRecording_ = 1;
    std::mutex scratchLock_; // the scratch folder (workers)
    std::string scratch_;
    uint64_t scratchFiles_ = 0;
};

SharedMessage Gateway::PlaybackMessage(const PlaybackStatus &status, const std::string &error) {
    auto message = std::make_shared<OutMessage>();
    Json json{{"type", "playback"},
              {"state", error.empty() ? status.state : std::string("failed")},
              {"position", status.position},
              {"duration", status.duration},
              {"speed", status.speed}};
    if (!error.empty()) {
        json["error"] = error;
    }
    message->bytes = json.dump();
    return message;
}

void Gateway::SendPlaybackStatus(const Playing &playing) {
    if (const auto viewer = playing.viewer.lock()) {
        viewer->Send(PlaybackMessage(playing.player->Status(), ""));
    }
}

void Gateway::ClosePlayer(const Viewer *viewer) {
    const auto found = players_.find(viewer);
    if (found == players_.end()) {
        return;
    }
    // Closing joins the client's threads: a worker's job, not this thread's.
    asio::post(workers_, [player = std::move(found->second.player)] { player->Close(); });
    players_.erase(found);
}

void Gateway::Playback(const std::shared_ptr<ViewerSocketBase> &viewer,
                       const PlaybackCommand &command) {
    using Action = PlaybackCommand::Action;
    if (command.action == Action::Open || command.action == Action::Stop) {
        ClosePlayer(viewer.get());
        if (command.action == Action::Stop) {
            viewer->Send(PlaybackMessage({.state = "closed"}, ""));
            return;
        }
        const auto path = RecordingPath(command.recording);
        if (!path) {
            viewer->Send(PlaybackMessage({}, "no such recording: search again"));
            return;
        }
        const std::weak_ptr<ViewerSocketBase> weak = viewer;
        auto player = std::make_shared<RecordingPlayer>(
            *path, [&ioc = ioc_, weak](const SharedMessage &frame) {
                asio::post(ioc, [weak, frame] {
                    if (const auto held = weak.lock()) {
                        held->Send(frame);
                    }
                });
            });
        players_[viewer.get()] = {weak, player};
        asio::post(workers_, [self = shared_from_this(), player, weak] {
            std::string why;
            const bool opened = player->Open(why);
            asio::post(self->ioc_, [player, weak, opened, why] {
                if (const auto held = weak.lock()) {
                    held->Send(opened ? PlaybackMessage(player->Status(), "")
                                      : PlaybackMessage({}, why));
                }
            });
        });
        return;
    }
    const auto found = players_.find(viewer.get());
    if (found == players_.end()) {
        viewer->Send(PlaybackMessage({}, "nothing is playing"));
        return;
    }
    found->second.player->Control(command);
    SendPlaybackStatus(found->second);
}

std::string Gateway::RememberRecording(const std::string &path) {
    const std::lock_guard<std::mutex> guard(recordingsLock_);
    std::string id = "r" + std::to_string(nextRecording_++);
    recordings_[id] = path;
    recordingOrder_.push_back(id);
    if (recordingOrder_.size() > kMaxRecordingIds) {
        recordings_.erase(recordingOrder_.front());
        recordingOrder_.pop_front();
    }
    return id;
}

std::optional<std::string> Gateway::RecordingPath(const std::string &id) {
    const std::lock_guard<std::mutex> guard(recordingsLock_);
    const auto found = recordings_.find(id);
    if (found == recordings_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void Gateway::Handle(Request &request, const RequestFacts &facts, Respond respond) {
    const auto target = ParseTarget(std::string_view(request.target().data(),
                                                     request.target().size()));
    if (!target) {
        respond(MakeError(http::status::bad_request, "malformed request target"));
        return;
    }
    const std::string &path = target->path;
    const bool get = request.method() == http::verb::get;
    const bool post = request.method() == http::verb::post;

    // The login page and its style are open to all.
    if (path == "/login" || path == "/style.css") {
        if (path == "/login" && post) {
            const auto form = ParseForm(request.body());
            const std::string token =
                form && form->contains("token") ? form->at("token") : std::string{};
            const std::string session = access_.Login(token);
            if (session.empty()) {
                TextResponse page = MakeText(http::status::unauthorized,
                                             "text/html; charset=utf-8",
                                             LoginPage("That token is not the right one."));
                respond(std::move(page));
                return;
            }
            TextResponse moved = MakeText(http::status::see_other, "text/plain", "");
            moved.set(http::field::location, "/");
            moved.set(http::field::set_cookie, AccessRules::SessionCookie(session, Tls()));
            respond(std::move(moved));
            return;
        }
        if (path == "/login") {
            respond(MakeText(http::status::ok, "text/html; charset=utf-8", LoginPage("")));
            return;
        }
    }
    if (path != "/style.css") {
        switch (access_.Check(facts, false)) {
        case Verdict::Allowed:
            break;
        case Verdict::LoginNeeded:
            if (path == "/") {
                TextResponse moved = MakeText(http::status::see_other, "text/plain", "");
                moved.set(http::field::location, "/login");
                respond(std::move(moved));
            } else {
                respond(MakeError(http::status::unauthorized, "log in first"));
            }
            return;
        case Verdict::WrongHost:
        case Verdict::WrongOrigin:
            respond(MakeError(http::status::forbidden, "this address is not served"));
            return;
        }
    }

    if (get) {
        if (const WebAsset *asset = FindWebAsset(path == "/" ? "/index.html" : path)) {
            respond(MakeText(http::status::ok, asset->contentType, std::string(asset->body)));
            return;
        }
        if (path == "/api/cameras") {
            respond(MakeJson(http::status::ok, CamerasJson()));
            return;
        }
        if (path == "/api/recordings") {
            Search(target->fields, std::move(respond));
            return;
        }
    }
    constexpr std::string_view kCameras = "/api/cameras/";
    if (path.rfind(kCameras, 0) == 0) {
        const std::string rest = path.substr(kCameras.size());
        const auto slash = rest.find('/');
        if (slash != std::string::npos) {
            HandleCamera(request, rest.substr(0, slash), rest.substr(slash + 1), target->fields,
                         std::move(respond));
            return;
        }
    }
    constexpr std::string_view kRecordings = "/api/recordings/";
    constexpr std::string_view kExport = "/export.mp4";
    if (get && path.rfind(kRecordings, 0) == 0 && path.size() > kRecordings.size() + kExport.size() &&
        path.compare(path.size() - kExport.size(), kExport.size(), kExport) == 0) {
        Export(path.substr(kRecordings.size(), path.size() - kRecordings.size() - kExport.size()),
               std::move(respond));
        return;
    }
    respond(MakeError(http::status::not_found, "no such page"));
}

void Gateway::HandleCamera(Request &request, const std::string &name, const std::string &action,
                           const std::map<std::string, std::string> &fields, Respond respond) {
    CameraHub *hub = FindCamera(name);
    if (hub == nullptr) {
        respond(MakeError(http::status::not_found, "no camera " + name));
        return;
    }
    const bool post = request.method() == http::verb::post;
    if (action == "ptz" && post) {
        // The page names the move; the numbers are the camera's, from the configuration.
        const CameraConfig &camera = config_.cameras[hub->Index()];
        const auto move = fields.find("move");
        const auto command =
            move != fields.end() ? PtzCommandFor(camera, move->second) : std::nullopt;
        if (!command) {
            respond(MakeError(http::status::bad_request,
                              "ptz takes move=up|down|left|right|zoomin|zoomout"));
            return;
        }
        const int parameter = camera.ptzParameter;
        OnWorker(
            [hub, command = *command, parameter]() -> Reply {
                std::string why;
                return hub->Ptz(command, parameter, why)
                           ? MakeJson(http::status::ok, Json{{"done", true}})
                           : MakeError(http::status::bad_gateway, why);
            },
            std::move(respond));
        return;
    }
    if (action == "record" && post) {
        const auto kind = fields.find("kind");
        const auto on = fields.find("on");
        if (kind == fields.end() || (kind->second != "normal" && kind->second != "alarm") ||
            on == fields.end() || (on->second != "1" && on->second != "0")) {
            respond(MakeError(http::status::bad_request, "record takes kind=normal|alarm, on=1|0"));
            return;
        }
        const bool alarm = kind->second == "alarm";
        const bool start = on->second == "1";
        std::string file;
        if (start) {
            if (config_.disks.empty()) {
                respond(MakeError(http::status::conflict,
                                  "no record disk is configured (disk = DIR, or --disk DIR)"));
                return;
            }
            // Where `vlnet find` and the recordings page look: ROOT/TYPE/DATE/NAME.
            const std::tm now = vlsearch::LocalTime(std::time(nullptr));
            char date[16];
            char stamp[16];
            std::strftime(date, sizeof date, "%Y-%m-%d", &now);
            std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &now);
            const CameraConfig &camera = config_.cameras[hub->Index()];
            file = (std::filesystem::path(config_.disks.front()) / "VL_Record" /
                    (alarm ? "Alarm" : "Normal") / date /
                    (camera.name + "(" + AddressPart(camera.address) + ")_" +
                     std::to_string(camera.channel) + "_" + stamp + ".h264"))
                       .string();
        }
        OnWorker(
            [hub, alarm, start, file]() -> Reply {
                std::string why;
                return hub->Record(alarm, start, file, why)
                           ? MakeJson(http::status::ok, Json{{"done", true}, {"file", file}})
                           : MakeError(http::status::conflict, why);
            },
            std::move(respond));
        return;
    }
    if (action == "snapshot" && request.method() == http::verb::get) {
        OnWorker(
            [self = shared_from_this(), hub]() -> Reply {
                std::string why;
                const std::string path = self->ScratchFile("snapshot", ".jpg", why);
                if (path.empty()) {
                    return MakeError(http::status::internal_server_error, why);
                }
                std::error_code ignored;
                if (!hub->Snapshot(path, why)) {
                    std::filesystem::remove(path, ignored);
                    return MakeError(http::status::gateway_timeout, why);
                }
                std::ostringstream bytes;
                {
                    std::ifstream file(path, std::ios::binary);
                    bytes << file.rdbuf();
                }
                std::filesystem::remove(path, ignored);
                TextResponse picture = MakeText(http::status::ok, "image/jpeg", bytes.str());
                picture.set(http::field::content_disposition,
                            "attachment; filename=\"" + hub->Name() + ".jpg\"");
                return picture;
            },
            std::move(respond));
        return;
    }
    respond(MakeError(http::status::not_found, "no such camera action"));
}

void Gateway::Search(const std::map<std::string, std::string> &fields, Respond respond) {
    vlsearch::SearchCriteria criteria;
    criteria.disks = config_.disks;
    if (const auto disk = fields.find("disk"); disk != fields.end() && !disk->second.empty()) {
        const long number = std::strtol(disk->second.c_str(), nullptr, 10);
        if (number < 1 || number > static_cast<long>(config_.disks.size())) {
            respond(MakeError(http::status::bad_request, "no such disk"));
            return;
        }
        criteria.disks = {config_.disks[static_cast<size_t>(number - 1)]};
    }
    const auto moment = [&](const char *field, const char *fallback) {
        const auto found = fields.find(field);
        return vlsearch::ParseMoment(found != fields.end() && !found->second.empty()
                                         ? found->second
                                         : std::string(fallback));
    };
    const std::tm today = vlsearch::LocalTime(std::time(nullptr));
    char start[32];
    char end[32];
    std::strftime(start, sizeof start, "%Y-%m-%d 00:00:00", &today);
    std::strftime(end, sizeof end, "%Y-%m-%d 23:59:59", &today);
    const auto from = moment("from", start);
    const auto to = moment("to", end);
    if (!from || !to) {
        respond(MakeError(http::status::bad_request, "from and to are YYYY-MM-DD HH:MM:SS"));
        return;
    }
    if (vlsearch::CheckSearch(1, 1, *from, *to) != vlsearch::Refusal::None) {
        respond(MakeError(http::status::bad_request, "the start is after the end"));
        return;
    }
    criteria.start = *from;
    criteria.end = *to;
    if (const auto channel = fields.find("channel"); channel != fields.end() &&
                                                      !channel->second.empty()) {
        criteria.channel = static_cast<int>(std::strtol(channel->second.c_str(), nullptr, 10));
    }
    if (const auto address = fields.find("address"); address != fields.end()) {
        criteria.address = address->second;
    }
    if (const auto type = fields.find("type"); type != fields.end()) {
        criteria.fileType = type->second == "normal" ? 1 : type->second == "alarm" ? 2 : 0;
    }
    OnWorker(
        [self = shared_from_this(), criteria]() -> Reply {
            Json list = Json::array();
            for (const vlsearch::FoundFile &file : vlsearch::SearchRecordings(criteria)) {
                std::error_code error;
                const auto size = std::filesystem::file_size(file.path, error);
                list.push_back(
                    {{"id", self->RememberRecording(file.path)},
                     {"name", std::filesystem::path(file.path).filename().string()},
                     {"channel", file.channel},
                     {"type", file.type == vlsearch::RecordType::Alarm ? "alarm" : "normal"},
                     {"created", LocalTimeText(file.created)},
                     {"modified", LocalTimeText(file.modified)},
                     {"bytes", error ? 0 : size}});
            }
            return MakeJson(http::status::ok, Json{{"recordings", list}});
        },
        std::move(respond));
}

void Gateway::Export(const std::string &id, Respond respond) {
    const auto path = RecordingPath(id);
    if (!path) {
        respond(MakeError(http::status::not_found, "no such recording: search again"));
        return;
    }
    OnWorker(
        [self = shared_from_this(), path = *path]() -> Reply {
            std::string why;
            const std::string out = self->ScratchFile("export", ".mp4", why);
            if (out.empty()) {
                return MakeError(http::status::internal_server_error, why);
            }
            const auto result = tools::ExportRecordToMp4(path, out, why);
            FileResponse file{http::status::ok, 11};
            beast::error_code error;
            if (result) {
                beast::file opened;
                OpenToSendOnce(out, opened, error);
                if (!error) {
                    file.body().reset(std::move(opened), error);
                }
            }
            if (!result || error) {
                return MakeError(http::status::unprocessable_entity,
                                 result ? error.message() : why);
            }
            file.set(http::field::server, "vlnet");
            file.set(http::field::content_type, "video/mp4");
            file.set(http::field::content_disposition,
                     "attachment; filename=\"" +
                         std::filesystem::path(path).stem().string() + ".mp4\"");
            file.prepare_payload();
            return file;
        },
        std::move(respond));
}

Gateway *notifyTarget = nullptr; // the one gateway of the process, for the library's callback

void VLNET_CALL OnNotify(VLNET_HANDLE client, int32_t code, int32_t value, uint32_t /*user*/) {
    Gateway *gateway = notifyTarget;
    if (gateway == nullptr) {
        return;
    }
    asio::post(gateway->Io(), [weak = gateway->weak_from_this(), client, code, value] {
        if (const auto held = weak.lock()) {
            held->Notified(client, code, value);
        }
    });
}

// ---- Connections ---------------------------------------------------------------------------

template <class Stream> beast::tcp_stream &Lowest(Stream &stream) {
    return beast::get_lowest_layer(stream);
}

template <class Stream>
class ViewerSocket final : public ViewerSocketBase,
                           public std::enable_shared_from_this<ViewerSocket<Stream>> {
public:
    ViewerSocket(Stream &&stream, std::shared_ptr<Gateway> gateway)
        : ws_(std::move(stream)), gateway_(std::move(gateway)) {}

    void Accept(Request request) {
        Lowest(ws_).expires_never(); // the WebSocket's own time-outs take over
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kCommandLimit);
        // A frame as one WebSocket frame, one write: split into 4 KiB pieces (Beast's default)
        // it took several system calls a viewer.
        ws_.auto_fragment(false);
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
            if (error) {
                return;
            }
            self->gateway_->AddViewer(self);
            self->Read();
        });
    }

    void Send(const SharedMessage &message) override {
        if (closed_) {
            return;
        }
        switch (queue_.Push(message, NowMs())) {
        case ViewerQueue::Offer::Disconnect:
            Close();
            return;
        case ViewerQueue::Offer::Skipped:
            return;
        case ViewerQueue::Offer::Queued:
            break;
        }
        if (!writing_) {
            WriteNext();
        }
    }

    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        beast::error_code ignored;
        Lowest(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest(ws_).cancel();
        gateway_->RemoveViewer(this);
    }

private:
    void Read() {
        ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code error, size_t) {
            if (error) {
                self->Close();
                return;
            }
            if (self->ws_.got_text()) {
                self->gateway_->Command(self, beast::buffers_to_string(self->in_.data()));
            }
            self->in_.consume(self->in_.size());
            self->Read();
        });
    }

    void WriteNext() {
        const SharedMessage message = queue_.Front();
        if (!message || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        ws_.binary(message->kind != OutMessage::Kind::Text);
        ws_.async_write(asio::buffer(message->bytes),
                        [self = this->shared_from_this(), message](beast::error_code error,
                                                                   size_t) {
                            self->queue_.Pop();
                            if (error) {
                                self->writing_ = false;
                                self->Close();
                                return;
                            }
                            self->WriteNext();
                        });
    }

    websocket::stream<Stream> ws_;
    std::shared_ptr<Gateway> gateway_;
    beast::flat_buffer in_;
    ViewerQueue queue_;
    bool writing_ = false;
    bool closed_ = false;
};

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream &&stream, std::shared_ptr<Gateway> gateway)
        : stream_(std::move(stream)), gateway_(std::move(gateway)) {}

    void Run() {
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            Lowest(stream_).expires_after(kRequestTime);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) {
                                            self->Read();
                                        }
                                    });
        } else {
            Read();
        }
    }

private:
    void Read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        Lowest(stream_).expires_after(kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                             self->OnRead(error);
                         });
    }

    void OnRead(beast::error_code error) {
        if (error == http::error::end_of_stream || error == asio::error::operation_aborted ||
            error == beast::error::timeout) {
            Shutdown();
            return;
        }
        if (error) {
            // Malformed or too large: said so, and the connection ends.
            TextResponse refused = MakeError(http::status::bad_request, error.message());
            refused.keep_alive(false);
            Write(std::move(refused));
            return;
        }
        Request request = parser_->release();
        const bool tls = gateway_->Tls();
        const RequestFacts facts{
            .host = std::string_view(request[http::field::host].data(),
                                     request[http::field::host].size()),
            .origin = std::string_view(request[http::field::origin].data(),
                                       request[http::field::origin].size()),
            .cookie = std::string_view(request[http::field::cookie].data(),
                                       request[http::field::cookie].size()),
            .authorization = std::string_view(request[http::field::authorization].data(),
                                              request[http::field::authorization].size()),
            .tls = tls};
        if (websocket::is_upgrade(request)) {
            if (request.target() != "/ws" || gateway_->Access().Check(facts, true) != Verdict::Allowed) {
                TextResponse refused = MakeError(http::status::forbidden, "not allowed");
                refused.keep_alive(false);
                Write(std::move(refused));
                return;
            }
            std::make_shared<ViewerSocket<Stream>>(std::move(stream_), gateway_)
                ->Accept(std::move(request));
            return;
        }
        const bool keepAlive = request.keep_alive();
        gateway_->Handle(request, facts, [self = this->shared_from_this(), keepAlive](Reply reply) {
            std::visit(
                [&](auto &response) {
                    response.keep_alive(keepAlive);
                    self->Write(std::move(response));
                },
                reply);
        });
    }

    template <class Response> void Write(Response &&response) {
        auto held = std::make_shared<std::decay_t<Response>>(std::forward<Response>(response));
        if constexpr (std::is_same_v<std::decay_t<Response>, FileResponse>) {
            Lowest(stream_).expires_never(); // a long download is no stalled request
        } else {
            Lowest(stream_).expires_after(kRequestTime);
        }
        http::async_write(stream_, *held,
                          [self = this->shared_from_this(), held](beast::error_code error, size_t) {
                              if (error || !held->keep_alive()) {
                                  self->Shutdown();
                                  return;
                              }
                              self->Read();
                          });
    }

    void Shutdown() {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            Lowest(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    std::shared_ptr<Gateway> gateway_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

void Accept(tcp::acceptor &acceptor, const std::shared_ptr<Gateway> &gateway,
            ssl::context *tls) {
    acceptor.async_accept(asio::make_strand(gateway->Io()),
                          [&acceptor, gateway, tls](beast::error_code error, tcp::socket socket) {
                              if (error == asio::error::operation_aborted) {
                                  return;
                              }
                              if (!error) {
                                  // A frame goes out at once: Nagle's wait for the page's
                                  // delayed acknowledgement cost 40 ms a frame.
                                  beast::error_code ignored;
                                  socket.set_option(tcp::no_delay(true), ignored);
                                  beast::tcp_stream stream(std::move(socket));
                                  if (tls != nullptr) {
                                      std::make_shared<
                                          HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                                          beast::ssl_stream<beast::tcp_stream>(std::move(stream),
                                                                                *tls),
                                          gateway)
                                          ->Run();
                                  } else {
                                      std::make_shared<HttpSession<beast::tcp_stream>>(
                                          std::move(stream), gateway)
                                          ->Run();
                                  }
                              }
                              Accept(acceptor, gateway, tls);
                          });
}

std::atomic<bool> *stopFlag = nullptr;
void OnSignal(int) {
    if (stopFlag != nullptr) {
        stopFlag->store(true);
    }
}

} // namespace

int RunServer(const ServeConfig &config, const std::atomic<bool> &stop,
              const std::function<void(uint16_t port)> &ready) {
    asio::io_context ioc(1);
    std::optional<ssl::context> tls;
    if (!config.certificate.empty()) {
        tls.emplace(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
        beast::error_code error;
        tls->use_certificate_chain_file(config.certificate, error);
        if (!error) {
            tls->use_private_key_file(config.privateKey, ssl::context::pem, error);
        }
        if (error) {
            std::fprintf(stderr, "vlnet serve: TLS: %s\n", error.message().c_str());
            return 1;
        }
    }
    auto gateway = std::make_shared<Gateway>(ioc, config);
    tcp::acceptor acceptor(ioc);
    beast::error_code error;
    const auto address = asio::ip::make_address(config.listenHost == "localhost"
                                                    ? std::string("127.0.0.1")
                                                    : config.listenHost,
                                                error);
    if (error) {
        std::fprintf(stderr, "vlnet serve: %s is not an address to listen on\n",
                     config.listenHost.c_str());
        return 1;
    }
    const tcp::endpoint endpoint(address, config.listenPort);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        std::fprintf(stderr, "vlnet serve: cannot listen on %s:%u: %s\n",
                     config.listenHost.c_str(), config.listenPort, error.message().c_str());
        return 1;
    }
    notifyTarget = gateway.get();
    VLNET_Startup(0, 0, &OnNotify, 0);
    VLNET_SetWaitTime(5, -1, 5); // cameras are retried without end
    std::string why;
    if (!gateway->StartCameras(why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        gateway->StopCameras();
        VLNET_Cleanup();
        notifyTarget = nullptr;
        return 1;
    }
    Accept(acceptor, gateway, tls ? &*tls : nullptr);
    if (ready) {
        ready(acceptor.local_endpoint().port());
    }
    asio::steady_timer tick(ioc);
    uint32_t lastPoll = 0;
    uint32_t lastPlayers = 0;
    std::function<void()> schedule = [&] {
        tick.expires_after(std::chrono::milliseconds(100));
        tick.async_wait([&](beast::error_code) {
            if (stop.load()) {
                acceptor.close();
                gateway->CloseViewers();
                ioc.stop();
                return;
            }
            if (NowMs() - lastPoll >= 1000) {
                lastPoll = NowMs();
                gateway->PollCameras();
            }
            if (NowMs() - lastPlayers >= 500) {
                lastPlayers = NowMs();
                gateway->TickPlayers();
            }
            schedule();
        });
    };
    schedule();
    ioc.run();
    // The cameras and players first, so that nothing posts any more; then the workers' last
    // jobs (a player a worker opens now is closed already, and stays closed).
    gateway->StopCameras();
    gateway->ClosePlayers();
    gateway->JoinWorkers();
    gateway->RemoveScratch();
    VLNET_Cleanup();
    notifyTarget = nullptr;
    return 0;
}

int ServeVerb(int argc, char **argv) {
    ServeConfig config;
    std::string why;
    bool listenGiven = false;
    std::string listen;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "vlnet serve: %s needs a value\n", arg.c_str());
            return -1;
        }
        ++i;
        if (arg == "--listen") {
            listen = value;
            listenGiven = true;
        } else if (arg == "--config") {
            std::ifstream file(value);
            if (!file) {
                std::fprintf(stderr, "vlnet serve: %s cannot be read\n", value);
                return 1;
            }
            std::ostringstream text;
            text << file.rdbuf();
            if (!ParseServeConfig(text.str(), value, config, why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 1;
            }
            if (config.holdsSecrets && !PrivateEnough(value, why)) {
                std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
                return 1;
            }
        } else if (arg == "--camera") {
            auto camera = ParseCameraOption(value, why);
            if (!camera) {
                std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
                return 1;
            }
            config.cameras.push_back(*camera);
        } else if (arg == "--disk") {
            config.disks.emplace_back(value);
        } else {
            std::fprintf(stderr, "vlnet serve: unknown option %s\n", arg.c_str());
            return -1;
        }
    }
    if (listenGiven && !ParseListenAddress(listen, config.listenHost, config.listenPort)) {
        std::fprintf(stderr, "vlnet serve: --listen takes ADDRESS:PORT, not %s\n",
                     listen.c_str());
        return 1;
    }
    if (!CheckServeConfig(config, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    static std::atomic<bool> stop{false};
    stopFlag = &stop;
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const bool tls = !config.certificate.empty();
    return RunServer(config, stop, [&](uint16_t port) {
        std::printf("vlnet serve: %s://%s:%u/ (%zu cameras, %zu record disks)\n",
                    tls ? "https" : "http", config.listenHost.c_str(), port,
                    config.cameras.size(), config.disks.size());
        std::fflush(stdout);
    });
}

} // namespace vlnet::serve
