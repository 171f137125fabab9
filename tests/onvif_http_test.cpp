// The ONVIF client's HTTP shell against a local server of the test's own: an answer far past the
// bound refused without being read (and the next request served), HTTP Digest answered once and a
// refused login told apart, a silent device timed out, and the texts of the other failures.
#include "onvif/http_exchange.h"
#include "onvif/http_digest.h"
#include "onvif/onvif_device.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One request as the server read it.
struct Seen {
    std::string head, body;
};

// A loopback HTTP server on a free port; each connection is answered by `handler` with the
// connection's socket and the request it read, then closed.
class Server {
  public:
    using Handler = std::function<void(int socket, const Seen &request, int number)>;
    explicit Server(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/onvif/device_service";
    }
    std::vector<Seen> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static void Send(int socket, const std::string &text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

  private:
    void Run() {
        for (int number = 0; !stop_; ++number) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            Seen request = Read(connection);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            handler_(connection, request, number);
            close(connection);
        }
    }

    static Seen Read(int connection) {
        std::string text;
        std::array<char, 4096> chunk{};
        size_t end = std::string::npos;
        size_t length = 0;
        while (true) {
            if (end == std::string::npos && (end = text.find("\r\n\r\n")) != std::string::npos) {
                const size_t field = text.find("Content-Length: ");
                length = field < end ? std::stoul(text.substr(field + 16)) : 0;
            }
            if (end != std::string::npos && text.size() >= end + 4 + length) {
                break;
            }
            const ssize_t n = recv(connection, chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                break;
            }
            text.append(chunk.data(), static_cast<size_t>(n));
        }
        if (end == std::string::npos) {
            return {text, ""};
        }
        return {text.substr(0, end), text.substr(end + 4)};
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> requests_;
};

std::string Soap(const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:t=\"urn:t\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string Reply(const std::string &body, const std::string &status = "200 OK",
                  const std::string &extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

const std::string kInformation = Soap("<t:GetDeviceInformationResponse><t:Model>Small</t:Model>"
                                      "</t:GetDeviceInformationResponse>");
const std::string kClock = Soap(
    "<t:GetSystemDateAndTimeResponse><t:SystemDateAndTime><t:UTCDateTime><t:Time><t:Hour>1"
    "</t:Hour><t:Minute>2</t:Minute><t:Second>3</t:Second></t:Time><t:Date><t:Year>2030"
    "</t:Year><t:Month>6</t:Month><t:Day>1</t:Day></t:Date></t:UTCDateTime>"
    "</t:SystemDateAndTime></t:GetSystemDateAndTimeResponse>");

long MaxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(OnvifHttp, HundredMegabyteAnswerIsRefusedUnreadAndTheNextRequestWorks) {
    constexpr size_t kHuge = 100U << 20U;
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "Content-Length given" : "ended by the connection's close");
        std::atomic<size_t> sent{0};
        Server server([&](int socket, const Seen &, int number) {
            if (number > 0) {
                Server::Send(socket, Reply(kInformation));
                return;
            }
            Server::Send(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n" +
                                     (declared ? "Content-Length: " + std::to_string(kHuge) + "\r\n"
                                               : std::string()) +
                                     "Connection: close\r\n\r\n" + Soap("<t:Filler>").substr(0, 80));
            const std::string chunk(64 * 1024, 'x');
            while (sent < kHuge) {
                const ssize_t n = send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    return; // the client closed
                }
                sent += static_cast<size_t>(n);
            }
        });
        const long before = MaxResidentKiB();
        onvif::Device device(server.Url(), {}, {10s, 1U << 20U});
        auto info = device.Information();
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), "answer too large (over 1 MiB)");
        // The client stopped reading: what the server could push is the bound and the sockets'
        // buffers, not the answer.
        EXPECT_LT(sent.load(), kHuge / 4);
        EXPECT_LT(MaxResidentKiB() - before, 48L * 1024) << "the client's memory followed it";

        auto next = device.Information();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->model, "Small");
    }
}

