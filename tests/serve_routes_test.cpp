// The web gateway's parts without a socket: the HTTP routes behind the access rules, against
// camera hubs that are never started (the library answers for a missing client); the WebSocket
// messages by their type; the viewers, the playbacks, the recordings' ids and the scratch folder.
#include "archive/catalog.h"
#include "search/record_path.h"
#include "search/record_search.h"
#include "support/basics.h"
#include "tools/media_tools.h"
#include "tools/serve/camera_events.h"
#include "tools/serve/camera_list.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/media_message.h"
#include "tools/serve/message_table.h"
#include "tools/serve/playback_sessions.h"
#include "tools/serve/recording_ids.h"
#include "tools/serve/route_table.h"
#include "tools/serve/routes.h"
#include "tools/serve/scratch_folder.h"
#include "tools/serve/viewer_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace vlnet::serve;
namespace fs = std::filesystem;

// What a viewer was sent; optionally it closes itself (leaves `list`) on the first message, as a
// socket does that falls too far behind.
class FakeViewer : public ClosableViewer {
public:
    // Given a list, the viewer takes itself out of it during its first Send, while the list may
    // still be walking its viewers. With the default null it just records, and Close() does
    // nothing. The list must outlive the viewer's first message, since the viewer keeps a bare
    // pointer to it.
    explicit FakeViewer(ViewerList *closesFrom = nullptr) : closesFrom_(closesFrom) {}
    void Send(const SharedMessage &message) override {
        // Recorded before closing, so the message that makes the viewer leave is counted too. The
        // broadcast test relies on this when it expects one text from each of the four viewers.
        texts.push_back(message->bytes);
        if (closesFrom_ != nullptr) {
            Close();
        }
    }
    void Close() override {
        if (closesFrom_ != nullptr) {
            closesFrom_->Remove(this);
            // Forgetting the list makes a second Close() harmless and lets a later Send() record
            // its text without trying to leave again.
            closesFrom_ = nullptr;
        }
    }
    // Null when nothing was sent yet. A last text that is not JSON makes the parse throw, which
    // fails the test that asked.
    Json Last() const { return texts.empty() ? Json() : Json::parse(texts.back()); }
    std::vector<std::string> texts;

private:
    ViewerList *closesFrom_;
};

// Runs the job on the caller's thread before returning, so whatever a hub or session posts has
// happened by the time the call under test comes back. Tests that use it need no waiting and no
// locks of their own.
const Poster kInline = [](std::function<void()> job) { job(); };

// A second of 160x120 H.264 at 25 pictures a second, a key picture every 5, cut into its access
// units; none when ffmpeg could not make it.
std::vector<vlnet::tools::Bytes> OneSecondOfPictures(const std::string &stream) {
    // One second at 25 pictures a second gives 25 access units, 40 ms apart. With -g 5 the key
    // pictures are numbers 0, 5, 10, 15 and 20, that is every 200 ms, which the export and
    // playback tests count on. The inserted access unit delimiters mark where each picture begins.
    if (std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                     "-t 1 -pix_fmt yuv420p -g 5 -c:v libx264 -bsf:v "
                     "h264_metadata=aud=insert -f h264 " +
                     stream)
                        .c_str()) != 0) {
        return {};
    }
    return vlnet::tools::SplitH264AccessUnits(vlnet::tools::ReadWholeFile(stream));
}

// A record file of those pictures, closed as a recording is; with `voice`, each picture followed
// by a 40 ms G.711 voice record, as a camera's sound comes.
bool WriteRecord(const std::string &record, const std::vector<vlnet::tools::Bytes> &frames,
                 bool voice = false) {
    // Returns false as soon as the record cannot be opened, and otherwise what Close() says, so a
    // file that could not be finished counts as a failure as well. Callers assert on it before
    // they enter the file in a catalog.
    vlnet::tools::RecordBuilder builder;
    vlnet::tools::RecordBuilder::Stream description;
    // Has to agree with the 160x120 asked of ffmpeg above, as the pictures are stored as they were
    // encoded.
    description.width = 160;
    description.height = 120;
    if (!builder.Open(record, description)) {
        return false;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        // The key flag is read from the picture itself, not counted, so the record's key marks
        // stay true if the encoder places a key picture elsewhere.
        builder.AddVideo(frames[i], vlnet::tools::IsH264KeyFrame(frames[i]));
        if (voice) {
            // 320 A-law bytes, each record's own value.
            vlnet::tools::Bytes voiceRecord = {0x00, 0x01, 160, 0};
            // Four bytes of header, then 320 sound bytes, which at 8000 a second last 40 ms, one
            // picture's time. The fill is 0x10 for picture 0 and 0x28 for picture 24. As no two
            // records of a file share a value, ExpectSoundBesidePictures can tell from the decoded
            // sound which record it hears.
            voiceRecord.resize(4 + 320, static_cast<uint8_t>(0x10 + i));
            builder.AddAudio(voiceRecord);
        }
    }
    return builder.Close();
}

// What the tests read from a reply. A text reply fills `body`, and `json` where it parses; a file
// reply fills `file` and leaves the other two empty. A header the reply lacks is an empty string
// here, and a status of 0 means that no reply came.
struct Answer {
    unsigned status = 0;
    Json json; // a JSON body, else null
    std::string body;
    std::string location;
    std::string cookie;
    std::string type;
    std::string gaps; // X-Export-Gaps
    std::string file; // a file's body
};

// Puts the real route table over cameras that are not started, a scratch folder and a catalog path
// in a temporary directory. Work meant for other threads runs inline, so a test is one Call()
// after another. The camera list and the access rules are made from config_, so a test that
// changes config_ has to call Build() again before its next Call().
class Routes : public ::testing::Test {
protected:
    // Build() may run here because the members' initializers have finished by then: config_, the
    // scratch folder and the catalog access already exist, though they are declared further down.
    Routes() { Build(); }

    void Build() {
        // The old table was made over the old access rules and route parts, so it goes first.
        // Otherwise its routes would outlive what they were given.
        table_.reset();
        cameras_ = std::make_unique<CameraList>(config_.cameras, kInline);
        access_ = std::make_unique<AccessRules>(config_.token);
        // The work function is run at once and its result handed straight to `respond`. That is
        // what lets Call() read the answer as soon as Handle() returns, even for routes that would
        // otherwise leave the work to another thread.
        parts_ = std::make_unique<RouteParts>(
            RouteParts{config_, *cameras_, recordings_, scratch_, catalog_,
                       [](std::function<Reply()> work, Respond respond) { respond(work()); },
                       {}, {}});
        table_ = std::make_unique<RouteTable>(*access_, false);
        AddPageRoutes(*table_);
        AddCameraRoutes(*table_, *parts_);
        AddRecordingRoutes(*table_, *parts_);
        AddSegmentRoutes(*table_, *parts_);
        AddTimelineRoutes(*table_, *parts_);
        AddExportRoutes(*table_, *parts_);
        AddFindRoutes(*table_, *parts_);
    }

    // Sends one request through the access rules and the routes and returns the reply taken apart.
    // The default authorization is the right token, so tests about other things get past the
    // access check; pass "" to come without one. `admin` becomes a header only when it is not
    // empty, so "" stands for a request that names no admin token at all.
    Answer Call(http::verb method, const std::string &target, const std::string &body = "",
                std::string authorization = "Bearer t0ken", const std::string &cookie = "",
                const std::string &admin = "") {
        // Beast writes the HTTP version as one number: 11 is HTTP/1.1.
        Request request{method, target, 11};
        request.body() = body;
        if (!admin.empty()) {
            request.set("X-Admin-Token", admin);
        }
        // Host, cookie and authorization reach the table through these facts; they are not set as
        // headers on the request. host_ is read at each call, so changing it needs no new Build().
        const RequestFacts facts{.host = host_, .cookie = cookie, .authorization = authorization};
        Answer answer;
        // The callback writes to this function's locals by reference, so the reply has to come
        // before Handle() returns. The flag tells a missing reply from an empty one, and the check
        // below names the target that got none.
        bool answered = false;
        table_->Handle(request, facts, [&](Reply reply) {
            answered = true;
            std::visit(
                [&](auto &response) {
                    answer.status = response.result_int();
                    // Beast gives an empty string for a header that is absent, so these reads need
                    // no test for presence.
                    answer.location = std::string(response[http::field::location]);
                    answer.cookie = std::string(response[http::field::set_cookie]);
                    answer.type = std::string(response[http::field::content_type]);
                    answer.gaps = std::string(response["X-Export-Gaps"]);
                    // Decided while compiling, because the two kinds of reply have different body
                    // types: a string has no file() and a file body cannot be assigned to a
                    // string. Every reply type that is not a TextResponse is read as a file.
                    if constexpr (std::is_same_v<std::decay_t<decltype(response)>, TextResponse>) {
                        answer.body = response.body();
                    } else {
                        boost::beast::error_code error;
                        auto &file = response.body().file();
                        // Reads from the first byte wherever the handle stands, so the whole file
                        // is compared and not just what was left of it.
                        file.seek(0, error);
                        char chunk[65536];
                        // `n` starts at 1 only to enter the loop. A read of 0 bytes is the end of
                        // the file, and an error from the seek or from a read ends the loop too,
                        // leaving what was read so far.
                        for (size_t n = 1; n > 0 && !error;) {
                            n = file.read(chunk, sizeof chunk, error);
                            answer.file.append(chunk, n);
                        }
                    }
                },
                reply);
        });
        EXPECT_TRUE(answered) << target;
        // The last argument turns exceptions off: text that is no JSON, such as an HTML page or
        // the empty body of a file reply, comes back as a discarded value. That is turned into a
        // plain null below, so Call() can be used for pages and pictures as well.
        answer.json = Json::parse(answer.body, nullptr, false);
        if (answer.json.is_discarded()) {
            answer.json = Json();
        }
        return answer;
    }

