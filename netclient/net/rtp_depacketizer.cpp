#include "net/rtp_depacketizer.h"

#include "net/jpeg_header.h"
#include "vlnet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace vlnet {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalIdr = 5;
constexpr unsigned kNalSei = 6;
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalStapA = 24;
constexpr unsigned kNalFuA = 28;

// H.265 NAL unit types (the 6 bits after the forbidden bit) and what H.265 frames report.
constexpr unsigned kHevcIrapFirst = 16; // BLA_W_LP
constexpr unsigned kHevcIrapLast = 21;  // CRA_NUT
constexpr unsigned kHevcVcl = 32;       // types below are slices
constexpr unsigned kHevcVps = 32;
constexpr unsigned kHevcSps = 33;
constexpr unsigned kHevcAp = 48;
constexpr unsigned kHevcFu = 49;
constexpr uint32_t kFrameKey = 7;
constexpr uint32_t kFrameOther = 1;

// RFC 2435 main JPEG header, then the restart marker header for types 64 to 127.
constexpr size_t kJpegMainHeader = 8;
constexpr size_t kRestartHeader = 4;
constexpr size_t kQuantHeader = 4;
constexpr size_t kQuantTable = 64;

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
    const uint32_t type = frameType_ == kNalIdr ? kNalSps : frameType_;
    const bool keyPoint = type == 0 || type == kNalSps;
    const bool recovering = EndFrameRecovering();
    if (keyPoint || !awaitKey_) {
        awaitKey_ = false;
        sink_.OnFrame(Frame(), frameLength_, type, keyPoint, recovering);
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

namespace {

// Reads bits most significant first; reading past the end yields zeros and clears `ok`.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t length) : data_(data), bits_(length * 8) {}
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value <<= 1;
            if (at_ < bits_) {
                value |= (data_[at_ / 8] >> (7 - at_ % 8)) & 1U;
            } else {
                ok = false;
            }
            ++at_;
        }
        return value;
    }
    // Exp-Golomb codes of the parameter sets.
    uint32_t Ue() {
        int zeros = 0;
        while (Bits(1) == 0 && ok && zeros < 32) {
            ++zeros;
        }
        if (zeros >= 32) {
            ok = false;
            return 0;
        }
        return (1U << zeros) - 1 + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        return (code & 1U) != 0 ? static_cast<int32_t>((code + 1) / 2)
                                : -static_cast<int32_t>(code / 2);
    }
    bool ok = true;

private:
    const uint8_t *data_;
    size_t bits_;
    size_t at_ = 0;
};

bool SaneSize(uint32_t width, uint32_t height) {
    return width >= 16 && height >= 16 && width <= 8192 && height <= 8192;
}

// The payload of a NAL unit from `skip` on, without emulation prevention bytes (00 00 03 ->
// 00 00), as far as `out` holds it; returns the bytes written.
template <size_t N>
size_t Unescape(const uint8_t *nal, size_t length, size_t skip, std::array<uint8_t, N> &out) {
    size_t used = 0;
    for (size_t i = skip; i < length && used + 2 <= out.size(); ++i) {
        if (i + 2 < length && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            out[used++] = 0;
            out[used++] = 0;
            i += 2;
            continue;
        }
        out[used++] = nal[i];
    }
    return used;
}

} // namespace

