// The web gateway's rules, without sockets: the configuration file and options, who may come
// in (Host, Origin, token, sessions), what a slow viewer is sent, the frame message the page
// reads, request targets, and the figures for a scraper.
#include "tools/serve/access.h"
#include "tools/serve/camera_device.h"
#include "tools/serve/media_message.h"
#include "tools/serve/metrics_text.h"
#include "tools/serve/query.h"
#include "tools/serve/serve_config.h"
#include "tools/serve/stream_choice.h"
#include "tools/serve/viewer_queue.h"
#include "tools/serve/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vlnet::serve;

TEST(ServeConfig, FileWithCamerasDisksAndSecretsIsRead) {
    const std::string text = "# the house\n"
                             "listen = 0.0.0.0:8443\n"
                             "token = s3cret\n"
                             "disk = /srv/a\n"
                             "disk = /srv/b\n"
                             "\n"
                             "[camera front]\n"
                             "address = 192.168.1.20:554\n"
                             "transport = tcp\n"
                             "channel = 2\n"
                             "user = admin\n"
                             "password = pw\n"
                             "ptz = 11 12 13 14 15 16\n"
                             "ptz-parameter = 5\n"
                             "[camera back-yard]\n"
                             "address = rtsp://cam/stream1\n";
    ServeConfig config;
    std::string why;
    ASSERT_TRUE(ParseServeConfig(text, "serve.conf", config, why)) << why;
    EXPECT_EQ(config.listenHost, "0.0.0.0");
    EXPECT_EQ(config.listenPort, 8443);
    EXPECT_EQ(config.token, "s3cret");
    EXPECT_TRUE(config.holdsSecrets);
    EXPECT_EQ(config.disks, (std::vector<std::string>{"/srv/a", "/srv/b"}));
    ASSERT_EQ(config.cameras.size(), 2U);
    EXPECT_EQ(config.cameras[0].name, "front");
    EXPECT_EQ(config.cameras[0].transport, "tcp");
    EXPECT_EQ(config.cameras[0].channel, 2);
    EXPECT_EQ(config.cameras[0].password, "pw");
    EXPECT_EQ(config.cameras[1].name, "back-yard");
    EXPECT_EQ(config.cameras[1].transport, "auto");
    // Pan/tilt/zoom: the page names a move, the camera's section numbers it.
    EXPECT_EQ(PtzCommandFor(config.cameras[0], "zoomout"), 16);
    EXPECT_EQ(config.cameras[0].ptzParameter, 5);
    EXPECT_EQ(PtzCommandFor(config.cameras[1], "up"), 1);
    EXPECT_EQ(PtzCommandFor(config.cameras[1], "right"), 4);
    EXPECT_EQ(config.cameras[1].ptzParameter, 0);
    EXPECT_FALSE(PtzCommandFor(config.cameras[1], "spin"));
    EXPECT_TRUE(CheckServeConfig(config, why)) << why;
}

TEST(ServeConfig, MistakesAreNamedWithTheirLines) {
    const std::string text = "listen = nowhere\n"
                             "colour = red\n"
                             "[camera bad name]\n"
                             "transport = carrier-pigeon\n"
                             "channel = 900\n"
                             "just words\n"
                             "ptz = 1 2 3\n"
                             "ptz = 1 2 3 4 5 x\n"
                             "ptz-parameter = -1\n"
                             "talk = maybe\n";
    ServeConfig config;
    std::string why;
    EXPECT_FALSE(ParseServeConfig(text, "c", config, why));
    for (const char *expected :
         {"c:1: listen is ADDRESS:PORT", "c:2: unknown setting colour", "c:3: camera name",
          "c:4: transport is", "c:5: channel is", "c:6: expected KEY = VALUE",
          "c:7: ptz is six numbers", "c:8: ptz is six numbers", "c:9: ptz-parameter is",
          "c:10: talk is on or off"}) {
        EXPECT_NE(why.find(expected), std::string::npos) << expected << "\n" << why;
    }
}

TEST(ServeConfig, WholeConfigurationChecks) {
    struct Case {
        const char *text;
        const char *reason; // nullptr: accepted
    };
    const Case cases[] = {
        {"[camera a]\naddress = h\n", nullptr},
        {"disk = /d\n", nullptr},
        {"", "nothing to serve"},
        {"[camera a]\naddress = h\n[camera a]\naddress = i\n", "two cameras are named a"},
        {"[camera a]\n", "camera a has no address"},
        {"listen = 0.0.0.0:80\ndisk = /d\n", "set a token"},
        {"listen = 192.168.1.2:80\ntoken = t\ndisk = /d\n", nullptr},
        {"listen = [::1]:80\ndisk = /d\n", nullptr},
        {"certificate = c.pem\ndisk = /d\n", "TLS needs both"},
        {"[camera a]\nonvif = http://h/onvif/device_service\n", nullptr},
        {"[camera a]\nonvif = http://h/onvif/device_service\naddress = h\n", "both an address"},
    };
    for (const Case &c : cases) {
        ServeConfig config;
        std::string why;
        ASSERT_TRUE(ParseServeConfig(c.text, "f", config, why)) << c.text << why;
        const bool ok = CheckServeConfig(config, why);
        if (c.reason == nullptr) {
            EXPECT_TRUE(ok) << c.text << ": " << why;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
        }
    }
}

