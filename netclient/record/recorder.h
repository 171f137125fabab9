// Recording a live stream into record files: the normal recording that the host starts and
// stops, and the alarm recording that ends by itself a given time after the last alarm. The
// Recorder owns what both share with every source: the key-frame gate (a file gets its header
// at the stream's first key point), index points, frame records and their continuations, the
// time limits, and the trailer written at the stop.
//
// Threads: the host's thread starts, stops and extends recordings; the source's threads and its
// receivers write frames into the recordings' buffers and may stop a recording at its time limit.
// Full buffers (and, every 2 s, the partial one) go to the recorder's writer thread
// (RecordWriter), which writes and closes the files, so the frames' threads never wait for the
// disk. Each recording has its own re-entrant lock: start, header, write, index and stop of one
// recording never interleave. The open and header flags are also read without the lock by the
// per-frame checks, which look again once they hold it.
#pragma once

#include "pre_roll.h"
#include "record_format.h"
#include "record_writer.h"
#include "recorder_events.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vlnet::record {

// How the elapsed time is compared with a normal recording's limit.
enum class LimitRule {
    Reach,  // stop once it has reached the limit (RTSP sources)
    Exceed, // stop once it is beyond the limit (proprietary UDP source; every alarm recording)
};

// How a stop went.
enum class StopResult {
    NotOpen,  // nothing was recording
    Finished, // trailer written and file closed (or deleted, having no index point)
    Failed,   // the frames, the trailer or the close could not all be written
};

class Recorder {
public:
    static constexpr size_t kBufferSize = BufferPool::kBufferSize;
    // The buffer also goes to the file this long after its last write, so a crash loses at most
    // this much of a slow stream.
    static constexpr uint32_t kFlushIntervalMs = 2000;
    // An alarm recording that is extended never runs past this.
    static constexpr uint32_t kAlarmCapMs = 1800000;

    explicit Recorder(RecorderEvents &events);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // How long, and how much, of a stream's beginning is held for a normal recording asked late.
    static constexpr uint32_t kStartHoldMs = 3000;
    static constexpr size_t kStartHoldBytes = size_t{4} << 20U;

    // The recordings' 512 KiB write buffers and the writer thread: made by a recording source's
    // Start, ended by its Release (which waits for the writer to finish its files); without
    // them no recording can be opened.
    bool AllocateBuffers();
    void FreeBuffers();
    // Waits until every buffer handed to the writer so far is in its file, and every recording
    // ended by the library is closed and reported.
    void WaitWritten();

    // Opens (creates or truncates) the file at `path`, creating its folders. The limit counts
    // from `startTick`; 0 means none. 1 on success; failures are logged for the normal one. An
    // alarm recording begins with the pre-roll, when one is kept and holds a key point. The
    // first normal recording asked within kStartHoldMs of the stream's first key point begins
    // with that key point (the start hold), so that a host that asks as its stream starts loses
    // nothing to its own lateness.
    int32_t Start(RecordingKind kind, const char *path, uint32_t startTick, uint32_t limitMs);
    // How much of the stream is kept in memory for the alarm recording's start: from the newest
    // key point at least `ms` old (at most PreRoll::kMaxBytes). 0 ends it.
    void SetPreRollMs(uint32_t ms);
    // Writes the trailer after the buffered rest and closes the file (deleting it when it holds
    // no index point); waits until the writer has done so, except on the writer's own thread (a
    // host's callback), where it reports Finished at once. A second stop does nothing.
    StopResult Stop(RecordingKind kind);
    bool IsOpen(RecordingKind kind) const;
    bool IsHeaderWritten(RecordingKind kind) const;
    // The time limit and the tick it counts from.
    uint32_t LimitMs(RecordingKind kind) const;
    uint32_t StartTick(RecordingKind kind) const;
    // Another alarm during an alarm recording: it now ends `seconds` after `now`, but never more
    // than 30 minutes after it began.
    void ExtendAlarm(uint32_t seconds, uint32_t now);
    // The recording goes on in the file at `path` from its next index point (a key frame, or a
    // stream without video's index record): the current file takes everything before it and its
    // trailer, and its close is reported (VLNET_RECORD_SEGMENT_CLOSED) once the writer has done
    // it; the new file begins with the stream's header and that index point. The time limit
    // still counts from the recording's start. A second switch before the first is done only
    // changes the path. 1 when set; 0 when the recording is not open.
    int32_t Switch(RecordingKind kind, const char *path);

