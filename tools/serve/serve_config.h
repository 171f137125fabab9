// What `vlnet serve` runs with: where it listens, who may use it, the cameras and the record
// disks. Read from a small configuration file and from the command line, pure: text in, a
// configuration or the reasons it is refused out.
//
// The file:
//     # comment
//     listen = 127.0.0.1:8080
//     token = a-long-random-secret          (or: password = ...)
//     admin-token = another-secret          (who gives it may add cameras: the find page)
//     certificate = /etc/vlnet/cert.pem       (TLS, with key = /etc/vlnet/key.pem)
//     disk = /srv/records                   (several lines: several disks; after the folder, its
//                                            own keep-free=AMOUNT and max-bytes=AMOUNT)
//     record = continuous | events | off    (these recording settings, here, for every camera
//     segment-seconds = 60                   that does not set its own in its section; these
//     pre-roll-seconds = 5                   are the defaults)
//     post-roll-seconds = 10
//     keep-days = 30                        (continuous segments; unset: kept while there is room)
//     keep-event-days = 90                  (event recordings; likewise)
//     keep-free = 10%                       (for every disk: bytes with a unit, 500M, 20G, 1.5T,
//     max-bytes = 2T                         or a share of the disk; keep-free is 5% unless set,
//                                            max-bytes none)
//     [camera front]
//     address = 192.168.1.20:554            (or rtsp://host/path, as `vlnet live` takes it)
//     transport = auto | udp | tcp | udp-stream
//     channel = 1
//     user = admin
//     password = secret                     (never sent to a browser)
//     ptz = 1 2 3 4 5 6                     (the device's commands for up, down, left, right,
//                                            zoom in, zoom out; these by default)
//     ptz-parameter = 0                     (sent with each of them)
//     onvif = http://HOST[:PORT]/onvif/device_service
//                                           (in place of address: the stream's address is asked
//                                            of the device, with user and password)
//     profile = NAME                        (its media profile, by name or token; the first
//                                            unless set)
//     talk = on | off                       (the page's talk button; on unless udp-stream,
//                                            whose devices offer no talk, or an ONVIF camera;
//                                            off for a standard RTSP camera)
//     wall = rtsp://host/sub                (a second, smaller stream for the wall's small
//                                            views, as `address` is written; or:)
//     wall-channel = 2                      (the same device's other channel)
//     record = ...                          (and the other recording settings above but the
//                                            disks': this camera's own)
#pragma once

#include "archive/recording_rules.h"
#include "archive/retention.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

// The recording settings as the file or the options write them; each unset one is the top
// section's, else the default (RecordSettingsFor).
struct RecordKeys {
    std::optional<archive::RecordMode> mode;
    std::optional<int> segmentSeconds;
    std::optional<int> preRollSeconds;
    std::optional<int> postRollSeconds;
    std::optional<int> keepDays;
    std::optional<int> keepEventDays;
};

// A record disk's own limits; unset: the top section's.
struct DiskLimits {
    std::optional<archive::ByteAmount> keepFree;
    std::optional<archive::ByteAmount> maxBytes;
};

// Where a stream comes from: what a library client is started with.
struct StreamSource {
    std::string address; // URL or HOST[:PORT]
    int channel = 1;
};

struct CameraConfig {
    std::string name;
    std::string address;
    std::string onvif;   // the device service's http:// address; set: the stream comes from it
    std::string profile; // the ONVIF media profile's name or token; empty: the first
    std::string transport = "auto";
    int channel = 1;
    std::string user;
    std::string password;
    std::array<int, 6> ptzCommands{1, 2, 3, 4, 5, 6}; // in the order of kPtzMoves
    int ptzParameter = 0;
    std::optional<bool> talk; // the page may talk to it; unset: unless the transport is udp-stream
    RecordKeys record;        // its own
    // The camera's second, smaller stream for the wall, from whichever source knows one (the
    // file's `wall` or `wall-channel`, the command line's --wall); none: the main stream only.
    std::optional<StreamSource> wall;
};

// The address a camera's record files are named by: its stream's, else its ONVIF device's.
const std::string &NamedAddress(const CameraConfig &camera);

