// Light WebSocket viewers of `vlnet serve` for bench/serve.sh: N connections to /ws on one thread,
// each asking for the given cameras and reading what comes, as a page would, without decoding.
// Prints one line of "name value" pairs: the frames each viewer got (least and most), bytes, and
// how many connections the server closed. With --stall the viewers ask and then do not read for
// the S seconds, so the server's queue for them fills (the stalled-viewer case); then they read
// what is left, to see whether the server closed them.
//
//   serve_viewers --port PORT --camera NAME[,NAME...] [--viewers N] [--seconds S] [--stall]
#include <utility> // before Asio, as in the server

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Totals {
    uint64_t bytes = 0;
    int closed = 0;
};

class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(asio::io_context &ioc, Totals &totals) : ws_(ioc), totals_(totals) {}

    void Start(const tcp::endpoint &server, std::string command, bool stall) {
        command_ = std::move(command);
        stall_ = stall;
        if (stall_) {
            // A small window, so the server's queue fills rather than the kernel's buffers.
            ws_.next_layer().open(tcp::v4());
            ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
        }
        ws_.next_layer().async_connect(server, [self = shared_from_this(),
                                                server](beast::error_code error) {
            if (error) {
                self->Closed();
                return;
            }
            const std::string host = "127.0.0.1:" + std::to_string(server.port());
            self->ws_.set_option(websocket::stream_base::decorator(
                [host](websocket::request_type &request) {
                    request.set(beast::http::field::origin, "http://" + host); // as the page's
                }));
            self->ws_.async_handshake(host, "/ws",
                                      [self](beast::error_code refused) {
                                          if (refused) {
                                              self->Closed();
                                              return;
                                          }
                                          self->Ask();
                                      });
        });
    }

    uint64_t Frames() const { return frames_; }
    // A stalled viewer reads at last: what is left, then the end the server put to it, if any.
    void Drain() { Read(); }

private:
    void Ask() {
        ws_.text(true);
        ws_.async_write(asio::buffer(command_), [self = shared_from_this()](beast::error_code error,
                                                                           size_t) {
            if (error) {
                self->Closed();
                return;
            }
            if (!self->stall_) {
                self->Read();
            }
        });
    }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t bytes) {
            if (error) {
                self->Closed();
                return;
            }
            if (!self->ws_.got_text()) {
                ++self->frames_;
                self->totals_.bytes += bytes;
            }
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    void Closed() {
        if (!closed_) {
            closed_ = true;
            ++totals_.closed;
        }
    }

    websocket::stream<tcp::socket> ws_;
    Totals &totals_;
    beast::flat_buffer buffer_;
    std::string command_;
    bool stall_ = false;
    bool closed_ = false;
    uint64_t frames_ = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: serve_viewers --port PORT --camera NAME[,NAME...] [--viewers N] "
                         "[--seconds S] [--stall]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    unsigned short port = 0;
    std::string cameras;
    int viewers = 1;
    double seconds = 10;
    bool stall = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--stall") {
            stall = true;
            continue;
        }
        if (value == nullptr) {
            return Usage();
        }
        ++i;
        if (arg == "--port") {
            port = static_cast<unsigned short>(std::atoi(value));
        } else if (arg == "--camera") {
            cameras = value;
        } else if (arg == "--viewers") {
            viewers = std::max(1, std::atoi(value));
        } else if (arg == "--seconds") {
            seconds = std::atof(value);
        } else {
            return Usage();
        }
    }
    if (port == 0 || cameras.empty()) {
        return Usage();
    }
    std::string command = "{\"type\":\"watch\",\"views\":[";
    std::stringstream names(cameras);
    std::string name;
    bool first = true;
    while (std::getline(names, name, ',')) {
        command += (first ? "" : ",") + std::string("{\"camera\":\"") + name + "\"}";
        first = false;
    }
    command += "]}";

    asio::io_context ioc(1);
    Totals totals;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    std::vector<std::shared_ptr<Viewer>> all;
    for (int i = 0; i < viewers; ++i) {
        all.push_back(std::make_shared<Viewer>(ioc, totals));
        all.back()->Start(server, command, stall);
    }
    asio::steady_timer end(ioc);
    end.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
    asio::steady_timer drained(ioc);
    end.async_wait([&](beast::error_code) {
        if (!stall) {
            ioc.stop();
            return;
        }
        for (const auto &viewer : all) {
            viewer->Drain();
        }
        drained.expires_after(std::chrono::seconds(3));
        drained.async_wait([&](beast::error_code) { ioc.stop(); });
    });
    ioc.run();

    uint64_t least = UINT64_MAX;
    uint64_t most = 0;
    for (const auto &viewer : all) {
        least = std::min(least, viewer->Frames());
        most = std::max(most, viewer->Frames());
    }
    std::printf("viewers %d frames_least %llu frames_most %llu mbytes %.1f closed_by_server %d\n",
                viewers, static_cast<unsigned long long>(least),
                static_cast<unsigned long long>(most), static_cast<double>(totals.bytes) / 1e6,
                totals.closed);
    return 0;
}
