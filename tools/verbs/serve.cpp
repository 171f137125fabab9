// vlnet serve: the web gateway. Its options are read by the gateway itself, in their order
// (a --camera after --config adds to the file's cameras); the table here lists them.
#include "tools/serve/web_server.h"
#include "tools/verbs/verb.h"

namespace vlnet::tools {

namespace {

struct ServeOptions {
    std::string listen, config;
    std::vector<std::string> cameras, disks;
    std::vector<Option> Table() {
        return {Text("--listen", "ADDRESS:PORT", listen), Text("--config", "FILE", config),
                Texts("--camera", "NAME=URL-OR-ADDRESS", cameras), Texts("--disk", "DIR", disks)};
    }
};

int Run(int argc, char **argv) {
    return vlnet::serve::ServeVerb(argc, argv);
}

} // namespace

const Verb kServeVerb{
    "serve",
    "serve [--listen ADDRESS:PORT] [--config FILE] [--camera NAME=URL-OR-ADDRESS]...\n"
    "      [--disk DIR]...",
    "Serves the cameras and the recordings to web browsers: live walls, events, pan/tilt/zoom,\n"
    "recording, snapshots, the recording search and MP4 export. It listens on 127.0.0.1:8080\n"
    "unless told otherwise, and beyond loopback only with a token set in the configuration\n"
    "file (which then must be readable by its owner alone).",
    &OwnTable<ServeOptions>, &Run};

} // namespace vlnet::tools
