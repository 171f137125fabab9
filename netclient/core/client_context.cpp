#include "client_context.h"

#include "core/client_handle.h"
#include "core/notify.h"
#include "media/av_display.h"
#include "media/av_sound.h"
#include "media/file_source.h"
#include "net/event_receiver.h"
#include "net/rtsp_url.h"
#include "net/rtsp_source.h"
#include "net/udp_source.h"
#include "talk/talk.h"
#include "platform/shared_field.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace vlnet {

DeviceLink::DeviceLink() = default;
DeviceLink::~DeviceLink() = default;

ClientContext::ClientContext() : handle(vlnet::NextClientHandle()) {}

// Its threads have ended (StopClient) before the last reference goes. Each kind takes its
// objects apart while the whole record, device included, is still there.
namespace {
// The client's objects in the order they may go: the source before the display it drives, the
// event channel and the talk last. Each object's own destructor stops and joins its thread.
void ReleaseObjects(ClientContext &client, vlnet::DeviceLink *link) {
    client.source.reset();
    client.display.reset();
    client.sound.reset();
    client.videoConduit.reset();
    client.audioConduit.reset();
    if (link != nullptr) {
        link->events.reset();
        link->talk.reset();
    }
}
} // namespace

ClientContext::~ClientContext() { ReleaseObjects(*this, nullptr); }
LiveClient::~LiveClient() { ReleaseObjects(*this, this); }
DeviceClient::~DeviceClient() { ReleaseObjects(*this, this); }
FileClient::~FileClient() { ReleaseObjects(*this, nullptr); }

std::unique_ptr<CAVSource> ClientContext::MakeSource() { return nullptr; }

void ClientContext::Notify(int32_t code, int32_t value) {
    vlnet::Notify(handle, notify, code, value);
}

void ClientContext::NotifyEndOfFile() { vlnet::NotifyEndOfFile(handle); }

void ClientContext::ReportState(int32_t value) { vlnet::Store(state, value); }

namespace {

RtspTarget TargetOf(LiveClient &client) {
    RtspTarget target;
    target.device = &client.device;
    target.presentationUrl = client.presentationUrl;
    target.user = client.user;
    target.password = client.password;
    target.relay = client.transMode == 1;
    target.relayTarget = client.relayTarget;
    target.failure = &client.failure;
    return target;
}

} // namespace

// The source for the transport; an unknown transport has none and creation fails.
std::unique_ptr<CAVSource> LiveClient::MakeSource() {
    switch (device.transport) {
    case VLNET_TRANSPORT_RTSP_UDP:
        return std::make_unique<CAVSource_RTSP_UDP>(TargetOf(*this));
    case VLNET_TRANSPORT_RTSP_TCP:
        return std::make_unique<CAVSource_RTSP_TCP>(TargetOf(*this));
    case VLNET_TRANSPORT_UDP:
        return std::make_unique<CAVSource_UDP>(device, &failure);
    default:
        return nullptr;
    }
}

std::unique_ptr<CAVSource> FileClient::MakeSource() {
    return std::make_unique<CAVSource_File>(path.c_str());
}

bool PathFits(const char *path) {
    return path != nullptr && strnlen(path, 256) <= 255;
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

// The text of a fixed field of the caller's block, which may lack its terminator.
std::string FieldText(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// What a live and a device client take from the caller's block alike: the notification target,
// the view and the device. `url` receives an rtsp:// address's parts. False when the address
// does not fit or names nothing to connect to.
bool FillFromBlock(const ClientParams &params, ClientContext &client, DeviceLink &link,
                   std::optional<rtsp::RtspUrl> &url) {
    // The caller's block may lack a terminator; never read past its own field.
    const size_t addressLength = strnlen(params.address, sizeof params.address);
    if (addressLength >= sizeof params.address) {
        return false;
    }
    const std::string address(params.address, addressLength);
    client.notify = {params.notifyWnd, params.notifyMsg, params.userData};
    client.state = VLNET_STATE_CONNECTING;
    client.view.showMdRegion = 2;
    client.view.viewOn = params.viewOn;
    client.view.videoWnd = params.videoWnd;
    client.view.enhanceMode = params.enhanceMode;
    client.stream.streamWidth = 720;
    client.stream.streamHeight = 576;
    client.stream.frameRate = 25;
    client.stream.bitRate = 512;
    link.device.channel = params.channel;
    link.device.transport = params.transport;
    url = rtsp::ParseRtspUrl(address);
    if (url) {
        // The URL names the presentation; the host and port are the connection's.
        if (url->host.size() >= 256) {
            return false;
        }
        link.device.host = url->host;
        link.device.port = url->port;
        return true;
    }
    if (address.compare(0, 7, "rtsp://") == 0) {
        return false; // a URL that does not parse names nothing to connect to
    }
    SplitHostPort(address, link.device);
    return true;
}

} // namespace

std::unique_ptr<LiveClient> FillLiveClient(const ClientParams &params) {
    auto client = std::make_unique<LiveClient>();
    std::optional<rtsp::RtspUrl> url;
    if (!FillFromBlock(params, *client, *client, url)) {
        return nullptr;
    }
    // Credentials in the address's URL stand in when the block names none.
    client->user = FieldText(params.userName, sizeof params.userName);
    client->password = FieldText(params.password, sizeof params.password);
    if (url) {
        client->presentationUrl = url->url;
        if (client->user.empty() && !url->user.empty()) {
            client->user = url->user;
            client->password = url->password;
        }
    }
    return client;
}

std::unique_ptr<LiveClient> FillRelayClient(const ClientParams &params, const char *targetHost,
                                            int32_t targetPort, int32_t targetChannel,
                                            const char *targetUser, const char *targetPassword,
                                            int32_t relayMode) {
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

std::unique_ptr<DeviceClient> FillDeviceClient(const ClientParams &params) {
    auto client = std::make_unique<DeviceClient>();
    std::optional<rtsp::RtspUrl> url;
    if (!FillFromBlock(params, *client, *client, url)) {
        return nullptr;
    }
    client->state = VLNET_STATE_RUNNING;
    return client;
}

std::unique_ptr<FileClient> FillFileClient(const char *path, VLNET_WND videoWnd) {
    // The played file's path holds at most 255 characters, like every other path.
    if (!PathFits(path)) {
        return nullptr;
    }
    auto client = std::make_unique<FileClient>();
    client->path = path;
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
    return client;
}

} // namespace vlnet
