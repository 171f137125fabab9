/*
 * Turns configuration text and command-line options into a ServeConfig, checks it, and works out
 * the settings that hold for one camera or disk. ParseServeConfig hands each line to the reader
 * for camera sections or for global settings. Those readers return a mistake's text, empty when
 * all went well; ReadRecordKey and ReadDiskLimit return nothing for a key that is not theirs, so
 * the caller can try the next reader. Rules that span several settings are left to
 * CheckServeConfig, which needs the finished configuration. Shared values and defaults are not
 * copied into cameras while reading; RecordSettingsFor and DiskRulesFor combine them when asked.
 */
#include "tools/serve/serve_config.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace vlnet::serve {

namespace {

// Strips '\r' too, so lines ending in "\r\n" read like those ending in "\n". Blank text gives an
// empty string. In "  a b\r" first is 2 and last is 4, so substr(2, 3) keeps "a b" with its inner
// space.
std::string Trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Takes the text only when all of it is one decimal number from `low` to `high`: "12x", "+5", "
// 5", empty text and a number too large for an int are refused. `value` is written on success
// alone, so the caller's default survives a mistake.
bool ParseInt(const std::string &text, int low, int high, int &value) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

// A camera's name goes into the page and its addresses: letters, digits, '-', '_' and '.'.
bool GoodName(const std::string &name) {
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
           });
}

bool GoodTransport(const std::string &transport) {
    return transport == "auto" || transport == "udp" || transport == "tcp" ||
           transport == "udp-stream";
}

// An ONVIF device service's address: http:// only (the client speaks no TLS), and no user or
// password in it (they would show wherever the address does). The mistake's text, or empty.
std::string CheckOnvifAddress(const std::string &url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size()) {
        return "onvif is http://HOST[:PORT]/onvif/device_service, not " + url;
    }
    const std::string authority =
        url.substr(scheme.size(), url.find('/', scheme.size()) - scheme.size());
    if (authority.find('@') != std::string::npos) {
        return "onvif takes no user or password in its address: set user = and password =";
    }
    if (authority.empty()) {
        return "onvif is http://HOST[:PORT]/onvif/device_service, not " + url;
    }
    return {};
}

// onvif://USER@HOST[:PORT] into the camera; the mistake's text, or empty.
std::string ReadOnvifOption(const std::string &text, CameraConfig &camera) {
    std::string rest = text.substr(std::string("onvif://").size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
        rest = rest.substr(0, slash);
    }
    // The last '@' divides user from host, so a user name may contain one. Without an '@' the user
    // is empty and all of the text is the host.
    const auto at = rest.rfind('@');
    std::string user = at == std::string::npos ? std::string() : rest.substr(0, at);
    const std::string host = at == std::string::npos ? rest : rest.substr(at + 1);
    // This comes before the host check because that one's message repeats the address as it was
    // typed.
    if (user.find(':') != std::string::npos) {
        return "camera " + camera.name +
               ": no password in the address (it would show in the process list): give it in "
               "$VLNET_PASSWORD or as password = in the camera's section of --config";
    }
    if (host.empty() || host.find_first_of(" \t@") != std::string::npos) {
        return "camera " + camera.name + ": onvif://USER@HOST[:PORT], not " + text;
    }
    camera.user = user;
    camera.onvif = "http://" + host + "/onvif/device_service";
    // The option's text was put in `address` first. It has to go, since CheckServeConfig refuses a
    // camera that has both an address and an ONVIF device.
    camera.address.clear();
    return {};
}

} // namespace

// CheckServeConfig lets a camera have just one of the two, so this is the one that was given. The
// result refers into `camera` and must not be kept beyond it.
const std::string &NamedAddress(const CameraConfig &camera) {
    return camera.address.empty() ? camera.onvif : camera.address;
}

bool OffersTalk(const CameraConfig &camera) {
    // An ONVIF camera speaks no talk of the maker's unless its section says it does.
    return camera.transport != "udp-stream" && camera.talk.value_or(camera.onvif.empty());
}

