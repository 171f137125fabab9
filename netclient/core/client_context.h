// The client records. The host names a client by its handle (client_registry.h), never by its
// address.
//
// Every kind of client shares ClientContext: the parts its modules receive (the stream
// description, the view state, the playback commands, the audio switch, the statistics, the
// failure), where its notifications go, and the objects of its media chain (the conduits, the
// display, the source, the audio player), each held once. The kinds add their own: a live
// client its connection and its device, a file client its path, a device client (commands and
// events without a stream) its device. What differs by kind is decided once, by the kind's
// type: its source, its audio conduit's size, the display's playback. Only the exports and
// client assembly see the records. Fields written by one thread and polled by another go
// through Load/Store (platform/shared_field.h) or are atomics; no lock guards them.
#pragma once

#include "core/notify.h"
#include "net/device_address.h"
#include "pipeline/client_parts.h"
#include "pipeline/file_sound.h"
#include "pipeline/frame_tap.h"
#include "vlnet.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CBufferConduit;
class CAVSource;
class CAVSound;
class CAVDisplay;
class CEventReceiver2;
class CTalk2VS;

namespace vlnet {

// A client that talks to a device: where commands and the event channel go (the address's host
// and port, 554 unless it names one; the channel, a relay's once the relay named one; the
// transport), and the conversation and event channel it may have.
struct DeviceLink {
    DeviceAddress device;
    std::unique_ptr<CEventReceiver2> events; // a device client's event channel
    std::unique_ptr<CTalk2VS> talk;          // the voice conversation, when one was started
    // Guards `talk` between the exports that replace it and the host's PCM going into it.
    std::mutex talkLock;

    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;
};

// The library's own client record. The header's ClientContext, which the handle type points to,
// is never defined: a handle is a number, not this record's address.
struct ClientContext : public vlnet::EventSink {
    const VLNET_HANDLE handle; // the client's number, never reused: what the host holds
    vlnet::NotifyTarget notify;
    int32_t state = 0; // VLNET_STATE_*

    vlnet::StreamDescription stream;
    vlnet::ViewState view;
    vlnet::PlaybackCommands playback;
    vlnet::AudioControl audio;
    vlnet::ClientStatistics stats;
    vlnet::ClientFailure failure; // why the last attempt failed, or why video is not shown

    // Library settings given to the client when it is built.
    const vlnet::WaitSettings *waits = nullptr; // the library's object, read at each attempt
    VLNET_DrawCallback drawCallback = nullptr;  // the host's, when one was registered

    // The media chain: sources write the conduits, the display and the audio player read them.
    std::unique_ptr<CBufferConduit> videoConduit;
    std::unique_ptr<CBufferConduit> audioConduit;
    std::unique_ptr<CAVDisplay> display;
    std::unique_ptr<CAVSource> source;
    std::unique_ptr<CAVSound> sound;

    ClientContext();
    virtual ~ClientContext();
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;

    // The kind's own decisions. A bare record (tests) has no source and no device.
    virtual std::unique_ptr<CAVSource> MakeSource();
    virtual bool PlaysFile() const { return false; } // file playback: its pacing and transport
    virtual vlnet::DeviceLink *Link() { return nullptr; }
    // Where frames are handed to the host's frame callback: live and file clients.
    virtual vlnet::FrameTap *Tap() { return nullptr; }
    // A file client's sound on its way to that callback.
    virtual vlnet::FileSound *PlayedSound() { return nullptr; }

    // vlnet::EventSink
    void Notify(int32_t code, int32_t value) override;
    void NotifyEndOfFile() override;
    void ReportState(int32_t value) override;
};

// A live stream from a device (or a standard server), directly or through a relay.
struct LiveClient final : public ClientContext, public vlnet::DeviceLink {
    std::string user;     // the RTSP credentials: the block's, else the address URL's
    std::string password;
    // An address given as an rtsp:// URL: the presentation it names (without credentials);
    // empty for "host[:port]" addresses.
    std::string presentationUrl;
    // Relay mode (VLNET_ClientStart_Trans): the target device behind the relay server.
    int32_t transMode = 0;
    vlnet::RelayTarget relayTarget;
    vlnet::FrameTap tap{handle};

    LiveClient() = default;
    ~LiveClient() override;
    LiveClient(const LiveClient &) = delete;
    LiveClient &operator=(const LiveClient &) = delete;
    std::unique_ptr<CAVSource> MakeSource() override;
    vlnet::DeviceLink *Link() override { return this; }
    vlnet::FrameTap *Tap() override { return &tap; }
};

// A device's commands and events without a stream: no source, no display, no sound.
struct DeviceClient final : public ClientContext, public vlnet::DeviceLink {
    DeviceClient() = default;
    ~DeviceClient() override;
    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;
    vlnet::DeviceLink *Link() override { return this; }
};

// A recording played from a file.
struct FileClient final : public ClientContext {
    std::string path;
    vlnet::FrameTap tap{handle};
    vlnet::FileSound playedSound{tap};

    FileClient() = default;
    ~FileClient() override;
    FileClient(const FileClient &) = delete;
    FileClient &operator=(const FileClient &) = delete;
    std::unique_ptr<CAVSource> MakeSource() override;
    bool PlaysFile() const override { return true; }
    vlnet::FrameTap *Tap() override { return &tap; }
    vlnet::FileSound *PlayedSound() override { return &playedSound; }
};

// A path the library takes: at most 255 characters, as every path it keeps.
bool PathFits(const char *path);

// Fills a new live client from the caller's block. Null when a text does not fit.
std::unique_ptr<LiveClient> FillLiveClient(const ClientParams &params);
// As FillLiveClient, then stores the relay target. Null when a text does not fit.
std::unique_ptr<LiveClient> FillRelayClient(const ClientParams &params, const char *targetHost,
                                            int32_t targetPort, int32_t targetChannel,
                                            const char *targetUser, const char *targetPassword,
                                            int32_t relayMode);
// Fills a new device client (VLNET_ClientOpenDevice). Null when a text does not fit.
std::unique_ptr<DeviceClient> FillDeviceClient(const ClientParams &params);
// Fills a new file client. Null when the path does not fit.
std::unique_ptr<FileClient> FillFileClient(const char *path, VLNET_WND videoWnd);

} // namespace vlnet