TEST(ServeConfig, RecordingSettingsComeFromTheCameraThenTheTopThenTheDefaults) {
    const std::string text = "record = continuous\n"
                             "segment-seconds = 30\n"
                             "keep-days = 7\n"
                             "keep-free = 10%\n"
                             "disk = /srv/a\n"
                             "disk = /srv/with space keep-free=20G max-bytes=1.5T\n"
                             "disk = /srv/b max-bytes=500M\n"
                             "[camera front]\n"
                             "address = h\n"
                             "[camera yard]\n"
                             "address = i\n"
                             "record = events\n"
                             "pre-roll-seconds = 8\n"
                             "post-roll-seconds = 20\n"
                             "keep-event-days = 90\n"
                             "[camera hall]\n"
                             "address = j\n"
                             "record = off\n";
    ServeConfig config;
    std::string why;
    ASSERT_TRUE(ParseServeConfig(text, "f", config, why)) << why;
    using vlnet::archive::RecordMode;
    using vlnet::archive::RecordSettings;
    const RecordSettings front = RecordSettingsFor(config, config.cameras[0]);
    EXPECT_EQ(front, (RecordSettings{RecordMode::Continuous, 30, 5, 10, 7, std::nullopt}));
    const RecordSettings yard = RecordSettingsFor(config, config.cameras[1]);
    EXPECT_EQ(yard, (RecordSettings{RecordMode::Events, 30, 8, 20, 7, 90}));
    EXPECT_EQ(RecordSettingsFor(config, config.cameras[2]).mode, RecordMode::Off);
    EXPECT_TRUE(AnyCameraRecords(config));
    EXPECT_EQ(config.disks,
              (std::vector<std::string>{"/srv/a", "/srv/with space", "/srv/b"}));
    const DiskRules a = DiskRulesFor(config, 0);
    EXPECT_EQ(a.keepFree.percent, 10);
    EXPECT_FALSE(a.maxBytes);
    const DiskRules spaced = DiskRulesFor(config, 1);
    EXPECT_EQ(spaced.keepFree.bytes, 20ULL << 30U);
    EXPECT_EQ(spaced.maxBytes->bytes, 3ULL << 39U);
    const DiskRules b = DiskRulesFor(config, 2);
    EXPECT_EQ(b.keepFree.percent, 10);
    EXPECT_EQ(b.maxBytes->bytes, 500ULL << 20U);
    EXPECT_TRUE(CheckServeConfig(config, why)) << why;

    // Without any setting: nothing records; keep-free is 5 % of each disk.
    ServeConfig plain;
    ASSERT_TRUE(ParseServeConfig("disk = /d\n[camera c]\naddress = h\n", "f", plain, why));
    EXPECT_EQ(RecordSettingsFor(plain, plain.cameras[0]), RecordSettings{});
    EXPECT_FALSE(AnyCameraRecords(plain));
    EXPECT_EQ(DiskRulesFor(plain, 0).keepFree.percent, 5);
    // The command line's --disk adds no limits of its own.
    plain.disks.emplace_back("/e");
    EXPECT_EQ(DiskRulesFor(plain, 1).keepFree.percent, 5);
}

TEST(ServeConfig, RecordingMistakesAreNamed) {
    const std::string text = "record = always\n"
                             "segment-seconds = 0\n"
                             "pre-roll-seconds = 61\n"
                             "keep-free = lots\n"
                             "disk = /d keep-free=200%\n"
                             "max-bytes = 5MB\n"
                             "[camera c]\n"
                             "address = h\n"
                             "post-roll-seconds = x\n"
                             "keep-free = 1G\n";
    ServeConfig config;
    std::string why;
    EXPECT_FALSE(ParseServeConfig(text, "c", config, why));
    for (const char *expected :
         {"c:1: record is continuous, events or off", "c:2: segment-seconds is a number from 1",
          "c:3: pre-roll-seconds is a number from 0 to 60", "c:4: keep-free is bytes",
          "c:5: keep-free is bytes", "c:6: max-bytes is bytes",
          "c:9: post-roll-seconds is a number", "c:10: unknown camera setting keep-free"}) {
        EXPECT_NE(why.find(expected), std::string::npos) << expected << "\n" << why;
    }
    // A camera that records needs a disk.
    ServeConfig diskless;
    ASSERT_TRUE(ParseServeConfig("record = events\n[camera c]\naddress = h\n", "f", diskless,
                                 why));
    EXPECT_FALSE(CheckServeConfig(diskless, why));
    EXPECT_NE(why.find("recording needs a record disk"), std::string::npos) << why;
}

