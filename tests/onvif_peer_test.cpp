// The ONVIF client against a real device: onvif_simple_server under lighttpd, started for each
// case by tests/support/onvif_peer.py with its PTZ commands pointed at a script that logs them
// and its events at files the test creates and removes.
#include "onvif/onvif_device.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using namespace std::chrono_literals;

constexpr const char *kRtsp = "rtsp://127.0.0.1:8554/peer_live";

// The peer as a child process: "READY <device url> <motion file> <input file>" on its first line
// once it answers.
class Peer {
  public:
    Peer(const std::string &folder, const std::string &password) {
        int pipes[2];
        if (pipe(pipes) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipes[0]);
        std::vector<std::string> words = {"/usr/bin/python3", VLNET_ONVIF_PEER, "serve",
                                          "--build-dir", VLNET_PEER_BUILD, "--dir", folder,
                                          "--user", "admin", "--password", password,
                                          "--rtsp", kRtsp};
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipes[1]);
        FILE *out = fdopen(pipes[0], "r");
        std::array<char, 512> line{};
        if (out != nullptr && fgets(line.data(), line.size(), out) != nullptr) {
            first_ = line.data();
            while (!first_.empty() && first_.back() == '\n') {
                first_.pop_back();
            }
        }
        if (out != nullptr) {
            fclose(out);
        }
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // "READY URL MOTION_FILE INPUT_FILE": word 1, 2 or 3.
    std::optional<std::string> Word(int number) const {
        if (first_.rfind("READY ", 0) != 0) {
            return std::nullopt;
        }
        std::istringstream words(first_);
        std::string word;
        for (int i = 0; i <= number; ++i) {
            if (!(words >> word)) {
                return std::nullopt;
            }
        }
        return word;
    }
    std::optional<std::string> Url() const { return Word(1); }
    bool CannotBuild() const { return first_.rfind("SKIP", 0) == 0; }
    const std::string &Said() const { return first_; }

  private:
    pid_t pid_ = -1;
    std::string first_;
};

class OnvifPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_ = std::make_unique<Peer>(folder_.Path().string() + "/peer", "secret");
        if (peer_->CannotBuild()) {
            GTEST_SKIP() << peer_->Said();
        }
        ASSERT_TRUE(peer_->Url()) << "the peer did not start: " << peer_->Said();
        url_ = *peer_->Url();
        ASSERT_TRUE(peer_->Word(3)) << peer_->Said();
        motion_ = *peer_->Word(2);
        input_ = *peer_->Word(3);
    }
    onvif::Device Device(const std::string &password = "secret") {
        return onvif::Device(url_, {"admin", password}, {2000ms, 1 << 20});
    }
    std::string PtzLog() const {
        std::ifstream in(folder_.Path() / "peer" / "ptz.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The pulled events until one of `kind` in state `on` came, or `limit` passed.
    static std::optional<onvif::Event> PullUntil(onvif::Device &device, onvif::Subscription &sub,
                                                 onvif::Event::Kind kind, bool on,
                                                 std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto events = device.Pull(sub, 1s);
            EXPECT_TRUE(events) << events.error();
            if (!events) {
                return std::nullopt;
            }
            for (const onvif::Event &event : *events) {
                if (event.kind == kind && event.on == on) {
                    return event;
                }
            }
        }
        return std::nullopt;
    }

    testsupport::TempDir folder_;
    std::unique_ptr<Peer> peer_;
    std::string url_;
    std::string motion_, input_; // an event is on while its file exists
};

TEST_F(OnvifPeerTest, InformationProfilesAndAddresses) {
    onvif::Device device = Device();
    auto info = device.Information();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->manufacturer, "PeerMaker");
    EXPECT_EQ(info->model, "PeerModel");
    EXPECT_EQ(info->firmware, "1.2.3");
    EXPECT_EQ(info->serial, "SN0042");
    EXPECT_EQ(info->hardware, "HW42");

    auto services = device.ServiceAddresses();
    ASSERT_TRUE(services) << services.error();
    const std::string host = url_.substr(0, url_.find("/onvif/"));
    EXPECT_EQ(services->media.rfind(host + "/", 0), 0U) << services->media;
    EXPECT_EQ(services->ptz.rfind(host + "/", 0), 0U) << services->ptz;
    EXPECT_EQ(services->events.rfind(host + "/", 0), 0U) << services->events;

    auto profiles = device.Profiles();
    ASSERT_TRUE(profiles) << profiles.error();
    ASSERT_EQ(profiles->size(), 2U);
    const onvif::Profile &main = profiles->at(0);
    EXPECT_FALSE(main.token.empty());
    EXPECT_EQ(main.name, "Profile_0");
    EXPECT_EQ(main.encoding, "H264");
    EXPECT_EQ(main.width, 1920);
    EXPECT_EQ(main.height, 1080);
    EXPECT_TRUE(main.ptz);
    EXPECT_EQ(profiles->at(1).width, 640);

    auto stream = device.StreamUri(main.token);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(*stream, kRtsp);
    auto sub = device.StreamUri(profiles->at(1).token);
    ASSERT_TRUE(sub) << sub.error();
    EXPECT_EQ(*sub, std::string(kRtsp) + "_sub");
    auto snapshot = device.SnapshotUri(main.token);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_NE(snapshot->find("/snapshot.jpg"), std::string::npos) << *snapshot;
    auto clock = device.ClockOffset();
    ASSERT_TRUE(clock) << clock.error();
    EXPECT_LE(std::abs(clock->count()), 5); // the peer runs on this machine's clock
}

