// The parts a client record is made of. Each module receives the parts it works on (a source
// its stream description and event sink, the display the view state and playback commands)
// instead of the whole record, so that nothing below the core knows the record itself.
//
// Fields shared between threads are plain values reached through Load/Store
// (platform/shared_field.h) or atomics: the host stores control values, the client's threads
// poll them, and no lock guards them.
#pragma once

#include "platform/shared_field.h"
#include "record/record_format.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace vlnet {

// What the stream is. Written by the source as it learns it (the session's answers, a file's
// header, the pictures' own parameter sets); read by the display, the recorder and the exports.
struct StreamDescription {
    uint8_t videoCodec = 0;    // 26 MJPEG, 96 H.264, 98 H.265, 99 MPEG-4; 0 none, 255 unknown
    uint8_t audioCodec = 0;    // 1 G.711 A-law, 2 µ-law, 4-7 G.726 16-40 kbit/s
    uint32_t streamWidth = 0;  // picture size of the stream
    uint32_t streamHeight = 0;
    uint32_t frameRate = 0;    // frames per second
    uint32_t bitRate = 0;      // nominal bit rate
    int32_t serverBanner = 0;  // 1 when the device's RTSP banner was recognised
};

// The file header a recording of this stream gets.
inline record::StreamHeader RecordHeaderOf(const StreamDescription &stream);

// The frame pacer: rate, start time, frame count, speed of the previous call (-1 after a reset).
struct FramePacer {
    uint32_t rate = 0;
    uint32_t startMs = 0;
    uint32_t count = 0;
    int32_t speed = 0;
};

// How the pictures are shown, and what the on-screen layer draws on them. The host's exports
// write the settings; the display and the presenter read them; the event channel writes the
// motion regions and the source the alarm-output mark.
struct ViewState {
    int32_t viewOn = 0;        // 1 = decode and show
    VLNET_WND videoWnd = 0;    // the window pictures go to
    uint8_t enhanceMode = 0;   // 1 = RGB path; otherwise XVideo where there is one
    int32_t verticalFlip = 0;  // 1 = upside down
    int32_t rotate180 = 0;     // stored only
    int32_t vertBlank = 0;     // stored only: tear-free showing is the compositor's business
    int32_t restoreFrame = 0;  // live rebuffering level (frames); 0 = none
    // 1 = a live picture is shown as soon as it is decoded, unless a burst is queued behind it
    // (VLNET_SetLowDelay). Read per picture, so it can be switched while playing.
    int32_t lowDelay = 0;
    int32_t windowWidth = 0;   // the window's client size, written by the presenter
    int32_t windowHeight = 0;
    int32_t drawing = 0;       // 1 while a picture is being put into the window
    // 1 while the display has no decoder for a live stream (no video track, or a codec that
    // cannot be decoded here): the source queues no frames for it.
    int32_t noDecoder = 0;

    // The layer's inputs.
    uint32_t showMdRegion = 0; // bit 0 all regions, bit 1 alarmed regions
    uint8_t mdEnable[16] = {};
    MdRegion mdRegions[16] = {};
    uint32_t mdAlarmTick[16] = {};
    uint32_t mdAlarmMask = 0;  // one bit per alarmed region
    int32_t recordingMark = 0; // 1 while a normal recording is open ("Rec")
    int32_t alarmOut = 0;      // the alarm-output flag ("Alarm")
};

// File playback controls set by the host, and the position the player reports back.
struct PlaybackCommands {
    int32_t playState = VLNET_PLAY; // VLNET_PLAY, VLNET_PAUSE, VLNET_STEP
    int32_t stepRequest = 0;        // 1 = show one more frame
    int32_t speed = 0;              // -4 to 4
    uint32_t seekTarget = 0;        // seconds
    int32_t seekPending = 0;        // stored last by a seek, cleared by the reader
    int32_t seekWhilePaused = 0;
    uint32_t baseTimestamp = 0;     // time stamp of the file's first index point
    uint32_t totalSeconds = 0;
    uint32_t currentSeconds = 0;
    FramePacer pacer;
};

// Sound: the host's switch and the player's report that no device could be used.
struct AudioControl {
    int32_t audioOn = 0;
    int32_t soundClosed = 0; // 1 once the player could not open, or has closed, its device
    std::atomic<uint64_t> bytesPlayed{0}; // PCM handed to the device by the player
};

