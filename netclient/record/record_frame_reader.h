// Reading a record file frame by frame, for playback: each video frame whole, joined from its
// first record and the records that continue it (the writer's rule, LooksLikeFrameStart), and
// each audio record as it comes. Audio records between the pieces of a frame (the proprietary
// UDP stream records packet by packet) come out before the frame they interrupt.
//
// Pure code over a ByteSource, used by one thread (the file source's reader).
#pragma once

#include "record_format.h"
#include "record_reader.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vlnet::record {

class RecordFrameReader {
public:
    // Audio records longer than this are passed over. The live paths record voice payloads of up
    // to 2048 bytes behind the 4-byte frame head; standard servers send 1024-sample packets.
    static constexpr size_t kMaxAudioPayload = 2048 + 4;

    struct Item {
        uint32_t frameKind;              // kVideo or kAudio
        RecordFrameHeader header;        // of the frame's first record
        std::span<const uint8_t> payload; // valid until the next call
        bool keyFrame;                   // a video frame recorded as a key frame (type 7 or 0)
        // Audio: the time stamp of the video record before it in the file, when it was recorded
        // on the pictures' clock (its own stamp is the stream's RTP time on RTSP streams, the
        // tick on others); `afterVideo` false when none came before it since the last Seek.
        uint32_t videoTimestamp = 0;
        bool afterVideo = false;
    };

    // `frameBuffer` holds the largest frame that can be read; a longer frame is passed over.
    RecordFrameReader(const ByteSource &source, std::span<uint8_t> frameBuffer);

    // Goes to the frame header at `position` (an index point, or the first record); a frame
    // being joined is forgotten.
    void Seek(int64_t position);
    // The next whole video frame or audio record; nothing at the end of the file, where the
    // last frame is whole by definition. A record cut short is the end too.
    std::optional<Item> Next();
    // Video frames passed over so far because they did not fit the buffer.
    uint64_t FramesPassedOver() const { return passedOver_; }

private:
    bool ReadHeader(int64_t at, RecordFrameHeader &header, uint8_t *start, size_t &startLength);

    const ByteSource &source_;
    std::span<uint8_t> frame_;
    uint8_t audio_[kMaxAudioPayload];
    int64_t position_ = kFileHeaderSize;
    // The video frame being joined.
    bool joining_ = false;
    bool overflow_ = false; // it outgrew the buffer: passed over whole
    RecordFrameHeader first_{};
    size_t length_ = 0;
    uint64_t passedOver_ = 0;
    uint32_t lastVideoStamp_ = 0; // of the last video record met since the last Seek
    bool metVideo_ = false;
};

} // namespace vlnet::record
