// The device-control exports: each runs one short command exchange with the client's device on
// the caller's thread (net/device_commands.h), the relay server's channel query, and the voice
// conversation with the device (talk/talk.h).
#include "vlnet.h"

#include "client_call.h"
#include "client_context.h"
#include "net/device_commands.h"
#include "net/mctp.h"
#include "platform/shared_field.h"
#include "talk/host_voice.h"
#include "talk/talk.h"

#include <memory>
#include <mutex>

using Client = vlnet::ClientContext; // ::ClientContext is the handle's opaque type
using vlnet::DeviceLink;
using vlnet::Load;
using vlnet::Store;

namespace {

// The regions go to the on-screen layer.
void KeepMdInfo(Client &client, const MdInfo &info) {
    vlnet::ViewState &view = client.view;
    for (int i = 0; i < 16; ++i) {
        Store(view.mdEnable[i], info.enable[i]);
        Store(view.mdRegions[i].left, info.regions[i].left);
        Store(view.mdRegions[i].top, info.regions[i].top);
        Store(view.mdRegions[i].right, info.regions[i].right);
        Store(view.mdRegions[i].bottom, info.regions[i].bottom);
    }
}

// The device with the channel the client names now (a relay may have named another).
vlnet::DeviceAddress DeviceOf(const DeviceLink &link) {
    vlnet::DeviceAddress device;
    device.host = link.device.host;
    device.port = link.device.port;
    device.channel = Load(link.device.channel);
    device.transport = link.device.transport;
    return device;
}

void StopTalk(DeviceLink &link) {
    std::unique_ptr<CTalk2VS> talk;
    {
        const std::lock_guard<std::mutex> guard(link.talkLock);
        talk = std::move(link.talk);
    }
    if (talk) {
        talk->Stop();
    }
}

int32_t Channel(const DeviceLink &link) { return Load(link.device.channel); }

// The device side of a live client: `use(client, link)`, or 0 for a handle that is not live and
// for a file client.
template <typename Use> int32_t WithLink(VLNET_HANDLE handle, Use &&use) {
    return vlnet::WithClient(handle, 0, [&use](Client &client) -> int32_t {
        DeviceLink *link = client.Link();
        return link != nullptr ? use(client, *link) : 0;
    });
}

int32_t ResultCommand(const DeviceLink &link, const std::string &message, int fields) {
    const auto answer = vlnet::MctpExchange(DeviceOf(link), message, vlnet::kCommandTimes);
    return answer && vlnet::ResultAnswerOk(answer->c_str(), fields) ? 1 : 0;
}

// A new conversation in place of the one the client has, with the host's voice when given. The
// old one is stopped outside talkLock, which the host's PCM takes: a stop may wait for a
// connection attempt, and the PCM must not.
int32_t StartTalk(Client &client, DeviceLink &link,
                  std::shared_ptr<vlnet::HostVoiceQueue> hostVoice) {
    if (link.device.transport == VLNET_TRANSPORT_UDP) {
        return 0; // the proprietary stream offers no talk
    }
    StopTalk(link);
    auto talk = std::make_unique<CTalk2VS>(DeviceOf(link), &client.stream, std::move(hostVoice));
    const int32_t started = talk->Start(); // it stays with the client even when it fails
    {
        const std::lock_guard<std::mutex> guard(link.talkLock);
        std::swap(link.talk, talk);
    }
    if (talk) {
        talk->Stop(); // one another thread started meanwhile
    }
    return started;
}

} // namespace

