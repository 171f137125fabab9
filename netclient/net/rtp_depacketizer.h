// Turning RTP video payloads back into whole frames: H.264 (RFC 6184, single NAL unit packets,
// STAP-A and FU-A), H.265 (RFC 7798, single NAL unit packets, aggregation packets and
// fragmentation units), JPEG (RFC 2435) and MPEG-4 Part 2 (RFC 3016). Each payload is parsed
// first (rtp_payload.*: nothing for a malformed one), then put into the frame being assembled;
// H.264 and H.265 share one assembler, told apart by their NalTraits. Pure code: the RTP video
// receiver's thread (and the RTSP source's thread over TCP) feeds each payload in sequence order;
// frames leave through a VideoFrameSink on that same thread. No locks, no allocation after
// construction.
#pragma once

#include "bitstream/h264_recovery.h"
#include "net/picture_size.h"
#include "net/rtp_payload.h"
#include "platform/page_buffer.h"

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
    // frame, reported as 7 when the frame has an IDR picture or (standard servers) a recovery
    // point SEI; for H.265 7 when the frame carries an IRAP picture (NAL types 16 to 21), else 1;
    // 7 for an MPEG-4 frame that is an I-VOP or carries its configuration, 0 for JPEG.
    // `keyPoint`: a frame where decoding may start and where a recording may put an index point
    // (type 0 or 7). `recovering`: an H.264 frame between a recovery point and the picture its
    // recovery_frame_cnt names, decodable but only partly refreshed: decoded, not shown
    // (H264RecoveryTracker). `rtpTimestamp`: the frame's own RTP time stamp.
    virtual void OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint,
                         bool recovering, uint32_t rtpTimestamp) = 0;
    // The key-frame gate: an H.264 sequence parameter set, an H.265 video or sequence parameter
    // set, an MPEG-4 configuration or a JPEG frame's marker has arrived, in band or put in front
    // of a frame from the description.
    virtual void OnKeyPoint() = 0;
    // The picture size the stream itself states (sequence parameter set, object layer, JPEG
    // header), before the frame that carries it is delivered. Standard servers only: the
    // maker's devices state their geometry in their banner.
    virtual void OnPictureSize(uint32_t /*width*/, uint32_t /*height*/) {}
};

// Whether an H.264 SEI NAL unit (header included, emulation prevention bytes in place) carries a
// recovery point message (payload type 6) among its messages.
bool H264SeiHasRecoveryPoint(const uint8_t *nal, size_t length);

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

// The depacketiser for a stream's payload format (its videoCodec): H.264 (96), H.265 (98),
// MPEG-4 Part 2 (99), JPEG (26); nothing for any other, which the caller reports.
// `codecConfig`: what the description carried for the decoder (H.264 or H.265 parameter sets as
// Annex B, the MPEG-4 configuration); `standard`: a server without the maker's conventions.
std::unique_ptr<VideoDepacketizer> CreateVideoDepacketizer(uint8_t payloadFormat,
                                                           VideoFrameSink &sink,
                                                           std::vector<uint8_t> codecConfig,
                                                           bool standard);

// The frame being put together, whatever the payload format: the buffer, the timestamp
// boundary, the gaps in the sequence numbers and the wait for a key point after one, delivery.
// Each format's Feed parses its payload first and puts what it carries in.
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
    // Hands the frame to the sink unless it waits for a key point.
    void Deliver();
    // The frame is complete: deliver it and wait for a new timestamp.
    void Complete();
    // Called once for every frame that is complete (delivered or not): whether it is part of an
    // incomplete recovery.
    virtual bool EndFrameRecovering() { return false; }
    // A gap in the sequence numbers: what was lost is missing from the frames that follow.
    virtual void OnGap() {}
    uint8_t *Frame() { return buffer_.data() + VideoFrameSink::kHeadroom; }

    VideoFrameSink &sink_;
    size_t frameLength_ = 0;
    uint32_t frameType_ = 0;
    // The rest of this timestamp's packets are dropped after an overflow.
    bool dropping_ = false;
    bool standard_ = false;
    // The frame being assembled carries parameter sets (its own or the description's).
    bool frameHasSets_ = false;
    // A frame carrying parameter sets has been delivered since construction or Reset.
    bool setsDelivered_ = false;

