// Turning RTP video payloads back into whole frames: H.264 (RFC 6184, single NAL unit packets,
// STAP-A and FU-A), JPEG (RFC 2435) and MPEG-4 Part 2 (RFC 3016). Pure code: the RTP video receiver's thread (and the RTSP source's
// thread over TCP) feeds each payload in sequence order; frames leave through a VideoFrameSink on
// that same thread. No locks, no allocation after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vlnet {

// Receives finished frames; called on the feeding thread.
class VideoFrameSink {
public:
    // Writable bytes in front of every delivered frame, so the receiver can put the record frame
    // header there and write header and frame without a copy.
    static constexpr size_t kHeadroom = 12;

    virtual ~VideoFrameSink() = default;
    // `data` is valid only during the call. `frameType`: the last NAL or FU type of an H.264
    // frame (IDR reported as 7), 7 for an MPEG-4 frame that is an I-VOP or carries its
    // configuration, 0 for JPEG. `keyPoint`: a frame where decoding may start and where a
    // recording may put an index point (type 0 or 7).
    virtual void OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint) = 0;
    // The key-frame gate: an H.264 sequence parameter set or a JPEG frame's marker has arrived.
    virtual void OnKeyPoint() = 0;
    // The picture size the stream itself states (sequence parameter set, object layer, JPEG
    // header), before the frame that carries it is delivered. Standard servers only: the
    // maker's devices state their geometry in their banner.
    virtual void OnPictureSize(uint32_t /*width*/, uint32_t /*height*/) {}
};

// The picture size in an H.264 sequence parameter set (NAL header included, emulation
// prevention bytes in place), after cropping; nothing when it cannot be read.
struct PictureSize {
    uint32_t width;
    uint32_t height;
};
std::optional<PictureSize> H264PictureSize(const uint8_t *nal, size_t length);
// The picture size in MPEG-4 Part 2 configuration bytes (the first video object layer header
// found); nothing when there is none or it is not rectangular.
std::optional<PictureSize> Mpeg4PictureSize(const uint8_t *data, size_t length);

// Turns the RTP payloads of one video stream back into frames, delivered through the sink given
// at construction. Each payload format has its own; CreateVideoDepacketizer chooses. A payload
// that does not parse yields nothing.
class VideoDepacketizer {
public:
    virtual ~VideoDepacketizer() = default;
    virtual void Feed(const uint8_t *payload, size_t length, uint16_t seq, uint32_t rtpTimestamp,
                      bool marker) = 0;
    // Forgets the frame being assembled (a new run of the receiver).
    virtual void Reset() = 0;
    // Reports the picture size that the configuration given at creation states (the
    // description's parameter sets), before any packet; standard servers only.
    virtual void AnnounceConfiguredSize() {}
};

// The depacketiser for a stream's payload format (its videoCodec): H.264 (96), MPEG-4 Part 2
// (99), JPEG (26, and any other). `codecConfig`: what the description carried for the decoder
// (H.264 parameter sets as Annex B, the MPEG-4 configuration); `standard`: a server without the
// maker's conventions.
std::unique_ptr<VideoDepacketizer> CreateVideoDepacketizer(uint8_t payloadFormat,
                                                           VideoFrameSink &sink,
                                                           std::vector<uint8_t> codecConfig,
                                                           bool standard);

// Common frame assembly: the buffer and the timestamp boundary.
class FrameAssembler : public VideoDepacketizer {
public:
    FrameAssembler(size_t capacity, VideoFrameSink &sink);

