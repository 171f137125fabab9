#include "net/rtp_depacketizer.h"

#include "net/jpeg_header.h"
#include "vlnet.h"

#include <array>
#include <cstring>

namespace vlnet {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The frame types the sink is given, beside H.264's own NAL types: a point where decoding may
// start, and any other picture.
constexpr uint32_t kFrameKey = 7;
constexpr uint32_t kFrameOther = 1;

constexpr size_t kQuantTable = 64;

bool StartCodeAt(const uint8_t *data) {
    return data[0] == 0 && data[1] == 0 && data[2] == 1;
}

} // namespace

FrameAssembler::FrameAssembler(size_t capacity, VideoFrameSink &sink)
    : sink_(sink), buffer_(VideoFrameSink::kHeadroom + capacity),
      capacity_(buffer_.empty() ? 0 : capacity) {}

void FrameAssembler::Reset() {
    frameLength_ = 0;
    frameType_ = 0;
    dropping_ = false;
    haveTimestamp_ = false;
    haveSeq_ = false;
    awaitKey_ = false;
    frameHasSets_ = false;
    setsDelivered_ = false;
}

void FrameAssembler::CheckSequence(uint16_t seq, uint32_t rtpTimestamp, bool startsFrame) {
    const bool gap = haveSeq_ && seq != static_cast<uint16_t>(lastSeq_ + 1);
    lastSeq_ = seq;
    haveSeq_ = true;
    if (!gap) {
        return;
    }
    OnGap();
    awaitKey_ = true;
    const bool sameFrame = haveTimestamp_ && rtpTimestamp == currentTimestamp_;
    frameLength_ = 0;
    if (sameFrame || !startsFrame) {
        currentTimestamp_ = rtpTimestamp;
        haveTimestamp_ = true;
        dropping_ = true; // up to this timestamp's end
    } else {
        haveTimestamp_ = false;
        dropping_ = false;
    }
}

void FrameAssembler::Boundary(uint32_t rtpTimestamp) {
    if (haveTimestamp_ && rtpTimestamp == currentTimestamp_) {
        return;
    }
    if (frameLength_ > 0) {
        Deliver();
    }
    dropping_ = false;
    currentTimestamp_ = rtpTimestamp;
    haveTimestamp_ = true;
}

bool FrameAssembler::Append(const uint8_t *data, size_t length) {
    if (dropping_) {
        return false;
    }
    if (length > capacity_ - frameLength_) {
        frameLength_ = 0;
        dropping_ = true;
        return false;
    }
    if (length > 0) {
        std::memcpy(Frame() + frameLength_, data, length);
    }
    frameLength_ += length;
    return true;
}

void FrameAssembler::Deliver() {
    const bool keyPoint = frameType_ == 0 || frameType_ == kFrameKey;
    const bool recovering = EndFrameRecovering();
    if (keyPoint || !awaitKey_) {
        awaitKey_ = false;
        sink_.OnFrame(Frame(), frameLength_, frameType_, keyPoint, recovering, currentTimestamp_);
        setsDelivered_ = setsDelivered_ || frameHasSets_;
    }
    frameLength_ = 0;
}

void FrameAssembler::Complete() {
    if (frameLength_ > 0) {
        Deliver();
    }
    // A later packet of the dropped frame's timestamp starts a new frame, as after a delivery.
    dropping_ = false;
    haveTimestamp_ = false;
}

bool H264SeiHasRecoveryPoint(const uint8_t *nal, size_t length) {
    return H264RecoveryFrameCount(nal, length) >= 0;
}