// What the client measured. The source, the receivers and the decode thread count; the host
// reads through VLNET_GetBitStreamInfo and VLNET_GetClientStats.
struct ClientStatistics {
    int32_t bitRateKbps = 0;       // received video, about once a second
    int32_t decodeRateX100 = 0;    // decoded pictures per second x 100 (libavcodec only)
    int32_t queuedFrames = 0;      // frames waiting for the decoder at the last rebuffering check
    int32_t pictureWidth = 0;      // size of the last decoded picture
    int32_t pictureHeight = 0;
    std::atomic<uint64_t> picturesDecoded{0};
    std::atomic<uint64_t> picturesShown{0};
    std::atomic<uint64_t> framesDropped{0};  // lost to a full queue, an overflow or a size limit
    std::atomic<uint64_t> packetsReceived{0}; // RTP packets from the device, video and audio
    std::atomic<uint64_t> packetsLost{0};     // sequence numbers given up for lost
    std::atomic<uint64_t> bytesReceived{0};   // those packets' bytes, RTP headers included
    uint32_t lastMediaMs = 0; // tick of the last counted video payload; 0 before any

    // The received bit rate as the host sees it: 0 once nothing has arrived for a second.
    int32_t BitRateNow(uint32_t nowMs) const {
        const uint32_t last = Load(lastMediaMs);
        return last != 0 && nowMs - last <= 1000 ? Load(bitRateKbps) : 0;
    }

    void Count(std::atomic<uint64_t> &counter, uint64_t n = 1) {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
};

// Where a client's events go: the host's callback or window, and the link state it polls.
// Called from any of the client's threads.
class EventSink {
public:
    // A notification (code, value) to the host.
    virtual void Notify(int32_t code, int32_t value) = 0;
    // The end of a played file: the callback only, never a window.
    virtual void NotifyEndOfFile() = 0;
    // The link state that VLNET_GetClientState reports.
    virtual void ReportState(int32_t state) = 0;

protected:
    ~EventSink() = default;
};

// Why the client's last attempt failed, in words (VLNET_GetClientFailure): a VLNET_FAILURE_ code
// and a short text. The source sets it where an attempt fails and clears it when one succeeds;
// the display sets it when the stream's video cannot be shown. Any thread; `lock` guards both.
class ClientFailure {
public:
    static constexpr size_t kTextMax = 127;

    void Set(int32_t failureCode, const char *why) {
        const std::lock_guard<std::mutex> guard(lock);
        code = failureCode;
        std::strncpy(text, why != nullptr ? why : "", kTextMax);
        text[kTextMax] = '\0';
    }
    void Clear() { Set(VLNET_FAILURE_NONE, ""); }
    // The code; the text into `out` (cut to `size` - 1 characters and terminated) when given.
    int32_t Get(char *out, size_t size) const {
        const std::lock_guard<std::mutex> guard(lock);
        if (out != nullptr && size > 0) {
            std::strncpy(out, text, size - 1);
            out[size - 1] = '\0';
        }
        return code;
    }

private:
    mutable std::mutex lock;
    int32_t code = VLNET_FAILURE_NONE;
    char text[kTextMax + 1] = {};
};

// The waiting-time settings of VLNET_SetWaitTime. One object for the library; a client is given
// it when built and reads it at each attempt, so new settings apply to every later connection.
struct WaitSettings {
    std::atomic<int32_t> connectTimeoutSec{5};
    std::atomic<int32_t> reconnectCount{1}; // -1 = without end
    std::atomic<int32_t> reconnectIntervalSec{10};
    // How long the RTP sockets may stay silent before a playing UDP stream counts as lost.
    // Not an export: the library keeps 5 s; tests shorten it to cycle reconnections quickly.
    std::atomic<int32_t> streamLossMs{5000};
};

inline record::StreamHeader RecordHeaderOf(const StreamDescription &stream) {
    return record::StreamHeader{Load(stream.videoCodec),
                                Load(stream.audioCodec),
                                static_cast<uint16_t>(Load(stream.streamWidth)),
                                static_cast<uint16_t>(Load(stream.streamHeight)),
                                static_cast<uint8_t>(Load(stream.serverBanner)),
                                record::FrameRateInRange(Load(stream.frameRate))};
}

} // namespace vlnet
