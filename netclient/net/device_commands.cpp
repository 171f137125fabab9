/*
 * Sends one text message over a TCP link of its own and reports the outcome, as a channel number
 * for a relay query or as optional text for a device command. Both go through ExchangeOnce with a
 * link and answer local to the call, so no state passes from one command to the next.
 */
#include "device_commands.h"

#include "net/mctp.h"
#include "net/socket.h"
#include "vlnet.h"


#include <cstring>

namespace vlnet {
namespace {

constexpr size_t kAnswerMax = 1024;
constexpr ExchangeTimes kRelayTimes{1000, 1000, 1000};

// Relay query results.
constexpr int32_t kRelayBadAnswer = -1;
constexpr int32_t kRelayNoSocket = -2;
constexpr int32_t kRelayNoConnection = -3;
constexpr int32_t kRelayShortSend = -4;
constexpr int32_t kRelayRecvFailed = -5;
constexpr int32_t kRelayUnresolved = -11;

bool HasLineBreak(const char *text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

int32_t QueryChannel(const char *server, uint16_t port, const char *host, int32_t rtspPort,
                     int32_t channel, const char *user, const char *password) {
    // A null server gives the result of a name that does not resolve.
    if (server == nullptr) {
        return kRelayUnresolved;
    }
    // A line break in a text would add lines of its own to the query.
    const std::string message = RelayQueryMessage(host, channel, rtspPort, user, password);
    // Checked before connecting: 1023 characters pass, while 1024 return -4 without traffic, the
    // same code as a query cut short on the wire.
    if (message.size() > 1023 || HasLineBreak(host) || HasLineBreak(user) ||
        HasLineBreak(password)) {
        return kRelayShortSend;
    }
    TcpLink link;
    std::string answer;
    switch (ExchangeOnce(link, server, port, kRelayTimes, message, 1023, answer)) {
    case ExchangeStatus::Ok:
        // An exchange can succeed and still give -1, when the answer's text holds no valid
        // assignment.
        return ParseRelayAnswer(answer.c_str()).value_or(kRelayBadAnswer);
    case ExchangeStatus::Unresolved:
        return kRelayUnresolved;
    case ExchangeStatus::NoSocket:
        return kRelayNoSocket;
    case ExchangeStatus::NoConnection:
        return kRelayNoConnection;
    case ExchangeStatus::ShortSend:
        return kRelayShortSend;
    case ExchangeStatus::ReceiveFailed:
        break;
    }
    // Only the failed receive breaks out of the switch to here; the other statuses have returned.
    return kRelayRecvFailed;
}

std::optional<std::string> MctpExchange(const DeviceAddress &device, const std::string &message,
                                        const ExchangeTimes &times) {
    if (device.transport == VLNET_TRANSPORT_UDP) {
        return std::nullopt;
    }
    TcpLink link;
    std::string answer;
    if (ExchangeOnce(link, device.host.c_str(), device.port, times, message, kAnswerMax,
                     answer) != ExchangeStatus::Ok) {
        return std::nullopt;
    }
    return answer;
}

int32_t QueryRelayChannel(const DeviceAddress &relay, const RelayTarget &target) {
    return QueryChannel(relay.host.c_str(), relay.port, target.host.c_str(), target.port,
                        target.channel, target.user.c_str(), target.password.c_str());
}

} // namespace vlnet
