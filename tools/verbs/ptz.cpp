// vlnet ptz ADDRESS COMMAND PARAMETER: one pan/tilt/zoom command.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

struct PtzOptions {
    int32_t channel = 0;
    std::vector<Option> Table() { return {Number("--channel", "N", channel)}; }
};

int Run(int argc, char **argv) {
    PtzOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("ptz", *error);
    }
    int32_t command = 0;
    int32_t parameter = 0;
    if (arguments.size() != 3 || !ArgumentNumber(arguments[1], command) ||
        !ArgumentNumber(arguments[2], parameter)) {
        return -1;
    }
    const DeviceClient client(arguments[0], options.channel);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (VLNET_ClientPTZCtrl(client.get(), command, parameter) != 1) {
        return Unreachable(client);
    }
    std::printf("pan/tilt/zoom command %s %s sent\n", arguments[1], arguments[2]);
    return 0;
}

} // namespace

const Verb kPtzVerb{"ptz", "ptz ADDRESS COMMAND PARAMETER [--channel N]",
                    "Sends a pan/tilt/zoom command to a device.", &OwnTable<PtzOptions>, &Run};

} // namespace vlnet::tools