// kPtzMoves and ptzCommands run in parallel: a move's place in the first picks its command in the
// second, so their orders must change together. An unknown move gives nothing.
std::optional<int> PtzCommandFor(const CameraConfig &camera, const std::string &move) {
    for (size_t i = 0; i < kPtzMoves.size(); ++i) {
        if (move == kPtzMoves[i]) {
            return camera.ptzCommands[i];
        }
    }
    return std::nullopt;
}

bool IsLoopbackHost(const std::string &host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Accepts HOST:PORT, or [HOST]:PORT for an IPv6 address, whose own colons would make the split
// ambiguous; "::1:80" is refused for having more than one colon. For "[::1]:80" the bracket closes
// at 4, giving the host "::1" without brackets and the port text from 6 on. Port 0 is accepted.
// `host` and `port` are written only when both parts are good.
bool ParseListenAddress(const std::string &text, std::string &host, uint16_t &port) {
    std::string hostPart;
    std::string portPart;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
    }
    int value = 0;
    if (hostPart.empty() || !ParseInt(portPart, 0, 65535, value)) {
        return false;
    }
    host = hostPart;
    port = static_cast<uint16_t>(value);
    return true;
}

std::optional<CameraConfig> ParseCameraOption(const std::string &text, std::string &why,
                                              const std::string &password) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        why = "--camera takes NAME=URL-OR-ADDRESS, not " + text;
        return std::nullopt;
    }
    CameraConfig camera;
    camera.name = text.substr(0, equals);
    camera.address = text.substr(equals + 1);
    if (!GoodName(camera.name)) {
        why = "camera name \"" + camera.name +
              "\": letters, digits, '-', '_' and '.' only, at most 64";
        return std::nullopt;
    }
    if (camera.address.empty()) {
        why = "camera " + camera.name + " has no address";
        return std::nullopt;
    }
    if (camera.address.rfind("onvif://", 0) == 0) {
        why = ReadOnvifOption(camera.address, camera);
        if (!why.empty()) {
            return std::nullopt;
        }
        camera.password = password;
    }
    return camera;
}

// Each setting is settled by itself: the camera's own value, then the global one, then the default
// a new RecordSettings starts with. With keep-days = 30 globally and 7 in one section, that camera
// gets 7 and the others without a value get 30. The two keep settings have no fallback here beyond
// the global value, so they may stay unset.
archive::RecordSettings RecordSettingsFor(const ServeConfig &config, const CameraConfig &camera) {
    archive::RecordSettings settings;
    const RecordKeys &own = camera.record;
    const RecordKeys &all = config.record;
    settings.mode = own.mode.value_or(all.mode.value_or(settings.mode));
    settings.segmentSeconds =
        own.segmentSeconds.value_or(all.segmentSeconds.value_or(settings.segmentSeconds));
    settings.preRollSeconds =
        own.preRollSeconds.value_or(all.preRollSeconds.value_or(settings.preRollSeconds));
    settings.postRollSeconds =
        own.postRollSeconds.value_or(all.postRollSeconds.value_or(settings.postRollSeconds));
    settings.keepDays = own.keepDays ? own.keepDays : all.keepDays;
    settings.keepEventDays = own.keepEventDays ? own.keepEventDays : all.keepEventDays;
    return settings;
}

// Asks for the settled mode rather than the camera's own key, because a camera without a `record`
// line can still record through the global one.
bool AnyCameraRecords(const ServeConfig &config) {
    return std::any_of(config.cameras.begin(), config.cameras.end(), [&](const CameraConfig &c) {
        return RecordSettingsFor(config, c).mode != archive::RecordMode::Off;
    });
}

// `index` is the disk's place in config.disks. diskLimits may be the shorter list, and a disk past
// its end counts as one with no limits of its own. Keep-free then has a last fallback, while
// max-bytes stays unset when neither the disk nor the defaults give it.
DiskRules DiskRulesFor(const ServeConfig &config, size_t index) {
    const DiskLimits own = index < config.diskLimits.size() ? config.diskLimits[index] : DiskLimits{};
    DiskRules rules;
    rules.keepFree =
        own.keepFree.value_or(config.diskDefaults.keepFree.value_or(archive::ByteAmount{0, 5}));
    rules.maxBytes = own.maxBytes ? own.maxBytes : config.diskDefaults.maxBytes;
    return rules;
}