TEST(ServeConfig, AWallStreamIsAnotherAddressOrTheDevicesOtherChannel) {
    // `wall` alone keeps the camera's channel, `wall-channel` alone its address, whichever line
    // comes first; both: that address and channel.
    const std::string text = "[camera a]\nwall = rtsp://cam/sub\naddress = rtsp://cam/main\n"
                             "[camera b]\nwall-channel = 2\naddress = 10.0.0.5:554\nchannel = 1\n"
                             "[camera c]\naddress = 10.0.0.6\nchannel = 3\nwall = 10.0.0.7\n"
                             "[camera d]\naddress = 10.0.0.8\nwall = 10.0.0.9\nwall-channel = 4\n"
                             "[camera e]\naddress = 10.0.0.10\n";
    ServeConfig config;
    std::string why;
    ASSERT_TRUE(ParseServeConfig(text, "f", config, why)) << why;
    ASSERT_EQ(config.cameras.size(), 5U);
    const struct {
        const char *address;
        int channel;
    } expected[] = {{"rtsp://cam/sub", 1}, {"10.0.0.5:554", 2}, {"10.0.0.7", 3}, {"10.0.0.9", 4}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(config.cameras[i].name);
        ASSERT_TRUE(config.cameras[i].wall);
        EXPECT_EQ(config.cameras[i].wall->address, expected[i].address);
        EXPECT_EQ(config.cameras[i].wall->channel, expected[i].channel);
    }
    EXPECT_FALSE(config.cameras[4].wall);

    ServeConfig bad;
    EXPECT_FALSE(
        ParseServeConfig("[camera a]\naddress = h\nwall-channel = 256\nwall =\n", "f", bad, why));
    EXPECT_NE(why.find("f:3: wall-channel is a number from 0 to 255"), std::string::npos) << why;
    EXPECT_NE(why.find("f:4: wall names"), std::string::npos) << why;

    // The command line's, for a camera given before it.
    ServeConfig options;
    options.cameras.push_back(*ParseCameraOption("gate=10.0.0.1:554", why));
    EXPECT_TRUE(ReadWallOption("gate=2", true, options, why)) << why;
    EXPECT_EQ(options.cameras[0].wall->address, "10.0.0.1:554");
    EXPECT_EQ(options.cameras[0].wall->channel, 2);
    EXPECT_TRUE(ReadWallOption("gate=rtsp://h/sub", false, options, why)) << why;
    EXPECT_EQ(options.cameras[0].wall->address, "rtsp://h/sub");
    EXPECT_EQ(options.cameras[0].wall->channel, 2);
    for (const char *wrong : {"other=rtsp://h/sub", "gate", "gate="}) {
        EXPECT_FALSE(ReadWallOption(wrong, false, options, why)) << wrong;
    }
    EXPECT_FALSE(ReadWallOption("gate=x", true, options, why));
    EXPECT_NE(why.find("--wall-channel"), std::string::npos) << why;
}

TEST(StreamChoice, AViewGetsTheWallStreamUntilItsPictureWouldBeDrawnLarger) {
    const PictureSize wall{640, 360};
    const struct {
        PictureSize view;
        std::optional<PictureSize> wall;
        Stream expected;
    } cases[] = {
        {{500, 281}, wall, Stream::Wall},  // a tile of a wall of four
        {{640, 360}, wall, Stream::Wall},  // exactly its size
        {{1280, 900}, wall, Stream::Main}, // full window
        {{1280, 300}, wall, Stream::Wall}, // wide but low: drawn 533x300, smaller than itself
        {{641, 361}, wall, Stream::Main},
        {{0, 0}, wall, Stream::Wall},                // a page that says no size
        {{1920, 1080}, PictureSize{}, Stream::Wall}, // its size not known yet
        {{100, 100}, std::nullopt, Stream::Main},    // no wall stream
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StreamForView(c.view, c.wall), c.expected)
            << c.view.width << "x" << c.view.height;
    }
}

TEST(StreamChoice, TheSwitchWaitsForTheKeyFrameOfTheStreamSwitchedTo) {
    // Frames as they come from both clients: (stream, video, key), and whether the viewer gets
    // each. A step that changes the stream wanted comes as a `want`.
    struct Step {
        std::optional<Stream> want;
        Stream from = Stream::Wall;
        bool video = true;
        bool key = false;
        bool passes = false;
    };
    const Stream M = Stream::Main;
    const Stream W = Stream::Wall;
    const Step steps[] = {
        // Before the first key frame, the wanted stream's (the page waits for its key frame; a
        // camera of sound alone has none), not the other's.
        {std::nullopt, W, true, false, true},
        {std::nullopt, W, false, false, true},
        {std::nullopt, M, true, false, false},
        {std::nullopt, M, false, false, false},
        {std::nullopt, W, true, true, true},
        {std::nullopt, W, false, false, true},
        {std::nullopt, M, true, true, false},  // the other stream's, not wanted
        {M, W, true, false, true},             // the wall stream goes on until...
        {std::nullopt, M, true, false, false}, // ...no delta frame of the main one...
        {std::nullopt, M, false, false, false},
        {std::nullopt, W, false, false, true},
        {std::nullopt, M, true, true, true}, // ...its key frame, from which it is the main one
        {std::nullopt, W, true, true, false},
        {std::nullopt, W, false, false, false},
        {std::nullopt, M, true, false, true},
        {W, M, true, false, true}, // and back, at the wall stream's key frame
        {std::nullopt, W, true, false, false},
        {std::nullopt, W, true, true, true},
        {std::nullopt, M, true, false, false},
        {M, W, true, false, true}, // wanted again before the switch...
        {W, W, true, false, true}, // ...and given up: nothing changes
        {std::nullopt, M, true, true, false},
    };
    StreamSwitch stream(W);
    int i = 0;
    for (const Step &step : steps) {
        if (step.want) {
            stream.Want(*step.want);
        }
        EXPECT_EQ(stream.Pass(step.from, step.video, step.key), step.passes) << "step " << i;
        ++i;
    }
    // A camera of sound alone: its sound goes on with no key frame ever.
    StreamSwitch soundOnly(M);
    EXPECT_TRUE(soundOnly.Pass(M, false, false));
    EXPECT_TRUE(soundOnly.Pass(M, false, false));
    // What it needs open: the stream it wants and the one it still shows.
    StreamSwitch switching(W);
    EXPECT_TRUE(switching.Pass(W, true, true));
    switching.Want(M);
    EXPECT_TRUE(switching.Needs(M));
    EXPECT_TRUE(switching.Needs(W));
    EXPECT_TRUE(switching.Pass(M, true, true));
    EXPECT_FALSE(switching.Needs(W));
}