std::unique_ptr<VideoDepacketizer> CreateVideoDepacketizer(uint8_t payloadFormat,
                                                           VideoFrameSink &sink,
                                                           std::vector<uint8_t> codecConfig,
                                                           bool standard) {
    // Room for the largest frames the decoders take, whatever the stream's own size.
    constexpr size_t kCodedCapacity = 2097152;
    constexpr size_t kJpegCapacity = 4194304;
    switch (payloadFormat) {
    case VLNET_VIDEO_H264: {
        auto h264 = std::make_unique<H264Depacketizer>(sink, kCodedCapacity);
        h264->SetParameterSets(std::move(codecConfig));
        h264->SetStandard(standard);
        return h264;
    }
    case VLNET_VIDEO_H265: {
        auto h265 = std::make_unique<H265Depacketizer>(sink, kCodedCapacity);
        h265->SetParameterSets(std::move(codecConfig));
        return h265;
    }
    case VLNET_VIDEO_MPEG4: {
        auto mpeg4 = std::make_unique<Mpeg4Depacketizer>(sink, kCodedCapacity);
        mpeg4->SetConfig(std::move(codecConfig));
        mpeg4->SetStandard(standard);
        return mpeg4;
    }
    case VLNET_VIDEO_MJPEG: {
        auto jpeg = std::make_unique<JpegDepacketizer>(sink, kJpegCapacity);
        jpeg->SetStandard(standard);
        return jpeg;
    }
    default:
        return nullptr; // a format of its own cannot be taken for another
    }
}

NalDepacketizer::NalDepacketizer(const NalTraits &traits, VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink), traits_(traits) {}

void NalDepacketizer::Reset() {
    FrameAssembler::Reset();
    recovery_.Reset();
    fuOpen_ = false;
    fillerOpen_ = false;
}

bool NalDepacketizer::EndFrameRecovering() {
    return traits_.recoveryPoints && recovery_.EndFrame();
}

void NalDepacketizer::AnnounceConfiguredSize() {
    // The description's sequence parameter set states the size before any picture.
    const std::vector<uint8_t> &sets = parameterSets_;
    for (size_t at = 0; standard_ && at + 3 + traits_.headerLength < sets.size(); ++at) {
        if (StartCodeAt(sets.data() + at) &&
            traits_.Type(sets.data() + at + 3) == traits_.sequenceSet) {
            ReportSize(sets.data() + at + 3, sets.size() - at - 3);
            return;
        }
    }
}

void NalDepacketizer::ReportSize(const uint8_t *nal, size_t length) {
    if (!standard_) {
        return; // the maker's devices state their geometry in their banner
    }
    if (const auto size = traits_.pictureSize(nal, length)) {
        sink_.OnPictureSize(size->width, size->height);
    }
}

void NalDepacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                           uint32_t rtpTimestamp, bool marker) {
    const std::optional<NalPayload> parsed = ParseNalPayload(traits_, payload, length);
    // Any packet that begins a unit may begin a frame.
    CheckSequence(seq, rtpTimestamp, parsed && parsed->StartsUnit());
    Boundary(rtpTimestamp);
    if (parsed) {
        Take(*parsed);
    }
    // Standard servers mark a picture's last packet.
    if (standard_ && marker) {
        Complete();
    }
}

bool NalDepacketizer::DropsFiller(const NalPayload &payload) {
    if (standard_ || frameLength_ != 0) {
        fillerOpen_ = false;
        return false; // within a frame it is the picture's own padding, kept with it
    }
    switch (payload.kind) {
    case NalPayload::Kind::Single:
        fillerOpen_ = false;
        return traits_.Type(payload.data) == traits_.filler;
    case NalPayload::Kind::Fragment:
        if (payload.first) {
            fillerOpen_ = payload.type == traits_.filler && !payload.last;
            return payload.type == traits_.filler;
        }
        if (fillerOpen_) {
            fillerOpen_ = !payload.last;
            return true;
        }
        return false;
    case NalPayload::Kind::Aggregate:
        fillerOpen_ = false;
        break;
    }
    return false;
}

