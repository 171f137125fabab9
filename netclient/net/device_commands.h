// The device commands: one short control connection per command on the caller's thread, and
// the relay server's channel query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ClientContext;

namespace vlnet {

struct ExchangeTimes {
    int32_t connectMs;
    int32_t sendMs;
    int32_t recvMs;
};

// Resolves the client's host and port, connects, sends the whole message, takes one receive of
// at most 1024 bytes and closes. The answer's text, or nullopt for any failure. Refused (no
// traffic) for the proprietary UDP transport, which has no control port.
std::optional<std::string> MctpExchange(const ClientContext &client, const std::string &message,
                                        const ExchangeTimes &times);

// Asks a relay server which of its channels carries the target device: the channel, or -11 (name
// not resolved), -2 (no socket), -3 (no connection), -4 (query not sent whole), -5 (receive
// failed), -1 (not a valid assignment).
int32_t QueryChannel(const char *server, uint16_t port, const char *host, int32_t rtspPort,
                     int32_t channel, const char *user, const char *password);

// The relay's channel for the client's target device (the relay is the client's host and port);
// the same results as VLNET_QueryServerChannel.
int32_t QueryRelayChannel(const ClientContext &client);

} // namespace vlnet
