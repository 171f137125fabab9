#include "device_commands.h"

#include "core/client_context.h"
#include "net/mctp.h"
#include "net/socket.h"
#include "platform/shared_field.h"
#include "vlnet.h"

#include <sys/socket.h>

#include <cstring>

using vlnet::Store;

namespace vlnet {
namespace {

constexpr ExchangeTimes kCommandTimes{3000, 3000, 3000};
constexpr ExchangeTimes kPtzTimes{1000, 500, 500};
constexpr size_t kAnswerMax = 1024;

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
    const AddressList addresses = ResolveHost(server, port);
    if (!addresses) {
        return kRelayUnresolved;
    }
    // A line break in a text would add lines of its own to the query.
    const std::string message = RelayQueryMessage(host, channel, rtspPort, user, password);
    if (message.size() > 1023 || HasLineBreak(host) || HasLineBreak(user) ||
        HasLineBreak(password)) {
        return kRelayShortSend;
    }
    TcpLink link;
    const addrinfo *first = addresses.get();
    if (!link.Open(1000, 1000, 1000, first->ai_family)) {
        return kRelayNoSocket;
    }
    if (!link.ConnectTimed(first->ai_addr, first->ai_addrlen)) {
        return kRelayNoConnection;
    }
    if (send(link.sock, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
        return kRelayShortSend;
    }
    char answer[1024];
    const ssize_t got = recv(link.sock, answer, sizeof answer - 1, 0);
    if (got < 0) {
        return kRelayRecvFailed;
    }
    answer[got] = '\0';
    return ParseRelayAnswer(answer).value_or(kRelayBadAnswer);
}

std::optional<std::string> MctpExchange(const ClientContext &client, const std::string &message,
                                        const ExchangeTimes &times) {
    if (client.params.transport == VLNET_TRANSPORT_UDP) {
        return std::nullopt;
    }
    const AddressList addresses = ResolveHost(client.host, Load(client.port));
    if (!addresses) {
        return std::nullopt;
    }
    TcpLink link;
    const addrinfo *first = addresses.get();
    if (!link.Open(times.connectMs, times.sendMs, times.recvMs, first->ai_family) ||
        !link.ConnectTimed(first->ai_addr, first->ai_addrlen)) {
        return std::nullopt;
    }
    if (send(link.sock, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
        return std::nullopt;
    }
    char answer[kAnswerMax + 1];
    const ssize_t got = recv(link.sock, answer, kAnswerMax, 0);
    if (got < 0) {
        return std::nullopt;
    }
    return std::string(answer, static_cast<size_t>(got)); // terminated inside the buffer
}

int32_t QueryRelayChannel(const ClientContext &client) {
    return QueryChannel(client.host, Load(client.port), client.transHost, client.transPort,
                        client.transChannel, client.transUser, client.transPassword);
}

} // namespace vlnet

namespace {

void KeepMdInfo(ClientContext &client, const MdInfo &info) {
    for (int i = 0; i < 16; ++i) {
        Store(client.mdEnable[i], info.enable[i]);
        Store(client.mdRegions[i].left, info.regions[i].left);
        Store(client.mdRegions[i].top, info.regions[i].top);
        Store(client.mdRegions[i].right, info.regions[i].right);
        Store(client.mdRegions[i].bottom, info.regions[i].bottom);
    }
}

int32_t ResultCommand(VLNET_HANDLE client, const std::string &message, int fields) {
    if (client == nullptr) {
        return 0;
    }
    const auto answer = vlnet::MctpExchange(*client, message, vlnet::kCommandTimes);
    return answer && vlnet::ResultAnswerOk(answer->c_str(), fields) ? 1 : 0;
}

} // namespace

extern "C" {

VLNET_API int32_t VLNET_CALL VLNET_ClientGetMDInfo(VLNET_HANDLE client, MdInfo *info) {
    if (client == nullptr || info == nullptr) {
        return 0;
    }
    const auto answer = vlnet::MctpExchange(*client, vlnet::MdMessage(2, client->params.channel),
                                            vlnet::kCommandTimes);
    if (!answer || answer->empty() || !vlnet::ParseMdReadAnswer(answer->c_str(), *info)) {
        return 0;
    }
    KeepMdInfo(*client, *info);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSaveMDInfo(VLNET_HANDLE client, const MdInfo *info) {
    if (client == nullptr || info == nullptr) {
        return 0;
    }
    if (ResultCommand(client, vlnet::MdSaveMessage(client->params.channel, *info), 8) != 1) {
        return 0;
    }
    KeepMdInfo(*client, *info);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartMD(VLNET_HANDLE client) {
    return client == nullptr ? 0
                             : ResultCommand(client, vlnet::MdMessage(3, client->params.channel), 8);
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopMD(VLNET_HANDLE client) {
    return client == nullptr ? 0
                             : ResultCommand(client, vlnet::MdMessage(4, client->params.channel), 8);
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarm(VLNET_HANDLE client, int32_t alarm) {
    return client == nullptr
               ? 0
               : ResultCommand(client, vlnet::AlarmStopMessage(alarm, client->params.channel), 3);
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSetVideoParam(VLNET_HANDLE client, int32_t a, int32_t b,
                                                       int32_t c, int32_t mode) {
    if (client == nullptr) {
        return 0;
    }
    const int32_t op = mode == 1 ? 3 : mode == 2 ? 4 : 2;
    return ResultCommand(client, vlnet::VideoParamMessage(op, client->params.channel, a, b, c), 3);
}

VLNET_API int32_t VLNET_CALL VLNET_ClientGetVideoParam(VLNET_HANDLE client, uint8_t *a,
                                                       uint8_t *b, uint8_t *c) {
    if (client == nullptr || a == nullptr || b == nullptr || c == nullptr) {
        return 0;
    }
    const auto answer = vlnet::MctpExchange(
        *client, vlnet::VideoParamMessage(1, client->params.channel, 0, 0, 0), vlnet::kCommandTimes);
    int32_t values[3];
    if (!answer || !vlnet::ParseVideoParamAnswer(answer->c_str(), values)) {
        return 0;
    }
    *a = static_cast<uint8_t>(values[0]);
    *b = static_cast<uint8_t>(values[1]);
    *c = static_cast<uint8_t>(values[2]);
    return 1;
}

VLNET_API int32_t VLNET_CALL VLNET_ClientPTZCtrl(VLNET_HANDLE client, int32_t command,
                                                 int32_t parameter) {
    if (client == nullptr) {
        return 0;
    }
    // Any answer will do, even none: the device may just close the connection.
    return vlnet::MctpExchange(*client,
                               vlnet::PtzMessage(client->params.channel, command, parameter),
                               vlnet::kPtzTimes)
               ? 1
               : 0;
}

VLNET_API int32_t VLNET_CALL VLNET_QueryServerChannel(const char *serverHost, int32_t serverPort,
                                                      const char *targetHost, int32_t targetPort,
                                                      int32_t targetChannel, const char *user,
                                                      const char *password) {
    return vlnet::QueryChannel(serverHost, static_cast<uint16_t>(serverPort), targetHost,
                               targetPort, targetChannel, user, password);
}

} // extern "C"
