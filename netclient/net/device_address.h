// Where a device's control port is (the host and port of its RTSP service), and the channel a
// command or the event channel is about.
#pragma once

#include <cstdint>
#include <string>

namespace vlnet {

struct DeviceAddress {
    std::string host;
    uint16_t port = 554;
    int32_t channel = 0;
    int16_t transport = 0; // the client's; the proprietary UDP stream has no control port
};

// A relay server's target: the device it is asked about, as VLNET_ClientStart_Trans names it.
struct RelayTarget {
    std::string host;
    int32_t port = 0;
    int32_t channel = 0;
    std::string user;
    std::string password;
};

} // namespace vlnet
