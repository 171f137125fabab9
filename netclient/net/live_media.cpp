#include "live_media.h"

#include "core/client_context.h"
#include "net/rtp_receiver.h"
#include "platform/shared_field.h"
#include "source/av_source.h"
#include "source/conduit.h"

#include <algorithm>
#include <cstring>

namespace vlnet {

namespace {
constexpr size_t kVoicePayloadMax = 2048;
constexpr uint32_t kBitRateWindowMs = 1000;
} // namespace

LiveVideoPath::LiveVideoPath(CBufferConduit *video, CAVSource *owner, ClientContext *c)
    : videoConduit(video), source(owner), client(c) {}

void LiveVideoPath::Begin(const std::vector<uint8_t> &codecConfig, bool standardServer) {
    codec = Load(client->videoCodec);
    standard = standardServer;
    VideoFrameSink &frames = *this;
    h264.reset();
    jpeg.reset();
    mpeg4.reset();
    if (codec == VLNET_VIDEO_H264) {
        h264 = std::make_unique<H264Depacketizer>(frames, size_t{2097152});
        h264->SetParameterSets(codecConfig);
        h264->SetStandard(standard);
        // The description's sequence parameter set states the size before any picture.
        for (size_t at = 0; standard && at + 4 < codecConfig.size(); ++at) {
            if (codecConfig[at] == 0 && codecConfig[at + 1] == 0 && codecConfig[at + 2] == 1 &&
                (codecConfig[at + 3] & 0x1f) == 7) {
                if (const auto size =
                        H264PictureSize(codecConfig.data() + at + 3, codecConfig.size() - at - 3)) {
                    OnPictureSize(size->width, size->height);
                }
                break;
            }
        }
    } else if (codec == VLNET_VIDEO_MPEG4) {
        mpeg4 = std::make_unique<Mpeg4Depacketizer>(frames, size_t{2097152});
        mpeg4->SetConfig(codecConfig);
        mpeg4->SetStandard(standard);
        const auto size = Mpeg4PictureSize(codecConfig.data(), codecConfig.size());
        if (standard && size) {
            OnPictureSize(size->width, size->height);
        }
    } else {
        jpeg = std::make_unique<JpegDepacketizer>(frames, size_t{4194304});
        jpeg->SetStandard(standard);
    }
    conduitAccepting = true;
    longestFrame = 0;
}

void LiveVideoPath::Feed(const RtpPacket &packet) {
    if (h264) {
        h264->Feed(packet.payload, packet.length, packet.sequence, packet.timestamp,
                   packet.marker);
    } else if (mpeg4) {
        mpeg4->Feed(packet.payload, packet.length, packet.sequence, packet.timestamp,
                    packet.marker);
    } else if (jpeg) {
        jpeg->Feed(packet.payload, packet.length, packet.sequence, packet.timestamp,
                   packet.marker);
    }
}

void LiveVideoPath::OnKeyPoint() {
    source->RecordKeyPoint();
    if (codec != VLNET_VIDEO_MJPEG && !conduitAccepting) {
        videoConduit->Clear(); // start the decoder clean at the parameter sets
    }
    conduitAccepting = true;
}

void LiveVideoPath::OnPictureSize(uint32_t width, uint32_t height) {
    Store(client->streamWidth, width);
    Store(client->streamHeight, height);
}

void LiveVideoPath::OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint) {
    longestFrame = std::max(longestFrame, length);
    if (Load(client->params.viewOn) != 1) {
        // Nothing would be decoded; queueing resumes at the next key point, where a decoder
        // can start.
        conduitAccepting = false;
    }
    if (conduitAccepting) {
        conduitAccepting = videoConduit->Write(data, static_cast<int32_t>(length), 1, 0, 0);
    }
    source->RecordVideo({}, {data, length}, frameType & 15, keyPoint, LimitRule::Reach);
}

LiveAudioPath::LiveAudioPath(CBufferConduit *audio, CAVSource *owner, ClientContext *c,
                             int32_t limit)
    : audioConduit(audio), source(owner), client(c), backlogLimit(limit),
      frame(kVoicePayloadMax + 4), pcm(16384) {}

bool LiveAudioPath::Begin() { return decoder.Reset(Load(client->audioCodec)); }

void LiveAudioPath::Feed(const RtpPacket &packet) {
    if (packet.length > kVoicePayloadMax || packet.length % 2 != 0) {
        return;
    }
    // The voice engine's frame: 0x0100, the payload length in 16-bit words, the payload.
    const auto words = static_cast<uint16_t>(packet.length / 2);
    frame[0] = 0x00;
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = static_cast<uint8_t>(words >> 8);
    std::memcpy(frame.data() + 4, packet.payload, packet.length);
    const int samples = decoder.Decode(frame.data(), pcm.data(), static_cast<int>(pcm.size()));
    if (samples < 0) {
        return;
    }
    if (Load(client->audioOn) != 0) {
        if (audioConduit->GetDataSize() > backlogLimit) {
            audioConduit->Clear(); // a late player: drop the backlog rather than lag
        }
        audioConduit->Write(pcm.data(), samples * 2, 0, 0, 0);
    }
    source->RecordAudio({frame.data(), packet.length + 4}, packet.timestamp);
}

void BitRateMeter::Begin(uint32_t nowMs) {
    bytes = 0;
    mark = nowMs;
}

void BitRateMeter::Count(size_t payloadBytes, uint32_t nowMs) {
    bytes += payloadBytes;
    if (nowMs - mark > kBitRateWindowMs) {
        Store(client->bitRateKbps, static_cast<int32_t>(bytes * 8 / (nowMs - mark)));
        bytes = 0;
        mark = nowMs;
    }
}

} // namespace vlnet
