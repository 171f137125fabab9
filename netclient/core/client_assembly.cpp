/*
 * Wires a client's conduits, display, source and sound player together through binding records of
 * raw pointers into the client, which owns the objects and must outlive their use. BuildClient
 * creates them in dependency order, StartClient starts the sound and source threads, and
 * StopClient ends the work in a fixed order. A false result leaves whatever was already built in
 * the client, and StopClient copes with that because it tests each pointer first.
 */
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
#include <memory>
#include <mutex>

namespace vlnet {
namespace {

struct ConduitSize {
    int32_t size;
    bool frames;
};
constexpr ConduitSize kVideo{4194304, true};
constexpr ConduitSize kLiveAudio{131072, false};
constexpr ConduitSize kFileAudio{2048, false};

// Null when Init refuses the size, so a caller never holds a conduit that is not initialised.
std::unique_ptr<CBufferConduit> MakeConduit(const ConduitSize &size) {
    auto conduit = std::make_unique<CBufferConduit>();
    if (!conduit->Init(size.size, size.frames)) {
        return nullptr;
    }
    return conduit;
}

} // namespace

// The pointers are taken as they stand now, so the conduits, the display and client.waits must be
// set before this is called; a display made later would leave null here.
SourceBinding SourceBindingOf(ClientContext &client) {
    SourceBinding source;
    source.videoConduit = client.videoConduit.get();
    source.audioConduit = client.audioConduit.get();
    source.display = client.display.get();
    source.stream = &client.stream;
    source.view = &client.view;
    source.audio = &client.audio;
    source.playback = &client.playback;
    source.stats = &client.stats;
    source.events = &client;
    source.waits = client.waits;
    // Live frames are handed over as they arrive; a file's as the display plays them.
    source.tap = client.PlaysFile() ? nullptr : client.Tap();
    source.fileSound = client.PlayedSound();
    return source;
}

namespace {

void BindDisplay(ClientContext &client) {
    client.display = std::make_unique<CAVDisplay>();
    DisplayBinding display;
    display.videoConduit = client.videoConduit.get();
    display.stream = &client.stream;
    display.view = &client.view;
    display.playback = &client.playback;
    display.stats = &client.stats;
    display.isFile = client.PlaysFile();
    display.events = &client;
    display.failure = &client.failure;
    display.handle = client.handle;
    display.hostLayer = client.drawCallback;
    display.hostLayerUser = client.handle; // the host's layer gets the handle as user data too
    // The reverse of the source's choice: for a file the display gets the tap and the source null,
    // for other clients the other way round, so frames are not handed over twice.
    display.tap = client.PlaysFile() ? client.Tap() : nullptr;
    display.fileSound = client.PlayedSound();
    client.display->Bind(display);
}

} // namespace

bool BuildClient(ClientContext &client) {
    LibraryState &library = Library();
    client.waits = &library.waits;
    // Read once here, before BindDisplay copies it; a callback set in the library later does not
    // reach this client.
    client.drawCallback = library.drawCallback.load();

    client.videoConduit = MakeConduit(kVideo);
    client.audioConduit = MakeConduit(client.PlaysFile() ? kFileAudio : kLiveAudio);
    if (!client.videoConduit || !client.audioConduit) {
        return false;
    }
    BindDisplay(client);
    // Null for a transport that LiveClient does not know, which ends the build here.
    client.source = client.MakeSource();
    if (!client.source) {
        return false;
    }
    client.source->Bind(SourceBindingOf(client));

    client.sound = std::make_unique<CAVSound>();
    client.sound->Bind(&client.audio, client.audioConduit.get());
    if (client.sound->AllocateBuffers() != 1) {
        return false;
    }
    // Only exactly 1 counts as success; another nonzero result fails the build too.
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
        // The sound thread already runs at this point, so it is stopped again before failure is
        // reported.
        client.sound->Stop();
        return false;
    }
    return true;
}

void StopClient(ClientContext &client) {
    // The conversation first: its threads use the connection and the sound devices alone.
    if (DeviceLink *link = client.Link()) {
        std::unique_ptr<CTalk2VS> talk;
        {
            // An export on another thread may be replacing it.
            const std::lock_guard<std::mutex> guard(link->talkLock);
            // Moved out under the lock but stopped after it is released, so an export waiting for
            // talkLock is not held up while the conversation ends.
            talk = std::move(link->talk);
        }
        if (talk) {
            talk->Stop();
        }
        if (link->events) {
            link->events->Stop();
        }
    }
    if (client.audioConduit) {
        client.audioConduit->Abort();
    }
    if (client.videoConduit) {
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

} // namespace vlnet