std::optional<PictureSize> H264PictureSize(const uint8_t *nal, size_t length) {
    // The payload without emulation prevention bytes (00 00 03 -> 00 00); 256 bytes hold every
    // field up to the cropping, scaling lists included.
    std::array<uint8_t, 256> rbsp{};
    const size_t used = Unescape(nal, length, 1, rbsp);
    BitReader bits(rbsp.data(), used);
    const uint32_t profile = bits.Bits(8);
    bits.Bits(16); // constraint flags and level
    bits.Ue();     // parameter set id
    uint32_t chroma = 1;
    static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138,
                                                 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
        std::end(kHighProfiles)) {
        chroma = bits.Ue();
        if (chroma == 3 && bits.Bits(1) == 1) {
            chroma = 0; // colour planes coded apart: no chroma subsampling to crop by
        }
        bits.Ue(); // luma bit depth
        bits.Ue(); // chroma bit depth
        bits.Bits(1);
        if (bits.Bits(1) == 1) { // scaling matrices
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && bits.ok; ++i) {
                if (bits.Bits(1) == 0) {
                    continue;
                }
                int last = 8;
                int next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && bits.ok; ++j) {
                    if (next != 0) {
                        const int64_t delta = bits.Se(); // -128..127 when well formed
                        next = static_cast<int>(((last + delta) % 256 + 256) % 256);
                    }
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    bits.Ue(); // log2 of the largest frame number, less 4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bits(1);
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        for (uint32_t i = 0; i < cycle && i < 256 && bits.ok; ++i) {
            bits.Se();
        }
    }
    bits.Ue();    // reference frames
    bits.Bits(1); // gaps allowed
    const uint32_t widthMbs = bits.Ue() + 1;
    const uint32_t heightMaps = bits.Ue() + 1;
    const uint32_t frameMbsOnly = bits.Bits(1);
    if (frameMbsOnly == 0) {
        bits.Bits(1);
    }
    bits.Bits(1); // direct 8x8 inference
    uint32_t crop[4] = {};
    if (bits.Bits(1) == 1) {
        for (uint32_t &edge : crop) {
            edge = bits.Ue();
        }
    }
    if (!bits.ok || widthMbs > 1024 || heightMaps > 1024) {
        return std::nullopt;
    }
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint32_t fullWidth = widthMbs * 16;
    const uint32_t fullHeight = (2 - frameMbsOnly) * heightMaps * 16;
    const uint64_t cropX = uint64_t{unitX} * (uint64_t{crop[0]} + crop[1]);
    const uint64_t cropY = uint64_t{unitY} * (uint64_t{crop[2]} + crop[3]);
    if (cropX >= fullWidth || cropY >= fullHeight) {
        return std::nullopt;
    }
    const PictureSize size{fullWidth - static_cast<uint32_t>(cropX),
                           fullHeight - static_cast<uint32_t>(cropY)};
    return SaneSize(size.width, size.height) ? std::optional(size) : std::nullopt;
}

std::optional<PictureSize> H265PictureSize(const uint8_t *nal, size_t length) {
    // Layer 0 only: other layers' sequence parameter sets are laid out otherwise.
    if (length < 3 || ((nal[0] >> 1) & 0x3fU) != kHevcSps || (nal[0] & 1U) != 0 ||
        (nal[1] & 0xf8U) != 0) {
        return std::nullopt;
    }
    // 256 bytes hold every field up to the conformance window (the profile, tier and level of
    // seven sub-layers take 84).
    std::array<uint8_t, 256> rbsp{};
    const size_t used = Unescape(nal, length, 2, rbsp);
    BitReader bits(rbsp.data(), used);
    bits.Bits(4);                            // video parameter set id
    const uint32_t subLayers = bits.Bits(3); // less 1
    bits.Bits(1);                            // temporal id nesting
    if (subLayers > 6) {
        return std::nullopt;
    }
    // profile_tier_level: the general profile (88 bits) and level (8 bits), then per sub-layer
    // whether its profile and level are present, padded to eight entries, then those present.
    bits.Bits(32);
    bits.Bits(32);
    bits.Bits(32);
    bool profilePresent[7] = {};
    bool levelPresent[7] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bits(1) == 1;
        levelPresent[i] = bits.Bits(1) == 1;
    }
    if (subLayers > 0) {
        for (uint32_t i = subLayers; i < 8; ++i) {
            bits.Bits(2);
        }
    }
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            bits.Bits(32);
            bits.Bits(32);
            bits.Bits(24);
        }
        if (levelPresent[i]) {
            bits.Bits(8);
        }
    }
    bits.Ue(); // sequence parameter set id
    uint32_t chroma = bits.Ue();
    if (chroma > 3) {
        return std::nullopt;
    }
    if (chroma == 3 && bits.Bits(1) == 1) {
        chroma = 0; // colour planes coded apart: no chroma subsampling to crop by
    }
    const uint32_t fullWidth = bits.Ue();
    const uint32_t fullHeight = bits.Ue();
    uint32_t window[4] = {}; // left, right, top, bottom in chroma units
    if (bits.Bits(1) == 1) {
        for (uint32_t &edge : window) {
            edge = bits.Ue();
        }
    }
    if (!bits.ok || fullWidth > 16384 || fullHeight > 16384) {
        return std::nullopt;
    }
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t unitY = chroma == 1 ? 2 : 1;
    const uint64_t cropX = uint64_t{unitX} * (uint64_t{window[0]} + window[1]);
    const uint64_t cropY = uint64_t{unitY} * (uint64_t{window[2]} + window[3]);
    if (cropX >= fullWidth || cropY >= fullHeight) {
        return std::nullopt;
    }
    const PictureSize size{fullWidth - static_cast<uint32_t>(cropX),
                           fullHeight - static_cast<uint32_t>(cropY)};
    return SaneSize(size.width, size.height) ? std::optional(size) : std::nullopt;
}

