#include "tools/vlnet_usage.h"

#include <cstring>

namespace vlnet::tools {

namespace {

constexpr VerbUsage kVerbs[] = {
    {"info", "info FILE", "Tells what a record or device AVI file holds: codecs, size, length."},
    {"repair", "repair FILE", "Writes the index of an interrupted recording."},
    {"play",
     "play FILE [--paused] [--speed -4..4] [--seek SECONDS] [--seconds LIMIT] [--notify]\n"
     "     [--window XID | --headless]",
     "Plays a record or device AVI file in a window of its own, or counts its pictures."},
    {"mkrec", "mkrec OUT --h264 FILE [--alaw FILE] [--fps N] [--size WxH]",
     "Makes a record file from an H.264 byte stream and, if given, raw A-law sound."},
    {"live",
     "live ADDRESS [--udp | --tcp | --udp-stream] [--user U] [--channel N] [--seconds LIMIT]\n"
     "     [--record FILE [--record-seconds N]] [--alarm-record FILE [--alarm-seconds N]]\n"
     "     [--snapshot FILE.jpg] [--notify] [--window XID | --headless]\n"
     "     [--window-size WxH] [--retries N] [--retry-interval SECONDS] [--low-delay]",
     "Shows a camera's live stream, and records it or takes a snapshot when asked. ADDRESS is\n"
     "host, host:port (the device's RTSP port, 554 by default) or an rtsp:// URL; the password,\n"
     "if any, comes from $VLNET_PASSWORD. Without a transport option it tries RTP over UDP and\n"
     "falls back to TCP when the server does not offer UDP (461); --udp and --tcp force one,\n"
     "--udp-stream takes the device's own UDP stream. --window-size keeps that window size\n"
     "instead of the stream's; --retries -1 retries without end. --low-delay shows each picture\n"
     "as soon as it is decoded instead of at the stream's rate."},
    {"md",
     "md get|start|stop ADDRESS [--channel N]\n"
     "md set ADDRESS REGION LEFT TOP RIGHT BOTTOM [--off] [--channel N]",
     "Reads, sets, starts or stops a device's motion detection."},
    {"alarm-stop", "alarm-stop ADDRESS ALARM [--channel N]", "Ends an alarm output of a device."},
    {"video", "video get ADDRESS [--channel N]\nvideo set ADDRESS A B C [--mode M] [--channel N]",
     "Reads or sets a device's video parameters."},
    {"ptz", "ptz ADDRESS COMMAND PARAMETER [--channel N]",
     "Sends a pan/tilt/zoom command to a device."},
    {"events", "events ADDRESS [--channel N] [--seconds LIMIT]",
     "Prints a device's motion and alarm events as they come."},
    {"relay-query", "relay-query RELAY[:PORT] TARGET-HOST TARGET-PORT CHANNEL USER",
     "Asks a relay server which channel carries a device."},
    {"talk", "talk ADDRESS [--tcp] [--user U] [--channel N] [--seconds LIMIT]",
     "Holds a two-way voice conversation with a device."},
    {"export", "export RECORD OUT.mp4",
     "Writes a record file's video into an MP4 file as it was recorded, every picture kept, and\n"
     "its sound as AAC."},
    {"serve",
     "serve [--listen ADDRESS:PORT] [--config FILE] [--camera NAME=URL-OR-ADDRESS]...\n"
     "      [--disk DIR]...",
     "Serves the cameras and the recordings to web browsers: live walls, events, pan/tilt/zoom,\n"
     "recording, snapshots, the recording search and MP4 export. It listens on 127.0.0.1:8080\n"
     "unless told otherwise, and beyond loopback only with a token set in the configuration\n"
     "file (which then must be readable by its owner alone)."},
    {"find",
     "find [--disk DIR]... [--start-disk N] [--end-disk N]\n"
     "     [--from \"YYYY-MM-DD HH:MM:SS\"] [--to \"YYYY-MM-DD HH:MM:SS\"]\n"
     "     [--channel N] [--address A.B.C.D] [--type all|normal|alarm]",
     "Lists the recordings on the record disks that match the filters (today's by default)."},
};

// The synopsis with "vlnet " before its first line and the indent kept for the others.
void PrintSynopsis(std::FILE *to, const char *synopsis, const char *first, const char *next) {
    const char *line = synopsis;
    bool isFirst = true;
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        const size_t length = end == nullptr ? std::strlen(line) : size_t(end - line);
        const bool continuation = line[0] == ' ';
        std::fprintf(to, "%s%s%.*s\n", isFirst ? first : next, continuation ? "  " : "vlnet ",
                     static_cast<int>(length), line);
        isFirst = false;
        line += length + (end == nullptr ? 0 : 1);
    }
}

} // namespace

std::span<const VerbUsage> Verbs() { return kVerbs; }

const VerbUsage *FindVerb(std::string_view verb) {
    for (const VerbUsage &v : kVerbs) {
        if (verb == v.verb) {
            return &v;
        }
    }
    return nullptr;
}

void PrintUsage(std::FILE *to, const VerbUsage *verb) {
    if (verb != nullptr) {
        PrintSynopsis(to, verb->synopsis, "usage: ", "       ");
        std::fprintf(to, "\n%s\n", verb->summary);
        return;
    }
    const char *first = "usage: ";
    for (const VerbUsage &v : kVerbs) {
        PrintSynopsis(to, v.synopsis, first, "       ");
        first = "       ";
    }
    std::fprintf(to, "`vlnet VERB --help` tells more of one verb, `vlnet --version` the version of\n"
                     "vlnet and of the library it loaded.\n");
}

bool AsksForHelp(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace vlnet::tools
