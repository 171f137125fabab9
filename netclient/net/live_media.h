// What a live source does with each RTP payload once it is in order: video payloads are
// depacketised into frames for the video conduit and the recordings, audio payloads decoded
// into PCM for the audio conduit and recorded coded. The UDP receivers and the TCP source's
// interleaved loop share these, so both transports record and show alike.
//
// Threads: each object is used by one thread only (the receiver's or the source's).
#pragma once

#include "voice/voice_engine.h"
#include "net/rtp_depacketizer.h"
#include "record/recorder.h"
#include "pipeline/client_parts.h"
#include "pipeline/frame_tap.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBufferConduit;

namespace vlnet {

struct RtpPacket;

// The parts of the client the media paths work on.
struct LiveMediaParts {
    CBufferConduit *videoConduit = nullptr;
    CBufferConduit *audioConduit = nullptr;
    record::Recorder *recorder = nullptr;
    StreamDescription *stream = nullptr;
    const ViewState *view = nullptr;
    const AudioControl *audio = nullptr;
    ClientStatistics *stats = nullptr;
    // Where video that cannot be taken apart is reported, as the display reports video it cannot
    // decode; either may be null.
    ClientFailure *failure = nullptr;
    EventSink *events = nullptr;
    FrameTap *tap = nullptr; // the host's frame callback; may be null
};

class LiveVideoPath final : private VideoFrameSink {
public:
    explicit LiveVideoPath(const LiveMediaParts &parts);
    // Chooses the depacketiser by the stream's video codec; called at every connection with
    // what the description carried for the decoder (H.264 parameter sets, MPEG-4 config).
    // `standard`: a server without the maker's conventions, whose pictures state their size.
    // A payload format without a depacketiser is reported (failure, notification (8, 2)) unless
    // the display has already reported the codec, and its packets are dropped.
    void Begin(const std::vector<uint8_t> &codecConfig, bool standard);
    void Feed(const RtpPacket &packet);
    // The longest frame delivered since Begin, in bytes.
    size_t LongestFrame() const { return longestFrame; }

private:
    void OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint,
                 bool recovering, uint32_t rtpTimestamp) override;
    void OnKeyPoint() override;
    void OnPictureSize(uint32_t width, uint32_t height) override;
    void ReportRefused();

    LiveMediaParts parts;
    std::unique_ptr<VideoDepacketizer> depacketizer;
    uint8_t codec = 0;
    // After a refused write nothing goes in until the next key point.
    bool conduitAccepting = true;
    bool refused = false; // the view wants frames, but the queue was full
    bool headerDue = false; // a key point began: open recordings get their header with its frame
    size_t longestFrame = 0;
};

class LiveAudioPath {
public:
    // `backlogLimit`: PCM bytes the player may lag before the conduit is emptied.
    LiveAudioPath(const LiveMediaParts &parts, int32_t backlogLimit);
    // Prepares the decoder for the stream's audio codec; false when there is none for it.
    bool Begin();
    void Feed(const RtpPacket &packet);

private:
    LiveMediaParts parts;
    int32_t backlogLimit;
    VoiceDecoder decoder;
    std::vector<uint8_t> frame;
    std::vector<int16_t> pcm;
};

// The received bit rate in kbit/s over windows of a little more than a second.
class BitRateMeter {
public:
    explicit BitRateMeter(ClientStatistics &counters) : stats(counters) {}
    void Begin(uint32_t nowMs);
    void Count(size_t payloadBytes, uint32_t nowMs);

private:
    ClientStatistics &stats;
    uint64_t bytes = 0;
    uint32_t mark = 0;
};

} // namespace vlnet