// The page's pan/tilt/zoom buttons, in the order of CameraConfig::ptzCommands.
inline constexpr std::array<const char *, 6> kPtzMoves = {"up",   "down",   "left",
                                                          "right", "zoomin", "zoomout"};
// A move's command for this camera; nothing for a name that is none of them.
std::optional<int> PtzCommandFor(const CameraConfig &camera, const std::string &move);
// Whether the page may talk to the camera.
bool OffersTalk(const CameraConfig &camera);

struct ServeConfig {
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8080;
    std::string token; // a password or token the page must give; empty: none
    std::string adminToken; // who gives it may add cameras; empty: nobody may
    std::string configFile; // the file read (--config), where added cameras are written
    std::string certificate;
    std::string privateKey;
    std::vector<CameraConfig> cameras;
    std::vector<std::string> disks;
    std::vector<DiskLimits> diskLimits; // beside `disks`, one each (missing: none of its own)
    RecordKeys record;                  // for every camera without its own
    DiskLimits diskDefaults;            // for every disk without its own
    bool holdsSecrets = false;          // a password or token came from the file
};

// A camera's recording settings: its own, else the top section's, else the defaults.
archive::RecordSettings RecordSettingsFor(const ServeConfig &config, const CameraConfig &camera);
// Whether any camera records (its mode is not off).
bool AnyCameraRecords(const ServeConfig &config);
// The limits of the disk `disks[index]`: its own, else the top section's; keep-free is 5% of the
// disk when neither sets it.
struct DiskRules {
    archive::ByteAmount keepFree;
    std::optional<archive::ByteAmount> maxBytes;
};
DiskRules DiskRulesFor(const ServeConfig &config, size_t index);
// A recording setting (`record`, `segment-seconds`, ...) into `keys`; the mistake's text, or
// empty; nothing when the key is none of them. The command line's --record and
// --segment-seconds come here too.
std::optional<std::string> ReadRecordKey(const std::string &key, const std::string &value,
                                         RecordKeys &keys);
// "DIR [keep-free=AMOUNT] [max-bytes=AMOUNT]": the folder, and its limits; the mistake's text,
// or empty.
std::string ReadDiskValue(const std::string &value, std::string &folder, DiskLimits &limits);

// Reads the file's text into `config` (what is already there stays unless the file sets it).
// False with the reasons, one per line ("FILE:LINE: ..."), in `why`.
bool ParseServeConfig(const std::string &text, const std::string &fileName, ServeConfig &config,
                      std::string &why);
// "HOST:PORT" or "[IPv6]:PORT"; false when it is neither.
bool ParseListenAddress(const std::string &text, std::string &host, uint16_t &port);
// `--camera NAME=URL-OR-ADDRESS`: a camera with the defaults otherwise. An address
// onvif://USER@HOST[:PORT] is an ONVIF device (its device service on HOST's port, 80 unless
// given); its password comes from elsewhere (`password`), never in the option, which shows in
// the process list.
std::optional<CameraConfig> ParseCameraOption(const std::string &text, std::string &why,
                                              const std::string &password = {});
// A camera added from the find page: an ONVIF device, its login and profile.
struct NewCamera {
    std::string name;
    std::string onvif;
    std::string user;
    std::string password;
    std::string profile;
};
// The configuration file's text with the camera's section added at its end; empty, with the
// reason in `why`, when the name is taken or bad, the address is not an ONVIF device service's,
// or a value cannot be written on one line as it is (line breaks, control characters, spaces at
// its ends, which the reading would lose).
std::string AddCameraSection(const std::string &text, const NewCamera &camera, std::string &why);

// `--wall NAME=URL-OR-ADDRESS` or `--wall-channel NAME=N` (`channel`) for a camera given
// before; false with the reason.
bool ReadWallOption(const std::string &text, bool channel, ServeConfig &config, std::string &why);
// The whole configuration's own checks: names unique and well formed, at least one camera or
// disk, TLS files in pairs, and no listening beyond loopback without a token.
bool CheckServeConfig(const ServeConfig &config, std::string &why);
// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string &host);

} // namespace vlnet::serve