TEST(StreamChoice, AnOnvifCamerasWallStreamIsItsSmallestProfileButTheMain) {
    const ProfilePicture main{"main", 1920, 1080};
    const ProfilePicture sub{"sub", 640, 360};
    const ProfilePicture third{"third", 1280, 720};
    const struct {
        std::vector<ProfilePicture> profiles;
        std::string mainToken;
        std::optional<std::string> wall;
    } cases[] = {
        {{main}, "main", std::nullopt},                       // one profile: no wall stream
        {{main, sub}, "main", "sub"},                         // the peer's two
        {{third, main, sub}, "main", "sub"},                  // the smallest, in any order
        {{main, third, sub}, "third", "sub"},                 // the main is the one asked for
        {{sub, main}, "sub", std::nullopt},                   // the main is the smallest
        {{main, {"same", 1920, 1080}}, "main", std::nullopt}, // no smaller picture
        {{main, {"unsized", 0, 0}}, "main", std::nullopt},    // a picture of no size
        {{main, {"unsized", 0, 0}, sub}, "main", "sub"},
        {{main, sub}, "gone", std::nullopt}, // the main not among them
    };
    int i = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(WallProfile(c.profiles, c.mainToken), c.wall) << "case " << i;
        ++i;
    }
}

TEST(StreamChoice, ADeviceEventIsTakenFromOneClientOnly) {
    // The device pushes each event to both clients' connections.
    const struct {
        Stream from;
        bool deviceEvent;
        bool mainOpen;
        bool taken;
    } cases[] = {
        {Stream::Main, true, true, true},
        {Stream::Wall, true, true, false}, // the main stream's client has it too
        {Stream::Wall, true, false, true}, // watched on the wall stream alone
        {Stream::Main, false, true, true}, // its link and recordings
        {Stream::Wall, false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakesNotice(c.from, c.deviceEvent, c.mainOpen), c.taken)
            << (c.from == Stream::Main ? "main" : "wall") << " " << c.deviceEvent << c.mainOpen;
    }
}

TEST(ServeConfig, ListenAddressesAndCameraOptions) {
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(ParseListenAddress("[::1]:9000", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 9000);
    for (const char *bad : {"8080", ":80", "h:", "h:70000", "h:8x", "::1:80", "[::1]80"}) {
        EXPECT_FALSE(ParseListenAddress(bad, host, port)) << bad;
    }
    std::string why;
    const auto camera = ParseCameraOption("gate=rtsp://u@h/s?x=1", why);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->name, "gate");
    EXPECT_EQ(camera->address, "rtsp://u@h/s?x=1");
    EXPECT_FALSE(ParseCameraOption("no-address", why));
    EXPECT_FALSE(ParseCameraOption("<script>=h", why));
}

TEST(ServeConfig, OnvifCameras) {
    ServeConfig config;
    std::string why;
    ASSERT_TRUE(
        ParseServeConfig("[camera door]\nonvif = http://10.0.0.5:8000/onvif/device_service\n"
                         "user = admin\nprofile = Profile_2\n",
                         "f", config, why))
        << why;
    ASSERT_EQ(config.cameras.size(), 1U);
    EXPECT_EQ(config.cameras[0].onvif, "http://10.0.0.5:8000/onvif/device_service");
    EXPECT_EQ(config.cameras[0].profile, "Profile_2");
    EXPECT_EQ(NamedAddress(config.cameras[0]), config.cameras[0].onvif);
    // Only plain http, and never a password inside an address that shows in logs and pages.
    for (const char *bad : {"onvif = https://h/onvif/device_service", "onvif = h:80",
                            "onvif = http://admin:pw@h/onvif/device_service", "onvif = http://"}) {
        ServeConfig refused;
        EXPECT_FALSE(ParseServeConfig(std::string("[camera a]\n") + bad + "\n", "f", refused, why))
            << bad;
        EXPECT_NE(why.find("f:2: onvif"), std::string::npos) << why;
    }

    const auto camera = ParseCameraOption("gate=onvif://admin@10.0.0.5:8000", why, "s3cret");
    ASSERT_TRUE(camera) << why;
    EXPECT_EQ(camera->onvif, "http://10.0.0.5:8000/onvif/device_service");
    EXPECT_EQ(camera->user, "admin");
    EXPECT_EQ(camera->password, "s3cret");
    EXPECT_TRUE(camera->address.empty());
    const auto anonymous = ParseCameraOption("gate=onvif://10.0.0.5", why);
    ASSERT_TRUE(anonymous) << why;
    EXPECT_EQ(anonymous->onvif, "http://10.0.0.5/onvif/device_service");
    EXPECT_TRUE(anonymous->user.empty());
    EXPECT_FALSE(ParseCameraOption("gate=onvif://admin:pw@10.0.0.5", why));
    EXPECT_NE(why.find("VLNET_PASSWORD"), std::string::npos) << why;
    EXPECT_EQ(why.find("pw"), std::string::npos) << why;
    EXPECT_FALSE(ParseCameraOption("gate=onvif://admin@", why));
    // The maker's talk is no ONVIF camera's, unless its section says it is.
    EXPECT_FALSE(OffersTalk(*camera));
    CameraConfig talking = *camera;
    talking.talk = true;
    EXPECT_TRUE(OffersTalk(talking));
}

