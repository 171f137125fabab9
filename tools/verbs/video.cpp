// vlnet video get|set ADDRESS: a device's video parameters.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstring>

namespace vlnet::tools {

namespace {

// Both fields start at 0, which is what the device is sent when --channel or --mode is not given.
struct VideoOptions {
    int32_t channel = 0;
    int32_t mode = 0;
    std::vector<Option> Table() {
        return {Number("--channel", "N", channel), Number("--mode", "M", mode)};
    }
};

// All arguments are checked before the client is made, so a mistyped command never reaches the
// device.
int Run(int argc, char **argv) {
    VideoOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("video", *error);
    }
    // Guards the reading of arguments[0] and arguments[1] below.
    if (arguments.size() < 2) {
        return -1;
    }
    const bool set = std::strcmp(arguments[0], "set") == 0;
    if (!set && std::strcmp(arguments[0], "get") != 0) {
        return Fail("unknown video command %s", arguments[0]);
    }
    int32_t values[3] = {0, 0, 0};
    // "set ADDRESS A B C" makes 5 arguments and "get ADDRESS" 2; any other count shows the
    // synopsis.
    if (arguments.size() != (set ? 5U : 2U)) {
        return -1;
    }
    for (size_t i = 0; set && i < 3; ++i) {
        // The numbers follow the command and the address, so values[0] comes from arguments[2] and
        // values[2] from arguments[4].
        if (!ArgumentNumber(arguments[2 + i], values[i])) {
            return -1;
        }
    }
    const DeviceClient client(arguments[1], options.channel);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (set && VLNET_ClientSetVideoParam(client.get(), values[0], values[1], values[2],
                                         options.mode) != 1) {
        return Unreachable(client);
    }
    uint8_t a = 0, b = 0, c = 0;
    // Runs after a set too, so the line printed shows what the device reports, not what was typed.
    if (VLNET_ClientGetVideoParam(client.get(), &a, &b, &c) != 1) {
        return Unreachable(client);
    }
    std::printf("video parameters %u %u %u\n", a, b, c);
    return 0;
}

} // namespace

const Verb kVideoVerb{"video",
                      "video get ADDRESS [--channel N]\n"
                      "video set ADDRESS A B C [--mode M] [--channel N]",
                      "Reads or sets a device's video parameters.", &OwnTable<VideoOptions>, &Run};

} // namespace vlnet::tools
