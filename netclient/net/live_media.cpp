/*
 * Takes RTP packets of a live stream to the player, the recorder and an optional tap. Video
 * packets go into a depacketizer, which calls back with key points, picture sizes and whole
 * frames; audio packets are framed, decoded and passed on within one call. The conduit may refuse
 * a video frame, and queueing then pauses until the next key point, while tap and recorder still
 * get the frames. Begin has to run before Feed on each path, since it sets up the depacketizer or
 * decoder. The meter derives the bit rate from the payload bytes it is told of.
 */
#include "live_media.h"

#include "net/rtp_packet.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "pipeline/conduit.h"

#include <algorithm>
#include <cstring>

namespace vlnet {

namespace {
constexpr size_t kVoicePayloadMax = 2048;
constexpr uint32_t kBitRateWindowMs = 1000;
} // namespace

LiveVideoPath::LiveVideoPath(const LiveMediaParts &p) : parts(p) {}

void LiveVideoPath::Begin(const std::vector<uint8_t> &codecConfig, bool standard) {
    codec = Load(parts.stream->videoCodec);
    // Dropped first, so that with no video codec, or a refused one, Feed has nothing to call and
    // ignores packets.
    depacketizer.reset();
    if (codec != VLNET_VIDEO_NONE) {
        depacketizer = CreateVideoDepacketizer(codec, *this, codecConfig, standard);
        if (depacketizer) {
            depacketizer->AnnounceConfiguredSize();
        } else {
            ReportRefused();
        }
    }
    conduitAccepting = true;
    refused = false;
    headerDue = false;
    longestFrame = 0;
}

void LiveVideoPath::ReportRefused() {
    if (Load(parts.view->noDecoder) != 0) {
        return; // the display found no decoder for it and has told the host
    }
    DebugOutput("video payload format %u not supported\n", static_cast<unsigned>(codec));
    if (parts.failure != nullptr) {
        parts.failure->Set(VLNET_FAILURE_UNDECODABLE, "video payload format not supported");
    }
    if (parts.events != nullptr) {
        parts.events->Notify(VLNET_NOTIFY_VIDEO, VLNET_VIDEO_UNDECODABLE);
    }
}

void LiveVideoPath::Feed(const RtpPacket &packet) {
    if (depacketizer) {
        depacketizer->Feed(packet.payload, packet.length, packet.sequence, packet.timestamp,
                           packet.marker);
    }
}

void LiveVideoPath::OnKeyPoint() {
    // The header follows with the frame, once the whole access unit is read: an H.265 key
    // point begins at its VPS, before the SPS that states the picture size.
    headerDue = true;
    // Cleared only after a pause, when the queue may end in frames whose successors are missing.
    // MJPEG keeps its queue, as its pictures do not depend on each other.
    if (codec != VLNET_VIDEO_MJPEG && !conduitAccepting) {
        parts.videoConduit->Clear(); // start the decoder clean at the parameter sets
    }
    conduitAccepting = true;
    refused = false;
}

void LiveVideoPath::OnPictureSize(uint32_t width, uint32_t height) {
    Store(parts.stream->streamWidth, width);
    Store(parts.stream->streamHeight, height);
}

void LiveVideoPath::OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint,
                            bool recovering, uint32_t rtpTimestamp) {
    longestFrame = std::max(longestFrame, length);
    if (parts.tap != nullptr) {
        parts.tap->Video({.data = data,
                          .length = length,
                          .codec = codec,
                          .keyPoint = keyPoint,
                          .width = Load(parts.stream->streamWidth),
                          .height = Load(parts.stream->streamHeight),
                          .rtpTimestamp = rtpTimestamp,
                          .hasTimestamp = true});
    }
    if (Load(parts.view->viewOn) != 1 || Load(parts.view->noDecoder) != 0) {
        // Nothing would be decoded; queueing resumes at the next key point, where a decoder
        // can start.
        conduitAccepting = false;
        // Frames skipped because nobody is watching are not counted as dropped.
        refused = false;
    }
    if (conduitAccepting) {
        // After a refusal the later frames would refer to one the decoder never got, so none is
        // offered until a key point.
        conduitAccepting = parts.videoConduit->Write(data, static_cast<int32_t>(length), 1, 0,
                                                     (keyPoint ? kFrameKeyPoint : 0) |
                                                         (recovering ? kFrameRecovering : 0));
        refused = !conduitAccepting;
    }
    // The flag outlasts the refused frame: if frame 5 is refused and the next key point is frame
    // 9, frames 5 to 8 count as four drops.
    if (refused) {
        parts.stats->Count(parts.stats->framesDropped);
    }
    if (headerDue) {
        headerDue = false;
        parts.recorder->KeyPoint(RecordHeaderOf(*parts.stream));
    }
    parts.recorder->RecordVideo({}, {data, length}, frameType & 15, keyPoint,
                                static_cast<uint16_t>(Load(parts.stream->streamWidth)),
                                static_cast<uint16_t>(Load(parts.stream->streamHeight)),
                                record::LimitRule::Reach);
}

