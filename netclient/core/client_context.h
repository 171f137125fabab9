// ClientContext: the per-client record. The host names it by its handle (client_registry.h).
//
// The record is made of the parts that the client's modules receive (the stream description,
// the view state, the playback commands, the audio switch, the statistics, the device address)
// and implements the event sink they report to. It owns the client's objects: the conduits, the
// display, the source, the audio player. Only the exports and client assembly see the record
// itself. Fields written by one thread and polled by another go through Load/Store
// (platform/shared_field.h) or are atomics; no lock guards them.
#pragma once

#include "net/device_address.h"
#include "pipeline/client_parts.h"
#include "vlnet.h"

#include <cstdint>
#include <memory>
#include <string>

class CBufferConduit;
class CAVSource;
class CAVSound;
class CAVDisplay;
class CEventReceiver2;
class CTalk2VS;

struct ClientContext final : public vlnet::EventSink {
    ClientParams params{}; // copy of the caller's block; zero for a file client

    CBufferConduit *videoConduit = nullptr; // working pointers: sources write, the display and
    CBufferConduit *audioConduit = nullptr; // the audio player read
    int32_t isFile = 0;                     // 1 for a file client
    char recordPath[256] = {};              // normal recording path
    char alarmRecordPath[256] = {};         // alarm recording path
    int32_t state = 0;                      // VLNET_STATE_*

    // Where commands and the event channel go: the address's host and port (554 unless it
    // names one), the channel (a relay's channel once the relay named one) and the transport.
    vlnet::DeviceAddress device;
    vlnet::StreamDescription stream;
    vlnet::ViewState view;
    vlnet::PlaybackCommands playback;
    vlnet::AudioControl audio;
    vlnet::ClientStatistics stats;
    vlnet::ClientFailure failure; // why the last attempt failed, or why video is not shown

    // Library settings given to the client when it is built.
    const vlnet::WaitSettings *waits = nullptr; // the library's object, read at each attempt
    VLNET_DrawCallback drawCallback = nullptr;  // the host's, when one was registered

    VLNET_HANDLE handle; // the client's number, never reused: what the host holds

    // Relay mode (VLNET_ClientStart_Trans): the target device behind the relay server.
    int32_t transMode = 0;
    vlnet::RelayTarget relayTarget;

    // An address given as an rtsp:// URL: the presentation it names (without credentials) and
    // the credentials it carried; empty for "host[:port]" addresses.
    std::string presentationUrl;
    std::string urlUser;
    std::string urlPassword;
    char filePath[260] = {};

    std::unique_ptr<CBufferConduit> videoConduitOwner;
    std::unique_ptr<CBufferConduit> audioConduitOwner;
    std::unique_ptr<CAVDisplay> display;
    std::unique_ptr<CAVSource> source;
    std::unique_ptr<CAVSound> sound;
    std::unique_ptr<CEventReceiver2> events; // a device client's event channel
    std::unique_ptr<CTalk2VS> talk;          // the voice conversation, when one was started

    ClientContext();
    ~ClientContext();
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;

    // vlnet::EventSink
    void Notify(int32_t code, int32_t value) override;
    void NotifyEndOfFile() override;
    void ReportState(int32_t value) override;
};

namespace vlnet {

// Copies text into a fixed field of the record. False, with the field left empty, when the
// text (with its terminator) does not fit: a path cut short would name another file.
bool CopyField(char *field, size_t fieldSize, const char *text);
template <size_t N> bool CopyField(char (&field)[N], const char *text) {
    return CopyField(field, N, text);
}

// Fills a new live client from the caller's block. Null when a text does not fit.
std::unique_ptr<ClientContext> FillLiveClient(const ClientParams &params);
// As FillLiveClient, then stores the relay target. Null when a text does not fit.
std::unique_ptr<ClientContext> FillRelayClient(const ClientParams &params, const char *targetHost,
                                               int32_t targetPort, int32_t targetChannel,
                                               const char *targetUser,
                                               const char *targetPassword, int32_t relayMode);
// Fills a new file client. Null when the path does not fit.
std::unique_ptr<ClientContext> FillFileClient(const char *path, VLNET_WND videoWnd);

} // namespace vlnet
