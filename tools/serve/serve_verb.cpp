// `vlnet serve`: its options, the signals that stop it, and the line that says where it serves.
#include "tools/serve/host_system.h"
#include "tools/serve/web_server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vlnet::serve {

namespace {

std::atomic<bool> *stopFlag = nullptr;
void OnSignal(int) {
    if (stopFlag != nullptr) {
        stopFlag->store(true);
    }
}

// --config FILE: its settings added to `config`; 0, or the verb's exit status.
int ReadConfigFile(const char *path, ServeConfig &config) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "vlnet serve: %s cannot be read\n", path);
        return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    if (!ParseServeConfig(text.str(), path, config, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (config.holdsSecrets && !PrivateEnough(path, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

// The options into `config`; 0, or the verb's exit status (-1 for bad options).
int ReadOptions(int argc, char **argv, ServeConfig &config) {
    std::optional<std::string> listen;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "vlnet serve: %s needs a value\n", arg.c_str());
            return -1;
        }
        ++i;
        int status = 0;
        if (arg == "--listen") {
            listen = value;
        } else if (arg == "--config") {
            status = ReadConfigFile(value, config);
        } else if (arg == "--camera") {
            std::string why;
            auto camera = ParseCameraOption(value, why);
            if (!camera) {
                std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
                return 1;
            }
            config.cameras.push_back(*camera);
        } else if (arg == "--disk") {
            config.disks.emplace_back(value);
        } else {
            std::fprintf(stderr, "vlnet serve: unknown option %s\n", arg.c_str());
            return -1;
        }
        if (status != 0) {
            return status;
        }
    }
    if (listen && !ParseListenAddress(*listen, config.listenHost, config.listenPort)) {
        std::fprintf(stderr, "vlnet serve: --listen takes ADDRESS:PORT, not %s\n", listen->c_str());
        return 1;
    }
    return 0;
}

} // namespace

int ServeVerb(int argc, char **argv) {
    ServeConfig config;
    if (const int status = ReadOptions(argc, argv, config); status != 0) {
        return status;
    }
    std::string why;
    if (!CheckServeConfig(config, why)) {
        std::fprintf(stderr, "vlnet serve: %s\n", why.c_str());
        return 1;
    }
    static std::atomic<bool> stop{false};
    stopFlag = &stop;
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const bool tls = !config.certificate.empty();
    return RunServer(config, stop, [&](uint16_t port) {
        std::printf("vlnet serve: %s://%s:%u/ (%zu cameras, %zu record disks)\n",
                    tls ? "https" : "http", config.listenHost.c_str(), port, config.cameras.size(),
                    config.disks.size());
        std::fflush(stdout);
    });
}

} // namespace vlnet::serve