    // Declared first because config_, scratch_ and catalog_ take its path in their initializers,
    // and members are made in the order they are declared. For the same reason the directory goes
    // last, after those that use it.
    testsupport::TempDir disk_;
    ServeConfig config_ = [this] {
        ServeConfig config;
        config.token = "t0ken";
        CameraConfig front;
        front.name = "front";
        front.address = "rtsp://admin:pw@10.0.0.5:8554/live";
        // The search test asks for channel 2 and names its record with this number, so the two
        // have to change together.
        front.channel = 2;
        config.cameras = {front};
        config.disks = {disk_.Path().string()};
        return config;
    }();
    std::string host_ = "192.168.1.2:8080";
    // Not remade by Build(), so an id handed out by a search still names its file after the
    // configuration was changed.
    RecordingIds recordings_;
    ScratchFolder scratch_{disk_.Path()};
    // Only knows where a catalog would be. There is none in the directory until a test or
    // ArchiveRoutes::SetUp() makes one, and this same object has to find it then.
    CatalogAccess catalog_{disk_.Path().string()};
    std::unique_ptr<CameraList> cameras_;
    std::unique_ptr<AccessRules> access_;
    std::unique_ptr<RouteParts> parts_;
    std::unique_ptr<RouteTable> table_;
};

TEST(RoutePatterns, SegmentsAndTheRestMatch) {
    using Parts = std::vector<std::string>;
    // An empty list of parts means that the path matched and had nothing to fill in; nullopt means
    // that it did not match. `{}` takes exactly one segment, even an empty one, and never a slash.
    // `**` takes all that is left, slashes included, and may be empty, but the slash before it has
    // to be there: "/api/cameras/front/" matches and "/api/cameras/front" does not.
    const struct {
        const char *pattern, *path;
        std::optional<Parts> parts;
    } cases[] = {
        {"/api/cameras", "/api/cameras", Parts{}},
        {"/api/cameras", "/api/cameras/", std::nullopt},
        {"/api/cameras", "/api/camera", std::nullopt},
        {"/api/cameras/{}/ptz", "/api/cameras/front/ptz", Parts{"front"}},
        {"/api/cameras/{}/ptz", "/api/cameras/front/ptz/x", std::nullopt},
        {"/api/cameras/{}/ptz", "/api/cameras/front", std::nullopt},
        {"/api/cameras/{}/ptz", "/api/cameras//ptz", Parts{""}},
        {"/api/cameras/{}/**", "/api/cameras/front/a/b", Parts{"front", "a/b"}},
        {"/api/cameras/{}/**", "/api/cameras/front/", Parts{"front", ""}},
        {"/api/cameras/{}/**", "/api/cameras/front", std::nullopt},
        {"/api/recordings/{}/export.mp4", "/api/recordings/r7/export.mp4", Parts{"r7"}},
        {"/", "/", Parts{}},
        {"/", "/index.html", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
        EXPECT_EQ(MatchPattern(c.pattern, c.path), c.parts);
    }
}

TEST_F(Routes, AccessComesBeforeEveryRouteButTheOpenOnes) {
    using http::verb;
    // The same unknown page gives 401 without the token and 404 with it, which shows that access
    // is decided before the route is looked up. POST /style.css gets past the access check and
    // then finds no route, while PUT /login is stopped by it. A malformed escape such as %zz is a
    // 400, not a page that was not found.
    const struct {
        verb method;
        const char *target;
        const char *authorization;
        unsigned status;
        const char *error; // or the redirect's location for 303
    } cases[] = {
        {verb::get, "/", "", 303, "/login"},
        {verb::get, "/api/cameras", "", 401, "log in first"},
        {verb::get, "/no/such/page", "", 401, "log in first"},
        {verb::get, "/no/such/page", "Bearer t0ken", 404, "no such page"},
        {verb::get, "/login", "", 200, nullptr},
        {verb::get, "/style.css", "", 200, nullptr},
        {verb::post, "/style.css", "", 404, "no such page"},
        {verb::put, "/login", "", 401, "log in first"},
        {verb::get, "/", "Bearer t0ken", 200, nullptr},
        {verb::get, "/index.html", "Bearer t0ken", 200, nullptr},
        {verb::get, "/api/cameras?x=%zz", "Bearer t0ken", 400, "malformed request target"},
        {verb::put, "/api/cameras", "Bearer t0ken", 404, "no such page"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = Call(c.method, c.target, "", c.authorization);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 303) {
            EXPECT_EQ(answer.location, c.error);
        } else if (c.error != nullptr) {
            EXPECT_EQ(answer.json.value("error", ""), c.error);
        }
    }
    // Without a token, a name that is not this machine's is kept out.
    config_.token.clear();
    host_ = "evil.example:8080";
    // AccessRules takes the token when it is made, so the emptied one counts only after this. From
    // here on it is the host name that decides.
    Build();
    const Answer rebound = Call(http::verb::get, "/api/cameras", "", "");
    EXPECT_EQ(rebound.status, 403U);
    EXPECT_EQ(rebound.json.value("error", ""), "this address is not served");
}

TEST_F(Routes, LoginSetsASessionThatLetsIn) {
    // One character short of the token, and with no bearer token beside it, so a prefix must not
    // be enough and nothing but the form could let the caller in.
    const Answer wrong = Call(http::verb::post, "/login", "token=t0ke", "");
    EXPECT_EQ(wrong.status, 401U);
    EXPECT_NE(wrong.body.find("That token is not the right one."), std::string::npos);
    const Answer right = Call(http::verb::post, "/login", "token=t0ken", "");
    EXPECT_EQ(right.status, 303U);
    EXPECT_EQ(right.location, "/");
    // Cuts off the attributes after the first semicolon. What is left is the name and value that a
    // browser sends back.
    const std::string cookie = right.cookie.substr(0, right.cookie.find(';'));
    ASSERT_EQ(cookie.rfind("vlnet_session=", 0), 0U) << right.cookie;
    // The cookie stands alone here: the authorization is empty, so a 200 can only come from the
    // session that the login made.
    EXPECT_EQ(Call(http::verb::get, "/api/cameras", "", "", cookie).status, 200U);
}

TEST_F(Routes, CameraActionsAndTheirRefusals) {
    using http::verb;
    // The rows show the order of the checks. An unknown camera is reported even when the move is a
    // good one, wrong arguments give 400 before the camera is tried, and a known action with the
    // wrong method is "no such camera action". The 502, 504 and 409 rows are well-formed requests
    // that fail because the camera's hub was not started.
    const struct {
        verb method;
        const char *target;
        unsigned status;
        const char *error;
    } cases[] = {
        {verb::post, "/api/cameras/nobody/ptz?move=up", 404, "no camera nobody"},
        {verb::get, "/api/cameras/nobody/snapshot", 404, "no camera nobody"},
        {verb::post, "/api/cameras/front/ptz", 400,
         "ptz takes move=up|down|left|right|zoomin|zoomout"},
        {verb::post, "/api/cameras/front/ptz?move=sideways", 400,
         "ptz takes move=up|down|left|right|zoomin|zoomout"},
        {verb::post, "/api/cameras/front/ptz?move=up", 502, "the camera did not take the command"},
        {verb::get, "/api/cameras/front/ptz?move=up", 404, "no such camera action"},
        {verb::post, "/api/cameras/front/zoom", 404, "no such camera action"},
        {verb::post, "/api/cameras/front/", 404, "no such camera action"},
        {verb::post, "/api/cameras/front/record?kind=normal", 400,
         "record takes kind=normal|alarm, on=1|0"},
        {verb::post, "/api/cameras/front/record?kind=other&on=1", 400,
         "record takes kind=normal|alarm, on=1|0"},
        {verb::post, "/api/cameras/front/record?kind=alarm&on=1", 409,
         "the recording could not be started"},
        {verb::post, "/api/cameras/front/record?kind=normal&on=0", 409, "no recording to stop"},
        {verb::get, "/api/cameras/front/snapshot", 504, "no picture came from the camera in time"},
        // The maker's moves are steps: a release has nothing to send, and there is no list of
        // presets to give.
        {verb::post, "/api/cameras/front/ptz?move=stop", 200, ""},
        {verb::get, "/api/cameras/front/presets", 404, "the camera lists no presets"},
        {verb::post, "/api/cameras/front/preset?token=1", 404, "the camera lists no presets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = Call(c.method, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json.value("error", ""), c.error);
    }
    // The snapshot's scratch file is gone again.
    EXPECT_TRUE(fs::is_empty(scratch_.Folder()));
    // Without a disk the status is the same 409 as for a recording that would not start, so the
    // text is what tells the two apart: it names the setting that is missing.
    config_.disks.clear();
    Build();
    const Answer noDisk = Call(verb::post, "/api/cameras/front/record?kind=normal&on=1");
    EXPECT_EQ(noDisk.status, 409U);
    EXPECT_EQ(noDisk.json.value("error", ""),
              "no record disk is configured (disk = DIR, or --disk DIR)");
}

TEST_F(Routes, CamerasAreAddedByTheAdminAloneIntoAPrivateFile) {
    using http::verb;
    // Sent as a browser's form would be: %3A is a colon and %2F a slash. The file is expected to
    // hold the decoded address.
    const std::string form = "name=gate&onvif=http%3A%2F%2F10.0.0.7%2Fonvif%2Fdevice_service"
                             "&user=admin&password=s3cret";
    // No admin token configured: nobody may.
    Answer answer = Call(verb::post, "/api/cameras", form);
    EXPECT_EQ(answer.status, 403U);
    EXPECT_EQ(answer.json.value("error", ""),
              "adding cameras needs admin-token = SECRET in the configuration file");
    const fs::path file = disk_.Path() / "serve.conf";
    {
        std::ofstream out(file);
        out << "token = t0ken\n[camera front]\naddress = 10.0.0.5\n";
    }
    // The mode matters to the route: with owner read and write alone the camera is added, and once
    // group and others may read the same file, further down, the request is refused.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    config_.adminToken = "boss";
    config_.configFile = file.string();
    Build();
    // Nothing, a prefix, another case and a longer text: the token has to match as a whole. The
    // empty one means that no admin header is sent. The ordinary token is right each time, so it
    // alone neither adds cameras nor searches for them.
    for (const char *wrong : {"", "bos", "Boss", "boss2"}) {
        answer = Call(verb::post, "/api/cameras", form, "Bearer t0ken", "", wrong);
        EXPECT_EQ(answer.status, 403U) << wrong;
        answer = Call(verb::get, "/api/discover", "", "Bearer t0ken", "", wrong);
        EXPECT_EQ(answer.status, 403U) << wrong;
    }
    // The name front is already configured, here and in the file. The admin token is right, so the
    // 400 is about the form and not about access.
    answer = Call(verb::post, "/api/cameras", "name=front&onvif=http%3A%2F%2Fh%2F", "Bearer t0ken",
                  "", "boss");
    EXPECT_EQ(answer.status, 400U);
    answer = Call(verb::post, "/api/cameras", form, "Bearer t0ken", "", "boss");
    // Asserted, not just expected, because the checks of the file below mean nothing if the camera
    // was not added.
    ASSERT_EQ(answer.status, 200U) << answer.body;
    EXPECT_EQ(answer.json.value("added", ""), "gate");
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    // Looked for as one piece of text, so the lines have to stand in this order right under the
    // new section's heading, wherever in the file that section is.
    EXPECT_NE(text.str().find("[camera gate]\nonvif = http://10.0.0.7/onvif/device_service\n"
                              "user = admin\npassword = s3cret\n"),
              std::string::npos)
        << text.str();
    // The mask drops everything but the permission bits. They have to be exactly read and write
    // for the owner, so a rewrite that left the file with the usual wider mode would fail here.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
    // A file others may read gets no password.
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    answer = Call(verb::post, "/api/cameras",
                  "name=porch&onvif=http%3A%2F%2F10.0.0.8%2Fonvif%2Fdevice_service&password=x",
                  "Bearer t0ken", "", "boss");
    EXPECT_EQ(answer.status, 409U) << answer.body;
    std::ostringstream after;
    after << std::ifstream(file).rdbuf();
    // A refused add must leave the file as it was, byte for byte, and not half written.
    EXPECT_EQ(after.str(), text.str());
}

TEST_F(Routes, CameraStatusIsTheHubsOwnWithItsRecordingFlags) {
    // Asks the route anew at each use, so every line below sees the hub as it is at that moment
    // and not an earlier copy.
    const auto camera = [&] {
        const Answer answer = Call(http::verb::get, "/api/cameras");
        EXPECT_EQ(answer.status, 200U);
        return answer.json.at(0);
    };
    EXPECT_EQ(camera()["name"], "front");
    EXPECT_EQ(camera()["state"], "connecting");
    EXPECT_EQ(camera()["recording"], false);
    // Points into the list that Build() made, so it is good until the next Build(); this test
    // makes none.
    CameraHub &hub = *cameras_->Find("front");
    // The two flags are separate: an ordinary and an alarm recording can run at once, and each has
    // its own start and end code.
    hub.NoteRecord(VLNET_RECORD_STARTED);
    hub.NoteRecord(VLNET_ALARM_RECORD_STARTED);
    // A poll brings the stream's figures and no recording flags: the hub keeps its own.
    CameraStatus figures;
    figures.state = "playing";
    figures.width = 640;
    // The polled figures carry recording flags that were left at their defaults. If the hub took
    // the status over whole, both flags would fall back although the recordings still run.
    hub.Polled(figures);
    EXPECT_EQ(camera()["state"], "playing");
    EXPECT_EQ(camera()["width"], 640);
    EXPECT_EQ(camera()["recording"], true);
    EXPECT_EQ(camera()["alarmRecording"], true);
    hub.NoteRecord(VLNET_RECORD_ENDED);
    hub.NoteRecord(VLNET_ALARM_RECORD_ENDED);
    EXPECT_EQ(camera()["recording"], false);
    EXPECT_EQ(camera()["alarmRecording"], false);
    // The page's status message says the same.
    EXPECT_EQ(Json::parse(cameras_->Message()->bytes)["cameras"], Json::array({camera()}));
}

TEST_F(Routes, SearchHandsOutIdsThatExportAndPlaybackTake) {
    using http::verb;
    // The file's name and folder are all that tells the search about this record. The moment is
    // now, so the search below, which gives no from or to, covers it.
    const auto name = vlsearch::NameRecord("front", config_.cameras[0].address, 2,
                                           vlsearch::LocalMoment(std::time(nullptr)),
                                           vlsearch::RecordType::Alarm);
    const fs::path file = vlsearch::RecordFilePath(config_.disks[0], name);
    fs::create_directories(file.parent_path());
    // Twelve bytes, which is the size listed below. Since they are no record, the type and channel
    // in the answer cannot come from the contents, and the export at the end has something to
    // refuse.
    std::ofstream(file) << "not a record";

    const Answer found = Call(verb::get, "/api/recordings?type=alarm&channel=2");
    ASSERT_EQ(found.status, 200U);
    const Json &list = found.json["recordings"];
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["name"], file.filename().string());
    EXPECT_EQ(list[0]["type"], "alarm");
    EXPECT_EQ(list[0]["channel"], 2);
    EXPECT_EQ(list[0]["bytes"], 12);
    const std::string id = list[0]["id"];
    // The page gets the file's name and an id; the full path stays on this side. Export takes the
    // id back and finds the path here.
    EXPECT_EQ(recordings_.Path(id), file.string());
    EXPECT_EQ(Call(verb::get, "/api/recordings?type=normal").json["recordings"].size(), 0U);

    // Disks are counted from 1, so with one disk configured both 0 and 2 are out of range. An id
    // that was not handed out is told to search again, while an empty one is no page at all.
    const struct {
        const char *target;
        unsigned status;
        const char *error;
    } cases[] = {
        {"/api/recordings?from=2010-05-21", 400, "from and to are YYYY-MM-DD HH:MM:SS"},
        {"/api/recordings?from=2010-05-21%2012:00:00&to=2010-05-21%2011:00:00", 400,
         "the start is after the end"},
        {"/api/recordings?disk=2", 400, "no such disk"},
        {"/api/recordings?disk=0", 400, "no such disk"},
        {"/api/recordings/r999/export.mp4", 404, "no such recording: search again"},
        {"/api/recordings//export.mp4", 404, "no such page"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = Call(verb::get, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json.value("error", ""), c.error);
    }
    // The id names the file to export; this one is no record, and says so.
    const Answer exported = Call(verb::get, "/api/recordings/" + id + "/export.mp4");
    // The id is known, so this is no 404: the file was found but could not be turned into a film.
    EXPECT_EQ(exported.status, 422U);
    EXPECT_FALSE(exported.json.value("error", "").empty());
}

// The recordings' catalog beside the first disk, as the recorder leaves it: front's segments
// with a gap and an event recording, an event, and a camera no longer configured.
class ArchiveRoutes : public Routes {
protected:
    static constexpr int64_t kT0 = 1'700'000'000'000; // ms, in 2023
    static constexpr int64_t kMinute = 60'000;

    // Runs after the Routes constructor, so the routes are already built when the catalog appears.
    // They reach it through catalog_, by its path, and not through the handle opened here.
    void SetUp() override {
        std::string why;
        catalog = vlnet::archive::Catalog::Open(
            vlnet::archive::CatalogPath(disk_.Path().string()), why);
        ASSERT_TRUE(catalog) << why;
        // Times in milliseconds after kT0. For front the first two rows touch, nothing covers
        // minutes 2 to 5, and the event recording lies inside the third row. "old" is in the
        // catalog but not in the configuration.
        const struct {
            const char *camera;
            int64_t start, end;
            vlnet::archive::SegmentType type;
        } rows[] = {
            {"front", 0, kMinute, vlnet::archive::SegmentType::Continuous},
            {"front", kMinute, 2 * kMinute, vlnet::archive::SegmentType::Continuous},
            {"front", 5 * kMinute, 6 * kMinute, vlnet::archive::SegmentType::Continuous},
            {"front", 5 * kMinute + 10'000, 5 * kMinute + 40'000,
             vlnet::archive::SegmentType::Event},
            {"old", 0, 3 * kMinute, vlnet::archive::SegmentType::Continuous},
        };
        for (const auto &r : rows) {
            vlnet::archive::SegmentRow row;
            row.camera = r.camera;
            row.disk = disk_.Path().string();
            // Only a name: no such file is written, so a test that needs real pictures has to add
            // rows of its own. Camera and start together keep the names apart, as in front0 and
            // old0.
            row.path = (disk_.Path() / (std::string(r.camera) + std::to_string(r.start))).string();
            // The catalog counts in microseconds, the routes in milliseconds. A start of 60 000
            // becomes (1 700 000 000 000 + 60 000) * 1000 = 1 700 000 060 000 000, which needs the
            // 64-bit type.
            row.startUs = (kT0 + r.start) * 1000;
            row.endUs = (kT0 + r.end) * 1000;
            row.type = r.type;
            row.width = 160;
            // Kept in the order of the rows, so ids[1] is front's second minute and ids[2] the
            // segment at 5 minutes. A result of 0 or less means that the row was not stored, and
            // `why` says what went wrong.
            ids.push_back(catalog->AddSegment(row, why));
            ASSERT_GT(ids.back(), 0) << why;
        }
        vlnet::archive::EventRow motion;
        motion.camera = "front";
        // Ten seconds into the sixth minute, the same moment at which the event recording above
        // starts.
        motion.timeUs = (kT0 + 5 * kMinute + 10'000) * 1000;
        motion.kind = "motion";
        motion.value = 3;
        ASSERT_GT(catalog->AddEvent(motion, why), 0) << why;
    }

    // Turns times relative to kT0 into the query the routes take, in milliseconds: Range(0,
    // kMinute) is from=1700000000000&to=1700000060000.
    static std::string Range(int64_t from, int64_t to) {
        return "from=" + std::to_string(kT0 + from) + "&to=" + std::to_string(kT0 + to);
    }

    // Stays open for the whole test, so tests can add rows after SetUp() while the routes read the
    // same file.
    std::unique_ptr<vlnet::archive::Catalog> catalog;
    std::vector<int64_t> ids;
};

TEST_F(Routes, WithoutACatalogTheArchiveSaysSo) {
    using http::verb;
    // These run on the plain Routes fixture, which makes no catalog. The answer is 503 and not an
    // empty list, so the page can tell "not there yet" from "nothing recorded".
    for (const char *target :
         {"/api/timeline?from=1&to=2", "/api/segments?from=1&to=2", "/api/events?from=1&to=2",
          "/api/segments/1/thumbnail", "/api/exports?camera=front&from=1&to=2"}) {
        SCOPED_TRACE(target);
        const Answer answer = Call(verb::get, target);
        EXPECT_EQ(answer.status, 503U);
        EXPECT_NE(answer.json.value("error", "").find("no catalog"), std::string::npos);
    }
    // Asking must not make the catalog: after five requests the file still does not exist.
    EXPECT_FALSE(fs::exists(vlnet::archive::CatalogPath(disk_.Path().string())));
    // The recorder makes it later: found without a restart.
    std::string why;
    // Opening makes the file, and the handle is dropped again at once. There is no Build() after
    // it, so the same catalog_ that just answered 503 has to look again.
    ASSERT_TRUE(vlnet::archive::Catalog::Open(vlnet::archive::CatalogPath(disk_.Path().string()),
                                              why))
        << why;
    const Answer found = Call(verb::get, "/api/timeline?from=1&to=2");
    EXPECT_EQ(found.status, 200U) << found.body;
    // The catalog is still empty, so front can only come from the configuration.
    EXPECT_EQ(found.json["cameras"][0]["camera"], "front");
}

TEST_F(ArchiveRoutes, TheTimelineIsTheCatalogsSpansGapsAndEventsPerCamera) {
    const Answer answer =
        Call(http::verb::get, "/api/timeline?" + Range(0, 10 * kMinute) + "&resolution=1000");
    ASSERT_EQ(answer.status, 200U) << answer.body;
    EXPECT_EQ(answer.json["resolution"], 1000);
    const Json &cameras = answer.json["cameras"];
    ASSERT_EQ(cameras.size(), 2U);
    EXPECT_EQ(cameras[0]["camera"], "front"); // configured, then the catalog's others
    EXPECT_EQ(cameras[1]["camera"], "old");
    EXPECT_EQ(cameras[0]["recording"], false); // its hub records nothing
    // The two minutes that touch become one span of 120 000 ms counting 2 segments. The event
    // recording keeps a span of its own although the continuous one covers it, because spans are
    // joined within a type.
    const Json spans = Json::parse(R"([
        {"start": 0, "end": 120000, "type": "continuous", "segments": 2},
        {"start": 300000, "end": 360000, "type": "continuous", "segments": 1},
        {"start": 310000, "end": 340000, "type": "event", "segments": 1}])");
    // A copy with the times made relative to kT0, so the expected spans can be written as small
    // numbers.
    Json shifted = cameras[0]["spans"];
    for (Json &span : shifted) {
        span["start"] = span["start"].get<int64_t>() - kT0;
        span["end"] = span["end"].get<int64_t>() - kT0;
    }
    EXPECT_EQ(shifted, spans);
    const Json &gaps = cameras[0]["gaps"];
    // Only time that no segment covers counts: 2 to 5 minutes, and 6 minutes to the end of the
    // range at 10.
    ASSERT_EQ(gaps.size(), 2U);
    EXPECT_EQ(gaps[0]["start"], kT0 + 2 * kMinute);
    EXPECT_EQ(gaps[0]["end"], kT0 + 5 * kMinute);
    EXPECT_EQ(gaps[1]["start"], kT0 + 6 * kMinute);
    EXPECT_EQ(gaps[1]["end"], kT0 + 10 * kMinute); // the range lies in the past
    const Json &events = cameras[0]["events"];
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["kind"], "motion");
    EXPECT_EQ(events[0]["start"], kT0 + 5 * kMinute + 10'000);
    // Recording now: the page draws its gap up to now as the segment being written.
    cameras_->Find("front")->NoteRecord(VLNET_RECORD_STARTED);
    EXPECT_EQ(Call(http::verb::get, "/api/timeline?" + Range(0, kMinute))
                  .json["cameras"][0]["recording"],
              true);
}

TEST_F(ArchiveRoutes, SegmentsEventsAndThumbnailsByIdAndNoPathLeaves) {
    using http::verb;
    // 90 s falls inside the segment from 60 s to 120 s, which is listed whole, with its own start.
    // The extra millisecond brings the segment starting at exactly 5 minutes into the range. The
    // event recording starts 10 s later and stays out.
    const Answer listed =
        Call(verb::get, "/api/segments?camera=front&" + Range(90'000, 5 * kMinute + 1));
    ASSERT_EQ(listed.status, 200U) << listed.body;
    const Json &segments = listed.json["segments"];
    ASSERT_EQ(segments.size(), 2U); // the one holding 90 s, and the one starting at 5 min
    EXPECT_EQ(segments[0]["id"], ids[1]);
    EXPECT_EQ(segments[0]["start"], kT0 + kMinute);
    EXPECT_EQ(segments[1]["id"], ids[2]);
    EXPECT_EQ(segments[1]["type"], "continuous");
    // The body must not contain the disk's folder anywhere, whatever field it might slip into.
    EXPECT_EQ(listed.body.find(disk_.Path().string()), std::string::npos);
    EXPECT_EQ(listed.json["truncated"], false);

    const Answer events = Call(verb::get, "/api/events?kind=motion&" + Range(0, 10 * kMinute));
    ASSERT_EQ(events.json["events"].size(), 1U);
    EXPECT_EQ(events.json["events"][0]["value"], 3);
    // The stored event is a motion, so another kind finds nothing; it is an empty list and not an
    // error.
    EXPECT_EQ(Call(verb::get, "/api/events?kind=alarm&" + Range(0, 10 * kMinute))
                  .json["events"]
                  .size(),
              0U);

    const std::string thumbnail = "/api/segments/" + std::to_string(ids[0]) + "/thumbnail";
    EXPECT_EQ(Call(verb::get, thumbnail).json.value("error", ""), "no thumbnail for this segment");
    // The place follows from the disk and the segment's id alone, so putting a file there is
    // enough for the route to find it, with no change to the catalog.
    const std::string jpeg = vlnet::archive::ThumbnailPath(disk_.Path().string(), ids[0]);
    fs::create_directories(fs::path(jpeg).parent_path());
    // FF D8 is how a JPEG starts. The space after it also ends the escape: in C++ a hex escape
    // takes as many hex digits as follow, so an "a" directly behind d8 would be read as part of
    // it. The route sends the bytes as they are.
    std::ofstream(jpeg) << "\xff\xd8 a picture";
    const Answer picture = Call(verb::get, thumbnail);
    EXPECT_EQ(picture.status, 200U);
    EXPECT_EQ(picture.type, "image/jpeg");
    EXPECT_EQ(picture.body, "\xff\xd8 a picture");

    // "-1" and "1x" fill the id's place but are no whole id, so they are unknown segments. The
    // encoded slashes turn one segment into several, so that path fits no route. A range needs
    // both ends, not negative, with from below to. 40 000 000 000 000 ms is about 463 000 days,
    // far over the limit of 400.
    const struct {
        std::string target;
        unsigned status;
        const char *error;
    } refused[] = {
        {"/api/segments/999/thumbnail", 404, "no such segment"},
        {"/api/segments/..%2f..%2fetc/thumbnail", 404, "no such page"},
        {"/api/segments/-1/thumbnail", 404, "no such segment"},
        {"/api/segments/1x/thumbnail", 404, "no such segment"},
        {"/api/segments?from=5", 400, "from and to are milliseconds since 1970"},
        {"/api/segments?from=5&to=abc", 400, "from and to are milliseconds since 1970"},
        {"/api/segments?from=-5&to=7", 400, "from and to are milliseconds since 1970"},
        {"/api/timeline?from=9&to=9", 400, "from must be before to"},
        {"/api/timeline?from=0&to=40000000000000", 400, "the range is longer than 400 days"},
        {"/api/timeline?from=1&to=9&resolution=fine", 400, "resolution is whole milliseconds"},
        {"/api/events?to=9", 400, "from and to are milliseconds since 1970"},
        {"/api/exports?" + Range(0, 1), 400, "an export takes camera, from and to"},
        {"/api/exports?camera=back&" + Range(0, kMinute), 404,
         "nothing of back is recorded in that range"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.target);
        const Answer answer = Call(verb::get, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json.value("error", ""), c.error);
    }
}

TEST_F(ArchiveRoutes, AnExportIsTheRangeAcrossSegmentsAsOneMp4) {
    // Two real recordings back to back, a second each (25 pictures, a key picture every 5), and
    // a third after a gap.
    const auto frames = OneSecondOfPictures(disk_.File("v.h264"));
    // Stops here when ffmpeg made nothing, since the records and counts below all need the
    // pictures.
    ASSERT_FALSE(frames.empty());
    std::string why;
    // From minute 20 on, well clear of the fixture's own rows, whose files do not exist; an export
    // that touched those would fail.
    for (const int64_t startMs : {20 * kMinute, 20 * kMinute + 1000, 20 * kMinute + 5000}) {
        const std::string record = disk_.File("front-" + std::to_string(startMs) + ".h264");
        ASSERT_TRUE(WriteRecord(record, frames));
        vlnet::archive::SegmentRow row;
        row.camera = "front";
        row.disk = disk_.Path().string();
        row.path = record;
        row.startUs = (kT0 + startMs) * 1000;
        // The last of 25 pictures starts at 24 * 40 ms = 960 ms. The catalog therefore shows 40 ms
        // between this end and the next record's start at 1000 ms, and the export must still take
        // the two as joined.
        row.endUs = row.startUs + 960'000; // its last picture's time
        ASSERT_GT(catalog->AddSegment(row, why), 0) << why;
    }
    // The first case asks from 500 ms. The key picture before it is number 10, at 400 ms, which
    // leaves 15 pictures of the first record and 25 of the second: 40. The second case takes 3 *
    // 25 = 75, and its one gap is the stretch from about 2 s to 5 s. The 40 ms at the very end of
    // that range are not counted as a gap.
    const struct {
        http::verb method;
        std::string target, body;
        const char *pictures; // as ffprobe counts them
        const char *gaps; // the parts of the range nothing covers
    } cases[] = {
        // From the key picture at 0.4 s of the first on, the second joined to it.
        {http::verb::get,
         "/api/exports?camera=front&" + Range(20 * kMinute + 500, 20 * kMinute + 2000), "", "40",
         "0"},
        // The three, the gap between kept.
        {http::verb::post, "/api/exports",
         "camera=front&" + Range(20 * kMinute, 20 * kMinute + 6000), "75", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target + c.body);
        const Answer exported = Call(c.method, c.target, c.body);
        ASSERT_EQ(exported.status, 200U) << exported.body;
        EXPECT_EQ(exported.type, "video/mp4");
        EXPECT_EQ(exported.gaps, c.gaps);
        const std::string mp4 = disk_.File("exported.mp4");
        // The temporary stream is closed at the end of this statement, so ffprobe sees the whole
        // file. The second case writes over the first one's film.
        std::ofstream(mp4, std::ios::binary) << exported.file;
        // With -count_frames ffprobe decodes the film and counts what comes out, so a join that
        // broke the decoding would show as a smaller number; the container's own count is not
        // asked.
        EXPECT_EQ(testsupport::CommandOutput("ffprobe -v error -count_frames -select_streams v:0 "
                                             "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                             mp4 + "'"),
                  c.pictures);
    }
    // The catalog's paths name files that are not there: said, nothing sent.
    const Answer broken =
        Call(http::verb::post, "/api/exports", "camera=front&" + Range(0, kMinute));
    // Front has segments in that range, so this is not the 404 of an unrecorded range: the files
    // that the catalog names cannot be opened.
    EXPECT_EQ(broken.status, 422U);
    EXPECT_FALSE(broken.json.value("error", "").empty());
}

// A camera's recordings played from a moment, across segment boundaries, by the real library:
// three one-second segments back to back in the catalog, each 25 pictures with a key picture
// every 5 and a voice record after each picture. The test's thread stands in for the server's, a
// thread of its own for the workers.
class JobQueue {
public:
    // May be called from any thread, also from inside a job that RunUntil() is running, because
    // the lock is not held then. Jobs run in the order they were posted.
    void Post(std::function<void()> job) {
        const std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
        wake_.notify_all();
    }
    // Runs jobs until `done` holds; false after `seconds`.
    bool RunUntil(const std::function<bool()> &done, double seconds) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        // `done` is looked at between jobs and without the lock, on the thread that runs them, so
        // it may read what those jobs change without further care.
        while (!done()) {
            std::unique_lock<std::mutex> guard(lock_);
            // Only a new job wakes this wait. When `done` turns true because of something another
            // thread did, that thread also has to post a job, be it an empty one, or the change
            // goes unseen until the time is up. The limit counts only while the queue is empty:
            // jobs already waiting are still run after it.
            if (!wake_.wait_until(guard, until, [this] { return !jobs_.empty(); })) {
                // A last look, as the condition may have come true while waiting without any job
                // to tell of it.
                return done();
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Released before the job runs, so the job can post to this same queue without locking
            // against itself, and other threads can post while it works.
            guard.unlock();
            job();
        }
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// Sorts what playback sends: texts to `statuses`, media of kind 0 to `frames`, other media to
// `sound` with its bytes. There is no lock, so Send() has to come on the test's own thread,
// through the server queue.
class RecordingViewer : public ClosableViewer {
public:
    void Send(const SharedMessage &message) override {
        if (message->kind == OutMessage::Kind::Text) {
            statuses.push_back(Json::parse(message->bytes));
            return;
        }
        // A message whose header cannot be read is left out of all the lists, so it would show up
        // as a missing picture or sound.
        const auto header = ReadMediaHeader(std::span(
            reinterpret_cast<const uint8_t *>(message->bytes.data()), message->bytes.size()));
        if (header && header->kind == 0) {
            frames.push_back(*header);
        } else if (header) {
            sound.push_back(*header);
            // Cuts the header off, leaving samples alone; this list runs in step with `sound`,
            // entry for entry.
            soundBytes.push_back(message->bytes.substr(kMediaHeaderSize));
        }
        if (header) {
            // Pictures and sounds go to separate lists, which lose their order between each other.
            // This list keeps it, and ExpectSoundBesidePictures walks it.
            kinds.push_back(header->kind);
        }
    }
    void Close() override {}
    // Looks at every status so far, so once true it stays true. It cannot be used to wait for a
    // second status of the same name.
    bool Said(const char *state) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const Json &s) { return s.value("state", "") == state; });
    }
    std::vector<MediaHeader> frames;
    std::vector<MediaHeader> sound;
    std::vector<std::string> soundBytes; // the PCM
    std::vector<uint8_t> kinds;          // of every frame, in order
    std::vector<Json> statuses;
};

// Globals, because the library takes a plain function that can carry no fixture with it. They are
// atomic since the library may call that function from a thread of its own.
std::atomic<JobQueue *> notifyQueue{nullptr};
std::atomic<PlaybackSessions *> notifyPlayback{nullptr};

// Does nothing but pass the end of a file on. The session is told by a job in the server queue, so
// Ended() runs on the test's thread with the other session calls and not inside the library's
// callback. With a null queue, as after TearDown(), the notice is dropped.
void VLNET_CALL EndsToPlayback(VLNET_HANDLE client, int32_t code, int32_t, uint32_t) {
    JobQueue *queue = notifyQueue.load();
    if (queue != nullptr && code == VLNET_NOTIFY_END_OF_FILE) {
        queue->Post([client] { notifyPlayback.load()->Ended(client); });
    }
}

class SpanPlayback : public ::testing::Test {
protected:
    static constexpr int64_t kT0 = 1'700'000'000'000; // ms

    void SetUp() override {
        const auto frames = OneSecondOfPictures(disk_.File("v.h264"));
        // Exactly 25, since Expected() computes its list of times from that number.
        ASSERT_EQ(frames.size(), 25U);
        std::string why;
        auto catalog =
            vlnet::archive::Catalog::Open(vlnet::archive::CatalogPath(disk_.Path().string()), why);
        ASSERT_TRUE(catalog) << why;
        for (int i = 0; i < 3; ++i) {
            const std::string record = disk_.File("segment" + std::to_string(i) + ".h264");
            // With voice, unlike in the export test, so each picture has a sound record of the
            // same time.
            ASSERT_TRUE(WriteRecord(record, frames, true));
            vlnet::archive::SegmentRow row;
            row.camera = "front";
            row.disk = disk_.Path().string();
            row.path = record;
            // The records start at 0, 1 and 2 s after kT0. Each ends one second after its start,
            // exactly where the next begins, so the three form one span without a gap.
            row.startUs = (kT0 + i * 1000) * 1000;
            row.endUs = row.startUs + 1'000'000;
            ASSERT_GT(catalog->AddSegment(row, why), 0) << why;
        }
        // Set before the library starts, so that even its first notice finds a queue and a
        // playback.
        notifyQueue = &server_;
        notifyPlayback = &playback_;
        ASSERT_EQ(VLNET_Startup(0, 0, &EndsToPlayback, 0), 1);
        // The worker looks at stop_ only between jobs, so ending it takes the flag and a job; see
        // TearDown(). Should nothing stop it, it gives up when its queue is empty after 60 s.
        worker_ = std::thread([this] { workers_.RunUntil([this] { return stop_.load(); }, 60); });
    }

    void TearDown() override {
        playback_.Close(viewer_.get());
        // The closes run on the worker; then it stops.
        std::atomic<bool> drained{false};
        // Queued behind the closes, so when it runs they are done. The flag goes up first and then
        // an empty job is posted, because RunUntil() below looks at its condition again only after
        // a job. Meanwhile this thread keeps running what the closes post back to it.
        workers_.Post([this, &drained] {
            drained = true;
            server_.Post([] {});
        });
        server_.RunUntil([&] { return drained.load(); }, 10);
        // The flag before the job: the worker sleeps until a job comes and then checks the flag.
        // The other way round it could take the empty job, find the flag still down and go back to
        // sleep.
        stop_ = true;
        workers_.Post([] {});
        // Joined before the library is shut down, so no job is left that could still be calling
        // into it.
        worker_.join();
        notifyQueue = nullptr;
        VLNET_Cleanup();
    }

    // Asks for front from a moment given in milliseconds since 1970, not as an offset into the
    // span. The command only starts things off: the results come as jobs, so the caller must run
    // server_ to see any.
    void Play(int64_t atMs) {
        PlaybackCommand play;
        play.action = PlaybackCommand::Action::Open;
        play.camera = "front";
        play.atMs = atMs;
        playback_.Command(viewer_, play);
    }

    testsupport::TempDir disk_;
    CatalogAccess catalog_{disk_.Path().string()};
    RecordingIds recordings_;
    JobQueue server_;
    JobQueue workers_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    // Declared after the queues, the ids and the catalog access that it is given, so it is made
    // after them and gone before them.
    PlaybackSessions playback_{
        recordings_, catalog_, [this](std::function<void()> job) { server_.Post(std::move(job)); },
        [this](std::function<void()> job) { workers_.Post(std::move(job)); }};
    std::shared_ptr<RecordingViewer> viewer_ = std::make_shared<RecordingViewer>();
};

// Each picture's time in the span, as the frames came.
std::vector<int64_t> Times(const std::vector<MediaHeader> &frames) {
    std::vector<int64_t> times;
    for (const MediaHeader &frame : frames) {
        times.push_back(frame.timeUs);
    }
    return times;
}

// The times at which pictures are due, counted from the start of the span, from `fromUs` up to but
// not including `toUs`. Expected(1'400'000, 3'000'000) holds pictures 10 to 24 of the second
// segment and all 25 of the third, 40 in all. The voice records have the same times, so the list
// serves for sound too.
std::vector<int64_t> Expected(int64_t fromUs, int64_t toUs) {
    std::vector<int64_t> times;
    for (int64_t segment = 0; segment < 3; ++segment) {
        for (int64_t k = 0; k < 25; ++k) {
            const int64_t at = segment * 1'000'000 + k * 40'000;
            if (at >= fromUs && at < toUs) {
                times.push_back(at);
            }
        }
    }
    return times;
}

// Each sound at the time of a picture, before that picture, or at most a few pictures after it
// when it was paused there (a span's next segment waits paused, its sound then comes with the
// picture after the pause: the page queues sound after sound, so it is heard alike), and
// the voice record of that picture: record k of a segment holds the byte 0x10 + k, so its 320
// samples are alike and the same in every segment, and differ from the other records'.
void ExpectSoundBesidePictures(const RecordingViewer &viewer) {
    // Two cursors into the viewer's separate lists, moved on by what `kinds` says came next:
    // `picture` is the number of pictures that came so far, `sound` the place of the sound being
    // looked at.
    size_t picture = 0;
    size_t sound = 0;
    std::map<int64_t, std::string> byRecord;
    for (size_t i = 0; i < viewer.kinds.size(); ++i) {
        if (viewer.kinds[i] == 0) {
            ++picture;
            continue;
        }
        const int64_t at = viewer.sound[sound].timeUs;
        if (picture > 0) {
            // The last picture before the sound may be at most 200 ms ahead of it, five pictures.
            EXPECT_LE(viewer.frames[picture - 1].timeUs, at + 200'000) << i;
        }
        // Each sound needs a picture after it to be compared with, so a sound at the very end
        // would stop the test here and not read past the list.
        ASSERT_LT(picture, viewer.frames.size());
        EXPECT_GE(viewer.frames[picture].timeUs, at) << i;
        EXPECT_EQ(viewer.sound[sound].sampleRate, 8000U);
        const std::string &pcm = viewer.soundBytes[sound];
        // 320 voice bytes decode to 320 samples of two bytes each.
        ASSERT_EQ(pcm.size(), 640U);
        const std::string sample = pcm.substr(0, 2);
        for (size_t s = 0; s < pcm.size(); s += 2) {
            ASSERT_EQ(pcm.substr(s, 2), sample) << i;
        }
        // The place in the segment is the key: 1 080 000 us is 80 000 into the second segment, so
        // record 2. The first segment to bring a record leaves its sample in the map, and
        // emplace() does not replace it, so later segments are compared with that one.
        const auto [kept, fresh] =
            byRecord.emplace((viewer.sound[sound].timeUs % 1'000'000) / 40'000, sample);
        EXPECT_EQ(kept->second, sample) << i;
        ++sound;
    }
    std::set<std::string> distinct;
    for (const auto &[record, sample] : byRecord) {
        distinct.insert(sample);
    }
    // As many different samples as records: no record was heard in the place of another.
    EXPECT_EQ(distinct.size(), byRecord.size());
}

TEST_F(SpanPlayback, EveryPictureOfEverySegmentOnceAndInOrder) {
    Play(kT0);
    ASSERT_TRUE(server_.RunUntil([&] { return viewer_->Said("ended"); }, 20));
    // All 75 times in one comparison, so a picture that is lost, sent twice at a cut between
    // segments or out of order fails it.
    EXPECT_EQ(Times(viewer_->frames), Expected(0, 3'000'000));
    // Every voice record of every segment once, across the cuts.
    EXPECT_EQ(Times(viewer_->sound), Expected(0, 3'000'000));
    ExpectSoundBesidePictures(*viewer_);
    EXPECT_TRUE(viewer_->frames.front().key);
    const Json &last = viewer_->statuses.back();
    EXPECT_EQ(last["camera"], "front");
    // The start is in milliseconds since 1970 while the duration is in seconds, and covers the
    // three segments together.
    EXPECT_EQ(last["start"], kT0);
    EXPECT_EQ(last["duration"], 3);
}

TEST_F(SpanPlayback, FromAMomentItBeginsAtTheKeyPictureBeforeIt) {
    // 1.5 s: in the second segment, whose key pictures are 200 ms apart.
    Play(kT0 + 1500);
    ASSERT_TRUE(server_.RunUntil([&] { return viewer_->Said("ended"); }, 20));
    // The second segment has key pictures at 1.0, 1.2, 1.4, 1.6 and 1.8 s. The last one not after
    // 1.5 s is at 1.4 s, and decoding can only begin at a key picture.
    EXPECT_EQ(Times(viewer_->frames), Expected(1'400'000, 3'000'000));
    ASSERT_FALSE(viewer_->frames.empty());
    EXPECT_TRUE(viewer_->frames.front().key);
    // The sound from the moment itself: the pictures before it only lead in.
    EXPECT_EQ(Times(viewer_->sound), Expected(1'500'000, 3'000'000));
}

TEST_F(SpanPlayback, ASeekCountsOverTheSpanAndLandsInAnotherSegment) {
    Play(kT0);
    // Three pictures show that playing has begun. The seek then comes while the first segment
    // plays, so it has to skip the second one altogether.
    ASSERT_TRUE(server_.RunUntil([&] { return viewer_->frames.size() >= 3; }, 20));
    PlaybackCommand seek;
    seek.action = PlaybackCommand::Action::Seek;
    seek.seconds = 2; // the third segment's start
    playback_.Command(viewer_, seek);
    // No picture can be delivered between the wait and this line, because deliveries are jobs that
    // only this thread runs. The number therefore marks where the seek falls in the list.
    const size_t before = viewer_->frames.size();
    ASSERT_TRUE(server_.RunUntil([&] { return viewer_->Said("ended"); }, 20));
    const auto times = Times(viewer_->frames);
    // Starts one picture before the mark; at least three have come by then, so the position
    // exists. Pictures of the first segment that still arrive after the seek are passed over until
    // the one at 2 s.
    const auto landed = std::find(times.begin() + static_cast<std::ptrdiff_t>(before) - 1,
                                  times.end(), 2'000'000);
    ASSERT_NE(landed, times.end());
    EXPECT_EQ(std::vector<int64_t>(landed, times.end()), Expected(2'000'000, 3'000'000));
    // Nothing of the second segment came after the seek.
    EXPECT_TRUE(std::none_of(times.begin() + static_cast<std::ptrdiff_t>(before), times.end(),
                             [](int64_t t) { return t >= 1'000'000 && t < 2'000'000; }));
    // The sound followed: from the place landed on, each record once.
    const auto sound = Times(viewer_->sound);
    const auto heard = std::find(sound.begin(), sound.end(), 2'000'000);
    ASSERT_NE(heard, sound.end());
    EXPECT_EQ(std::vector<int64_t>(heard, sound.end()), Expected(2'000'000, 3'000'000));
    ExpectSoundBesidePictures(*viewer_);
}

TEST_F(SpanPlayback, AMomentNothingRecordedIsSaid) {
    // Ten seconds in, while the last segment ends at three. With nothing at that moment or later,
    // playback has to fail with a message and send no picture.
    Play(kT0 + 10'000);
    ASSERT_TRUE(server_.RunUntil([&] { return viewer_->Said("failed"); }, 10));
    EXPECT_EQ(viewer_->statuses.back()["error"], "nothing of front is recorded then or after");
    EXPECT_TRUE(viewer_->frames.empty());
}

TEST(ServeMessages, EachTypeReachesItsHandlerAndOthersArePassedOver) {
    MessageTable table;
    std::vector<std::string> seen;
    // The handler is given the text as it came, not a parsed value, and the end of the test
    // compares it character for character.
    table.Add("watch", [&](const auto &, std::string_view text) { seen.emplace_back(text); });
    const auto viewer = std::make_shared<FakeViewer>();
    EXPECT_TRUE(table.Dispatch(viewer, R"({"type":"watch","views":[]})"));
    // An unknown type, no type, a type that is not a string, JSON that is no object, text that is
    // not JSON and no text at all. For each, Dispatch() returns false and does not throw, so one
    // bad message does no harm to the viewer's later ones.
    for (const char *text : {R"({"type":"other"})", R"({"views":[]})", R"({"type":7})",
                             R"(["watch"])", "not json", ""}) {
        EXPECT_FALSE(table.Dispatch(viewer, text)) << text;
    }
    EXPECT_EQ(seen, std::vector<std::string>{R"({"type":"watch","views":[]})"});
}

// One talker a camera: the first page's claim is taken (and the library's talk follows on a
// worker), a second page is told it is busy until the first gives the talk back or goes; a
// camera without talk, or none at all, says so; the uplink takes only well-formed talk messages.
TEST(ServeMessages, OneTalkerACamera) {
    CameraConfig front;
    front.name = "front";
    front.address = "127.0.0.1:1"; // nobody answers: the talk keeps trying, and takes the PCM
    CameraConfig quiet;
    quiet.name = "quiet";
    quiet.talk = false;
    CameraConfig udp;
    udp.name = "udp";
    udp.transport = "udp-stream";
    CameraList cameras({front, quiet, udp}, kInline);
    std::string why;
    ASSERT_TRUE(cameras.Find("front")->Start(why)) << why;
    // The jobs are kept and not run, so the test decides when the library's talk catches up with a
    // claim. That makes the time in between, where a page has the claim but the talk has not
    // followed, something that can be checked.
    std::vector<std::function<void()>> jobs;
    MessageTable table;
    AddTalkMessages(table, cameras, [&](std::function<void()> job) { jobs.push_back(job); });
    const auto a = std::make_shared<FakeViewer>();
    const auto b = std::make_shared<FakeViewer>();
    // Dispatches a text and returns the answer, or null unless exactly one message came back. A
    // text that is passed over and one answered twice both show as null.
    const auto say = [&](const std::shared_ptr<FakeViewer> &viewer, const std::string &text) {
        const size_t before = viewer->texts.size();
        table.Dispatch(viewer, text);
        return viewer->texts.size() == before + 1 ? viewer->Last() : nlohmann::json{};
    };
    const auto on = [](const char *camera, bool talk) {
        return nlohmann::json{{"type", "talk"}, {"camera", camera}, {"on", talk}}.dump();
    };

    EXPECT_EQ(say(a, on("front", true))["state"], "talking");
    EXPECT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(cameras.Find("front")->Talk().Busy());
    const nlohmann::json busy = say(b, on("front", true));
    EXPECT_EQ(busy["state"], "busy");
    EXPECT_EQ(busy["why"], "another page talks to it");
    EXPECT_EQ(say(a, on("front", true))["state"], "talking");  // again: nothing changes
    EXPECT_EQ(say(b, on("front", false))["state"], "stopped"); // not b's to give back
    EXPECT_TRUE(cameras.Find("front")->Talk().Busy());
    // Still one job: asking again, being refused and giving back what one does not hold start
    // nothing in the library.
    EXPECT_EQ(jobs.size(), 1U);
    for (const char *camera : {"quiet", "udp", "nobody"}) {
        SCOPED_TRACE(camera);
        EXPECT_EQ(say(a, on(camera, true))["state"], "unavailable");
    }
    // The entries come in the order the cameras were given, so 0 is front and 1 is quiet. The
    // uplink messages below name their camera by the same number.
    EXPECT_EQ(cameras.Json()[0]["talk"], true);
    EXPECT_EQ(cameras.Json()[0]["talkBusy"], true);
    EXPECT_EQ(cameras.Json()[1]["talk"], false);
    // Texts that are no talk command get no answer.
    for (const char *text :
         {R"({"type":"talk","camera":"front"})", R"({"type":"talk","camera":"front","on":"yes"})",
          R"({"type":"talk","on":true})"}) {
        EXPECT_TRUE(say(b, text).is_null()) << text;
    }

    // The uplink: only kind 2 of this version, for a camera there is, from the talker.
    std::vector<uint8_t> message(kMediaHeaderSize + 320, 0);
    message[0] = kMediaVersion;
    message[1] = kMediaKindTalk;
    // Low byte first: 0x80 + 0x3e * 256 = 128 + 15 872 = 16 000. The bytes left at zero include
    // the camera's number in byte 2, so the message is for front.
    message[12] = 0x80; // 16000 Hz
    message[13] = 0x3e;
    // Takes the bytes by value, so each case below spoils a copy in one place and the good message
    // stays good for the next.
    const auto refused = [&](std::vector<uint8_t> bytes, const Viewer *from) {
        return !TalkUplink(cameras, from, bytes);
    };
    jobs.front()(); // the library's talk follows a's claim
    EXPECT_TRUE(TalkUplink(cameras, a.get(), message));
    EXPECT_TRUE(refused(message, b.get())); // not the talker
    auto sound = message;
    sound[1] = 1;
    EXPECT_TRUE(refused(sound, a.get()));
    auto version = message;
    version[0] = 2;
    EXPECT_TRUE(refused(version, a.get()));
    auto beyond = message;
    // Three cameras are numbered 0 to 2, so 3 is the first number past the end.
    beyond[2] = 3; // camera 3 of three
    EXPECT_TRUE(refused(beyond, a.get()));
    EXPECT_TRUE(refused({message.begin(), message.begin() + 31}, a.get()));

    // The talker's socket closes: the talk is free, and the library's follows.
    EndTalks(cameras, a.get(), [&](std::function<void()> job) { jobs.push_back(job); });
    // The claim is gone at once, while ending the library's talk is a second job that has not run.
    // The next page may take the claim without waiting for it, as b does below.
    EXPECT_FALSE(cameras.Find("front")->Talk().Busy());
    EXPECT_EQ(jobs.size(), 2U);
    EXPECT_EQ(say(b, on("front", true))["state"], "talking");
    EXPECT_EQ(say(b, on("front", false))["state"], "stopped");
    EXPECT_FALSE(cameras.Find("front")->Talk().Busy());
    jobs.back()(); // the library's talk ends
    EXPECT_TRUE(refused(message, a.get()));
    EXPECT_EQ(say(a, on("front", true))["state"], "talking");
    // The claim alone is not enough for the uplink. Sound is taken once the job posted with the
    // claim has run, as it was for a's first claim.
    EXPECT_TRUE(refused(message, a.get())); // the talk has not followed yet
}

TEST(ServeMessages, WatchAndPlaybackAsThePageSendsThem) {
    CameraConfig front;
    front.name = "front";
    CameraConfig back;
    back.name = "back";
    CameraList cameras({front, back}, kInline);
    RecordingIds recordings;
    CatalogAccess noCatalog{std::string{}};
    // Both ways of posting run inline, so the answer to a playback message has reached the viewer
    // when Dispatch() returns.
    PlaybackSessions playback(recordings, noCatalog, kInline, kInline);
    MessageTable table;
    AddCameraMessages(table, cameras);
    AddPlaybackMessages(table, playback);
    const auto viewer = std::make_shared<FakeViewer>();

    table.Dispatch(viewer, R"({"type":"watch","views":[{"camera":"front","sound":true},)"
                           R"({"camera":"nobody"}]})");
    // The unknown camera in the same list is passed over and does not keep the viewer from the one
    // that exists.
    EXPECT_EQ(cameras.Find("front")->ViewerCount(), 1U);
    EXPECT_EQ(cameras.Find("back")->ViewerCount(), 0U);
    // Each watch is the whole list: what it leaves out, the viewer leaves.
    table.Dispatch(viewer, R"({"type":"watch","views":[{"camera":"back"}]})");
    EXPECT_EQ(cameras.Find("front")->ViewerCount(), 0U);
    EXPECT_EQ(cameras.Find("back")->ViewerCount(), 1U);

    // Run in this order on one viewer. Pausing with nothing open is an error, but stopping is not:
    // it answers "closed" without one, so a page may send it whatever the state.
    const struct {
        const char *text;
        const char *state;
        const char *error;
    } steps[] = {
        {R"({"type":"playback","action":"pause"})", "failed", "nothing is playing"},
        {R"({"type":"play","recording":"r1"})", "failed", "no such recording: search again"},
        {R"({"type":"playback","action":"stop"})", "closed", nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.text);
        const size_t before = viewer->texts.size();
        table.Dispatch(viewer, step.text);
        ASSERT_EQ(viewer->texts.size(), before + 1);
        EXPECT_EQ(viewer->Last()["type"], "playback");
        EXPECT_EQ(viewer->Last()["state"], step.state);
        EXPECT_EQ(viewer->Last().value("error", ""), step.error ? step.error : "");
    }
    // The play that failed must leave no session behind.
    EXPECT_EQ(playback.Count(), 0U);
}

TEST(ServeViewers, AViewerThatClosesWhileSentToLeavesTheOthersTheirMessage) {
    ViewerList list;
    std::vector<std::shared_ptr<FakeViewer>> viewers;
    for (int i = 0; i < 4; ++i) {
        // The first two close on what they are sent, as a viewer too far behind does.
        viewers.push_back(std::make_shared<FakeViewer>(i < 2 ? &list : nullptr));
        list.Add(viewers.back());
    }
    auto message = std::make_shared<OutMessage>();
    message->bytes = R"({"type":"cameras"})";
    // Viewers 0 and 1 leave the list in the middle of this walk. If their removal moved the others
    // up under the walk, one of those could be skipped, or a viewer that has gone could be
    // touched.
    list.Broadcast(message);
    for (const auto &viewer : viewers) {
        EXPECT_EQ(viewer->texts.size(), 1U);
    }
    EXPECT_EQ(list.Count(), 2U);
    // Now only the two that stayed are sent to, so the counts end at 1 for the first two and 2 for
    // the others.
    list.Broadcast(message);
    EXPECT_EQ(viewers[0]->texts.size(), 1U);
    EXPECT_EQ(viewers[3]->texts.size(), 2U);
}

// The same for a camera's viewers, which get every frame: one that leaves the camera while a
// frame is sent to it leaves the others that frame, and the next.
TEST(ServeViewers, AViewerThatLeavesACameraWhileSentToLeavesTheOthersTheirFrame) {
    CameraConfig config;
    config.name = "front";
    CameraHub hub(0, config, kInline);
    // Counts what it gets and, when `leaves` is set, leaves that hub from inside Send(), in the
    // middle of the hub's walk.
    struct LeavingViewer : Viewer {
        CameraHub *leaves = nullptr;
        size_t got = 0;
        void Send(const SharedMessage &) override {
            ++got;
            if (leaves != nullptr) {
                // The pointer is cleared before Leave() is called, so the viewer leaves once,
                // whatever Leave() may bring about.
                std::exchange(leaves, nullptr)->Leave(this);
            }
        }
    };
    std::vector<std::shared_ptr<LeavingViewer>> viewers;
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(std::make_shared<LeavingViewer>());
        viewers.back()->leaves = i < 2 ? &hub : nullptr;
        hub.Watch(viewers.back(), false);
    }
    // Empty on purpose: the viewers count messages and do not look into them.
    auto message = std::make_shared<OutMessage>();
    hub.Broadcast(message);
    for (const auto &viewer : viewers) {
        EXPECT_EQ(viewer->got, 1U);
    }
    // Once the walk is over, the two that left during it no longer count.
    EXPECT_EQ(hub.ViewerCount(), 2U);
    hub.Broadcast(message);
    EXPECT_EQ(viewers[0]->got, 1U);
    EXPECT_EQ(viewers[3]->got, 2U);
    hub.Leave(viewers[3].get()); // outside a walk, at once
    EXPECT_EQ(hub.ViewerCount(), 1U);
}

TEST(ServeEvents, NotificationsThePageIsToldOf) {
    // Taken once and used for both the text and the expected value, so the clock moving on during
    // the test cannot make them differ.
    const std::time_t when = std::time(nullptr);
    const struct {
        int32_t code;
        const char *event;
    } cases[] = {
        {VLNET_NOTIFY_MOTION, "motion"}, {VLNET_NOTIFY_ALARM, "alarm"},
        {VLNET_NOTIFY_RECORD, "record"}, {VLNET_NOTIFY_LINK, nullptr},
        {VLNET_NOTIFY_VIDEO, nullptr},   {VLNET_NOTIFY_END_OF_FILE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const auto text = EventText("front", c.code, 5, when);
        // A code without an event name must give no text at all, not an event with an empty name.
        // Asserted, because the comparison below needs both sides.
        ASSERT_EQ(text.has_value(), c.event != nullptr);
        if (text) {
            // Compares the whole object, so a missing field and an unexpected extra one both fail.
            EXPECT_EQ(Json::parse(*text), (Json{{"type", "event"},
                                                {"camera", "front"},
                                                {"event", c.event},
                                                {"value", 5},
                                                {"time", LocalTimeText(when)}}));
        }
    }
}

TEST(ServeStores, RecordingIdsAreBoundedAndTheScratchFolderIsPrivateAndGoes) {
    // Room for two, so the third path pushes out the first. A page holding that id is then told to
    // search again and is not given another file.
    RecordingIds ids(2);
    const std::string first = ids.Remember("/d/a.h264");
    const std::string second = ids.Remember("/d/b.h264");
    const std::string third = ids.Remember("/d/c.h264");
    EXPECT_NE(first, second);
    EXPECT_FALSE(ids.Path(first).has_value()); // the oldest is forgotten
    EXPECT_EQ(ids.Path(second), "/d/b.h264");
    EXPECT_EQ(ids.Path(third), "/d/c.h264");
    EXPECT_FALSE(ids.Path("").has_value());

    const testsupport::TempDir base;
    std::string folder;
    {
        // The inner block is there for the folder's destructor, which has to run before the check
        // that the folder is gone.
        ScratchFolder scratch(base.Path());
        EXPECT_TRUE(scratch.Folder().empty()); // nothing made before it is needed
        std::string why;
        const std::string one = scratch.NewFile("export", ".mp4", why);
        const std::string two = scratch.NewFile("export", ".mp4", why);
        ASSERT_FALSE(one.empty()) << why;
        // Same prefix and ending both times, yet two names, so exports running at once do not
        // write into each other's file.
        EXPECT_NE(one, two);
        folder = scratch.Folder();
        EXPECT_EQ(fs::path(one).parent_path(), fs::path(folder));
        EXPECT_EQ(fs::path(folder).parent_path(), base.Path());
#ifndef _WIN32
        // No permission bit at all for group and others. Checked only off Windows, where these
        // bits describe the file's access.
        EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
#endif
        // Leaves a file in the folder, so the destructor has to remove the contents too; removing
        // an empty folder would not be enough.
        std::ofstream(one) << "x";
    }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
