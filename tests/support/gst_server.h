// GStreamer's RTSP server (tests/interop/gst_rtsp_server.py) in a child process, for the
// interoperation tests. The including target defines VLNET_GST_SERVER as the script's path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// GStreamer's RTSP server in a child process, for the life of the object.
class GstServer {
public:
    explicit GstServer(const std::vector<std::string> &args, const char *password = nullptr) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (password != nullptr) {
                setenv("GST_RTSP_PASSWORD", password, 1);
            }
            std::vector<char *> argv;
            std::string python = "/usr/bin/python3";
            std::string script = VLNET_GST_SERVER;
            argv.push_back(python.data());
            argv.push_back(script.data());
            std::vector<std::string> copies = args;
            for (std::string &arg : copies) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // "listening on 127.0.0.1:PORT" once it accepts connections.
        std::string line;
        pollfd wait{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
            char c = 0;
            if (read(out[0], &c, 1) != 1) {
                break;
            }
            line += c;
        }
        close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.rfind("listening on", 0) == 0 && colon != std::string::npos) {
            port = static_cast<uint16_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
        }
    }
    ~GstServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    GstServer(const GstServer &) = delete;
    GstServer &operator=(const GstServer &) = delete;

    std::string Url(const std::string &path = "/cam") const {
        return "rtsp://127.0.0.1:" + std::to_string(port) + path;
    }
    pid_t pid = -1;
    uint16_t port = 0;
};

} // namespace testsupport