LiveAudioPath::LiveAudioPath(const LiveMediaParts &p, int32_t limit)
    : parts(p), backlogLimit(limit), frame(kVoicePayloadMax + 4), pcm(16384) {}

bool LiveAudioPath::Begin() { return decoder.Reset(Load(parts.stream->audioCodec)); }

void LiveAudioPath::Feed(const RtpPacket &packet) {
    // An odd length cannot be stated in 16-bit words, and a longer payload would overrun the frame
    // buffer, which has room for 2048 bytes plus the four-byte prefix.
    if (packet.length > kVoicePayloadMax || packet.length % 2 != 0) {
        return;
    }
    // The voice engine's frame: 0x0100, the payload length in 16-bit words, the payload.
    const auto words = static_cast<uint16_t>(packet.length / 2);
    // Both prefix fields go low byte first: a 160-byte payload is 80 words and gives 00 01 50 00.
    frame[0] = 0x00;
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = static_cast<uint8_t>(words >> 8);
    std::memcpy(frame.data() + 4, packet.payload, packet.length);
    const int samples = decoder.Decode(frame.data(), pcm.data(), static_cast<int>(pcm.size()));
    // A packet that does not decode is neither played nor recorded.
    if (samples < 0) {
        return;
    }
    if (parts.tap != nullptr) {
        parts.tap->Sound(pcm.data(), static_cast<size_t>(samples), packet.timestamp, true);
    }
    if (Load(parts.audio->audioOn) != 0) {
        if (parts.audioConduit->GetDataSize() > backlogLimit) {
            parts.audioConduit->Clear(); // a late player: drop the backlog rather than lag
        }
        // The conduit is given bytes, two for each decoded sample.
        parts.audioConduit->Write(pcm.data(), samples * 2, 0, 0, 0);
    }
    // The recording takes the encoded frame with its prefix, not the decoded sound, and does so
    // even while playback is off.
    const std::span<const uint8_t> voice{frame.data(), packet.length + 4};
    if (Load(parts.stream->videoCodec) == VLNET_VIDEO_NONE) {
        // Without video the sound carries the recording: it opens it and indexes it.
        parts.recorder->RecordSoundOnly(voice, RecordHeaderOf(*parts.stream),
                                        record::LimitRule::Reach);
    } else {
        parts.recorder->RecordAudio(voice, Load(parts.stream->audioCodec), packet.timestamp);
    }
}

void BitRateMeter::Begin(uint32_t nowMs) {
    bytes = 0;
    mark = nowMs;
}

void BitRateMeter::Count(size_t payloadBytes, uint32_t nowMs) {
    // A tick count of exactly 0 is stored as 1, so the field is never 0 once media has arrived.
    Store(stats.lastMediaMs, nowMs != 0 ? nowMs : 1);
    bytes += payloadBytes;
    // Bits per millisecond equal kilobits per second: 125125 bytes over 1001 ms give 1000. The
    // window also keeps the divisor above zero. Only an arriving packet updates the rate, so a
    // stalled stream leaves the last value standing here.
    if (nowMs - mark > kBitRateWindowMs) {
        Store(stats.bitRateKbps, static_cast<int32_t>(bytes * 8 / (nowMs - mark)));
        bytes = 0;
        mark = nowMs;
    }
}

} // namespace vlnet