TEST(ServeConfig, CamerasAddedFromTheFindPage) {
    const std::string text = "token = t\n[camera door]\naddress = 10.0.0.9\n";
    std::string why;
    const std::string added = AddCameraSection(
        text, {"gate", "http://10.0.0.7/onvif/device_service", "admin", "p#ss w", ""}, why);
    ASSERT_FALSE(added.empty()) << why;
    ServeConfig config;
    ASSERT_TRUE(ParseServeConfig(added, "f", config, why)) << why;
    ASSERT_EQ(config.cameras.size(), 2U);
    // Read back as written, the password with its '#' and inner space.
    EXPECT_EQ(config.cameras[1].name, "gate");
    EXPECT_EQ(config.cameras[1].onvif, "http://10.0.0.7/onvif/device_service");
    EXPECT_EQ(config.cameras[1].user, "admin");
    EXPECT_EQ(config.cameras[1].password, "p#ss w");
    EXPECT_TRUE(config.holdsSecrets);

    const struct {
        NewCamera camera;
        const char *reason;
    } refused[] = {
        {{"door", "http://10.0.0.7/onvif/device_service", "", "", ""}, "named door already"},
        {{"gate", "http://10.0.0.7/onvif/device_service", "a\n[camera x]", "", ""},
         "user: no line"},
        {{"gate", "http://10.0.0.7/onvif/device_service", "a", "pw ", ""}, "password: no line"},
        {{"gate", "https://10.0.0.7/", "", "", ""}, "onvif is http://"},
        {{"../x", "http://10.0.0.7/onvif/device_service", "", "", ""}, "camera name"},
    };
    for (const auto &c : refused) {
        EXPECT_TRUE(AddCameraSection(text, c.camera, why).empty()) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // The same device twice is one camera.
    EXPECT_TRUE(
        AddCameraSection(added, {"gate2", "http://10.0.0.7/onvif/device_service", "", "", ""}, why)
            .empty());
    EXPECT_NE(why.find("camera gate already"), std::string::npos) << why;
}

TEST(Access, HostOriginTokenAndSessions) {
    AccessRules open("");
    const RequestFacts local{.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8080"};
    EXPECT_EQ(open.Check(local, true), Verdict::Allowed);
    // A name made to point here (DNS rebinding) is not this machine's.
    EXPECT_EQ(open.Check({.host = "evil.example:8080"}, false), Verdict::WrongHost);
    EXPECT_EQ(open.Check({.host = "localhost:8080", .origin = "http://evil.example"}, true),
              Verdict::WrongOrigin);
    EXPECT_EQ(open.Check({.host = "localhost:8080"}, true), Verdict::WrongOrigin);
    EXPECT_EQ(open.Check({.host = "localhost:8080"}, false), Verdict::Allowed);

    AccessRules guarded("t0ken");
    const RequestFacts lan{.host = "192.168.1.2:8080", .origin = "https://192.168.1.2:8080",
                           .tls = true};
    EXPECT_EQ(guarded.Check(lan, true), Verdict::LoginNeeded);
    EXPECT_TRUE(guarded.Login("t0ke").empty());
    EXPECT_TRUE(guarded.Login("t0ken!").empty());
    const std::string session = guarded.Login("t0ken");
    ASSERT_EQ(session.size(), 32U);
    EXPECT_NE(session, guarded.Login("t0ken"));
    const std::string cookie = "theme=dark; vlnet_session=" + session;
    RequestFacts withCookie = lan;
    withCookie.cookie = cookie;
    EXPECT_EQ(guarded.Check(withCookie, true), Verdict::Allowed);
    withCookie.origin = "https://elsewhere";
    EXPECT_EQ(guarded.Check(withCookie, true), Verdict::WrongOrigin);
    RequestFacts forged = lan;
    const std::string forgedCookie = "vlnet_session=" + std::string(32, '0');
    forged.cookie = forgedCookie;
    EXPECT_EQ(guarded.Check(forged, false), Verdict::LoginNeeded);
    RequestFacts bearer = lan;
    bearer.authorization = "Bearer t0ken";
    EXPECT_EQ(guarded.Check(bearer, false), Verdict::Allowed);
    bearer.authorization = "Bearer t0ken2";
    EXPECT_EQ(guarded.Check(bearer, false), Verdict::LoginNeeded);
    EXPECT_NE(AccessRules::SessionCookie(session, true).find("HttpOnly; SameSite=Strict; Secure"),
              std::string::npos);
}

SharedMessage Message(OutMessage::Kind kind, bool key, size_t bytes) {
    auto message = std::make_shared<OutMessage>();
    message->kind = kind;
    message->key = key;
    message->bytes.assign(bytes, 'x');
    return message;
}

TEST(ViewerQueue, SlowViewerGetsKeyFramesOnlyThenIsDisconnected) {
    ViewerQueue queue({.keyOnlyBytes = 1000, .dropBytes = 5000, .behindLimitMs = 10000});
    using Kind = OutMessage::Kind;
    using Offer = ViewerQueue::Offer;
    EXPECT_EQ(queue.Push(Message(Kind::Video, true, 600), 0), Offer::Queued);
    EXPECT_EQ(queue.Push(Message(Kind::Video, false, 600), 0), Offer::Queued);
    EXPECT_FALSE(queue.Behind());
    // Past the first limit: pictures that need others, and sound, are skipped.
    EXPECT_EQ(queue.Push(Message(Kind::Video, false, 100), 10), Offer::Skipped);
    EXPECT_TRUE(queue.Behind());
    EXPECT_EQ(queue.Push(Message(Kind::Sound, false, 10), 10), Offer::Skipped);
    EXPECT_EQ(queue.Push(Message(Kind::Text, false, 50), 10), Offer::Queued);
    EXPECT_EQ(queue.Push(Message(Kind::Video, true, 600), 20), Offer::Queued);
    EXPECT_EQ(queue.QueuedBytes(), 1850U);
    // Drained half way: no longer behind. The key frame queued while behind began a new group,
    // so the pictures after it go again.
    while (queue.QueuedBytes() > 500) {
        queue.Pop();
    }
    EXPECT_FALSE(queue.Behind());
    EXPECT_EQ(queue.Push(Message(Kind::Video, false, 100), 30), Offer::Queued)
        << "the key frame queued while behind started a new group";
    // The memory limit is never passed: one more would pass it, so the viewer is dropped.
    ViewerQueue stalled({.keyOnlyBytes = 1000, .dropBytes = 5000, .behindLimitMs = 10000});
    uint32_t now = 0;
    Offer last = Offer::Queued;
    while (last != Offer::Disconnect && now < 100000) {
        last = stalled.Push(Message(Kind::Video, true, 700), now += 40);
        EXPECT_LE(stalled.QueuedBytes(), 5000U);
    }
    EXPECT_EQ(last, Offer::Disconnect);
    // A viewer behind for longer than its limit is dropped even while it has room.
    ViewerQueue slow({.keyOnlyBytes = 1000, .dropBytes = 100000, .behindLimitMs = 10000});
    slow.Push(Message(Kind::Video, true, 1500), 0);
    EXPECT_EQ(slow.Push(Message(Kind::Video, true, 10), 1), Offer::Queued);
    EXPECT_TRUE(slow.Behind());
    EXPECT_EQ(slow.Push(Message(Kind::Video, true, 10), 9000), Offer::Queued);
    EXPECT_EQ(slow.Push(Message(Kind::Video, true, 10), 10002), Offer::Disconnect);
}

// One message of tests/fixtures/media_messages.txt, which the page's test reads as well.
struct GoldenMessage {
    std::string name;
    std::map<std::string, std::string> fields;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (const char c : hex) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<GoldenMessage> GoldenMessages() {
    std::ifstream in(VLNET_TEST_FIXTURES "/media_messages.txt");
    std::vector<GoldenMessage> messages;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "message") {
            messages.push_back({value, {}, {}});
        } else if (!messages.empty() && key == "bytes") {
            const auto more = FromHex(value);
            messages.back().bytes.insert(messages.back().bytes.end(), more.begin(), more.end());
        } else if (!messages.empty()) {
            messages.back().fields[key] = value;
        }
    }
    return messages;
}

TEST(MediaMessage, FramesAreSentAsTheGoldenBytesAndReadBack) {
    const auto messages = GoldenMessages();
    ASSERT_FALSE(messages.empty()) << "tests/fixtures/media_messages.txt not read";
    for (const GoldenMessage &golden : messages) {
        SCOPED_TRACE(golden.name);
        const auto field = [&](const char *name) { return golden.fields.at(name); };
        const std::vector<uint8_t> payload = FromHex(field("payload"));
        VLNET_FRAME frame{};
        frame.size = sizeof frame;
        frame.kind = field("kind") == "0" ? VLNET_FRAME_VIDEO : VLNET_FRAME_SOUND;
        frame.codec = std::stoi(field("codec"));
        frame.keyPoint = std::stoi(field("key"));
        frame.width = std::stoi(field("width"));
        frame.height = std::stoi(field("height"));
        frame.sampleRate = std::stoi(field("sampleRate"));
        frame.timeUs = std::stoll(field("timeUs"));
        frame.length = static_cast<int32_t>(payload.size());
        frame.data = payload.data();
        const auto view = static_cast<uint16_t>(std::stoi(field("view")));
        const double arrival = std::stod(field("arrivalMs"));

        const bool wall = field("wall") == "1";
        const SharedMessage message = MakeMediaMessage(view, frame, arrival, wall);
        EXPECT_EQ(message->kind, frame.kind == VLNET_FRAME_VIDEO ? OutMessage::Kind::Video
                                                                 : OutMessage::Kind::Sound);
        EXPECT_EQ(message->key, frame.keyPoint != 0);
        const std::vector<uint8_t> sent(message->bytes.begin(), message->bytes.end());
        EXPECT_EQ(sent, golden.bytes);

        const auto header = ReadMediaHeader(golden.bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->kind, std::stoi(field("kind")));
        EXPECT_EQ(header->view, view);
        EXPECT_EQ(header->codec, frame.codec);
        EXPECT_EQ(header->key, frame.keyPoint != 0);
        EXPECT_EQ(header->wallStream, wall);
        EXPECT_EQ(header->width, frame.width);
        EXPECT_EQ(header->height, frame.height);
        EXPECT_EQ(header->sampleRate, static_cast<uint32_t>(frame.sampleRate));
        EXPECT_EQ(header->timeUs, frame.timeUs);
        EXPECT_EQ(header->arrivalEpochMs, arrival);
        // Too short, or of another version: not read.
        EXPECT_FALSE(ReadMediaHeader(std::span(golden.bytes).first(kMediaHeaderSize - 1)));
        std::vector<uint8_t> later = golden.bytes;
        later[0] = kMediaVersion + 1;
        EXPECT_FALSE(ReadMediaHeader(later));
    }
}

TEST(Query, TargetsAndFormsAreDecodedAndMalformedOnesRefused) {
    const auto target = ParseTarget("/api/recordings?from=2026-12-15+08%3A00%3A00&type=alarm&x");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/api/recordings");
    EXPECT_EQ(target->fields.at("from"), "2026-12-15 08:00:00");
    EXPECT_EQ(target->fields.at("type"), "alarm");
    EXPECT_EQ(target->fields.at("x"), "");
    const auto camera = ParseTarget("/api/cameras/back%20door/snapshot");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->path, "/api/cameras/back door/snapshot");
    for (const char *bad : {"", "api", "/a%", "/a%4", "/a%zz", "/a?b=%00", "/a?%g1=2"}) {
        EXPECT_FALSE(ParseTarget(bad)) << bad;
    }
}