bool H264SeiHasRecoveryPoint(const uint8_t *nal, size_t length) {
    return H264RecoveryFrameCount(nal, length) >= 0;
}

std::optional<PictureSize> Mpeg4PictureSize(const uint8_t *data, size_t length) {
    for (size_t i = 0; i + 4 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) {
            continue;
        }
        BitReader bits(data + i + 4, length - i - 4);
        bits.Bits(1); // random accessible
        bits.Bits(8); // object type
        uint32_t verid = 1;
        if (bits.Bits(1) == 1) {
            verid = bits.Bits(4);
            bits.Bits(3);
        }
        if (bits.Bits(4) == 15) { // extended pixel aspect ratio
            bits.Bits(16);
        }
        if (bits.Bits(1) == 1) { // control parameters
            bits.Bits(3);
            if (bits.Bits(1) == 1) {
                bits.Bits(79); // buffer parameters
            }
        }
        const uint32_t shape = bits.Bits(2);
        if (shape == 3 && verid != 1) {
            bits.Bits(4);
        }
        bits.Bits(1);
        const uint32_t resolution = bits.Bits(16);
        bits.Bits(1);
        if (bits.Bits(1) == 1) { // fixed rate: the increment's width follows the resolution
            int width = 1;
            while (width < 16 && (1U << width) < resolution) {
                ++width;
            }
            bits.Bits(width);
        }
        if (shape != 0) {
            return std::nullopt;
        }
        bits.Bits(1);
        const uint32_t width = bits.Bits(13);
        bits.Bits(1);
        const uint32_t height = bits.Bits(13);
        if (!bits.ok || !SaneSize(width, height)) {
            return std::nullopt;
        }
        return PictureSize{width, height};
    }
    return std::nullopt;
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
    default: {
        auto jpeg = std::make_unique<JpegDepacketizer>(sink, kJpegCapacity);
        jpeg->SetStandard(standard);
        return jpeg;
    }
    }
}

H264Depacketizer::H264Depacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void H264Depacketizer::AnnounceConfiguredSize() {
    // The description's sequence parameter set states the size before any picture.
    for (size_t at = 0; standard_ && at + 4 < parameterSets_.size(); ++at) {
        if (parameterSets_[at] == 0 && parameterSets_[at + 1] == 0 && parameterSets_[at + 2] == 1 &&
            (parameterSets_[at + 3] & 0x1f) == kNalSps) {
            if (const auto size = H264PictureSize(parameterSets_.data() + at + 3,
                                                  parameterSets_.size() - at - 3)) {
                sink_.OnPictureSize(size->width, size->height);
            }
            return;
        }
    }
}

void H264Depacketizer::Reset() {
    FrameAssembler::Reset();
    recovery_.Reset();
}

void H264Depacketizer::BeforeSlice(unsigned type) {
    // The maker's devices get them in front of IDR pictures only.
    const bool wanted = type == kNalIdr || (standard_ && (frameRecovery_ || !setsDelivered_));
    if (wanted && !parameterSets_.empty() && !frameHasSets_) {
        sink_.OnKeyPoint();
        Append(parameterSets_.data(), parameterSets_.size());
        frameHasSets_ = true;
    }
}

void H264Depacketizer::Nal(const uint8_t *nal, size_t length) {
    const unsigned type = nal[0] & 0x1fU;
    if (type == kNalSps) {
        if (standard_) {
            if (const auto size = H264PictureSize(nal, length)) {
                sink_.OnPictureSize(size->width, size->height);
            }
        }
        sink_.OnKeyPoint();
        frameHasSets_ = true;
    } else if (type >= kNalSlice && type <= kNalIdr) {
        BeforeSlice(type);
    } else if (type == kNalSei && standard_ && H264SeiHasRecoveryPoint(nal, length)) {
        frameRecovery_ = true;
    }
    recovery_.Nal(nal, length);
    frameType_ = type;
    if (Append(kStartCode, sizeof kStartCode)) {
        Append(nal, length);
    }
}