// Three outcomes: nothing when the key is no recording key, an empty string when the value was
// stored, and otherwise the mistake's text. It serves both the global settings and the camera
// sections, which differ only in the `keys` they pass.
std::optional<std::string> ReadRecordKey(const std::string &key, const std::string &value,
                                         RecordKeys &keys) {
    // Each row ties a key to the member it fills and to its allowed range, both ends included, so
    // a new numeric key needs only a row here.
    const struct {
        const char *name;
        std::optional<int> RecordKeys::*field;
        int low, high;
    } numbers[] = {
        {"segment-seconds", &RecordKeys::segmentSeconds, 1, archive::kMaxSegmentSeconds},
        {"pre-roll-seconds", &RecordKeys::preRollSeconds, 0, archive::kMaxPreRollSeconds},
        {"post-roll-seconds", &RecordKeys::postRollSeconds, 0, archive::kMaxPostRollSeconds},
        {"keep-days", &RecordKeys::keepDays, 1, 36500},
        {"keep-event-days", &RecordKeys::keepEventDays, 1, 36500},
    };
    if (key == "record") {
        keys.mode = archive::ParseRecordMode(value);
        return keys.mode ? std::string() : "record is continuous, events or off, not " + value;
    }
    for (const auto &number : numbers) {
        if (key == number.name) {
            int parsed = 0;
            if (!ParseInt(value, number.low, number.high, parsed)) {
                return std::string(number.name) + " is a number from " +
                       std::to_string(number.low) + " to " + std::to_string(number.high);
            }
            keys.*number.field = parsed;
            return std::string();
        }
    }
    return std::nullopt;
}

namespace {

// keep-free or max-bytes into the limits; the mistake's text, or empty; nothing for another key.
std::optional<std::string> ReadDiskLimit(const std::string &key, const std::string &value,
                                         DiskLimits &limits) {
    if (key != "keep-free" && key != "max-bytes") {
        return std::nullopt;
    }
    const auto amount = archive::ParseByteAmount(value);
    if (!amount) {
        return key + " is bytes with a unit (500M, 20G, 1.5T) or a share of the disk (10%), not " +
               value;
    }
    (key == "keep-free" ? limits.keepFree : limits.maxBytes) = *amount;
    return std::string();
}

} // namespace

std::string ReadDiskValue(const std::string &value, std::string &folder, DiskLimits &limits) {
    // The limits are the last words; the folder is the rest, spaces and all.
    std::string rest = Trim(value);
    // Takes limits off the end one word at a time. "/mnt/big disk keep-free=10% max-bytes=2T"
    // loses max-bytes, then keep-free, and stops at "disk", which has no '=', leaving "/mnt/big
    // disk". Reading from the right means that of two equal keys the left one wins.
    for (;;) {
        const auto space = rest.find_last_of(" \t");
        const std::string word = space == std::string::npos ? rest : rest.substr(space + 1);
        const auto equals = word.find('=');
        // The first word has no space before it and so is always part of the folder, whatever it
        // contains.
        if (space == std::string::npos || equals == std::string::npos) {
            break;
        }
        const auto read = ReadDiskLimit(word.substr(0, equals), word.substr(equals + 1), limits);
        if (!read) {
            break; // a folder whose name has '=' in it
        }
        if (!read->empty()) {
            return *read;
        }
        rest = Trim(rest.substr(0, space));
    }
    if (rest.empty()) {
        return "disk names a folder";
    }
    folder = rest;
    return {};
}

