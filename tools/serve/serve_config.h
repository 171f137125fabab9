// What `vlnet serve` runs with: where it listens, who may use it, the cameras and the record
// disks. Read from a small configuration file and from the command line, pure: text in, a
// configuration or the reasons it is refused out.
//
// The file:
//     # comment
//     listen = 127.0.0.1:8080
//     token = a-long-random-secret          (or: password = ...)
//     certificate = /etc/vlnet/cert.pem       (TLS, with key = /etc/vlnet/key.pem)
//     disk = /srv/records
//     [camera front]
//     address = 192.168.1.20:554            (or rtsp://host/path, as `vlnet live` takes it)
//     transport = auto | udp | tcp | udp-stream
//     channel = 1
//     user = admin
//     password = secret                     (never sent to a browser)
//     ptz = 1 2 3 4 5 6                     (the device's commands for up, down, left, right,
//                                            zoom in, zoom out; these by default)
//     ptz-parameter = 0                     (sent with each of them)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

struct CameraConfig {
    std::string name;
    std::string address;
    std::string transport = "auto";
    int channel = 1;
    std::string user;
    std::string password;
    std::array<int, 6> ptzCommands{1, 2, 3, 4, 5, 6}; // in the order of kPtzMoves
    int ptzParameter = 0;
};

// The page's pan/tilt/zoom buttons, in the order of CameraConfig::ptzCommands.
inline constexpr std::array<const char *, 6> kPtzMoves = {"up",   "down",   "left",
                                                          "right", "zoomin", "zoomout"};
// A move's command for this camera; nothing for a name that is none of them.
std::optional<int> PtzCommandFor(const CameraConfig &camera, const std::string &move);

struct ServeConfig {
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8080;
    std::string token; // a password or token the page must give; empty: none
    std::string certificate;
    std::string privateKey;
    std::vector<CameraConfig> cameras;
    std::vector<std::string> disks;
    bool holdsSecrets = false; // a password or token came from the file
};

// Reads the file's text into `config` (what is already there stays unless the file sets it).
// False with the reasons, one per line ("FILE:LINE: ..."), in `why`.
bool ParseServeConfig(const std::string &text, const std::string &fileName, ServeConfig &config,
                      std::string &why);
// "HOST:PORT" or "[IPv6]:PORT"; false when it is neither.
bool ParseListenAddress(const std::string &text, std::string &host, uint16_t &port);
// `--camera NAME=URL-OR-ADDRESS`: a camera with the defaults otherwise.
std::optional<CameraConfig> ParseCameraOption(const std::string &text, std::string &why);
// The whole configuration's own checks: names unique and well formed, at least one camera or
// disk, TLS files in pairs, and no listening beyond loopback without a token.
bool CheckServeConfig(const ServeConfig &config, std::string &why);
// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string &host);

} // namespace vlnet::serve
