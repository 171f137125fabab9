// The device commands: one short control connection per command on the caller's thread, and
// the relay server's channel query.
#pragma once

#include "net/device_address.h"
#include "net/socket.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vlnet {

inline constexpr ExchangeTimes kCommandTimes{3000, 3000, 3000};
inline constexpr ExchangeTimes kPtzTimes{1000, 500, 500};

// Resolves the device's host and port, connects, sends the whole message, takes one receive of
// at most 1024 bytes and closes. The answer's text, or nullopt for any failure. Refused (no
// traffic) for the proprietary UDP transport, which has no control port.
std::optional<std::string> MctpExchange(const DeviceAddress &device, const std::string &message,
                                        const ExchangeTimes &times);

// Asks a relay server which of its channels carries the target device: the channel, or -11 (name
// not resolved), -2 (no socket), -3 (no connection), -4 (query not sent whole), -5 (receive
// failed), -1 (not a valid assignment).
int32_t QueryChannel(const char *server, uint16_t port, const char *host, int32_t rtspPort,
                     int32_t channel, const char *user, const char *password);

// The relay's channel for a target device; the relay is the client's own host and port. The
// same results as QueryChannel.
int32_t QueryRelayChannel(const DeviceAddress &relay, const RelayTarget &target);

} // namespace vlnet
