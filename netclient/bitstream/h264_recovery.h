// Where an H.264 stream joined between IDR pictures (intra refresh) becomes whole: the recovery
// point (H.264 D.2.8). A recovery point SEI with recovery_frame_cnt N says that the pictures from
// it on are whole once the reference picture with frame_num = its own + N has been decoded; the
// ones before are decodable but only partly refreshed (grey where the refresh has not passed).
// Until that picture, frames are marked "recovering": decoded, so that the decoder builds its
// references, but neither shown nor snapped, as ffmpeg holds them back. After an IDR picture, or
// once recovered, later recovery points change nothing, until Reset (a new run, a resync).
//
// Pure code, one per stream, fed the NAL units of each frame in decoding order: the RTP
// depacketiser for live streams, the record file's reader for playback, so both decide alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlnet {

// The recovery_frame_cnt of an H.264 SEI NAL unit's recovery point message (header included,
// emulation prevention bytes in place); -1 when it carries none.
int64_t H264RecoveryFrameCount(const uint8_t *nal, size_t length);

class H264RecoveryTracker {
public:
    // Forgets everything: the next frame is judged as the first of a stream.
    void Reset();
    // One NAL unit of the frame being put together, in order (header included). Only its first
    // bytes are looked at, except for an SEI's.
    void Nal(const uint8_t *nal, size_t length);
    // A NAL unit known by its header byte alone (a fragmented one's first fragment); an SEI must
    // come whole through Nal.
    void NalHeader(uint8_t header);
    // The frame is complete: true when its picture is part of an incomplete recovery (to be
    // decoded but not shown). Starts the next frame.
    bool EndFrame();
    // Every NAL unit of an Annex B frame (start codes 00 00 01 or 00 00 00 01), then EndFrame.
    bool AnnexBFrame(const uint8_t *data, size_t length);

private:
    bool recovered_ = false; // an IDR picture or a completed recovery has been decoded
    bool waiting_ = false;   // a recovery point has been met and is not complete yet
    int64_t left_ = 0;       // reference pictures still to be decoded before the whole one
    // The frame being put together.
    bool idr_ = false;
    bool reference_ = false; // its slices have nal_ref_idc > 0
    bool slice_ = false;     // it has a slice at all
    int64_t recoveryCount_ = -1;
};

} // namespace vlnet