void H264Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                            uint32_t rtpTimestamp, bool marker) {
    // A whole NAL unit, an aggregate or a first fragment begins a unit; any may begin a frame.
    const unsigned unitType = length > 0 ? payload[0] & 0x1fU : 0;
    const bool startsUnit = (unitType >= 1 && unitType <= kNalStapA) ||
                            (unitType == kNalFuA && length >= 2 && (payload[1] & 0x80U) != 0);
    CheckSequence(seq, rtpTimestamp, startsUnit);
    Boundary(rtpTimestamp);
    if (length == 0) {
        return;
    }
    FeedUnits(payload, length);
    // Standard servers mark a picture's last packet; the maker's devices send one slice a
    // picture and end it there.
    if (standard_ && marker) {
        Complete();
    }
}

void H264Depacketizer::FeedUnits(const uint8_t *payload, size_t length) {
    if (frameLength_ == 0) { // a new frame
        frameHasSets_ = false;
        frameRecovery_ = false;
        fuOpen_ = false;
    }
    const unsigned type = payload[0] & 0x1fU;
    if (type != kNalFuA) {
        fuOpen_ = false; // a unit whose last fragment never came is not looked into
    }
    if (type >= 1 && type <= 23) {
        Nal(payload, length);
        if (type == kNalSlice && !standard_) {
            Complete();
        }
    } else if (type == kNalStapA) {
        // Aggregated NAL units, each behind its 16-bit size; a size past the end ends the packet.
        for (size_t at = 1; at + 2 < length;) {
            const size_t size = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
            at += 2;
            if (size == 0 || size > length - at) {
                break;
            }
            Nal(payload + at, size);
            at += size;
        }
        if (frameType_ == kNalSlice && !standard_) {
            Complete();
        }
    } else if (type == kNalFuA) {
        if (length < 2) {
            return;
        }
        const uint8_t fuHeader = payload[1];
        frameType_ = fuHeader & 0x1fU;
        if ((fuHeader & 0x80U) != 0) {
            if (frameType_ >= kNalSlice && frameType_ <= kNalIdr) {
                BeforeSlice(frameType_);
            }
            const uint8_t nalHeader = (payload[0] & 0xe0U) | (fuHeader & 0x1fU);
            recovery_.NalHeader(nalHeader);
            if (Append(kStartCode, sizeof kStartCode)) {
                fuStart_ = frameLength_;
                const bool appended = Append(&nalHeader, 1);
                fuOpen_ = standard_ && appended;
            }
        }
        Append(payload + 2, length - 2);
        if ((fuHeader & 0x40U) != 0) {
            // A whole SEI unit from fragments (standard servers): looked into where it lies.
            if (fuOpen_ && frameType_ == kNalSei && !dropping_ && frameLength_ > fuStart_ &&
                H264SeiHasRecoveryPoint(Frame() + fuStart_, frameLength_ - fuStart_)) {
                frameRecovery_ = true;
                recovery_.Nal(Frame() + fuStart_, frameLength_ - fuStart_);
            }
            fuOpen_ = false;
            if (!standard_) {
                Complete();
            }
        }
    }
    if (frameRecovery_) {
        frameType_ = kNalSps; // a recovery point: decoding may start here as at an IDR picture
    }
}

H265Depacketizer::H265Depacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {
    standard_ = true; // only standard servers send H.265
}

void H265Depacketizer::AnnounceConfiguredSize() {
    for (size_t at = 0; at + 5 < parameterSets_.size(); ++at) {
        if (parameterSets_[at] == 0 && parameterSets_[at + 1] == 0 && parameterSets_[at + 2] == 1 &&
            ((parameterSets_[at + 3] >> 1) & 0x3fU) == kHevcSps) {
            if (const auto size = H265PictureSize(parameterSets_.data() + at + 3,
                                                  parameterSets_.size() - at - 3)) {
                sink_.OnPictureSize(size->width, size->height);
            }
            return;
        }
    }
}

void H265Depacketizer::Sps(const uint8_t *nal, size_t length) {
    if (const auto size = H265PictureSize(nal, length)) {
        sink_.OnPictureSize(size->width, size->height);
    }
}

