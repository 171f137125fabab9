#include "tools/verbs/device_client.h"

#include "tools/verbs/option_table.h"
#include "tools/verbs/support.h"

#include <cstdio>

namespace vlnet::tools {

DeviceClient::DeviceClient(const char *address, int32_t channel, bool events) : address_(address) {
    ClientParams params{};
    if (!CopyField(params.address, address)) {
        return;
    }
    params.channel = channel;
    handle_ = VLNET_ClientOpenDevice(&params, events ? 1 : 0);
}

DeviceClient::~DeviceClient() {
    if (handle_ != nullptr) {
        VLNET_ClientStop(handle_);
    }
}

int Unreachable(const DeviceClient &client) {
    std::fprintf(stderr, "vlnet: %s did not accept the command (unreachable, or it refused)\n",
                 Shown(client.Address()).c_str());
    return 1;
}

bool ArgumentNumber(const char *text, int32_t &value) {
    long long number = 0;
    if (!ParseNumber(text, INT32_MIN, INT32_MAX, number)) {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

} // namespace vlnet::tools
