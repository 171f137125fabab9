#include "client_context.h"

#include "core/client_assembly.h"
#include "core/client_registry.h"
#include "core/notify.h"
#include "media/av_display.h"
#include "media/av_sound.h"
#include "net/event_receiver.h"
#include "net/rtsp_protocol.h"
#include "talk/talk.h"
#include "platform/shared_field.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"

#include <cstdlib>
#include <cstring>

ClientContext::ClientContext() : handle(vlnet::NextClientHandle()) {}

// Its threads have ended (StopClient) before the last reference goes.
ClientContext::~ClientContext() { vlnet::DestroyClient(*this); }

void ClientContext::Notify(int32_t code, int32_t value) { vlnet::Notify(this, code, value); }

void ClientContext::NotifyEndOfFile() { vlnet::NotifyEndOfFile(this); }

void ClientContext::ReportState(int32_t value) { vlnet::Store(state, value); }

namespace vlnet {

bool CopyField(char *field, size_t fieldSize, const char *text) {
    field[0] = '\0';
    if (text == nullptr) {
        return true;
    }
    const size_t length = strnlen(text, fieldSize);
    if (length >= fieldSize) {
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

namespace {

// Splits "host:port". The search runs from the end down to the second character, so the last
// colon separates and a colon in front is part of the host.
void SplitHostPort(const std::string &address, DeviceAddress &device) {
    device.host = address;
    device.port = 554;
    for (size_t i = address.size(); i-- > 1;) {
        if (address[i] == ':') {
            device.port = static_cast<uint16_t>(std::strtoul(address.c_str() + i + 1, nullptr, 10));
            device.host = address.substr(0, i);
            return;
        }
    }
}

// A text of at most `limit` characters (nullptr: empty); false when longer.
bool BoundedText(const char *text, size_t limit, std::string &out) {
    out.clear();
    if (text == nullptr) {
        return true;
    }
    const size_t length = strnlen(text, limit + 1);
    if (length > limit) {
        return false;
    }
    out.assign(text, length);
    return true;
}

} // namespace

std::unique_ptr<ClientContext> FillLiveClient(const ClientParams &params) {
    auto client = std::make_unique<ClientContext>();
    client->params = params;
    // The caller's block may lack a terminator; never read past its own field.
    const size_t addressLength = strnlen(params.address, sizeof params.address);
    if (addressLength >= sizeof params.address) {
        return nullptr;
    }
    const std::string address(params.address, addressLength);
    client->state = VLNET_STATE_CONNECTING;
    client->view.showMdRegion = 2;
    client->view.viewOn = params.viewOn;
    client->view.videoWnd = params.videoWnd;
    client->view.enhanceMode = params.enhanceMode;
    client->stream.streamWidth = 720;
    client->stream.streamHeight = 576;
    client->stream.frameRate = 25;
    client->stream.bitRate = 512;
    client->device.channel = params.channel;
    client->device.transport = params.transport;
    if (const auto url = vlnet::rtsp::ParseRtspUrl(address)) {
        // The URL names the presentation; the host and port are the connection's.
        if (url->host.size() >= 256) {
            return nullptr;
        }
        client->device.host = url->host;
        client->device.port = url->port;
        client->presentationUrl = url->url;
        client->urlUser = url->user;
        client->urlPassword = url->password;
    } else if (address.compare(0, 7, "rtsp://") == 0) {
        return nullptr; // a URL that does not parse names nothing to connect to
    } else {
        SplitHostPort(address, client->device);
    }
    client->audio.audioOn = 0;
    client->view.vertBlank = 0;
    return client;
}

std::unique_ptr<ClientContext> FillRelayClient(const ClientParams &params, const char *targetHost,
                                               int32_t targetPort, int32_t targetChannel,
                                               const char *targetUser,
                                               const char *targetPassword, int32_t relayMode) {
    auto client = FillLiveClient(params);
    if (!client) {
        return nullptr;
    }
    // The target's host holds at most 254 characters, user and password 31 each.
    RelayTarget &target = client->relayTarget;
    if (!BoundedText(targetHost, 254, target.host) || !BoundedText(targetUser, 31, target.user) ||
        !BoundedText(targetPassword, 31, target.password)) {
        return nullptr;
    }
    target.port = targetPort;
    target.channel = targetChannel;
    client->transMode = relayMode;
    return client;
}

std::unique_ptr<ClientContext> FillFileClient(const char *path, VLNET_WND videoWnd) {
    auto client = std::make_unique<ClientContext>();
    // The played file's path holds at most 255 characters, like every other path.
    if (path == nullptr || strnlen(path, 256) > 255 || !CopyField(client->filePath, path)) {
        return nullptr;
    }
    client->isFile = 1;
    client->view.viewOn = 1;
    client->view.enhanceMode = 1;
    client->view.videoWnd = videoWnd;
    client->view.vertBlank = 10;
    client->audio.audioOn = 1;
    client->audio.soundClosed = 0;
    client->stream.streamWidth = 1600;
    client->stream.streamHeight = 1200;
    client->stream.frameRate = 30;
    client->stream.bitRate = 2048;
    client->params.viewOn = 1;
    client->params.enhanceMode = 1;
    client->params.videoWnd = videoWnd;
    return client;
}

} // namespace vlnet