TEST(Query, WatchCommandNamesTheCamerasShownAndTheOneHeard) {
    const auto views = ParseWatchCommand(
        R"({"type":"watch","views":[{"camera":"front","sound":true},{"camera":"back"},{"camera":7},"x",)"
        R"({"camera":"gate","sound":"yes"}]})");
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 3U);
    EXPECT_EQ((*views)[0].camera, "front");
    EXPECT_TRUE((*views)[0].sound);
    EXPECT_FALSE((*views)[1].sound);
    EXPECT_EQ((*views)[2].camera, "gate");
    EXPECT_FALSE((*views)[2].sound);
    for (const char *other : {"", "[]", R"({"type":"watch","views":3})", R"({"type":"watch"})",
                              R"({"views":[]})", R"({"type":"see","views":[]})",
                              R"({"type":3,"views":[]})", R"({"type":"watch","views":[)", "null"}) {
        EXPECT_FALSE(ParseWatchCommand(other)) << other;
    }
    EXPECT_TRUE(ParseWatchCommand(R"({"type":"watch","views":[]})")->empty());
    // Each view's size in pixels: what is not a number is none, past any screen the largest.
    const auto sized = ParseWatchCommand(
        R"({"type":"watch","views":[{"camera":"a","width":1280,"height":720.6},)"
        R"({"camera":"b","width":"big","height":-5},{"camera":"c","width":1e12,"height":10}]})");
    ASSERT_TRUE(sized);
    ASSERT_EQ(sized->size(), 3U);
    EXPECT_EQ((*sized)[0].width, 1280);
    EXPECT_EQ((*sized)[0].height, 720);
    EXPECT_EQ((*sized)[1].width, 0);
    EXPECT_EQ((*sized)[1].height, 0);
    EXPECT_EQ((*sized)[2].width, 16384);
    EXPECT_EQ((*sized)[1].camera, "b");
    EXPECT_EQ((*views)[0].width, 0);
}

