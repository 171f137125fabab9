// An ONVIF camera's thread against a scripted device: where the stream is asked and asked
// again, the failures the page is shown, and the event subscription kept, made again and ended.
#include "tools/serve/camera_device.h"
#include "tools/serve/onvif_camera.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace vlnet::serve {
namespace {

using namespace std::chrono_literals;

class ScriptedDevice : public CameraDevice {
public:
    // Each asking of the stream takes the next answer; the last one stays.
    std::deque<std::pair<bool, std::string>> streams; // ok, address or why
    std::deque<std::vector<DeviceEvent>> pulls;       // each pull's events, then none
    std::atomic<int> pullFailuresLeft{0};
    std::atomic<int> streamAsks{0}, subscribes{0}, unsubscribes{0};
    std::mutex lock;

    bool StreamAddress(std::string &address, std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock);
        ++streamAsks;
        const auto answer = streams.front();
        if (streams.size() > 1) {
            streams.pop_front();
        }
        (answer.first ? address : why) = answer.second;
        return answer.first;
    }
    bool Move(const PtzVelocity & /*velocity*/, std::string & /*why*/) override { return true; }
    bool StopMove(std::string & /*why*/) override { return true; }
    bool Presets(std::vector<DevicePreset> & /*presets*/, std::string & /*why*/) override {
        return true;
    }
    bool GotoPreset(const std::string & /*token*/, std::string & /*why*/) override { return true; }
    bool Subscribe(std::string & /*why*/) override {
        ++subscribes;
        return true;
    }
    bool Pull(std::vector<DeviceEvent> &events, std::chrono::seconds /*wait*/,
              std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock);
        if (pullFailuresLeft > 0) {
            --pullFailuresLeft;
            why = "connection refused";
            return false;
        }
        events.clear();
        if (!pulls.empty()) {
            events = pulls.front();
            pulls.pop_front();
        }
        return true;
    }
    void Unsubscribe() override { ++unsubscribes; }
    std::string WallStreamAddress() override {
        const std::lock_guard<std::mutex> guard(lock);
        return wall;
    }
    std::string wall; // under lock
};

class RecordingTarget : public StreamTarget {
public:
    std::mutex lock;
    std::vector<std::string> used;
    std::string failure;
    std::atomic<bool> failing{true};

    void UseStream(const std::string &address) override {
        const std::lock_guard<std::mutex> guard(lock);
        used.push_back(address);
        failing = false;
    }
    void UseWallStream(const std::string &address) override {
        const std::lock_guard<std::mutex> guard(lock);
        walls.push_back(address);
    }
    std::vector<std::string> walls;
    bool StreamFailing() const override { return failing; }
    void DeviceFailure(const std::string &why) override {
        const std::lock_guard<std::mutex> guard(lock);
        failure = why;
    }
    std::vector<std::string> Used() {
        const std::lock_guard<std::mutex> guard(lock);
        return used;
    }
    std::vector<std::string> Walls() {
        const std::lock_guard<std::mutex> guard(lock);
        return walls;
    }
    std::string Failure() {
        const std::lock_guard<std::mutex> guard(lock);
        return failure;
    }
};

const DeviceTimings kFast{20ms, 60ms, 20ms, std::chrono::seconds(0), 5ms};

template <typename Check> bool Eventually(Check check) {
    for (int i = 0; i < 400; ++i) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return check();
}