void NalDepacketizer::Take(const NalPayload &payload) {
    // The maker's devices end a frame at its slice, so a constant bit rate encoder's filler
    // after it would become a frame of its own without a picture, which decoders refuse and
    // recordings and viewers would count as one more frame.
    if (DropsFiller(payload)) {
        return;
    }
    if (frameLength_ == 0) { // a new frame
        frameHasSets_ = false;
        frameKey_ = false;
        frameRecovery_ = false;
        fuOpen_ = false;
    }
    bool ended = false; // as the maker's devices end a frame
    switch (payload.kind) {
    case NalPayload::Kind::Single:
        fuOpen_ = false; // a unit whose last fragment never came is left as it is
        Unit(payload.data, payload.length);
        ended = lastType_ == traits_.plainSlice;
        break;
    case NalPayload::Kind::Aggregate: {
        fuOpen_ = false;
        size_t at = 0;
        while (const auto unit = NextAggregated(traits_, payload.data, payload.length, at)) {
            if (traits_.IsUnit(traits_.Type(unit->data))) { // no packet inside a packet
                Unit(unit->data, unit->length);
            }
        }
        ended = lastType_ == traits_.plainSlice;
        break;
    }
    case NalPayload::Kind::Fragment:
        Fragment(payload);
        ended = payload.last;
        break;
    }
    SetFrameType();
    if (ended && !standard_) {
        Complete();
    }
}

void NalDepacketizer::Unit(const uint8_t *nal, size_t length) {
    const unsigned type = traits_.Type(nal);
    if (type == traits_.sequenceSet) {
        ReportSize(nal, length);
    }
    BeforeUnit(type);
    if (traits_.recoveryPoints) {
        if (type == traits_.sei && standard_ && H264SeiHasRecoveryPoint(nal, length)) {
            frameRecovery_ = true;
        }
        recovery_.Nal(nal, length);
    }
    lastType_ = type;
    if (Append(kStartCode, sizeof kStartCode)) {
        Append(nal, length);
    }
}

void NalDepacketizer::Fragment(const NalPayload &payload) {
    if (payload.first) {
        BeforeUnit(payload.type);
        if (traits_.recoveryPoints) {
            recovery_.NalHeader(payload.header[0]);
        }
        fuOpen_ = false;
        if (Append(kStartCode, sizeof kStartCode)) {
            fuStart_ = frameLength_;
            fuOpen_ = Append(payload.header.data(), traits_.headerLength);
        }
    }
    if (!fuOpen_) {
        return; // a fragment without its unit's first one has nothing to continue
    }
    lastType_ = payload.type;
    if (Append(payload.data, payload.length) && payload.last) {
        FragmentedUnitDone(payload.type);
    }
    if (payload.last || dropping_) {
        fuOpen_ = false;
    }
}

void NalDepacketizer::FragmentedUnitDone(unsigned type) {
    const uint8_t *nal = Frame() + fuStart_;
    const size_t length = frameLength_ - fuStart_;
    if (type == traits_.sequenceSet) {
        ReportSize(nal, length);
    }
    // An SEI is looked into only whole (standard servers).
    if (traits_.recoveryPoints && type == traits_.sei && standard_ &&
        H264SeiHasRecoveryPoint(nal, length)) {
        frameRecovery_ = true;
        recovery_.Nal(nal, length);
    }
}

void NalDepacketizer::BeforeUnit(unsigned type) {
    if (traits_.OpensKeyGate(type)) {
        sink_.OnKeyPoint();
        frameHasSets_ = true;
        return;
    }
    if (!traits_.IsSlice(type)) {
        return;
    }
    const bool key = traits_.IsKey(type);
    frameKey_ = frameKey_ || key;
    // The maker's devices get them in front of key pictures only.
    const bool wanted = key || (standard_ && (frameRecovery_ || !setsDelivered_));
    if (wanted && !parameterSets_.empty() && !frameHasSets_) {
        sink_.OnKeyPoint();
        Append(parameterSets_.data(), parameterSets_.size());
        frameHasSets_ = true;
    }
}

void NalDepacketizer::SetFrameType() {
    if (frameRecovery_) {
        frameType_ = kFrameKey; // a recovery point: decoding may start here as at a key picture
    } else if (traits_.reportsLastType) {
        frameType_ = traits_.IsKey(lastType_) ? kFrameKey : lastType_;
    } else {
        frameType_ = frameKey_ ? kFrameKey : kFrameOther;
    }
}

Mpeg4Depacketizer::Mpeg4Depacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void Mpeg4Depacketizer::AnnounceConfiguredSize() {
    if (const auto size = Mpeg4PictureSize(config_.data(), config_.size()); standard_ && size) {
        sink_.OnPictureSize(size->width, size->height);
    }
}