TEST(Query, PlaybackCommandsOpenARecordingAndDriveIt) {
    using Action = PlaybackCommand::Action;
    const auto open = ParsePlaybackCommand(R"({"type":"play","recording":"r12"})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->action, Action::Open);
    EXPECT_EQ(open->recording, "r12");
    const auto camera = ParsePlaybackCommand(R"({"type":"play","camera":"front","at":1700000000123})");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->action, Action::Open);
    EXPECT_EQ(camera->camera, "front");
    EXPECT_EQ(camera->atMs, 1700000000123);
    EXPECT_TRUE(camera->recording.empty());
    const std::pair<const char *, Action> actions[] = {
        {"pause", Action::Pause},   {"continue", Action::Continue}, {"step", Action::Step},
        {"slower", Action::Slower}, {"normal", Action::Normal},     {"faster", Action::Faster},
        {"stop", Action::Stop}};
    for (const auto &[name, action] : actions) {
        const auto parsed = ParsePlaybackCommand(std::string(R"({"type":"playback","action":")") + name + "\"}");
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->action, action) << name;
    }
    const auto seek = ParsePlaybackCommand(R"({"type":"playback","action":"seek","seconds":125.7})");
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->action, Action::Seek);
    EXPECT_EQ(seek->seconds, 125U);
    for (const char *bad :
         {"", "null", R"({"type":"play","recording":3})", R"({"type":"play","recording":""})",
          R"({"type":"play"})", R"({"play":"r12"})", R"({"type":"playback","action":"rewind"})",
          R"({"playback":"pause"})", R"({"type":"play","action":"pause"})",
          R"({"type":"playback","action":"seek"})",
          R"({"type":"playback","action":"seek","seconds":-1})",
          R"({"type":"playback","action":"seek","seconds":"10"})",
          R"({"type":"playback","action":"seek","seconds":1e12})",
          R"({"type":"play","camera":"","at":5})", R"({"type":"play","camera":"front","at":-5})",
          R"({"type":"play","camera":"front","at":"5"})", R"({"type":"play","camera":7,"at":5})",
          R"({"type":"watch","views":[]})"}) {
        EXPECT_FALSE(ParsePlaybackCommand(bad)) << bad;
    }
}

// tests/fixtures/page_commands.txt: the texts the page sends (its own test checks it makes
// exactly these), each read as it is meant.
TEST(Query, ThePagesOwnTextsAreReadAsMeant) {
    using Action = PlaybackCommand::Action;
    const std::map<std::string, Action> actions = {
        {"pause", Action::Pause},   {"continue", Action::Continue}, {"step", Action::Step},
        {"slower", Action::Slower}, {"normal", Action::Normal},     {"faster", Action::Faster},
        {"stop", Action::Stop},     {"seek", Action::Seek}};
    std::ifstream in(VLNET_TEST_FIXTURES "/page_commands.txt");
    std::string line;
    int read = 0;
    while (std::getline(in, line)) {
        const auto bar = line.find(" | ");
        if (line.empty() || line[0] == '#' || bar == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(line);
        ++read;
        std::istringstream what(line.substr(0, bar));
        const std::string text = line.substr(bar + 3);
        std::string kind;
        what >> kind;
        if (kind == "watch") {
            const auto views = ParseWatchCommand(text);
            ASSERT_TRUE(views);
            size_t at = 0;
            for (std::string camera; what >> camera; ++at) {
                ASSERT_LT(at, views->size());
                const bool heard = camera.back() == '+';
                const std::string name = heard ? camera.substr(0, camera.size() - 1) : camera;
                EXPECT_EQ((*views)[at].camera, name);
                EXPECT_EQ((*views)[at].sound, heard);
            }
            EXPECT_EQ(at, views->size());
        } else if (kind == "play") {
            std::string id;
            what >> id;
            const auto command = ParsePlaybackCommand(text);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->action, Action::Open);
            EXPECT_EQ(command->recording, id);
        } else if (kind == "play-at") {
            std::string camera;
            int64_t at = 0;
            what >> camera >> at;
            const auto command = ParsePlaybackCommand(text);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->action, Action::Open);
            EXPECT_EQ(command->camera, camera);
            EXPECT_EQ(command->atMs, at);
        } else {
            ASSERT_EQ(kind, "playback");
            std::string action;
            uint32_t seconds = 0;
            what >> action >> seconds;
            const auto command = ParsePlaybackCommand(text);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->action, actions.at(action));
            EXPECT_EQ(command->seconds, seconds);
        }
    }
    EXPECT_GT(read, 0) << "tests/fixtures/page_commands.txt not read";
}

