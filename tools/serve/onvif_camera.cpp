/*
 * Runs one camera's loop against its device. Each round first looks after the stream's address,
 * then the events, then sleeps until the next thing is due. The due times nextResolve_ and
 * nextSubscribe_ space out the requests after a failure, and subscribed_ tells whether there is a
 * subscription to pull from and to end. Only stopping_ is shared with the owner's thread, under
 * lock_; setting it ends the sleep and with it the loop.
 */
#include "tools/serve/onvif_camera.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vlnet::serve {

using Clock = std::chrono::steady_clock;

DeviceThread::DeviceThread(std::string name, CameraDevice &device, StreamTarget &target,
                           NoticeSink notify, DeviceTimings timings)
    : name_(std::move(name)), device_(device), target_(target), notify_(std::move(notify)),
      timings_(timings) {}

DeviceThread::~DeviceThread() {
    // A std::thread destroyed while still joinable ends the process, so it is joined here at the
    // latest.
    Stop();
}

void DeviceThread::Start() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void DeviceThread::Stop() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Set under lock_ so that the loop cannot check it, miss the notification and then sleep
        // its full time.
        stopping_ = true;
    }
    wake_.notify_all();
    // False when never started or already joined, so Stop may be called twice. The join can last
    // as long as a pull in progress, which the notification does not interrupt.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DeviceThread::WaitUntil(Clock::time_point until) {
    std::unique_lock<std::mutex> held(lock_);
    wake_.wait_until(held, until, [this] { return stopping_; });
    return !stopping_;
}

void DeviceThread::Log(const std::string &what) {
    std::fprintf(stderr, "vlnet serve: camera %s: %s\n", name_.c_str(), what.c_str());
}

void DeviceThread::ResolveStream() {
    const auto now = Clock::now();
    if (now < nextResolve_ || !target_.StreamFailing()) {
        return;
    }
    std::string address;
    std::string why;
    if (!device_.StreamAddress(address, why)) {
        target_.DeviceFailure(why);
        // Reads the clock again, as the request itself may have taken long; the pause counts from
        // its end.
        nextResolve_ = Clock::now() + timings_.retry;
        return;
    }
    target_.DeviceFailure({});
    target_.UseStream(address);
    target_.UseWallStream(device_.WallStreamAddress());
    // The library retries the address by itself; the device is asked again only if it stays
    // failing.
    nextResolve_ = Clock::now() + timings_.recheck;
}

void DeviceThread::KeepEvents() {
    std::string why;
    if (!subscribed_) {
        if (Clock::now() < nextSubscribe_) {
            return;
        }
        subscribed_ = device_.Subscribe(why);
        if (!subscribed_) {
            // The same failure at each try is logged once, and again only when its text changes or
            // a subscription came between.
            if (why != lastEventFailure_) {
                Log("no events: " + why);
                lastEventFailure_ = why;
            }
            nextSubscribe_ = Clock::now() + timings_.resubscribe;
            return;
        }
        lastEventFailure_.clear();
    }
    std::vector<DeviceEvent> events;
    if (!device_.Pull(events, timings_.pullWait, why)) {
        // The subscription is gone (the device restarted, or it lapsed): a new one.
        Log("events lost: " + why);
        lastEventFailure_ = why;
        device_.Unsubscribe();
        subscribed_ = false;
        nextSubscribe_ = Clock::now() + timings_.resubscribe;
        return;
    }
    for (const DeviceEvent &event : events) {
        if (const auto notice = NoticeFor(event)) {
            notify_(*notice);
        }
    }
}

void DeviceThread::Run() {
    nextResolve_ = Clock::now();
    nextSubscribe_ = Clock::now();
    do {
        const auto round = Clock::now();
        ResolveStream();
        KeepEvents();
        // The pull waited on the device, or there is none: at most a short pause before the
        // next round, so that an event is passed on within the pull's wait.
        auto next = round + timings_.minPull;
        if (!subscribed_) {
            // Without a pull to wait in, the sleep sets the pace. With the default timings, a
            // fresh failure of both gives the earliest of 1 s, 5 s and 10 s, so 1 s. While the
            // stream plays, nextResolve_ may lie in the past, and the line below lifts the result
            // to 300 ms from the round's start.
            next = std::min({round + timings_.pullWait, nextSubscribe_, nextResolve_});
            next = std::max(next, round + timings_.minPull);
        }
        if (!WaitUntil(next)) {
            break;
        }
    } while (true);
    if (subscribed_) {
        device_.Unsubscribe();
        subscribed_ = false;
    }
}

} // namespace vlnet::serve
