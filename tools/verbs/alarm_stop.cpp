// vlnet alarm-stop ADDRESS ALARM: ends an alarm output of a device.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>

namespace vlnet::tools {

namespace {

struct AlarmStopOptions {
    int32_t channel = 0;
    std::vector<Option> Table() { return {Number("--channel", "N", channel)}; }
};

int Run(int argc, char **argv) {
    AlarmStopOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("alarm-stop", *error);
    }
    int32_t alarm = 0;
    if (arguments.size() != 2 || !ArgumentNumber(arguments[1], alarm)) {
        return -1;
    }
    const DeviceClient client(arguments[0], options.channel);
    if (!client) {
        return Fail("%s", "the address is too long");
    }
    if (VLNET_ClientStopAlarm(client.get(), alarm) != 1) {
        return Unreachable(client);
    }
    std::printf("alarm %d stopped\n", alarm);
    return 0;
}

} // namespace

const Verb kAlarmStopVerb{"alarm-stop", "alarm-stop ADDRESS ALARM [--channel N]",
                          "Ends an alarm output of a device.", &OwnTable<AlarmStopOptions>, &Run};

} // namespace vlnet::tools