TEST(WebAssets, PageFilesAreServedAndTheLoginMessageIsEscaped) {
    const WebAsset *page = FindWebAsset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->body.find("<title>vlnet</title>"), std::string_view::npos);
    EXPECT_STREQ(FindWebAsset("/app.js")->contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(FindWebAsset("/login.html"), nullptr);
    EXPECT_EQ(FindWebAsset("/../etc/passwd"), nullptr);
    const std::string login = LoginPage("<b>wrong</b>");
    EXPECT_NE(login.find("&lt;b&gt;wrong&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(login.find("{{message}}"), std::string::npos);
}

} // namespace

namespace {

// The sample lines of one metric ("name{labels}" -> value).
std::map<std::string, std::string> Samples(const std::string &text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            const size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return samples;
}

TEST(Metrics, FiguresAreWrittenInTheScrapersFormatAndPassItsChecker) {
    MetricsSnapshot snapshot;
    snapshot.cameras.push_back({.name = "front",
                                .state = "playing",
                                .kbps = 4096,
                                .pictures = 12345678901,
                                .packetsReceived = 900,
                                .packetsLost = 3,
                                .reconnects = 2,
                                .recording = true,
                                .bytesRecorded = 1 << 20,
                                .segmentsClosed = 4,
                                .segmentCloseSeconds = 0.25});
    // A name with every character the format escapes.
    snapshot.cameras.push_back({.name = "say \"hi\"\\n\n", .state = "lost"});
    // A camera with a wall stream, watched on the wall alone: its main stream closed.
    snapshot.cameras.push_back(
        {.name = "yard",
         .state = "playing",
         .mainStream = StreamRow{.open = false, .pictures = 50},
         .wallStream = StreamRow{.open = true, .kbps = 300, .pictures = 75}});
    snapshot.disks.push_back({.path = "/srv/a", .available = true, .freeBytes = 5000000000});
    snapshot.catalogSegments = 17;
    const std::string text = MetricsText(snapshot);
    const auto samples = Samples(text);

    EXPECT_EQ(samples.at(R"(vlnet_camera_state{camera="front",state="playing"})"), "1");
    EXPECT_EQ(samples.at(R"(vlnet_camera_state{camera="front",state="lost"})"), "0");
    EXPECT_EQ(samples.at(R"(vlnet_camera_state{camera="say \"hi\"\\n\n",state="lost"})"), "1");
    EXPECT_EQ(samples.at(R"(vlnet_camera_pictures_total{camera="front"})"), "12345678901");
    EXPECT_EQ(samples.at(R"(vlnet_camera_packets_lost_total{camera="front"})"), "3");
    EXPECT_EQ(samples.at(R"(vlnet_camera_reconnects_total{camera="front"})"), "2");
    EXPECT_EQ(samples.at(R"(vlnet_camera_recording{camera="front",kind="normal"})"), "1");
    EXPECT_EQ(samples.at(R"(vlnet_camera_recording{camera="front",kind="event"})"), "0");
    EXPECT_EQ(samples.at(R"(vlnet_camera_segment_close_seconds_sum{camera="front"})"), "0.25");
    EXPECT_EQ(samples.at(R"(vlnet_camera_segment_close_seconds_count{camera="front"})"), "4");
    EXPECT_EQ(samples.at(R"(vlnet_disk_free_bytes{disk="/srv/a"})"), "5000000000");
    EXPECT_EQ(samples.at("vlnet_catalog_segments"), "17");
    EXPECT_EQ(samples.at(R"(vlnet_camera_stream_open{camera="yard",stream="main"})"), "0");
    EXPECT_EQ(samples.at(R"(vlnet_camera_stream_open{camera="yard",stream="wall"})"), "1");
    EXPECT_EQ(samples.at(R"(vlnet_camera_stream_bitrate_kbps{camera="yard",stream="wall"})"),
              "300");
    EXPECT_EQ(samples.at(R"(vlnet_camera_stream_pictures_total{camera="yard",stream="main"})"),
              "50");
    // A camera of one stream has no stream rows.
    EXPECT_EQ(samples.count(R"(vlnet_camera_stream_open{camera="front",stream="main"})"), 0U);
    // Nothing but comments and samples: an escaped line feed never breaks a line.
    EXPECT_EQ(text.find("\n\n\""), std::string::npos);

    // Prometheus' own checker reads it without a complaint.
    const std::string file = testing::TempDir() + "/metrics.txt";
    std::ofstream(file) << text;
    const std::string command = "promtool check metrics < '" + file + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_EQ(said, "");
}

TEST(Metrics, AServerWithoutCamerasOrCatalogWritesNothingToMisread) {
    EXPECT_EQ(MetricsText({}), "");
}

} // namespace