    // Forgets the frame being assembled (a new run of the receiver).
    void Reset() override;
    size_t Capacity() const { return capacity_; }
    // A standard server rather than one of the maker's devices: H.264 frames end at the RTP
    // marker (a picture may have several slices) and JPEG width codes are plain 8-pixel units.
    void SetStandard(bool standard) { standard_ = standard; }

protected:
    // Delivers a pending frame when the timestamp changes.
    void Boundary(uint32_t rtpTimestamp);
    // Checks the packet's number against the last one fed, before its Boundary. After a gap the
    // frame being assembled has lost bytes and is dropped, and so is the packet's own frame
    // unless the packet starts one; later frames wait for a key point, since they refer to what
    // was lost.
    void CheckSequence(uint16_t seq, uint32_t rtpTimestamp, bool startsFrame);
    // Appends, or drops the whole frame when it would not fit; false once the frame is dropped.
    bool Append(const uint8_t *data, size_t length);
    void Deliver();
    // The frame is complete: deliver it and wait for a new timestamp.
    void Complete();
    uint8_t *Frame() { return buffer_.data() + VideoFrameSink::kHeadroom; }

    VideoFrameSink &sink_;
    size_t frameLength_ = 0;
    uint32_t frameType_ = 0;
    // The rest of this timestamp's packets are dropped after an overflow.
    bool dropping_ = false;
    bool standard_ = false;

private:
    std::vector<uint8_t> buffer_;
    size_t capacity_;
    uint32_t currentTimestamp_ = 0;
    bool haveTimestamp_ = false;
    uint16_t lastSeq_ = 0;
    bool haveSeq_ = false;
    bool awaitKey_ = false; // a gap was met: frames are dropped up to the next key point
};

class H264Depacketizer : public FrameAssembler {
public:
    static constexpr size_t kDefaultCapacity = size_t{1024} * 1024;

    explicit H264Depacketizer(VideoFrameSink &sink, size_t capacity = kDefaultCapacity);
    // Parameter sets (Annex B) from the description, for servers that send them nowhere else:
    // they go in front of every IDR picture whose frame brought none, and open the key gate.
    void SetParameterSets(std::vector<uint8_t> annexB) { parameterSets_ = std::move(annexB); }
    void Feed(const uint8_t *payload, size_t length, uint16_t seq, uint32_t rtpTimestamp,
              bool marker) override;
    void AnnounceConfiguredSize() override;

private:
    void FeedUnits(const uint8_t *payload, size_t length);
    void Nal(const uint8_t *nal, size_t length);
    void BeforeIdr();

    std::vector<uint8_t> parameterSets_;
    bool frameHasSps_ = false;
};

class Mpeg4Depacketizer : public FrameAssembler {
public:
    static constexpr size_t kDefaultCapacity = size_t{1024} * 1024;

    explicit Mpeg4Depacketizer(VideoFrameSink &sink, size_t capacity = kDefaultCapacity);
    // The description's "config=" (visual object sequence and object layer headers): put in
    // front of every I-VOP whose frame does not start with its own.
    void SetConfig(std::vector<uint8_t> config) { config_ = std::move(config); }
    // A frame ends at the marker bit or a new timestamp; an I-VOP, or a frame that carries the
    // configuration, is reported as type 7.
    void Feed(const uint8_t *payload, size_t length, uint16_t seq, uint32_t rtpTimestamp,
              bool marker) override;
    void AnnounceConfiguredSize() override;

private:
    std::vector<uint8_t> config_;
    bool frameHasConfig_ = false;
    bool vopSeen_ = false; // the frame's first VOP header has been found
};

class JpegDepacketizer : public FrameAssembler {
public:
    static constexpr size_t kDefaultCapacity = size_t{4} * 1024 * 1024;

    explicit JpegDepacketizer(VideoFrameSink &sink, size_t capacity = kDefaultCapacity);
    // The scan bytes of a fragment are appended only where its offset says they belong; a
    // stream with Q below 128 carries no tables, which then come from Q (standard servers).
    void Feed(const uint8_t *payload, size_t length, uint16_t seq, uint32_t rtpTimestamp,
              bool marker) override;

private:
    size_t headerLength_ = 0; // of the frame being assembled: scan offset 0 is here
};

} // namespace vlnet
