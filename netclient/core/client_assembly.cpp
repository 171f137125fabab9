#include "client_assembly.h"

#include "client_context.h"
#include "library_state.h"
#include "media/av_display.h"
#include "media/av_sound.h"
#include "media/file_source.h"
#include "net/event_receiver.h"
#include "net/rtsp_source.h"
#include "net/udp_source.h"
#include "pipeline/av_source.h"
#include "pipeline/conduit.h"
#include "talk/talk.h"

#include <cstring>

namespace vlnet {
namespace {

struct ConduitSize {
    int32_t size;
    int32_t blocking;
    int32_t lowMark;
    int32_t frameMode;
};
constexpr ConduitSize kVideo{4194304, 0, 8192, 1};
constexpr ConduitSize kLiveAudio{131072, 0, 8192, 0};
constexpr ConduitSize kFileAudio{2048, 0, 8192, 0};

std::unique_ptr<CBufferConduit> MakeConduit(const ConduitSize &size) {
    auto conduit = std::make_unique<CBufferConduit>();
    if (!conduit->Init(size.size, size.blocking, size.lowMark, size.frameMode)) {
        return nullptr;
    }
    return conduit;
}

// The text of a fixed field of the caller's block, which may lack its terminator.
std::string FieldText(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

RtspTarget TargetOf(ClientContext &client) {
    RtspTarget target;
    target.device = &client.device;
    target.presentationUrl = client.presentationUrl;
    // Credentials in the address's URL stand in when the client names none.
    const std::string user = FieldText(client.params.userName, sizeof client.params.userName);
    const bool fromUrl = user.empty() && !client.urlUser.empty();
    target.user = fromUrl ? client.urlUser : user;
    target.password = fromUrl ? client.urlPassword
                              : FieldText(client.params.password, sizeof client.params.password);
    target.relay = client.transMode == 1;
    target.relayTarget = client.relayTarget;
    target.failure = &client.failure;
    return target;
}

// The source for the client's kind; an unknown transport has none and creation fails.
std::unique_ptr<CAVSource> MakeSource(ClientContext &client) {
    if (client.isFile != 0) {
        return std::make_unique<CAVSource_File>(client.filePath);
    }
    switch (client.params.transport) {
    case VLNET_TRANSPORT_RTSP_UDP:
        return std::make_unique<CAVSource_RTSP_UDP>(TargetOf(client));
    case VLNET_TRANSPORT_RTSP_TCP:
        return std::make_unique<CAVSource_RTSP_TCP>(TargetOf(client));
    case VLNET_TRANSPORT_UDP:
        return std::make_unique<CAVSource_UDP>(client.device, &client.failure);
    default:
        return nullptr;
    }
}

} // namespace

SourceBinding SourceBindingOf(ClientContext &client) {
    SourceBinding source;
    source.videoConduit = client.videoConduit;
    source.audioConduit = client.audioConduit;
    source.display = client.display.get();
    source.stream = &client.stream;
    source.view = &client.view;
    source.audio = &client.audio;
    source.playback = &client.playback;
    source.stats = &client.stats;
    source.events = &client;
    source.waits = client.waits;
    return source;
}

bool BuildClient(ClientContext &client) {
    LibraryState &library = Library();
    client.waits = &library.waits;
    client.drawCallback = library.drawCallback.load();

    client.videoConduitOwner = MakeConduit(kVideo);
    if (!client.videoConduitOwner) {
        return false;
    }
    client.videoConduit = client.videoConduitOwner.get();
    client.audioConduitOwner = MakeConduit(client.isFile != 0 ? kFileAudio : kLiveAudio);
    if (!client.audioConduitOwner) {
        return false;
    }
    client.audioConduit = client.audioConduitOwner.get();

    client.display = std::make_unique<CAVDisplay>();
    DisplayBinding display;
    display.videoConduit = client.videoConduit;
    display.stream = &client.stream;
    display.view = &client.view;
    display.playback = &client.playback;
    display.stats = &client.stats;
    display.isFile = client.isFile != 0;
    display.events = &client;
    display.failure = &client.failure;
    display.handle = client.handle;
    display.hostLayer = client.drawCallback;
    display.hostLayerUser = client.handle; // the host's layer gets the handle as user data too
    client.display->Bind(display);

    client.source = MakeSource(client);
    if (!client.source) {
        return false;
    }
    client.source->Bind(SourceBindingOf(client));

    client.sound = std::make_unique<CAVSound>();
    client.sound->Bind(&client.audio, client.audioConduit);
    if (client.sound->AllocateBuffers() != 1) {
        return false;
    }
    return client.source->Start() == 1;
}

bool StartClient(ClientContext &client) {
    if (!client.source || !client.sound) {
        return false;
    }
    if (!client.sound->StartThread()) {
        return false;
    }
    if (!client.source->StartThread()) {
        client.sound->Stop();
        return false;
    }
    return true;
}

void StopClient(ClientContext &client) {
    // The conversation first: its threads use the connection and the sound devices alone.
    if (client.talk) {
        client.talk->Stop();
    }
    if (client.events) {
        client.events->Stop();
    }
    if (client.audioConduit != nullptr) {
        client.audioConduit->Abort();
    }
    if (client.videoConduit != nullptr) {
        client.videoConduit->Abort();
    }
    if (client.source) {
        client.source->Stop();
        client.source->Release();
    }
    if (client.display) {
        client.display->StopDisplay(); // the source stopped it; a failed start may not have
    }
    if (client.sound) {
        client.sound->Stop();
        client.sound->FreeBuffers();
    }
}

void DestroyClient(ClientContext &client) {
    client.source.reset(); // before the display it drives
    client.display.reset();
    client.sound.reset();
    client.events.reset();
    client.videoConduit = nullptr;
    client.videoConduitOwner.reset();
    client.audioConduit = nullptr;
    client.audioConduitOwner.reset();
    client.talk.reset();
}

} // namespace vlnet
