#include "h264_recovery.h"

namespace vlnet {

namespace {

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalIdr = 5;
constexpr unsigned kNalSei = 6;
constexpr unsigned kSeiRecoveryPoint = 6;

// The RBSP of a NAL unit (emulation prevention bytes dropped), read bit by bit; reading past the
// end clears `ok`.
class Rbsp {
public:
    Rbsp(const uint8_t *nal, size_t length, size_t from) : nal_(nal), length_(length), at_(from) {}
    bool Byte(uint32_t &value) {
        if (at_ >= length_) {
            ok = false;
            return false;
        }
        if (zeros_ >= 2 && nal_[at_] == 3) { // emulation prevention
            zeros_ = 0;
            if (++at_ >= length_) {
                ok = false;
                return false;
            }
        }
        value = nal_[at_++];
        zeros_ = value == 0 ? zeros_ + 1 : 0;
        return true;
    }
    uint32_t Bit() {
        if (bitsLeft_ == 0) {
            if (!Byte(current_)) {
                return 0;
            }
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        return (current_ >> bitsLeft_) & 1U;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (ok && Bit() == 0) {
            if (++zeros > 31) {
                ok = false;
                return 0;
            }
        }
        uint32_t value = 0;
        for (int i = 0; i < zeros; ++i) {
            value = value << 1 | Bit();
        }
        return ok ? (uint32_t{1} << zeros) - 1 + value : 0;
    }
    // A byte-aligned SEI field coded in runs of 0xFF.
    bool FfCoded(size_t &value) {
        value = 0;
        uint32_t byte = 0xFF;
        while (byte == 0xFF) {
            if (!Byte(byte)) {
                return false;
            }
            value += byte;
        }
        return true;
    }
    bool AtEnd() const { return at_ >= length_; }
    bool ok = true;

private:
    const uint8_t *nal_;
    size_t length_;
    size_t at_;
    int zeros_ = 0;
    uint32_t current_ = 0;
    int bitsLeft_ = 0;
};

} // namespace

int64_t H264RecoveryFrameCount(const uint8_t *nal, size_t length) {
    if (length < 2 || (nal[0] & 0x1fU) != kNalSei) {
        return -1;
    }
    Rbsp bytes(nal, length, 1);
    for (;;) {
        size_t type = 0;
        size_t size = 0;
        if (!bytes.FfCoded(type) || (type == 0x80 && bytes.AtEnd()) || !bytes.FfCoded(size)) {
            return -1;
        }
        const Rbsp payload = bytes; // at the message's first byte
        uint32_t skipped = 0;
        for (size_t i = 0; i < size; ++i) {
            if (!bytes.Byte(skipped)) {
                return -1; // a payload cut short: the message is not there whole
            }
        }
        if (type == kSeiRecoveryPoint) {
            // recovery_frame_cnt ue(v), exact_match_flag, broken_link_flag, ...
            Rbsp fields = payload;
            const uint32_t count = fields.Ue();
            return fields.ok ? int64_t{count} : -1;
        }
    }
}

void H264RecoveryTracker::Reset() { *this = H264RecoveryTracker{}; }

void H264RecoveryTracker::NalHeader(uint8_t header) {
    const unsigned type = header & 0x1fU;
    if (type >= kNalSlice && type <= kNalIdr) {
        slice_ = true;
        idr_ = idr_ || type == kNalIdr;
        reference_ = reference_ || (header & 0x60U) != 0;
    }
}

void H264RecoveryTracker::Nal(const uint8_t *nal, size_t length) {
    if (length == 0) {
        return;
    }
    NalHeader(nal[0]);
    if ((nal[0] & 0x1fU) == kNalSei && recoveryCount_ < 0) {
        recoveryCount_ = H264RecoveryFrameCount(nal, length);
    }
}

bool H264RecoveryTracker::EndFrame() {
    bool recovering = false;
    if (slice_) {
        if (idr_) {
            recovered_ = true;
            waiting_ = false;
        } else if (!recovered_) {
            // A later recovery point may come nearer than the one waited for (as ffmpeg keeps
            // the nearer).
            if (recoveryCount_ >= 0 && (!waiting_ || recoveryCount_ < left_)) {
                left_ = recoveryCount_;
                waiting_ = true;
            }
            if (waiting_) {
                // frame_num grows by one after each reference picture: the whole picture is the
                // reference picture met when none are left to wait for.
                if (left_ == 0 && reference_) {
                    recovered_ = true;
                    waiting_ = false;
                } else {
                    recovering = true;
                    left_ -= reference_ ? 1 : 0;
                }
            }
        }
    }
    idr_ = false;
    reference_ = false;
    slice_ = false;
    recoveryCount_ = -1;
    return recovering;
}

bool H264RecoveryTracker::AnnexBFrame(const uint8_t *data, size_t length) {
    // Each unit runs from after its start code to the next start code (or the end).
    size_t start = 0;
    bool inUnit = false;
    size_t i = 0;
    while (i + 2 < length) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inUnit) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) {
                    --end; // a four-byte start code's zero, or trailing zeros
                }
                Nal(data + start, end - start);
            }
            i += 3;
            start = i;
            inUnit = true;
            continue;
        }
        ++i;
    }
    if (inUnit && start < length) {
        Nal(data + start, length - start);
    }
    return EndFrame();
}

} // namespace vlnet
