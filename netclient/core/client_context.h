// ClientContext: the per-client record. Its address is the client handle.
//
// Every object of a client (source, display, audio player, talk session) holds a pointer to it
// and reads and writes its fields directly. Fields written by one thread and polled by another
// go through Load/Store (platform/shared_field.h); no lock guards them.
#pragma once

#include "vlnet.h"

#include <cstdint>
#include <memory>
#include <string>

class CBufferConduit;
class CAVSource;
class CAVSound;
class CTalk2VS;

// The frame pacer kept in the client record: rate, start time, frame count, speed.
struct FramePacer {
    uint32_t rate;
    uint32_t startMs;
    uint32_t count;
    int32_t speed;
};

struct ClientContext {
    ClientParams params; // copy of the caller's block; zero for a file client

    CBufferConduit *videoConduit;  // working pointer: sources write, the display reads
    CBufferConduit *audioConduit;  // working pointer: sources write PCM, the audio player reads
    int32_t isFile;                // 1 for a file client
    char recordPath[256];          // normal recording path
    char snapshotPath[256];        // requested snapshot path
    char alarmRecordPath[256];     // alarm recording path
    uint32_t recordStartTick;      // tick when the normal recording was requested
    uint32_t recordDurationMs;     // normal recording limit; 0 = none
    uint32_t alarmRecordStartTick; // tick when the alarm recording began
    uint32_t alarmRecordDurationMs;
    char host[256]; // host part of params.address
    uint16_t port;  // RTSP and MCTP port; 554 unless the address names one
    int32_t state;  // VLNET_STATE_*
    int32_t bitRateKbps;    // written with atomic stores by the sources
    int32_t decodeRateX100; // written with atomic stores by the decode thread
    uint8_t mdEnable[16];
    MdRegion mdRegions[16];
    uint32_t mdAlarmTick[16];
    uint32_t showMdRegion; // bit 0 all regions, bit 1 alarmed regions
    uint32_t mdAlarmMask;
    int32_t pictureWidth;
    int32_t pictureHeight;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t verticalFlip;
    int32_t rotate180;
    uint32_t streamWidth;
    uint32_t streamHeight;
    uint32_t frameRate;
    uint32_t bitRate;
    int32_t restoreFrame;
    int32_t queuedFrames;
    int32_t audioOn;
    int32_t soundClosed;
    uint8_t audioCodec;
    uint8_t videoCodec;
    int32_t serverBanner;
    FramePacer pacer;
    int32_t speed;       // -4 to 4
    int32_t playState;   // VLNET_PLAY, VLNET_PAUSE, VLNET_STEP
    int32_t stepRequest; // 1 = show one more frame
    uint32_t baseTimestamp;
    uint32_t totalSeconds;
    uint32_t currentSeconds;
    uint32_t seekTarget;
    int32_t seekPending; // stored last by a seek, cleared by the reader
    int32_t seekWhilePaused;
    int32_t firstPictureShown;
    int32_t drawing;
    ClientContext *handle; // the record's own address
    int32_t vertBlank;
    int32_t transMode;
    char transHost[256];
    char transUser[32];
    char transPassword[32];
    int32_t transPort;
    int32_t transChannel;
    std::unique_ptr<CBufferConduit> videoConduitOwner;
    std::unique_ptr<CBufferConduit> audioConduitOwner;
    std::unique_ptr<CAVSource> source;
    std::unique_ptr<CAVSound> sound;
    // An address given as an rtsp:// URL: the presentation it names (without credentials) and
    // the credentials it carried; empty for "host[:port]" addresses.
    std::string presentationUrl;
    std::string urlUser;
    std::string urlPassword;
    char filePath[260];
    CTalk2VS *talk; // owned; freed by client teardown

    ClientContext();
    ~ClientContext();
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;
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