void H265Depacketizer::BeforeNal(unsigned type) {
    if (type == kHevcVps || type == kHevcSps) {
        sink_.OnKeyPoint();
        frameHasSets_ = true;
    } else if (type < kHevcVcl) {
        const bool irap = type >= kHevcIrapFirst && type <= kHevcIrapLast;
        frameIrap_ = frameIrap_ || irap;
        if ((irap || !setsDelivered_) && !parameterSets_.empty() && !frameHasSets_) {
            sink_.OnKeyPoint();
            Append(parameterSets_.data(), parameterSets_.size());
            frameHasSets_ = true;
        }
    }
}

void H265Depacketizer::Nal(const uint8_t *nal, size_t length) {
    const unsigned type = (nal[0] >> 1) & 0x3fU;
    if (type == kHevcSps) {
        Sps(nal, length);
    }
    BeforeNal(type);
    if (Append(kStartCode, sizeof kStartCode)) {
        Append(nal, length);
    }
}

void H265Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                            uint32_t rtpTimestamp, bool marker) {
    // A whole NAL unit, an aggregate or a first fragment begins a unit.
    const unsigned unitType = length >= 2 ? (payload[0] >> 1) & 0x3fU : kHevcFu + 1;
    const bool startsUnit =
        unitType <= kHevcAp || (unitType == kHevcFu && length >= 3 && (payload[2] & 0x80U) != 0);
    CheckSequence(seq, rtpTimestamp, startsUnit);
    Boundary(rtpTimestamp);
    if (length >= 2) {
        FeedUnits(payload, length);
    }
    if (marker) {
        Complete();
    }
}

void H265Depacketizer::FeedUnits(const uint8_t *payload, size_t length) {
    if (frameLength_ == 0) { // a new frame
        frameHasSets_ = false;
        frameIrap_ = false;
        fuOpen_ = false;
    }
    const unsigned type = (payload[0] >> 1) & 0x3fU;
    if (type != kHevcFu) {
        fuOpen_ = false; // a unit whose last fragment never came is left as it is
    }
    if (type < kHevcAp) {
        Nal(payload, length);
    } else if (type == kHevcAp) {
        // Aggregated NAL units, each behind its 16-bit size; a size that cannot hold a NAL
        // header or runs past the end ends the packet.
        for (size_t at = 2; at + 2 < length;) {
            const size_t size = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
            at += 2;
            if (size < 2 || size > length - at) {
                break;
            }
            if (((payload[at] >> 1) & 0x3fU) < kHevcAp) { // no packet inside a packet
                Nal(payload + at, size);
            }
            at += size;
        }
    } else if (type == kHevcFu && length >= 3) {
        const uint8_t fuHeader = payload[2];
        const unsigned nalType = fuHeader & 0x3fU;
        const bool start = (fuHeader & 0x80U) != 0;
        const bool end = (fuHeader & 0x40U) != 0;
        // Start and end in one fragment, or a type that cannot be fragmented, is malformed.
        if ((start && end) || nalType >= kHevcAp) {
            return;
        }
        if (start) {
            BeforeNal(nalType);
            // The NAL header: the payload header's F bit, layer and temporal id, the FU's type.
            const uint8_t header[2] = {static_cast<uint8_t>((payload[0] & 0x81U) | (nalType << 1)),
                                       payload[1]};
            fuOpen_ = false;
            if (Append(kStartCode, sizeof kStartCode)) {
                fuStart_ = frameLength_;
                fuOpen_ = Append(header, sizeof header);
            }
        }
        // A fragment without its unit's first one has nothing to continue.
        if (fuOpen_ && Append(payload + 3, length - 3) && end) {
            if (nalType == kHevcSps && frameLength_ > fuStart_) {
                Sps(Frame() + fuStart_, frameLength_ - fuStart_);
            }
        }
        if (end || dropping_) {
            fuOpen_ = false;
        }
    }
    frameType_ = frameIrap_ ? kFrameKey : kFrameOther;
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
    CheckSequence(seq, rtpTimestamp,
                  length >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1);
    Boundary(rtpTimestamp);
    if (length > 0) {
        const bool frameStart = frameLength_ == 0;
        if (frameStart) {
            frameType_ = kNalSlice;
            vopSeen_ = false;
            // Visual object sequence (B0), visual object (00-1F) or object layer (20-2F) headers
            // in band: the frame carries its own configuration.
            frameHasConfig_ = length >= 4 && payload[0] == 0 && payload[1] == 0 &&
                              payload[2] == 1 && (payload[3] == 0xB0 || payload[3] <= 0x2F);
            if (frameHasConfig_) {
                if (standard_) {
                    if (const auto size = Mpeg4PictureSize(payload, length)) {
                        sink_.OnPictureSize(size->width, size->height);
                    }
                }
                sink_.OnKeyPoint();
            }
        }
        // The frame's type is its first VOP's; later packets need no search.
        for (size_t i = 0; !vopSeen_ && i + 4 < length; ++i) {
            if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 &&
                payload[i + 3] == 0xB6) {
                const bool intra = (payload[i + 4] >> 6) == 0;
                frameType_ = intra ? kNalSps : kNalSlice;
                vopSeen_ = true;
                if (intra && frameStart && !frameHasConfig_ && !config_.empty()) {
                    sink_.OnKeyPoint();
                    Append(config_.data(), config_.size());
                    frameHasConfig_ = true;
                }
                break;
            }
        }
        Append(payload, length);
        if (frameHasConfig_) {
            frameType_ = kNalSps; // the configuration makes it a point where decoding can start
        }
    }
    if (marker) {
        Complete();
    }
}