extern "C" {

VLNET_API int32_t VLNET_CALL VLNET_ClientGetMDInfo(VLNET_HANDLE handle, MdInfo *info) {
    return WithLink(handle, [info](Client &client, const DeviceLink &link) -> int32_t {
        if (info == nullptr) {
            return 0;
        }
        const auto answer = vlnet::MctpExchange(DeviceOf(link), vlnet::MdMessage(2, Channel(link)),
                                                vlnet::kCommandTimes);
        if (!answer || answer->empty() || !vlnet::ParseMdReadAnswer(answer->c_str(), *info)) {
            return 0;
        }
        KeepMdInfo(client, *info);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSaveMDInfo(VLNET_HANDLE handle, const MdInfo *info) {
    return WithLink(handle, [info](Client &client, const DeviceLink &link) -> int32_t {
        if (info == nullptr) {
            return 0;
        }
        if (ResultCommand(link, vlnet::MdSaveMessage(Channel(link), *info), 8) != 1) {
            return 0;
        }
        KeepMdInfo(client, *info);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartMD(VLNET_HANDLE handle) {
    return WithLink(handle, [](Client &, const DeviceLink &link) {
        return ResultCommand(link, vlnet::MdMessage(3, Channel(link)), 8);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopMD(VLNET_HANDLE handle) {
    return WithLink(handle, [](Client &, const DeviceLink &link) {
        return ResultCommand(link, vlnet::MdMessage(4, Channel(link)), 8);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarm(VLNET_HANDLE handle, int32_t alarm) {
    return WithLink(handle, [alarm](Client &, const DeviceLink &link) {
        return ResultCommand(link, vlnet::AlarmStopMessage(alarm, Channel(link)), 3);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientSetVideoParam(VLNET_HANDLE handle, int32_t a, int32_t b,
                                                       int32_t c, int32_t mode) {
    return WithLink(handle, [=](Client &, const DeviceLink &link) {
        const int32_t op = mode == 1 ? 3 : mode == 2 ? 4 : 2;
        return ResultCommand(link, vlnet::VideoParamMessage(op, Channel(link), a, b, c), 3);
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientGetVideoParam(VLNET_HANDLE handle, uint8_t *a, uint8_t *b,
                                                       uint8_t *c) {
    return WithLink(handle, [=](Client &, const DeviceLink &link) -> int32_t {
        if (a == nullptr || b == nullptr || c == nullptr) {
            return 0;
        }
        const auto answer =
            vlnet::MctpExchange(DeviceOf(link), vlnet::VideoParamMessage(1, Channel(link), 0, 0, 0),
                                vlnet::kCommandTimes);
        int32_t values[3];
        if (!answer || !vlnet::ParseVideoParamAnswer(answer->c_str(), values)) {
            return 0;
        }
        *a = static_cast<uint8_t>(values[0]);
        *b = static_cast<uint8_t>(values[1]);
        *c = static_cast<uint8_t>(values[2]);
        return 1;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientPTZCtrl(VLNET_HANDLE handle, int32_t command,
                                                 int32_t parameter) {
    return WithLink(handle, [=](Client &, const DeviceLink &link) -> int32_t {
        // Any answer will do, even none: the device may just close the connection.
        return vlnet::MctpExchange(DeviceOf(link),
                                   vlnet::PtzMessage(Channel(link), command, parameter),
                                   vlnet::kPtzTimes)
                   ? 1
                   : 0;
    });
}

VLNET_API int32_t VLNET_CALL VLNET_QueryServerChannel(const char *serverHost, int32_t serverPort,
                                                      const char *targetHost, int32_t targetPort,
                                                      int32_t targetChannel, const char *user,
                                                      const char *password) {
    // Needs no client or handle, as everything comes from the arguments. The server's port is cut
    // to 16 bits, while the target's port and channel are passed on whole.
    return vlnet::QueryChannel(serverHost, static_cast<uint16_t>(serverPort), targetHost,
                               targetPort, targetChannel, user, password);
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartTalk(VLNET_HANDLE handle) {
    return WithLink(
        handle, [](Client &client, DeviceLink &link) { return StartTalk(client, link, nullptr); });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientStartHostTalk(VLNET_HANDLE handle) {
    return WithLink(handle, [](Client &client, DeviceLink &link) {
        return StartTalk(client, link, std::make_shared<vlnet::HostVoiceQueue>());
    });
}

VLNET_API int32_t VLNET_CALL VLNET_ClientPutTalkPcm(VLNET_HANDLE handle, const int16_t *pcm,
                                                    int32_t samples, int32_t rate) {
    if (samples < 0 || (pcm == nullptr && samples > 0)) {
        return 0;
    }
    return WithLink(handle, [&](Client &, DeviceLink &link) -> int32_t {
        const std::lock_guard<std::mutex> guard(link.talkLock);
        vlnet::HostVoiceQueue *queue = link.talk ? link.talk->HostVoice() : nullptr;
        if (queue == nullptr) {
            return 0; // no talk, or one that takes the capture device
        }
        return queue->Put({pcm, static_cast<size_t>(samples)}, rate) ? 1 : 0;
    });
}

VLNET_API void VLNET_CALL VLNET_ClientStopTalk(VLNET_HANDLE handle) {
    vlnet::WithClient(handle, [](Client &client) {
        if (DeviceLink *link = client.Link()) {
            StopTalk(*link);
        }
    });
}

} // extern "C"
