// CAVSource_File: the source of a file client. It opens a record file or a device AVI file,
// builds its index, and on its own thread reads it frame by frame: compressed video into the
// video conduit with each frame's time stamp and key-point flag, audio decoded to PCM into the
// audio conduit. The decode thread shows, paces and pauses; seeking happens here, by jumping to
// an index point.
//
// Threads: Start, Stop and Release run on the host's thread; Run on the source's thread. The
// playback commands (seek, speed) and the audio switch are polled with atomic loads.
#pragma once

#include "voice/voice_engine.h"
#include "media/file_transport.h"
#include "media/pacing.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "pipeline/av_source.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAVSource_File final : public CAVSource, public vlnet::FileTransport::Host {
public:
    explicit CAVSource_File(const char *path);
    ~CAVSource_File() override;

    int32_t Start() override;
    void Release() override;
    void Run() override;
    void Stop() override;

    vlnet::record::FileKind Kind() const { return fileKind; }
    const std::vector<vlnet::record::RecordIndexEntry> &Index() const { return index; }

private:
    void ReadRecordFile(bool mjpeg);
    void ReadAviFile();
    void EndOfFile(bool &atEnd);
    // The seek handshake for record files; true when the reader moved.
    bool SeekRecord(vlnet::record::RecordFrameReader &reader);
    bool SeekAvi();
    // Writes one whole video frame, waiting while the decoder is this many frames ahead or the
    // conduit is full; gives up when a seek is asked for or the source stops. `recovering`: an
    // H.264 frame of an incomplete recovery (decoded, not shown: bitstream/h264_recovery.h).
    bool WriteVideo(const uint8_t *data, size_t length, uint32_t timestamp, bool keyPoint,
                    int32_t maxQueued, uint32_t retryMs, bool recovering = false);
    void WritePcm(const uint8_t *data, size_t length);
    // Who takes a voice record now: the sound device (switched on, normal speed), the host's
    // frame callback (normal speed).
    bool SoundForDevice() const;
    bool SoundForHost() const;
    // A voice record decoded into `pcm` when `wanted`: its samples, 0 for none. The decoder is
    // reset at the first record whether or not it is wanted.
    size_t DecodeVoice(const uint8_t *frame, size_t length, uint32_t codec, bool wanted);
    // A voice record of a recording with pictures: to the device, and queued for the callback
    // at the time of the picture recorded before it.
    void PlayVoice(const vlnet::record::RecordFrameReader::Item &item);
    // A recording without pictures: its voice records carry the position, pause, step and
    // pacing that the decode loop gives pictures.
    void FollowSound(const uint8_t *frame, size_t length, uint32_t codec, uint32_t timestamp);
    bool StopWanted() const override { return StopRequested(); }
    void ServeSnapshotNow() override {} // no picture to take one from
    bool Abandon() const;
    size_t ReadAt(int64_t offset, uint8_t *buffer, size_t length) const;

    char path[256]{};
    std::unique_ptr<uint8_t[]> readBuffer;
    size_t readBufferSize = 0;
    int file = -1;
    vlnet::record::FileKind fileKind = vlnet::record::FileKind::H264;
    std::vector<vlnet::record::RecordIndexEntry> index;
    int64_t aviIndexStart = 0;
    int64_t position = 0; // reader thread only (AVI)
    bool seekMark = false; // reader thread only: the next video frame is a seek's first

    // Audio (reader thread only): one decoder state for G.711, one for G.726.
    VoiceDecoder g711;
    VoiceDecoder g726;
    bool audioReady = false;

    bool soundOnly = false; // a record file whose header names no video codec
    std::unique_ptr<vlnet::FileTransport> soundTransport;
    vlnet::StampPacer soundPacer;
    std::unique_ptr<int16_t[]> pcm;
};