TEST_F(OnvifPeerTest, PtzMovesStopsAndPresets) {
    onvif::Device device = Device();
    auto profiles = device.Profiles();
    ASSERT_TRUE(profiles && !profiles->empty()) << profiles.error();
    const std::string token = profiles->at(0).token;

    ASSERT_TRUE(device.Move(token, 0.5F, 0, 0)) << "move";
    EXPECT_NE(PtzLog().find("-m right -s 0.500000"), std::string::npos) << PtzLog();
    ASSERT_TRUE(device.Move(token, 0, -0.25F, 0));
    EXPECT_NE(PtzLog().find("-m down -s 0.250000"), std::string::npos) << PtzLog();
    auto stopped = device.Stop(token);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_NE(PtzLog().find("-m stop"), std::string::npos) << PtzLog();

    auto presets = device.Presets(token);
    ASSERT_TRUE(presets) << presets.error();
    ASSERT_EQ(presets->size(), 2U);
    EXPECT_EQ(presets->at(0).name, "Door");
    EXPECT_EQ(presets->at(1).name, "Gate");
    auto went = device.GotoPreset(token, presets->at(1).token);
    ASSERT_TRUE(went) << went.error();
    EXPECT_NE(PtzLog().find("-p 2"), std::string::npos) << PtzLog();
    // A token the device does not have is its fault, read as a failure.
    EXPECT_FALSE(device.GotoPreset(token, "PresetToken_99"));
}

TEST_F(OnvifPeerTest, MotionAndInputEventsRenewAndUnsubscribe) {
    onvif::Device device = Device();
    auto subscription = device.Subscribe(60s);
    ASSERT_TRUE(subscription) << subscription.error();
    EXPECT_GT(subscription->terminates, std::chrono::system_clock::now() + 30s);
    ASSERT_TRUE(device.Pull(*subscription, 1s)); // the initial states

    std::ofstream(motion_).put('1');
    const auto touched = std::chrono::steady_clock::now();
    auto on = PullUntil(device, *subscription, onvif::Event::Kind::Motion, true, 2s);
    ASSERT_TRUE(on) << "no motion within 2 s of the file's creation";
    EXPECT_LT(std::chrono::steady_clock::now() - touched, 2500ms);
    EXPECT_EQ(on->topic, "tns1:VideoSource/MotionAlarm");
    EXPECT_EQ(on->source, "VideoSourceToken");
    EXPECT_LT(std::chrono::abs(on->time - std::chrono::system_clock::now()), 10s);

    std::remove(motion_.c_str());
    ASSERT_TRUE(PullUntil(device, *subscription, onvif::Event::Kind::Motion, false, 3s))
        << "no motion off after the file's removal";

    std::ofstream(input_).put('1');
    auto alarm = PullUntil(device, *subscription, onvif::Event::Kind::Alarm, true, 3s);
    ASSERT_TRUE(alarm) << "no digital input event";
    EXPECT_EQ(alarm->source, "DIN0");
    std::remove(input_.c_str());

    const auto before = subscription->terminates;
    std::this_thread::sleep_for(1100ms);
    auto renewed = device.Renew(*subscription);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_GT(subscription->terminates, before);

    auto gone = device.Unsubscribe(*subscription);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(device.Pull(*subscription, 1s)) << "a pull after unsubscribing";
}

TEST_F(OnvifPeerTest, PullRenewsASubscriptionNearItsEnd) {
    onvif::Device device = Device();
    auto subscription = device.Subscribe(6s);
    ASSERT_TRUE(subscription) << subscription.error();
    const auto first = subscription->terminates;
    EXPECT_LE(first, std::chrono::system_clock::now() + 7s);
    ASSERT_TRUE(device.Pull(*subscription, 1s));
    EXPECT_EQ(subscription->terminates, first) << "renewed with most of its time left";
    // Less than a third of its lifetime left: the next pull renews it first.
    std::this_thread::sleep_until(first - 1500ms);
    auto events = device.Pull(*subscription, 1s);
    ASSERT_TRUE(events) << events.error();
    EXPECT_GT(subscription->terminates, first + 2s);
    // The device still knows it past its first termination time.
    std::this_thread::sleep_until(first + 1s);
    EXPECT_TRUE(device.Pull(*subscription, 1s));
    EXPECT_TRUE(device.Unsubscribe(*subscription));
}

TEST_F(OnvifPeerTest, WrongPasswordIsCredentialsRefused) {
    onvif::Device device = Device("not-the-password");
    auto info = device.Information();
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "credentials refused");
    auto profiles = device.Profiles();
    ASSERT_FALSE(profiles);
    EXPECT_EQ(profiles.error(), "credentials refused");
    EXPECT_EQ(info.error().find("not-the-password"), std::string::npos);
}

} // namespace
