// vlnet md get|set|start|stop ADDRESS: a device's motion detection.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

struct MdOptions {
    int32_t channel = 0;
    bool off = false;
    std::vector<Option> Table() { return {Number("--channel", "N", channel), Flag("--off", off)}; }
};

int StartOrStop(const DeviceClient &client, bool start) {
    const int32_t ok = start ? VLNET_ClientStartMD(client.get()) : VLNET_ClientStopMD(client.get());
    if (ok != 1) {
        return Unreachable(client);
    }
    std::printf("motion detection %s\n", start ? "started" : "stopped");
    return 0;
}

// md set's REGION LEFT TOP RIGHT BOTTOM.
struct RegionSetting {
    int32_t region = 0;
    MdRegion rectangle{};
};

// -1 when they are not numbers, 1 (with the error printed) for a region that does not exist.
int ParseRegion(const std::vector<const char *> &arguments, RegionSetting &setting) {
    int32_t numbers[5];
    for (int i = 0; i < 5; ++i) {
        if (!ArgumentNumber(arguments[2 + i], numbers[i])) {
            return -1;
        }
    }
    if (numbers[0] < 0 || numbers[0] > 15) {
        return Fail("%s", "regions are numbered 0 to 15");
    }
    setting.region = numbers[0];
    setting.rectangle = {numbers[1], numbers[2], numbers[3], numbers[4]};
    return 0;
}

int Run(int argc, char **argv) {
    MdOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("md", *error);
    }
    if (arguments.size() < 2) {
        return -1;
    }
    const std::string what = arguments[0];
    const bool set = what == "set";
    if (what != "get" && !set && what != "start" && what != "stop") {
        return Fail("unknown md command %s", what.c_str());
    }
    if (arguments.size() != (set ? 7U : 2U)) {
        return -1;
    }
    RegionSetting setting;
    if (set) {
        if (const int status = ParseRegion(arguments, setting); status != 0) {
            return status;
        }
    }
    const DeviceClient client(arguments[1], options.channel);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (what == "start" || what == "stop") {
        return StartOrStop(client, what == "start");
    }
    MdInfo info{};
    if (VLNET_ClientGetMDInfo(client.get(), &info) != 1) {
        return Unreachable(client);
    }
    if (set) {
        info.enable[setting.region] = options.off ? 0 : 1;
        info.regions[setting.region] = setting.rectangle;
        if (VLNET_ClientSaveMDInfo(client.get(), &info) != 1) {
            return Unreachable(client);
        }
    }
    for (int i = 0; i < 16; ++i) {
        const MdRegion &r = info.regions[i];
        std::printf("region %2d %s  %d %d %d %d\n", i, info.enable[i] != 0 ? "on " : "off", r.left,
                    r.top, r.right, r.bottom);
    }
    return 0;
}

} // namespace

const Verb kMdVerb{"md",
                   "md get|start|stop ADDRESS [--channel N]\n"
                   "md set ADDRESS REGION LEFT TOP RIGHT BOTTOM [--off] [--channel N]",
                   "Reads, sets, starts or stops a device's motion detection.",
                   &OwnTable<MdOptions>, &Run};

} // namespace vlnet::tools
