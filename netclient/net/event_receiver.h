// CEventReceiver2: a live source's event channel. It logs in to the device's control port with
// the RTSP session's identifier, sends a keep-alive every 10 s and turns the device's motion and
// alarm messages into client fields and notifications.
//
// Threads: a live source calls StartWithLogin and Stop on its own thread, and the event thread
// logs in itself, so a device slow to answer the login never holds the stream back; a device
// client calls Login and StartThread, to hear at once whether the device took the login. The
// region fields of the client are written with atomic stores while the display thread draws them.
#pragma once

#include "net/device_address.h"
#include "net/mctp.h"
#include "net/socket.h"
#include "platform/jthread.h"
#include "pipeline/client_parts.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CEventReceiver2 final : public vlnet::JThread {
public:
    // The motion regions go into `view` for the layer, the events to `events`.
    CEventReceiver2(vlnet::DeviceAddress device, vlnet::ViewState *view, vlnet::EventSink *events);
    ~CEventReceiver2() override;

    // The channel the next login names (a relay's channel); only while the thread does not run.
    void SetChannel(int32_t channel) { device.channel = channel; }
    // Connects and logs in; true when the device accepted. The thread is started only then.
    bool Login(const std::string &sessionId);
    // Starts the thread, which logs in first and ends when the device does not accept; false
    // when the thread cannot be started.
    bool StartWithLogin(const std::string &sessionId);
    // Ends the thread (within about a second) and closes the connection.
    void Stop();


protected:
    void Thread() override;

private:
    void Handle(const std::string &message, bool &keepGoing);
    void HandleAll(const std::vector<std::string> &messages, bool &keepGoing);
    void CloseLink();

    vlnet::DeviceAddress device;
    vlnet::ViewState *view;
    vlnet::EventSink *events;
    vlnet::TcpLink link;
    std::string carried; // bytes that followed the login answer, handled first by the thread
    std::string loginSession_; // the session the thread logs in with first, when loginFirst_
    bool loginFirst_ = false;
    std::mutex socketLock_;    // guards liveSocket_ and the stop's look at the stop token
    int liveSocket_ = -1;      // the link's socket once connected, for the stop to shut down
};
