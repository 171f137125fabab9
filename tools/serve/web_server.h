// `vlnet serve`: the web gateway's run (web_server.cpp) and its verb's steps (serve_verb.cpp;
// its options are the table in tools/verbs/serve.cpp). The parts
// and their owners: README.md here.
//
// Threads: one Asio thread runs every connection, the viewers' queues and the cameras' viewer
// lists; the library's threads only post frames and notifications to it. Blocking work (device
// commands, snapshots, searches, exports, the cameras' status) runs on a small worker pool and
// posts its answer back.
#pragma once

#include "tools/serve/serve_config.h"

#include <atomic>
#include <functional>
#include <string>

namespace vlnet::serve {

// Runs until `stop` is set (checked every 100 ms). Returns the process's exit status; the
// reason for a failure to start goes to stderr. `ready` is called once it listens, with the
// port (useful when 0 was asked for).
int RunServer(const ServeConfig &config, const std::atomic<bool> &stop,
              const std::function<void(uint16_t port)> &ready);

// `vlnet serve`'s --config FILE: the file's settings added to `config`. 0, or the verb's exit
// status with the reason said on stderr.
int ReadServeConfigFile(const char *path, ServeConfig &config);

// `vlnet serve` once its options are read: the configuration's checks, then the run until
// SIGINT or SIGTERM, with the line that says where it serves. The process's exit status.
int Serve(const ServeConfig &config);

} // namespace vlnet::serve