void Mpeg4Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                             uint32_t rtpTimestamp, bool marker) {
    const std::optional<Mpeg4Payload> parsed = ParseMpeg4Payload(payload, length);
    CheckSequence(seq, rtpTimestamp, parsed && parsed->startCode);
    Boundary(rtpTimestamp);
    if (parsed) {
        Take(*parsed);
    }
    if (marker) {
        Complete();
    }
}

void Mpeg4Depacketizer::Take(const Mpeg4Payload &payload) {
    const bool frameStart = frameLength_ == 0;
    if (frameStart) {
        frameType_ = kFrameOther;
        vopSeen_ = false;
        frameHasConfig_ = payload.config;
        if (frameHasConfig_) {
            if (standard_) {
                if (const auto size = Mpeg4PictureSize(payload.data, payload.length)) {
                    sink_.OnPictureSize(size->width, size->height);
                }
            }
            sink_.OnKeyPoint();
        }
    }
    // The frame's type is its first VOP's; later packets need no search.
    if (const auto intra =
            vopSeen_ ? std::nullopt : FirstVopIsIntra(payload.data, payload.length)) {
        frameType_ = *intra ? kFrameKey : kFrameOther;
        vopSeen_ = true;
        if (*intra && frameStart && !frameHasConfig_ && !config_.empty()) {
            sink_.OnKeyPoint();
            Append(config_.data(), config_.size());
            frameHasConfig_ = true;
        }
    }
    Append(payload.data, payload.length);
    if (frameHasConfig_) {
        frameType_ = kFrameKey; // the configuration makes it a point where decoding can start
    }
}

JpegDepacketizer::JpegDepacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void JpegDepacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                            uint32_t rtpTimestamp, bool marker) {
    // Q of 128 and more: the tables follow in band; the maker's devices always send them.
    const std::optional<JpegPayload> parsed = ParseJpegPayload(payload, length, !standard_);
    CheckSequence(seq, rtpTimestamp, parsed && parsed->offset == 0);
    Boundary(rtpTimestamp);
    if (!parsed) {
        return;
    }
    if (parsed->offset == 0) {
        StartFrame(*parsed);
    } else {
        Continue(*parsed);
    }
    if (marker) {
        sink_.OnKeyPoint();
    }
}

void JpegDepacketizer::StartFrame(const JpegPayload &payload) {
    if (Capacity() < kJpegHeaderMaxLength) {
        return;
    }
    // Without tables in band, a standard server's come from Q.
    std::array<uint8_t, 2 * kQuantTable> computed{};
    const uint8_t *luma = payload.tables;
    if (luma == nullptr) {
        JpegTablesForQ(static_cast<int>(payload.q), computed.data(), computed.data() + kQuantTable);
        luma = computed.data();
    }
    // The maker's devices mark 2560 and 2048 pixels with the codes 64 and 0.
    const unsigned code = payload.widthCode;
    const unsigned widthCode = standard_ ? code : code == 64 ? 320 : code == 0 ? 256 : code;
    if (standard_ && widthCode > 0 && payload.heightCode > 0) {
        sink_.OnPictureSize(widthCode * 8, payload.heightCode * 8);
    }
    dropping_ = false;
    frameLength_ = BuildJpegHeader(
        Frame(), static_cast<int>(payload.type), static_cast<int>(widthCode),
        static_cast<int>(payload.heightCode), luma, luma + kQuantTable, payload.restartInterval);
    headerLength_ = frameLength_;
    Append(payload.scan, payload.scanLength);
}

void JpegDepacketizer::Continue(const JpegPayload &payload) {
    // Without the first fragment there is no header to append to; a fragment that does not
    // continue the scan where it ends leaves a hole, and the frame is dropped.
    if (frameLength_ == 0) {
        return;
    }
    if (payload.offset == frameLength_ - headerLength_) {
        Append(payload.scan, payload.scanLength);
    } else {
        frameLength_ = 0;
        dropping_ = true;
    }
}

} // namespace vlnet