TEST(DeviceThread, AsksForTheStreamUntilTheDeviceAnswersAndAgainWhileItFails) {
    ScriptedDevice device;
    device.streams = {{false, "credentials refused"},
                      {false, "credentials refused"},
                      {true, "rtsp://10.0.0.5/main"},
                      {true, "rtsp://10.0.0.5/moved"}};
    device.wall = "rtsp://10.0.0.5/sub";
    RecordingTarget target;
    DeviceThread thread(
        "door", device, target, [](const Notice &) {}, kFast);
    thread.Start();
    // The page shows the device's refusal until it answers, then nothing.
    ASSERT_TRUE(Eventually([&] { return target.Failure() == "credentials refused"; }));
    ASSERT_TRUE(Eventually([&] { return !target.Used().empty(); }));
    EXPECT_EQ(target.Used().front(), "rtsp://10.0.0.5/main");
    EXPECT_EQ(target.Failure(), "");
    // With the main stream, the device's wall stream; none while it did not answer.
    ASSERT_TRUE(Eventually([&] { return !target.Walls().empty(); }));
    EXPECT_EQ(target.Walls(), std::vector<std::string>{"rtsp://10.0.0.5/sub"});
    // While the stream plays, the device is not asked again.
    const int asks = device.streamAsks;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(device.streamAsks, asks);
    // It failed: the device is asked again, and its new address used.
    target.failing = true;
    ASSERT_TRUE(Eventually([&] { return target.Used().size() >= 2; }));
    EXPECT_EQ(target.Used()[1], "rtsp://10.0.0.5/moved");
    // A device that no longer offers it says so: the camera's wall stream goes.
    {
        const std::lock_guard<std::mutex> guard(device.lock);
        device.wall.clear();
    }
    target.failing = true;
    ASSERT_TRUE(Eventually([&] { return target.Walls().size() >= 3; }));
    EXPECT_EQ(target.Walls().back(), "");
    thread.Stop();
}

TEST(DeviceThread, EventsBecomeTheMakersNoticesAndTheSubscriptionIsKept) {
    ScriptedDevice device;
    device.streams = {{true, "rtsp://h/s"}};
    using Kind = DeviceEvent::Kind;
    device.pulls = {{{Kind::Motion, true}},
                    {},
                    {{Kind::Motion, false}, {Kind::Alarm, true}, {Kind::Alarm, false}}};
    RecordingTarget target;
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> notices;
    DeviceThread thread(
        "door", device, target,
        [&](const Notice &notice) {
            const std::lock_guard<std::mutex> guard(lock);
            notices.emplace_back(notice.code, notice.value);
        },
        kFast);
    thread.Start();
    const auto count = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return notices.size();
    };
    ASSERT_TRUE(Eventually([&] { return count() == 3; }));
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Motion on and off as a one-region mask; an alarm's start alone, as the maker's.
        const std::vector<std::pair<int32_t, int32_t>> expected = {
            {VLNET_NOTIFY_MOTION, 1}, {VLNET_NOTIFY_MOTION, 0}, {VLNET_NOTIFY_ALARM, 1}};
        EXPECT_EQ(notices, expected);
    }
    EXPECT_EQ(device.subscribes, 1);
    // A pull that fails: the old subscription is dropped and a new one made.
    device.pullFailuresLeft = 2;
    ASSERT_TRUE(Eventually([&] { return device.subscribes >= 3 && device.pullFailuresLeft == 0; }));
    EXPECT_GE(device.unsubscribes, 2);
    const int before = device.unsubscribes;
    thread.Stop();
    // Stopping ends the subscription on the device.
    EXPECT_EQ(device.unsubscribes, before + 1);
}

TEST(CameraDevice, PageMovesAsVelocities) {
    const struct {
        const char *move;
        float pan, tilt, zoom;
    } cases[] = {{"up", 0, 0.5F, 0},    {"down", 0, -0.5F, 0},  {"left", -0.5F, 0, 0},
                 {"right", 0.5F, 0, 0}, {"zoomin", 0, 0, 0.5F}, {"zoomout", 0, 0, -0.5F}};
    for (const auto &c : cases) {
        const auto velocity = VelocityFor(c.move);
        ASSERT_TRUE(velocity) << c.move;
        EXPECT_EQ(velocity->pan, c.pan) << c.move;
        EXPECT_EQ(velocity->tilt, c.tilt) << c.move;
        EXPECT_EQ(velocity->zoom, c.zoom) << c.move;
    }
    EXPECT_FALSE(VelocityFor("stop"));
    EXPECT_FALSE(VelocityFor("sideways"));
}

} // namespace
} // namespace vlnet::serve