namespace {

// "ptz = N N N N N N" into the camera; the mistake's text, or empty.
std::string ReadPtz(const std::string &value, CameraConfig &camera) {
    std::istringstream numbers(value);
    std::array<int, 6> commands{};
    std::string word;
    size_t count = 0;
    bool good = true;
    while (numbers >> word) {
        // The count is tested before the array is indexed, so a seventh word is not stored. It is
        // still counted and makes the line a mistake, as do fewer than six.
        good = good && count < commands.size() && ParseInt(word, 0, 65535, commands[count]);
        ++count;
    }
    if (!good || count != commands.size()) {
        return "ptz is six numbers from 0 to 65535: the commands for up, down, left, right, "
               "zoom in and zoom out";
    }
    // Stored only once all six are good, so a mistake leaves the earlier commands as they were.
    camera.ptzCommands = commands;
    return {};
}

// While a section is read: the wall stream's address or channel not given (yet), the camera's.
constexpr int kCameraChannel = -1;

// Fills in what the wall stream was not given, once the camera's own address and channel are
// known. With wall = URL, then channel = 3 and no wall-channel, the wall stream ends up on channel
// 3. The marker -1 cannot clash with a given channel, as those run from 0 to 255. Running it again
// changes nothing.
void ResolveWall(CameraConfig &camera) {
    if (camera.wall && camera.wall->address.empty()) {
        camera.wall->address = camera.address;
    }
    if (camera.wall && camera.wall->channel == kCameraChannel) {
        camera.wall->channel = camera.channel;
    }
}

// A KEY = VALUE line of a [camera NAME] section; the mistake's text, or empty.
std::string ReadCameraSetting(const std::string &key, const std::string &value,
                              CameraConfig &camera, ServeConfig &config) {
    // Some values, such as onvif and transport, are stored before they are checked, so after a
    // mistake the camera may hold a refused value.
    if (key == "address") {
        camera.address = value;
    } else if (key == "onvif") {
        camera.onvif = value;
        return CheckOnvifAddress(value);
    } else if (key == "profile") {
        camera.profile = value;
    } else if (key == "transport") {
        camera.transport = value;
        if (!GoodTransport(value)) {
            return "transport is auto, udp, tcp or udp-stream, not " + value;
        }
    } else if (key == "channel") {
        if (!ParseInt(value, 0, 255, camera.channel)) {
            return "channel is a number from 0 to 255";
        }
    } else if (key == "user") {
        camera.user = value;
    } else if (key == "password") {
        camera.password = value;
        config.holdsSecrets = true;
    } else if (key == "ptz") {
        return ReadPtz(value, camera);
    } else if (key == "ptz-parameter") {
        if (!ParseInt(value, 0, 65535, camera.ptzParameter)) {
            return "ptz-parameter is a number from 0 to 65535";
        }
    } else if (key == "talk") {
        if (value != "on" && value != "off") {
            return "talk is on or off, not " + value;
        }
        camera.talk = value == "on";
    } else if (key == "wall") {
        if (value.empty()) {
            return "wall names the smaller stream's URL or address";
        }
        // The channel stays the camera's unless wall-channel says (ResolveWall).
        camera.wall = StreamSource{value, camera.wall ? camera.wall->channel : kCameraChannel};
    } else if (key == "wall-channel") {
        // Works on a copy, so a bad number does not give the camera a wall stream. When
        // wall-channel comes before wall, the address stays empty until the wall line or
        // ResolveWall fills it.
        StreamSource wall = camera.wall.value_or(StreamSource{{}, kCameraChannel});
        if (!ParseInt(value, 0, 255, wall.channel)) {
            return "wall-channel is a number from 0 to 255";
        }
        camera.wall = wall;
    } else if (const auto read = ReadRecordKey(key, value, camera.record)) {
        // Reached for every recording key, good or bad: the condition asks whether there is a
        // result, and an empty string is one.
        return *read;
    } else {
        return "unknown camera setting " + key;
    }
    return {};
}

// A KEY = VALUE line outside the sections; the mistake's text, or empty.
std::string ReadSetting(const std::string &key, const std::string &value, ServeConfig &config) {
    if (key == "listen") {
        if (!ParseListenAddress(value, config.listenHost, config.listenPort)) {
            return "listen is ADDRESS:PORT, not " + value;
        }
    } else if (key == "token" || key == "password") {
        // Both keys fill the same field, so the later line wins.
        config.token = value;
        config.holdsSecrets = true;
    } else if (key == "admin-token") {
        config.adminToken = value;
        config.holdsSecrets = true;
    } else if (key == "certificate") {
        config.certificate = value;
    } else if (key == "key") {
        config.privateKey = value;
    } else if (key == "disk") {
        std::string folder;
        DiskLimits limits;
        std::string error = ReadDiskValue(value, folder, limits);
        if (!error.empty()) {
            return error;
        }
        // Keeps the limits at the same index as their disk. If two disks were added without
        // limits, the list is first brought to two empty entries, and this disk then takes index 2
        // in both lists.
        config.diskLimits.resize(config.disks.size());
        config.disks.push_back(folder);
        config.diskLimits.push_back(limits);
    } else if (const auto read = ReadRecordKey(key, value, config.record)) {
        return *read;
    } else if (const auto limit = ReadDiskLimit(key, value, config.diskDefaults)) {
        // Outside a disk line, keep-free and max-bytes are defaults for the disks that give none
        // of their own.
        return *limit;
    } else {
        return "unknown setting " + key;
    }
    return {};
}

// A "[camera NAME]" line: the camera it starts, or null after a mistake (its text in `error`).
CameraConfig *ReadSection(const std::string &line, ServeConfig &config, std::string &error) {
    // The caller has seen a '[' at the start, so the line is not empty, and once a ']' is found at
    // the end it has at least two characters and size() - 2 cannot wrap.
    if (line.back() != ']') {
        error = "a section is written [camera NAME]";
        return nullptr;
    }
    const std::string section = Trim(line.substr(1, line.size() - 2));
    if (section.rfind("camera", 0) != 0) {
        error = "unknown section [" + section + "]";
        return nullptr;
    }
    CameraConfig added;
    added.name = Trim(section.substr(6));
    if (!GoodName(added.name)) {
        error = "camera name \"" + added.name +
                "\": letters, digits, '-', '_' and '.' only, at most 64";
    }
    // A badly named camera is added all the same, so that the lines below it are checked as a
    // camera's settings. The pointer holds until the next section is added, since growing the
    // vector may move its elements; the caller replaces it at that moment.
    config.cameras.push_back(added);
    return &config.cameras.back();
}

} // namespace

