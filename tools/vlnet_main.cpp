// vlnet: a command-line host of the client library. Each verb is a file of its own in
// tools/verbs/ with its synopsis, summary and option table; this file finds the verb, answers
// --help and --version, and turns a verb's "arguments do not fit" into the usage and exit 2.
//
// It is a host like any other: it uses the library through vlnet.h alone.
#include "tools/verbs/verb.h"
#include "tools/vlnet_usage.h"
#include "vlnet.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    using vlnet::tools::PrintUsage;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout, nullptr);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        // The header this program was built with, and the library it loaded.
        const int32_t loaded = VLNET_GetVersion();
        std::printf("vlnet %d.%d.%d (library %d.%d.%d)\n", VLNET_VERSION_MAJOR, VLNET_VERSION_MINOR,
                    VLNET_VERSION_PATCH, loaded >> 16, (loaded >> 8) & 0xff, loaded & 0xff);
        return 0;
    }
    const vlnet::tools::Verb *verb = vlnet::tools::FindVerb(argv[1]);
    if (verb == nullptr) {
        std::fprintf(stderr, "vlnet: no verb %s\n", argv[1]);
        PrintUsage(stderr, nullptr);
        return 2;
    }
    const int verbArgc = argc - 2;
    char **verbArgv = argv + 2;
    if (vlnet::tools::AsksForHelp(verbArgc, verbArgv)) {
        PrintUsage(stdout, verb);
        return 0;
    }
    const int status = verb->run(verbArgc, verbArgv);
    if (status < 0) {
        PrintUsage(stderr, verb);
        return 2;
    }
    return status;
}