    // The key-frame gate, at a key point of the stream (an H.264 sequence parameter set, a whole
    // JPEG, a key packet): each open recording without a header gets its file header now.
    void KeyPoint(const StreamHeader &stream);

    // One video record (a whole frame, or one packet of the proprietary stream) into each open
    // recording whose header is written: an index entry first when it is an index point, then
    // the frame header and bytes (prefix, then payload), then the time limits. A recording whose
    // file takes no more bytes (disk full, or a disk so slow that the writer is
    // BufferPool::kMaxBuffers behind) is stopped and reported ended, as at its limit, once the
    // writer has closed the file. Frames too long
    // for one record continue in further records that a reader joins to the first.
    void RecordVideo(std::span<const uint8_t> prefix, std::span<const uint8_t> payload,
                     uint32_t frameType, bool indexPoint, uint16_t width, uint16_t height,
                     LimitRule normalLimit);

    // One voice frame (0x0100, word count, coded bytes) into each recording whose header is
    // written. No index entry, no time limit.
    void RecordAudio(std::span<const uint8_t> voiceFrame, uint8_t audioCodec, uint32_t timestamp);

    // One voice frame of a stream without video: it gives each open recording without a header
    // its header (`stream` names no video codec), is an index point when the last one is
    // kSoundIndexIntervalMs old, carries the tick as its time stamp, and the time limits apply
    // as to video records.
    void RecordSoundOnly(std::span<const uint8_t> voiceFrame, const StreamHeader &stream,
                         LimitRule normalLimit);

    // Bytes taken into record files so far, both recordings together.
    uint64_t BytesRecorded() const { return bytesRecorded_.load(std::memory_order_relaxed); }

private:
    class Recording;
    Recording &Of(RecordingKind kind) const;
    void WriteVideoRecords(Recording &recording, std::span<const uint8_t> prefix,
                           std::span<const uint8_t> payload, RecordFrameHeader header);
    // Calls `write(recording, now)` under its lock for each open recording with a header, then
    // stops a recording whose file failed or whose limit is over and reports it ended.
    template <typename Write> void WriteTimed(LimitRule normalLimit, Write write);

    // A recording's start with held records (the pre-roll, the start hold): its header and them.
    void BeginWith(Recording &recording, const PreRoll &held);
    // preRollLock_ held: the start hold's records are dropped and no more are kept.
    void EndStartHold();
    void HoldForStart(const RecordFrameHeader &header, bool indexPoint, uint32_t now,
                      std::span<const uint8_t> prefix, std::span<const uint8_t> payload);

    // Declared before the recordings, ended (flag, wake, join) in the destructor before they go.
    RecordWriter writer_;
    // Taken before a recording's lock wherever both are (every frame's way, and an alarm
    // recording's start, once its file is made): a frame
    // goes into the pre-roll and into the recordings as one step, so that an alarm recording
    // that begins with the pre-roll gets each frame once.
    std::recursive_mutex preRollLock_;
    // Guarded by preRollLock_: the kept records, and the stream's header at its last key point,
    // which a file that begins with the pre-roll or after a switch begins with.
    PreRoll preRoll_;
    StreamHeader stream_{};
    bool streamKnown_ = false;
    // The stream from its first key point until the first normal recording begins or
    // kStartHoldMs pass (then it is dropped for good); guarded by preRollLock_.
    PreRoll startHold_{kStartHoldBytes};
    bool holding_ = true;
    std::unique_ptr<Recording> normal_;
    std::unique_ptr<Recording> alarm_;
    std::atomic<uint64_t> bytesRecorded_{0};
};

} // namespace vlnet::record