// Adds to what `config` already holds and does not stop at a mistake: each is noted with its line,
// and all of them come back in `why`. After a false return `config` contains whatever could be
// read.
bool ParseServeConfig(const std::string &text, const std::string &fileName, ServeConfig &config,
                      std::string &why) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    CameraConfig *camera = nullptr;
    std::ostringstream errors;
    const auto note = [&](const std::string &what) {
        if (!what.empty()) {
            errors << fileName << ':' << number << ": " << what << '\n';
        }
    };
    while (std::getline(lines, line)) {
        ++number;
        line = Trim(line);
        // Comments are whole lines only; a '#' or ';' later in a line belongs to the value, so a
        // password may contain one.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            std::string error;
            camera = ReadSection(line, config, error);
            note(error);
            continue;
        }
        // Only the first '=' divides, so a value may have others in it.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            note("expected KEY = VALUE");
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        note(camera != nullptr ? ReadCameraSetting(key, value, *camera, config)
                               : ReadSetting(key, value, config));
    }
    // Whichever line came first.
    for (CameraConfig &each : config.cameras) {
        ResolveWall(each);
    }
    // Each mistake ends with a line break, and the last one is dropped. No text at all means
    // success.
    why = errors.str();
    if (!why.empty()) {
        why.pop_back();
    }
    return why.empty();
}