JpegDepacketizer::JpegDepacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void JpegDepacketizer::Feed(const uint8_t *payload, size_t length, uint16_t seq,
                            uint32_t rtpTimestamp, bool marker) {
    if (length < kJpegMainHeader) {
        return;
    }
    const uint32_t offset = (uint32_t{payload[1]} << 16) | (uint32_t{payload[2]} << 8) | payload[3];
    CheckSequence(seq, rtpTimestamp, offset == 0);
    Boundary(rtpTimestamp);
    const unsigned type = payload[4];
    const unsigned q = payload[5];
    const size_t dataStart = type >= 64 ? kJpegMainHeader + kRestartHeader : kJpegMainHeader;
    if (length >= dataStart) {
        if (offset == 0) {
            // Q of 128 and more: the tables follow in band (the maker's devices always send
            // them); below, a standard server sends none and they come from Q.
            const bool tablesFromQ = standard_ && q < 128;
            const size_t tablesEnd =
                tablesFromQ ? dataStart : dataStart + kQuantHeader + 2 * kQuantTable;
            // A first fragment without its tables cannot give a decodable frame.
            if (length >= tablesEnd && Capacity() >= kJpegHeaderMaxLength) {
                const uint16_t restart =
                    type >= 64 ? static_cast<uint16_t>((payload[8] << 8) | payload[9]) : 0;
                std::array<uint8_t, 2 * kQuantTable> computed{};
                const uint8_t *luma = payload + dataStart + kQuantHeader;
                if (tablesFromQ) {
                    JpegTablesForQ(static_cast<int>(q), computed.data(),
                                   computed.data() + kQuantTable);
                    luma = computed.data();
                }
                // The maker's devices mark 2560 and 2048 pixels with the codes 64 and 0.
                const int widthCode = standard_          ? payload[6]
                                      : payload[6] == 64 ? 320
                                      : payload[6] == 0  ? 256
                                                         : payload[6];
                if (standard_ && widthCode > 0 && payload[7] > 0) {
                    sink_.OnPictureSize(static_cast<uint32_t>(widthCode) * 8,
                                        static_cast<uint32_t>(payload[7]) * 8);
                }
                dropping_ = false;
                frameLength_ = BuildJpegHeader(Frame(), static_cast<int>(type), widthCode,
                                               payload[7], luma, luma + kQuantTable, restart);
                headerLength_ = frameLength_;
                Append(payload + tablesEnd, length - tablesEnd);
            }
        } else if (frameLength_ > 0) {
            // Without the first fragment there is no header to append to; a fragment that does
            // not continue the scan where it ends leaves a hole, and the frame is dropped.
            if (offset == frameLength_ - headerLength_) {
                Append(payload + dataStart, length - dataStart);
            } else {
                frameLength_ = 0;
                dropping_ = true;
            }
        }
    }
    if (marker) {
        sink_.OnKeyPoint();
    }
}

} // namespace vlnet
