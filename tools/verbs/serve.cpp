// vlnet serve: the web gateway. Its options take effect in their order: a --camera after
// --config adds to the file's cameras, and the first option that fails ends the reading with
// its reason.
#include "tools/serve/web_server.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstdlib>

namespace vlnet::tools {

namespace {

// Collects what the options say until Run hands config to the server. The callbacks in Table()
// hold this object's address, so it must stay where it is and outlive the table.
struct ServeOptions {
    serve::ServeConfig config;
    std::string listen;
    int failed = 0; // the exit status of the option that failed, said on stderr

    std::vector<Option> Table() {
        // The address is only stored here and parsed in Run once all options are read, so it
        // replaces the host and port in config wherever --listen stands among the options.
        return {Text("--listen", "ADDRESS:PORT", listen),
                Custom("--config", "FILE",
                       [this](const char *path) {
                           // The status of the first failure is kept: once it is set, later files
                           // are not read and cannot overwrite it.
                           if (failed == 0) {
                               failed = serve::ReadServeConfigFile(path, config);
                           }
                           // A failure travels in failed, not in this result, because its reason
                           // has already been printed.
                           return true;
                       }),
                Custom("--camera", "NAME=URL-OR-ADDRESS",
                       [this](const char *text) {
                           // AddCamera does not look at failed itself, so this test is what keeps
                           // a second reason from being printed after the first.
                           if (failed == 0) {
                               AddCamera(text);
                           }
                           return true;
                       }),
                Custom("--wall", "NAME=URL-OR-ADDRESS",
                       [this](const char *text) { return Wall(text, false); }),
                Custom("--wall-channel", "NAME=N",
                       [this](const char *text) { return Wall(text, true); }),
                Custom("--disk", "DIR",
                       [this](const char *dir) {
                           config.disks.emplace_back(dir);
                           // Keeps diskLimits as long as disks, so that one index serves both; the
                           // new directory gets a default limit, and those already there keep
                           // theirs.
                           config.diskLimits.resize(config.disks.size());
                           return true;
                       }),
                Custom("--record", "continuous|events|off",
                       [this](const char *mode) { return RecordKey("record", mode); }),
                Custom("--segment-seconds", "N", [this](const char *seconds) {
                    return RecordKey("segment-seconds", seconds);
                })};
    }

    // For every camera without its own setting, as the file's top section.
    bool RecordKey(const char *key, const char *value) {
        // The value is read into config.record even after an earlier failure, which does no harm
        // since Run then never starts the server. Only a result that holds a non-empty text counts
        // as a refusal.
        const auto error = serve::ReadRecordKey(key, value, config.record);
        if (failed == 0 && error && !error->empty()) {
            std::fprintf(stderr, "vlnet serve: --%s\n", error->c_str());
            failed = 1;
        }
        return true;
    }

    // A camera's smaller stream for the wall's small views: another URL, or its device's
    // channel.
    bool Wall(const char *text, bool channel) {
        std::string why;
        // The config passed in holds just the cameras read so far, which is why the camera has to
        // be named before its --wall or --wall-channel.
        if (failed == 0 && !serve::ReadWallOption(text, channel, config, why)) {
            std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
            failed = 1;
        }
        return true;
    }

    void AddCamera(const char *text) {
        std::string why;
        // An onvif://USER@HOST camera's password: from the environment, out of the process list.
        const char *password = std::getenv("VLNET_PASSWORD");
        // An unset variable is passed on as an empty text, never as a null pointer.
        auto camera = serve::ParseCameraOption(text, why, password != nullptr ? password : "");
        if (!camera) {
            std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
            failed = 1;
            return;
        }
        config.cameras.push_back(std::move(*camera));
    }
};

// Checks in order: options the parser refuses, stray arguments (-1, the synopsis), then the status
// an option left in failed, whose reason is already on stderr. The server starts only when all of
// them pass.
int Run(int argc, char **argv) {
    ServeOptions options;
    // Declared after options, so it is destroyed first and its callbacks never outlive the object
    // they write to.
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("serve", *error);
    }
    if (!arguments.empty()) {
        return -1;
    }
    if (options.failed != 0) {
        return options.failed;
    }
    serve::ServeConfig &config = options.config;
    // Without --listen the host and port stay as the defaults or the configuration file left them.
    if (!options.listen.empty() &&
        !serve::ParseListenAddress(options.listen, config.listenHost, config.listenPort)) {
        std::fprintf(stderr, "vlnet serve: --listen takes ADDRESS:PORT, not %s\n",
                     options.listen.c_str());
        return 1;
    }
    return serve::Serve(config);
}

} // namespace

// OwnTable makes a ServeOptions of its own for listing the options; Run builds another, so listing
// them leaves no trace in a run.
const Verb kServeVerb{
    "serve",
    "serve [--listen ADDRESS:PORT] [--config FILE] [--camera NAME=URL-OR-ADDRESS]...\n"
    "      [--wall NAME=URL-OR-ADDRESS]... [--wall-channel NAME=N]...\n"
    "      [--disk DIR]... [--record continuous|events|off] [--segment-seconds N]",
    "Serves the cameras and the recordings to web browsers: live walls, events, pan/tilt/zoom,\n"
    "recording, snapshots, the recording search and MP4 export. --wall gives a camera named\n"
    "before it a smaller stream for the wall's small views (--wall-channel: its device's other\n"
    "channel). With --record continuous it records every camera around the clock in segments of\n"
    "--segment-seconds (60), with a catalog beside the first disk and the oldest segments\n"
    "deleted as the disks fill; events records what motion and alarms start. It listens on\n"
    "127.0.0.1:8080 unless told otherwise, and beyond loopback only with a token set in the\n"
    "configuration file (which then must be readable by its owner alone). A camera given as\n"
    "NAME=onvif://USER@HOST[:PORT] is an ONVIF device, its password taken from $VLNET_PASSWORD:\n"
    "the server asks it for the stream's address, its pan/tilt/zoom, presets and events.",
    &OwnTable<ServeOptions>, &Run};

} // namespace vlnet::tools
