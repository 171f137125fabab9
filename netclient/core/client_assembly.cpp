#include "client_assembly.h"

#include "client_context.h"
#include "media/av_sound.h"
#include "net/rtsp_source.h"
#include "record/file_source.h"
#include "source/av_source.h"
#include "source/conduit.h"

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

// The source for the client's kind; an unknown transport has none and creation fails.
std::unique_ptr<CAVSource> MakeSource(ClientContext &client) {
    if (client.isFile != 0) {
        return std::make_unique<CAVSource_File>(client.filePath);
    }
    switch (client.params.transport) {
    case VLNET_TRANSPORT_RTSP_UDP:
        return std::make_unique<CAVSource_RTSP_UDP>();
    case VLNET_TRANSPORT_RTSP_TCP:
        return std::make_unique<CAVSource_RTSP_TCP>();
    default:
        return nullptr;
    }
}

} // namespace

bool BuildClient(ClientContext &client) {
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
    client.source = MakeSource(client);
    if (!client.source) {
        return false;
    }
    client.source->Bind(&client, client.videoConduit, client.audioConduit);
    client.sound = std::make_unique<CAVSound>();
    client.sound->Bind(&client, client.audioConduit);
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
    if (client.sound) {
        client.sound->Stop();
        client.sound->FreeBuffers();
    }
}

void DestroyClient(ClientContext &client) {
    client.source.reset();
    client.sound.reset();
    client.videoConduit = nullptr;
    client.videoConduitOwner.reset();
    client.audioConduit = nullptr;
    client.audioConduitOwner.reset();
}

} // namespace vlnet
