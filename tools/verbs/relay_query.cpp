// vlnet relay-query RELAY[:PORT] TARGET-HOST TARGET-PORT CHANNEL USER: which relay channel
// carries a device.
#include "tools/verbs/device_client.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <cstdlib>

namespace vlnet::tools {

namespace {

const char *Reason(int32_t channel) {
    static const char *const kReasons[] = {"",
                                           "the answer is not a channel assignment",
                                           "no socket",
                                           "the relay cannot be reached",
                                           "the query cannot be sent",
                                           "no answer came"};
    return channel == -11  ? "the relay's name does not resolve"
           : channel >= -5 ? kReasons[-channel]
                           : "failed";
}

int Run(int argc, char **argv) {
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions({}, argc, argv, arguments)) {
        return FailOptions("relay-query", *error);
    }
    int32_t targetPort = 0;
    int32_t targetChannel = 0;
    if (arguments.size() != 5 || !ArgumentNumber(arguments[2], targetPort) ||
        !ArgumentNumber(arguments[3], targetChannel)) {
        return -1;
    }
    std::string relay = arguments[0];
    uint16_t port = 554;
    if (const size_t colon = relay.rfind(':'); colon != std::string::npos && colon > 0) {
        long long number = 0;
        if (!ParseNumber(relay.c_str() + colon + 1, 1, 65535, number)) {
            return -1;
        }
        port = static_cast<uint16_t>(number);
        relay.resize(colon);
    }
    // From the environment rather than the command line, where every user could read it.
    const char *password = std::getenv("VLNET_PASSWORD");
    const int32_t channel =
        VLNET_QueryServerChannel(relay.c_str(), port, arguments[1], targetPort, targetChannel,
                                 arguments[4], password != nullptr ? password : "");
    if (channel < 0) {
        std::fprintf(stderr, "vlnet: relay query failed: %s (%d)\n", Reason(channel), channel);
        return 1;
    }
    std::printf("relay channel %d\n", channel);
    return 0;
}

} // namespace

const Verb kRelayQueryVerb{"relay-query",
                           "relay-query RELAY[:PORT] TARGET-HOST TARGET-PORT CHANNEL USER",
                           "Asks a relay server which channel carries a device.", &NoOptions, &Run};

} // namespace vlnet::tools
