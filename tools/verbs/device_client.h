// The device verbs' client (md, alarm-stop, video, ptz, events): no stream, only the device's
// commands, and its events when asked for.
#pragma once

#include "vlnet.h"

#include <cstdint>
#include <string>

namespace vlnet::tools {

class DeviceClient {
public:
    // ADDRESS is "host" or "host:port". Empty (false) when the address does not fit the
    // interface, or the event login failed.
    DeviceClient(const char *address, int32_t channel, bool events = false);
    ~DeviceClient();
    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    VLNET_HANDLE get() const { return handle_; }
    const std::string &Address() const { return address_; }

private:
    std::string address_;
    VLNET_HANDLE handle_ = nullptr;
};

// The one line for a command the device did not take; the exit status.
int Unreachable(const DeviceClient &client);

// A whole number among a verb's arguments (region, alarm, command...); false when it is none.
bool ArgumentNumber(const char *text, int32_t &value);

} // namespace vlnet::tools
