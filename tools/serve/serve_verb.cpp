// `vlnet serve`'s steps: the configuration file read, the signals that stop it, and the line that
// says where it serves.
#include "tools/serve/host_system.h"
#include "tools/serve/web_server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vlnet::serve {

namespace {

// A signal handler is given nothing but the signal's number, so it reaches the flag through this
// pointer; Serve sets it before installing the handler.
std::atomic<bool> *stopFlag = nullptr;
void OnSignal(int) {
    if (stopFlag != nullptr) {
        stopFlag->store(true);
    }
}

} // namespace

int ReadServeConfigFile(const char *path, ServeConfig &config) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "vlnet serve: %s cannot be read\n", path);
        return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    // The parse writes straight into `config`, so after a failure here or below it may be partly
    // filled.
    if (!ParseServeConfig(text.str(), path, config, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (config.holdsSecrets && !PrivateEnough(path, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    config.configFile = path;
    return 0;
}

int Serve(const ServeConfig &config) {
    std::string why;
    if (!CheckServeConfig(config, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    // Static, so that a signal arriving after Serve has returned still finds a live flag.
    static std::atomic<bool> stop{false};
    stopFlag = &stop;
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
#ifdef SIGPIPE
    // By default, writing to a connection the browser has closed would end the process; ignored,
    // the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const bool tls = !config.certificate.empty();
    return RunServer(config, stop, [&](uint16_t port) {
        std::printf("vlnet serve: %s://%s:%u/ (%zu cameras, %zu record disks)\n",
                    tls ? "https" : "http", config.listenHost.c_str(), port, config.cameras.size(),
                    config.disks.size());
        // Into a pipe or file, stdout is buffered in blocks, and the line could stay unseen while
        // the server runs.
        std::fflush(stdout);
    });
}

} // namespace vlnet::serve