TEST(OnvifHttp, DigestLoginAnsweredOnceAndRefusalsTold) {
    const std::string challenge = "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                                  "nonce=\"n0nce\", opaque=\"op\"\r\n";
    // Answers only a request that carries the right Digest response for its own request line.
    const auto handler = [&](const std::string &password) {
        return [&, password](int socket, const Seen &request, int) {
            const size_t field = request.head.find("Authorization: ");
            if (field == std::string::npos) {
                Server::Send(socket, Reply("", "401 Unauthorized", challenge));
                return;
            }
            const std::string line = request.head.substr(field, request.head.find("\r\n", field) - field);
            const auto value = [&](const std::string &name) {
                const size_t at = line.find(name + "=");
                const size_t start = at + name.size() + 1 + (line[at + name.size() + 1] == '"');
                return line.substr(start, line.find_first_of("\",", start) - start);
            };
            onvif::digest::Challenge known{"cam", "n0nce", "op", true};
            const std::string expected = onvif::digest::Response(
                known, "admin", password, "POST", "/onvif/device_service",
                static_cast<uint32_t>(std::stoul(value("nc"), nullptr, 16)), value("cnonce"));
            if (value("response") != expected || value("opaque") != "op") {
                Server::Send(socket, Reply("", "401 Unauthorized", challenge));
                return;
            }
            Server::Send(socket, Reply(request.body.find("GetSystemDateAndTime") != std::string::npos
                                           ? kClock
                                           : kInformation));
        };
    };
    {
        Server server(handler("right"));
        onvif::Device device(server.Url(), {"admin", "right"}, {5s, 1U << 20U});
        auto info = device.Information();
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->model, "Small");
        auto again = device.Information();
        ASSERT_TRUE(again) << again.error();
        // The clock challenged and sent again; from then on the challenge is answered at once,
        // its count going up.
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 4U);
        EXPECT_EQ(requests[0].head.find("Authorization"), std::string::npos);
        EXPECT_NE(requests[3].head.find("nc=00000003"), std::string::npos) << requests[3].head;
        for (const Seen &request : requests) {
            EXPECT_EQ(request.head.find("right"), std::string::npos) << "a password in the clear";
            EXPECT_EQ(request.body.find("right"), std::string::npos) << "a password in the clear";
        }
        // WS-Security's Created follows the device's clock (2030), not the host's.
        EXPECT_NE(requests[2].body.find("<wsu:Created>2030-06-01T01:0"), std::string::npos)
            << requests[2].body;
        auto offset = device.ClockOffset();
        ASSERT_TRUE(offset);
        EXPECT_GT(offset->count(), 3600L * 24 * 365);
    }
    {
        // A device that will not tell its time: the host's clock is used, and the login goes on.
        Server server([](int socket, const Seen &request, int) {
            Server::Send(socket,
                         request.body.find("GetSystemDateAndTime") != std::string::npos
                             ? Reply(Soap("<s:Fault><s:Reason><s:Text>no</s:Text></s:Reason>"
                                          "</s:Fault>"),
                                     "500 Internal Server Error")
                             : Reply(kInformation));
        });
        onvif::Device device(server.Url(), {"admin", "right"}, {5s, 1U << 20U});
        auto info = device.Information();
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(device.ClockOffset()->count(), 0);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_NE(requests[1].body.find("<wsu:Created>"), std::string::npos);
    }
    {
        Server server(handler("right"));
        onvif::Device device(server.Url(), {"admin", "wrong"}, {5s, 1U << 20U});
        auto info = device.Information();
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), "credentials refused");
        EXPECT_EQ(info.error().find("wrong"), std::string::npos);
    }
    {
        Server server(handler("right"));
        onvif::Device device(server.Url(), {}, {5s, 1U << 20U});
        EXPECT_EQ(device.Information().error(), "the device asks for a user and password");
    }
    {
        Server server([](int socket, const Seen &, int) {
            Server::Send(
                socket, Reply("", "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n"));
        });
        onvif::Device device(server.Url(), {"admin", "right"}, {5s, 1U << 20U});
        EXPECT_EQ(device.Information().error(),
                  "the device asks for HTTP Basic login, which is not sent over plain HTTP");
        for (const Seen &request : server.Requests()) {
            EXPECT_EQ(request.head.find("Basic"), std::string::npos) << request.head;
        }
    }
}

TEST(OnvifHttp, OlderDevicesListServicesByCapabilitiesOnTheirOwnHost) {
    Server server([](int socket, const Seen &request, int) {
        if (request.body.find("GetServices") != std::string::npos) {
            Server::Send(socket, Reply(Soap("<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code>"
                                            "<s:Reason><s:Text>Unknown action</s:Text></s:Reason>"
                                            "</s:Fault>"),
                                       "400 Bad Request"));
        } else if (request.body.find("GetCapabilities") != std::string::npos) {
            // Another host and port: only the path and query are followed.
            Server::Send(socket, Reply(Soap("<t:GetCapabilitiesResponse><t:Capabilities><t:Media>"
                                            "<t:XAddr>http://203.0.113.9:9999/onvif/media?x=1"
                                            "</t:XAddr></t:Media></t:Capabilities>"
                                            "</t:GetCapabilitiesResponse>")));
        } else {
            Server::Send(socket, Reply(Soap("<t:GetProfilesResponse><t:Profiles token=\"only\">"
                                            "<t:Name>One</t:Name></t:Profiles>"
                                            "</t:GetProfilesResponse>")));
        }
    });
    onvif::Device device(server.Url(), {}, {2s, 1U << 20U});
    auto profiles = device.Profiles();
    ASSERT_TRUE(profiles) << profiles.error();
    ASSERT_EQ(profiles->size(), 1U);
    EXPECT_EQ(profiles->at(0).token, "only");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[2].head.rfind("POST /onvif/media?x=1 HTTP/1.1", 0), 0U) << requests[2].head;
    EXPECT_EQ(device.ServiceAddresses()->media,
              server.Url().substr(0, server.Url().find("/onvif/")) + "/onvif/media?x=1");
    EXPECT_EQ(device.Move("only", 1, 0, 0).error(), "the device has no PTZ service");
    EXPECT_EQ(device.Subscribe().error(), "the device has no events service");
    EXPECT_EQ(server.Requests().size(), 3U) << "the services are asked for once";
}