// Returns the whole new configuration text and writes no file; an empty result means a refusal
// with its reason in `why`. The old text is kept as it is, comments included, and the section goes
// at the end, where it cannot take over settings that belong to another section.
std::string AddCameraSection(const std::string &text, const NewCamera &camera, std::string &why) {
    if (!GoodName(camera.name)) {
        why = "camera name \"" + camera.name +
              "\": letters, digits, '-', '_' and '.' only, at most 64";
        return {};
    }
    ServeConfig existing;
    std::string ignored;
    // Read only to learn which cameras exist, so mistakes elsewhere in the text do not stop the
    // addition.
    ParseServeConfig(text, "", existing, ignored);
    for (const CameraConfig &other : existing.cameras) {
        if (other.name == camera.name) {
            why = "a camera is named " + camera.name + " already";
            return {};
        }
        // Devices are compared by the exact text of their addresses. Cameras given by a plain
        // address have no device to compare.
        if (!other.onvif.empty() && other.onvif == camera.onvif) {
            why = "that device is camera " + other.name + " already";
            return {};
        }
    }
    why = CheckOnvifAddress(camera.onvif);
    if (!why.empty()) {
        return {};
    }
    const struct {
        const char *key;
        const std::string &value;
    } values[] = {
        {"user", camera.user}, {"password", camera.password}, {"profile", camera.profile}};
    // A line break in one of these three would end its setting and start another line, and spaces
    // at the ends would be trimmed on reading, giving back a different value. The cast keeps UTF-8
    // bytes from 0x80 up, negative where char is signed, from counting as control characters.
    for (const auto &value : values) {
        const bool controls = std::any_of(value.value.begin(), value.value.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (controls || Trim(value.value) != value.value) {
            why = std::string(value.key) +
                  ": no line breaks or control characters, and no spaces at its ends";
            return {};
        }
    }
    std::string added = text;
    // Without this, a last line lacking its line break would lose the empty line that sets the new
    // section apart.
    if (!added.empty() && added.back() != '\n') {
        added += '\n';
    }
    added += "\n[camera " + camera.name + "]\nonvif = " + camera.onvif + "\n";
    for (const auto &value : values) {
        if (!value.value.empty()) {
            added += std::string(value.key) + " = " + value.value + "\n";
        }
    }
    return added;
}

// The camera has to be in `config` already, so on the command line this option follows the one
// that names it. The value goes through the same reader as a section's line and meets the same
// checks.
bool ReadWallOption(const std::string &text, bool channel, ServeConfig &config, std::string &why) {
    const char *option = channel ? "--wall-channel" : "--wall";
    const auto equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const auto camera = std::find_if(config.cameras.begin(), config.cameras.end(),
                                     [&](const CameraConfig &c) { return c.name == name; });
    // Without an '=' the name is the whole text and might match a camera, so the missing '=' is
    // tested for as well.
    if (equals == std::string::npos || camera == config.cameras.end()) {
        why = std::string(option) + " takes NAME=" + (channel ? "N" : "URL-OR-ADDRESS") +
              " for a camera given before it, not " + text;
        return false;
    }
    why = ReadCameraSetting(channel ? "wall-channel" : "wall", text.substr(equals + 1), *camera,
                            config);
    if (!why.empty()) {
        why = std::string(option) + ": " + why;
        return false;
    }
    // Fills the gaps right away, as no later line is waited for. Either option may come first:
    // wall keeps a channel already set, and wall-channel replaces the one filled in here.
    ResolveWall(*camera);
    return true;
}

// Stops at the first mistake, unlike ParseServeConfig, and changes nothing. It belongs after the
// file and the options have all been read, since a camera, a disk or a token may come from either.
bool CheckServeConfig(const ServeConfig &config, std::string &why) {
    std::set<std::string> names;
    for (const CameraConfig &camera : config.cameras) {
        if (!names.insert(camera.name).second) {
            why = "two cameras are named " + camera.name;
            return false;
        }
        if (camera.address.empty() && camera.onvif.empty()) {
            why = "camera " + camera.name + " has no address (address = ..., or onvif = ...)";
            return false;
        }
        if (!camera.address.empty() && !camera.onvif.empty()) {
            why = "camera " + camera.name +
                  " has both an address and an onvif device: the device gives the address";
            return false;
        }
    }
    // Disks without cameras are enough, as there may be recordings to serve.
    if (config.cameras.empty() && config.disks.empty()) {
        why = "nothing to serve: give cameras (--camera, --config) or record disks (--disk)";
        return false;
    }
    // True when exactly one of the two is given; neither means no TLS.
    if (config.certificate.empty() != config.privateKey.empty()) {
        why = "TLS needs both a certificate and its key";
        return false;
    }
    if (AnyCameraRecords(config) && config.disks.empty()) {
        why = "recording needs a record disk (disk = DIR, or --disk DIR)";
        return false;
    }
    // Only the token counts here: an admin token alone does not allow a host that is not loopback.
    if (!IsLoopbackHost(config.listenHost) && config.token.empty()) {
        why = "listening on " + config.listenHost +
              " lets other machines in: set a token (or password) in the configuration file first";
        return false;
    }
    return true;
}

} // namespace vlnet::serve
