#include "client_context.h"

#include "media/av_sound.h"
#include "net/rtsp_protocol.h"
#include "source/av_source.h"
#include "source/conduit.h"

#include <cstdlib>
#include <cstring>

ClientContext::ClientContext()
    : params{}, videoConduit(nullptr), audioConduit(nullptr), isFile(0), recordPath{},
      snapshotPath{}, alarmRecordPath{}, recordStartTick(0), recordDurationMs(0),
      alarmRecordStartTick(0), alarmRecordDurationMs(0), host{}, port(0), state(0),
      bitRateKbps(0), decodeRateX100(0), mdEnable{}, mdRegions{}, mdAlarmTick{},
      showMdRegion(0), mdAlarmMask(0), pictureWidth(0), pictureHeight(0), windowWidth(0),
      windowHeight(0), verticalFlip(0), rotate180(0), streamWidth(0), streamHeight(0),
      frameRate(0), bitRate(0), restoreFrame(0), queuedFrames(0), audioOn(0), soundClosed(0),
      audioCodec(0), videoCodec(0), serverBanner(0), pacer{}, speed(0), playState(0),
      stepRequest(0), baseTimestamp(0), totalSeconds(0), currentSeconds(0), seekTarget(0),
      seekPending(0), seekWhilePaused(0), firstPictureShown(0), drawing(0), handle(this),
      vertBlank(0), transMode(0), transHost{}, transUser{}, transPassword{}, transPort(0),
      transChannel(0), filePath{}, talk(nullptr) {}

ClientContext::~ClientContext() = default;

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

// Splits "host:port" in place. The search runs from the end down to the second character, so
// the last colon separates and a colon in front is part of the host.
void SplitHostPort(ClientContext &client) {
    client.port = 554;
    const size_t length = std::strlen(client.host);
    for (size_t i = length; i-- > 1;) {
        if (client.host[i] == ':') {
            client.port = static_cast<uint16_t>(std::strtoul(client.host + i + 1, nullptr, 10));
            client.host[i] = '\0';
            return;
        }
    }
}

} // namespace

std::unique_ptr<ClientContext> FillLiveClient(const ClientParams &params) {
    auto client = std::make_unique<ClientContext>();
    client->params = params;
    // The caller's block may lack a terminator; never read past its own field.
    const size_t addressLength = strnlen(params.address, sizeof params.address);
    static_assert(sizeof params.address <= sizeof client->host);
    if (addressLength >= sizeof params.address) {
        return nullptr;
    }
    std::memcpy(client->host, params.address, addressLength);
    client->host[addressLength] = '\0';
    client->state = VLNET_STATE_CONNECTING;
    client->showMdRegion = 2;
    client->streamWidth = 720;
    client->streamHeight = 576;
    client->frameRate = 25;
    client->bitRate = 512;
    if (const auto url = vlnet::rtsp::ParseRtspUrl(client->host)) {
        // The URL names the presentation; the host and port are the connection's.
        if (url->host.size() >= sizeof client->host) {
            return nullptr;
        }
        std::memcpy(client->host, url->host.c_str(), url->host.size() + 1);
        client->port = url->port;
        client->presentationUrl = url->url;
        client->urlUser = url->user;
        client->urlPassword = url->password;
    } else if (std::strncmp(client->host, "rtsp://", 7) == 0) {
        return nullptr; // a URL that does not parse names nothing to connect to
    } else {
        SplitHostPort(*client);
    }
    client->audioOn = 0;
    client->vertBlank = 0;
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
    // transHost holds at most 254 characters, user and password 31 each.
    if (targetHost != nullptr && strnlen(targetHost, 255) > 254) {
        return nullptr;
    }
    if (!CopyField(client->transHost, targetHost) || !CopyField(client->transUser, targetUser) ||
        !CopyField(client->transPassword, targetPassword)) {
        return nullptr;
    }
    client->transPort = targetPort;
    client->transChannel = targetChannel;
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
    client->params.viewOn = 1;
    client->params.enhanceMode = 1;
    client->audioOn = 1;
    client->soundClosed = 0;
    client->streamWidth = 1600;
    client->streamHeight = 1200;
    client->frameRate = 30;
    client->bitRate = 2048;
    client->params.videoWnd = videoWnd;
    client->vertBlank = 10;
    return client;
}

} // namespace vlnet
