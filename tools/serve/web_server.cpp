#include "tools/serve/web_server.h"

#include "tools/serve/gateway.h"
#include "tools/serve/listener.h"
#include "vlnet.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>

namespace vlnet::serve {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Every 100 ms on the server's thread: the stop flag; the cameras' poll once a second and the
// players' places twice a second.
class Ticker {
public:
    Ticker(asio::io_context &ioc, const std::atomic<bool> &stop, asio::ip::tcp::acceptor &acceptor,
           Gateway &gateway)
        : ioc_(ioc), stop_(stop), acceptor_(acceptor), gateway_(gateway), timer_(ioc) {}

    void Schedule() {
        timer_.expires_after(std::chrono::milliseconds(100));
        timer_.async_wait([this](boost::system::error_code) { Tick(); });
    }

private:
    void Tick() {
        if (stop_.load()) {
            acceptor_.close();
            gateway_.CloseViewers();
            ioc_.stop();
            return;
        }
        const auto now = Clock::now();
        if (now - lastPoll_ >= std::chrono::seconds(1)) {
            lastPoll_ = now;
            gateway_.PollCameras();
        }
        if (now - lastPlayers_ >= std::chrono::milliseconds(500)) {
            lastPlayers_ = now;
            gateway_.TickPlayers();
        }
        Schedule();
    }

    asio::io_context &ioc_;
    const std::atomic<bool> &stop_;
    asio::ip::tcp::acceptor &acceptor_;
    Gateway &gateway_;
    asio::steady_timer timer_;
    Clock::time_point lastPoll_{};
    Clock::time_point lastPlayers_{};
};

} // namespace

int RunServer(const ServeConfig &config, const std::atomic<bool> &stop,
              const std::function<void(uint16_t port)> &ready) {
    asio::io_context ioc(1);
    std::string why;
    auto tls = MakeTlsContext(config, why);
    asio::ip::tcp::acceptor acceptor(ioc);
    if (!why.empty() || !Listen(acceptor, config, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    auto gateway = std::make_shared<Gateway>(ioc, config);
    SetNotifyTarget(gateway.get());
    VLNET_Startup(0, 0, &OnNotify, 0);
    VLNET_SetWaitTime(5, -1, 5); // cameras are retried without end
    if (!gateway->StartCameras(why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        gateway->Stop();
        VLNET_Cleanup();
        SetNotifyTarget(nullptr);
        return 1;
    }
    AcceptConnections(acceptor, gateway, tls ? &*tls : nullptr);
    if (ready) {
        ready(acceptor.local_endpoint().port());
    }
    Ticker ticker(ioc, stop, acceptor, *gateway);
    ticker.Schedule();
    ioc.run();
    gateway->Stop();
    VLNET_Cleanup();
    SetNotifyTarget(nullptr);
    return 0;
}

} // namespace vlnet::serve
