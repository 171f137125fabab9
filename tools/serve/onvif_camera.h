// An ONVIF camera's own thread: it asks the device where the stream is before the library
// opens it, and again while the stream fails (a device may move it); and it keeps a pull-point
// subscription for the device's events (renewed as it is pulled, made again after a failure,
// ended on stop), handing each event over as the library's notification would come.
//
// Threads: Start and Stop on the thread that owns the camera; the rest on the camera's thread.
#pragma once

#include "tools/serve/camera_device.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vlnet::serve {

// What the camera's thread drives: the camera's library client. Called from that thread.
class StreamTarget {
public:
    virtual ~StreamTarget() = default;
    // Plays the stream at `address`: a new client when none plays it yet or the one before
    // gave up; the one playing it is left alone.
    virtual void UseStream(const std::string &address) = 0;
    // The device's smaller stream for the wall (empty: it has none), told after each UseStream.
    virtual void UseWallStream(const std::string & /*address*/) {}
    // No client yet, or its stream is lost, waiting to retry or given up.
    virtual bool StreamFailing() const = 0;
    // What the device answered instead, for the page; empty once it answers again.
    virtual void DeviceFailure(const std::string &why) = 0;
};

using NoticeSink = std::function<void(const Notice &notice)>;

struct DeviceTimings {
    std::chrono::milliseconds retry{5000};    // after the device failed to answer
    std::chrono::milliseconds recheck{10000}; // between askings while the stream fails
    std::chrono::milliseconds resubscribe{5000};
    std::chrono::seconds pullWait{1};       // how long a pull waits on the device for an event
    std::chrono::milliseconds minPull{300}; // a device that answers at once is asked no faster
};

class DeviceThread {
public:
    DeviceThread(std::string name, CameraDevice &device, StreamTarget &target, NoticeSink notify,
                 DeviceTimings timings = {});
    ~DeviceThread();
    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;

    void Start();
    void Stop();

private:
    void Run();
    // Waits until `until` or Stop; false once stopped.
    bool WaitUntil(std::chrono::steady_clock::time_point until);
    void ResolveStream();
    void KeepEvents();
    void Log(const std::string &what);

    const std::string name_;
    CameraDevice &device_;
    StreamTarget &target_;
    const NoticeSink notify_;
    const DeviceTimings timings_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false; // under lock_
    std::thread thread_;
    // The camera's thread alone:
    std::chrono::steady_clock::time_point nextResolve_{};
    std::chrono::steady_clock::time_point nextSubscribe_{};
    bool subscribed_ = false;
    std::string lastEventFailure_;
};

} // namespace vlnet::serve