TEST(OnvifHttp, ADeviceWithMedia2AloneIsAskedThere) {
    Server server([](int socket, const Seen &request, int) {
        const auto has = [&](const char *text) {
            return request.body.find(text) != std::string::npos;
        };
        if (has("GetServices")) {
            Server::Send(socket,
                         Reply(Soap("<t:GetServicesResponse><t:Service><t:Namespace>"
                                    "http://www.onvif.org/ver20/media/wsdl</t:Namespace><t:XAddr>"
                                    "http://cam/onvif/media2</t:XAddr></t:Service>"
                                    "</t:GetServicesResponse>")));
        } else if (has("<tr2:GetProfiles>")) {
            Server::Send(socket, Reply(Soap("<t:GetProfilesResponse><t:Profiles token=\"m2\">"
                                            "</t:Profiles></t:GetProfilesResponse>")));
        } else if (has("<tr2:GetSnapshotUri>")) {
            Server::Send(socket, Reply(Soap("<t:GetSnapshotUriResponse><t:Uri>http://cam/s.jpg"
                                            "</t:Uri></t:GetSnapshotUriResponse>")));
        } else if (has("<tr2:GetStreamUri>") && has("<tr2:Protocol>RTSP</tr2:Protocol>")) {
            Server::Send(socket, Reply(Soap("<t:GetStreamUriResponse><t:Uri>rtsp://cam/m2"
                                            "</t:Uri></t:GetStreamUriResponse>")));
        } else {
            Server::Send(socket, Reply("", "404 Not Found"));
        }
    });
    onvif::Device device(server.Url(), {}, {2s, 1U << 20U});
    auto profiles = device.Profiles();
    ASSERT_TRUE(profiles) << profiles.error();
    ASSERT_EQ(profiles->size(), 1U);
    EXPECT_EQ(device.SnapshotUri("m2").value(), "http://cam/s.jpg");
    EXPECT_EQ(device.StreamUri("m2").value(), "rtsp://cam/m2");
    for (const Seen &request : server.Requests()) {
        if (request.body.find("GetServices") == std::string::npos) {
            EXPECT_EQ(request.head.rfind("POST /onvif/media2 ", 0), 0U) << request.head;
        }
    }
}

TEST(OnvifHttp, OtherFailuresAreTold) {
    {
        // Accepts and never answers.
        Server server([](int, const Seen &, int) { std::this_thread::sleep_for(1500ms); });
        const auto start = std::chrono::steady_clock::now();
        onvif::Device device(server.Url(), {}, {300ms, 1U << 20U});
        auto info = device.Information();
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), "timed out after 300 ms");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    }
    {
        Server server([](int socket, const Seen &, int) {
            Server::Send(socket, Reply("<html>oops</html>", "500 Internal Server Error"));
        });
        onvif::Device device(server.Url(), {}, {2s, 1U << 20U});
        EXPECT_EQ(device.Information().error(), "HTTP status 500");
    }
    {
        // A fault comes with status 500 and is read as the fault.
        Server server([](int socket, const Seen &, int) {
            Server::Send(socket, Reply(Soap("<s:Fault><s:Reason><s:Text>busy</s:Text></s:Reason>"
                                            "</s:Fault>"),
                                       "500 Internal Server Error"));
        });
        onvif::Device device(server.Url(), {}, {2s, 1U << 20U});
        EXPECT_EQ(device.Information().error(), "SOAP fault: busy");
    }
    {
        int port = 0;
        {
            Server closed([](int, const Seen &, int) {});
            port = std::stoi(closed.Url().substr(17));
        }
        onvif::Device device("http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
                             {}, {2s, 1U << 20U});
        EXPECT_EQ(device.Information().error(), "connection refused");
    }
    EXPECT_EQ(onvif::Device("https://cam/onvif/device_service", {}).Information().error(),
              "only http:// addresses are supported (https is not)");
    onvif::Device withLogin("http://admin:pw@cam/onvif", {});
    EXPECT_EQ(withLogin.Address(), "(bad address)");
    EXPECT_EQ(withLogin.Information().error().find("pw"), std::string::npos);
}

} // namespace
