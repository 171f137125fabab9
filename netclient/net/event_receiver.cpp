/*
 * Runs a device's event connection: a login exchange, then a receive loop on its own thread. Login
 * leaves an open link, with bytes that came behind the answer kept in carried. The thread gives
 * those to the framer first, then what the socket delivers, and framed messages pass through
 * Handle into view fields and notifications. Stop can come from another thread, so the socket
 * number it shuts down is shared under socketLock_. When the loop ends by itself, the link stays
 * open until Stop has joined the thread.
 */
#include "event_receiver.h"

#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

using vlnet::Store;

namespace {
constexpr uint32_t kKeepAliveMs = 10000;
}

CEventReceiver2::CEventReceiver2(vlnet::DeviceAddress where, vlnet::ViewState *regions,
                                 vlnet::EventSink *sink)
    : device(std::move(where)), view(regions), events(sink) {}

CEventReceiver2::~CEventReceiver2() { CEventReceiver2::Stop(); }

bool CEventReceiver2::Login(const std::string &sessionId) {
    constexpr vlnet::ExchangeTimes kLoginTimes{1000, 10000, 10000};
    const std::string message = vlnet::LoginMessage(sessionId.c_str(), device.channel);
    std::string answer;
    // Stop request and socket number are compared under one lock, so neither order is missed: a
    // stop made earlier is seen here and ends the login, and a later one finds the socket to shut
    // down.
    const auto reachable = [this](vlnet::TcpLink &opened) {
        const std::lock_guard<std::mutex> guard(socketLock_);
        if (StopRequested()) {
            return false;
        }
        liveSocket_ = opened.sock;
        return true;
    };
    if (vlnet::ExchangeOnce(link, device.host.c_str(), device.port, kLoginTimes, message, 1024,
                            answer, reachable) != vlnet::ExchangeStatus::Ok) {
        CloseLink();
        return false;
    }
    // A device may push its first events right behind the answer, in the same segment: the
    // answer is judged alone and what follows it is handed to the thread.
    const size_t end = answer.find("END\n");
    carried.clear();
    // With "END\n" at offset 36 of a 60-byte answer, the first 40 bytes are judged and the other
    // 20 carried.
    if (end != std::string::npos) {
        carried = answer.substr(end + 4);
        answer.resize(end + 4);
    }
    if (!vlnet::LoginAnswerOk(answer.c_str()) || !link.SetRecvTimeout(1000)) {
        CloseLink();
        return false;
    }
    return true;
}

bool CEventReceiver2::StartWithLogin(const std::string &sessionId) {
    loginSession_ = sessionId;
    loginFirst_ = true;
    return StartThread();
}

void CEventReceiver2::CloseLink() {
    {
        // The number is withdrawn before the close, so Stop cannot shut down a descriptor the
        // system has since given to another connection.
        const std::lock_guard<std::mutex> guard(socketLock_);
        liveSocket_ = -1;
    }
    link.Close();
}

void CEventReceiver2::Stop() {
    {
        const std::lock_guard<std::mutex> guard(socketLock_);
        RequestStop();
        if (liveSocket_ >= 0) {
            vlnet::ShutdownSocket(liveSocket_); // a blocked connect, login or receive returns now
        }
    }
    // The lock must be free here: the thread takes it while logging in, and a join that held it
    // would deadlock.
    Join();
    CloseLink();
    loginFirst_ = false;
}

void CEventReceiver2::Handle(const std::string &message, bool &keepGoing) {
    const vlnet::DeviceEvent event = vlnet::ParseEvent(message);
    switch (event.kind) {
    case vlnet::DeviceEventKind::Md: {
        if (!event.mdUsed) {
            return; // 0 or more than 16 field lines: ignored whole
        }
        const uint32_t now = vlnet::GetTickCountMs();
        for (const auto &region : event.md.regions) {
            const auto n = static_cast<size_t>(region.index);
            Store(view->mdAlarmTick[n], now);
            Store(view->mdRegions[n].left, region.rect.left);
            Store(view->mdRegions[n].top, region.rect.top);
            Store(view->mdRegions[n].right, region.rect.right);
            Store(view->mdRegions[n].bottom, region.rect.bottom);
        }
        Store(view->mdAlarmMask, event.md.mask);
        events->Notify(VLNET_NOTIFY_MOTION, static_cast<int32_t>(event.md.mask));
        return;
    }
    case vlnet::DeviceEventKind::Alarm:
        if (event.notify) {
            events->Notify(VLNET_NOTIFY_ALARM, event.alarmValue);
        }
        return;
    case vlnet::DeviceEventKind::BadAlarm:
        vlnet::DebugOutput("malformed alarm message: event channel ends\n");
        keepGoing = false;
        return;
    case vlnet::DeviceEventKind::Other:
        return;
    }
}

void CEventReceiver2::HandleAll(const std::vector<std::string> &messages, bool &keepGoing) {
    for (const std::string &message : messages) {
        Handle(message, keepGoing);
        // A malformed alarm also discards the messages queued behind it.
        if (!keepGoing) {
            return;
        }
    }
}

void CEventReceiver2::Thread() {
    ThreadStarted();
    // Without a login the stream runs on, only without alarm and motion events.
    if (loginFirst_ && !Login(loginSession_)) {
        return;
    }
    vlnet::EventFramer framer;
    std::vector<std::string> messages;
    uint32_t lastAlive = 0;
    bool first = true;
    bool keepGoing = true;
    // Carried bytes enter the framer as if just received, ahead of the first receive, which keeps
    // the device's message order.
    const size_t early = std::min(carried.size(), framer.Room());
    std::memcpy(framer.Tail(), carried.data(), early);
    framer.Received(early, messages);
    HandleAll(messages, keepGoing);
    while (keepGoing && !StopRequested()) {
        const uint32_t now = vlnet::GetTickCountMs();
        // The first pass sends at once, since lastAlive holds no real time yet. The unsigned
        // difference survives the tick counter's wrap: 5 - 4294967291 gives 10.
        if (first || now - lastAlive >= kKeepAliveMs) {
            const size_t length = sizeof vlnet::kKeepAlive - 1;
            if (vlnet::SendBytes(link.sock, vlnet::kKeepAlive, length) !=
                static_cast<ssize_t>(length)) {
                break;
            }
            lastAlive = now;
            first = false;
        }
        const ssize_t got = vlnet::ReceiveBytes(link.sock, framer.Tail(), framer.Room());
        if (got < 0) {
            const int error = vlnet::SocketError();
            if (vlnet::WouldWait(error) || error == EINTR) {
                continue; // the one-second receive time-out: time to look at the clock
            }
            break;
        }
        if (got == 0) {
            break; // the device closed the channel
        }
        messages.clear();
        framer.Received(static_cast<size_t>(got), messages);
        HandleAll(messages, keepGoing);
    }
}