private:
    PageBuffer<uint8_t> buffer_;
    size_t capacity_;
    uint32_t currentTimestamp_ = 0;
    bool haveTimestamp_ = false;
    uint16_t lastSeq_ = 0;
    bool haveSeq_ = false;
    bool awaitKey_ = false; // a gap was met: frames are dropped up to the next key point
};

// The one assembler of the NAL unit codecs, H.264 (RFC 6184: single NAL unit packets, STAP-A,
// FU-A) and H.265 (RFC 7798: single NAL unit packets, aggregation packets without DONL, as the
// servers send sprop-max-don-diff 0, and fragmentation units), told apart by their NalTraits.
// Each unit gets a start code. A frame ends at a new timestamp, and for standard servers at the
// RTP marker (a picture may have several slices); the maker's devices send one slice a picture
// and end it at a plain slice or a unit's last fragment.
//
// Parameter sets (Annex B) from the description, for servers that send them nowhere else: they
// go in front of the first slice of every key picture (IDR, IRAP) whose frame brought none, and
// open the key gate. Standard servers also get them in front of a recovery point frame (H.264: a
// frame with a recovery point SEI, a key point like an IDR frame) that brought none, and in front
// of every frame until one with parameter sets has been delivered since construction or Reset, so
// a stream without key pictures (intra refresh) can be decoded. An in-band sequence (or H.265
// video) parameter set opens the key gate; from standard servers a sequence parameter set states
// the picture size.
class NalDepacketizer : public FrameAssembler {
public:
    static constexpr size_t kDefaultCapacity = size_t{1024} * 1024;

    NalDepacketizer(const NalTraits &traits, VideoFrameSink &sink, size_t capacity);
    void SetParameterSets(std::vector<uint8_t> annexB) { parameterSets_ = std::move(annexB); }
    void Feed(const uint8_t *payload, size_t length, uint16_t seq, uint32_t rtpTimestamp,
              bool marker) override;
    void AnnounceConfiguredSize() override;
    void Reset() override;

protected:
    bool EndFrameRecovering() override;
    // Decoding starts again at the next key point: a recovery there is judged anew.
    void OnGap() override { recovery_.Reset(); }

private:
    void Take(const NalPayload &payload);
    // Whether the payload is filler data between frames (the maker's devices' framing), which
    // is dropped; fillerOpen_ follows a fragmented one to its last fragment.
    bool DropsFiller(const NalPayload &payload);
    // A whole NAL unit: its start code and bytes.
    void Unit(const uint8_t *nal, size_t length);
    void Fragment(const NalPayload &payload);
    // Before a NAL unit (or its first fragment) of the given type is appended.
    void BeforeUnit(unsigned type);
    // A fragmented unit is whole, where it lies in the frame.
    void FragmentedUnitDone(unsigned type);
    void ReportSize(const uint8_t *nal, size_t length);
    // The frame type the sink is given, from what the frame holds so far.
    void SetFrameType();

    NalTraits traits_;
    std::vector<uint8_t> parameterSets_;
    H264RecoveryTracker recovery_; // H.264: which frames are shown, from the recovery points
    // The frame being assembled.
    unsigned lastType_ = 0;      // its last unit's type
    bool frameKey_ = false;      // it has a key picture's slice
    bool frameRecovery_ = false; // standard servers: it has a recovery point SEI
    bool fuOpen_ = false;        // a fragmented NAL unit is being put together
    bool fillerOpen_ = false;    // a fragmented filler unit between frames is being dropped
    size_t fuStart_ = 0;         // where its NAL header lies in the frame
};

class H264Depacketizer final : public NalDepacketizer {
public:
    explicit H264Depacketizer(VideoFrameSink &sink, size_t capacity = kDefaultCapacity)
        : NalDepacketizer(kH264Nal, sink, capacity) {}
};

// From standard servers only. A frame with an IRAP picture (NAL types 16 to 21) is reported as
// type 7, others as type 1.
class H265Depacketizer final : public NalDepacketizer {
public:
    explicit H265Depacketizer(VideoFrameSink &sink, size_t capacity = kDefaultCapacity)
        : NalDepacketizer(kH265Nal, sink, capacity) {
        SetStandard(true);
    }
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
    void Take(const Mpeg4Payload &payload);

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
    // A first fragment: the header, built from its fields, and its scan bytes.
    void StartFrame(const JpegPayload &payload);
    // A later fragment's scan bytes.
    void Continue(const JpegPayload &payload);

    size_t headerLength_ = 0; // of the frame being assembled: scan offset 0 is here
};

} // namespace vlnet
