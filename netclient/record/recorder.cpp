#include "recorder.h"

#include "platform/create_full_path.h"
#include "platform/debug_output.h"
#include "platform/error_log.h"
#include "platform/ticks.h"
#include "vlnet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vlnet::record {

// One recording: its file, the buffer being filled, lock, index and limit. Filled buffers go to
// the writer; the file is the writer's once handed over.
class Recorder::Recording {
public:
    Recording(RecordingKind kind, RecorderEvents &events, RecordWriter &writer,
              std::atomic<uint64_t> &bytes)
        : kind_(kind), events_(events), writer_(writer), bytesRecorded_(bytes) {}
    ~Recording() {
        // Only reached with an open file when the owner skipped the stop: close what is there.
        const std::lock_guard<std::recursive_mutex> guard(lock_);
        if (file_ && file_->file != nullptr) {
            std::fclose(file_->file);
        }
    }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    bool IsHeaderWritten() const { return headerWritten_.load(std::memory_order_acquire); }
    bool Normal() const { return kind_ == RecordingKind::Normal; }

    bool AllocateBuffer() { return pool_.Reserve(); }
    // Once the writer is idle: frees the idle buffers.
    void FreeBuffer() { pool_.Release(); }
    // `publish` false: the file is made but the frames' threads do not see the recording open
    // until Publish.
    int32_t Start(const char *path, uint32_t startTick, uint32_t limitMs, bool publish = true);
    void Publish();
    // endNotice 0: the host's stop, which waits for the file; otherwise an ending found on a
    // frame's thread, which hands the closing over and returns.
    StopResult Stop(int32_t endNotice);
    void WriteHeader(const StreamHeader &stream);
    // The caller holds the lock (Lock, or a member that takes it): a record's writes are made
    // under one lock, and a fragment of a frame is written in three.
    bool Write(const void *data, size_t length);
    // The caller holds the lock: hands the buffer over when kFlushIntervalMs have passed since
    // the last hand-over.
    void FlushIfDue(uint32_t now);
    // The caller holds the lock: the file takes no more bytes.
    bool WriteFailed() const { return file_ && file_->error.load() != 0; }
    void AddIndex(uint32_t timestamp);
    // The caller holds the lock: whether a sound-only record at `now` is an index point.
    bool SoundIndexDue(uint32_t now) const {
        return index_.empty() || TickDistance(now, index_.back().timestamp) >= kSoundIndexIntervalMs;
    }
    // Whether the time limit is over at `now` by the rule.
    bool LimitOver(uint32_t now, LimitRule rule) const;
    uint32_t LimitMs() const { return limitMs_.load(); }
    uint32_t StartTick() const { return startTick_.load(); }
    void Extend(uint32_t seconds, uint32_t now);
    int32_t SetSwitch(const char *path);
    // The caller holds the lock, at an index point: a switch asked for is made now, the next
    // file beginning with `stream`.
    void SwitchIfDue(const StreamHeader &stream);

private:
    std::shared_ptr<RecordFile> OpenFile(const char *path);
    // Gives the buffer to the writer and takes the next; without one (the writer is
    // kMaxBuffers behind) the file takes no more bytes.
    void HandOver(bool sync);
    WriteJob CloseJob(int32_t endNotice);
    void WriteTrailer();

    const RecordingKind kind_;
    RecorderEvents &events_;
    RecordWriter &writer_;
    std::atomic<uint64_t> &bytesRecorded_;
    BufferPool pool_;
    std::recursive_mutex lock_;
    std::atomic<bool> open_{false};
    std::atomic<bool> headerWritten_{false};
    std::atomic<uint32_t> startTick_{0};
    std::atomic<uint32_t> limitMs_{0}; // 0 = none
    // Guarded by lock_:
    std::shared_ptr<RecordFile> file_;
    uint64_t handedBytes_ = 0; // bytes handed to the writer: where the buffer begins in the file
    uint8_t *buffer_ = nullptr;
    size_t buffered_ = 0;
    uint32_t lastFlushTick_ = 0;
    std::vector<RecordIndexEntry> index_;
    std::string switchPath_; // the next file's, while a switch waits for its index point
};

std::shared_ptr<RecordFile> Recorder::Recording::OpenFile(const char *path) {
    if (!CreateFullPath(path)) {
        if (Normal()) {
            LogError("CreateFullPath failed!error : %d\n", errno);
        }
        return nullptr;
    }
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        if (Normal()) {
            LogError("Open Record file failed!error : %d\n", errno);
        }
        return nullptr;
    }
    // Every byte already goes through our own 512 KiB buffers.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto opened = std::make_shared<RecordFile>();
    opened->file = file;
    opened->path = path;
    return opened;
}

int32_t Recorder::Recording::Start(const char *path, uint32_t startTick, uint32_t limitMs,
                                   bool publish) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (path == nullptr || file_) {
        return 0;
    }
    buffer_ = pool_.Take();
    if (buffer_ == nullptr) {
        return 0; // no buffers allocated, or all of them still with the writer
    }
    file_ = OpenFile(path);
    if (!file_) {
        pool_.Give(buffer_);
        buffer_ = nullptr;
        return 0;
    }
    switchPath_.clear();
    handedBytes_ = 0;
    index_.clear();
    buffered_ = 0;
    lastFlushTick_ = startTick;
    startTick_ = startTick;
    limitMs_ = limitMs;
    headerWritten_ = false;
    if (publish) {
        Publish();
    }
    return 1;
}

void Recorder::Recording::Publish() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ && !open_) {
        open_ = true;
        events_.RecordingOpen(kind_, true);
    }
}

void Recorder::Recording::HandOver(bool sync) {
    lastFlushTick_ = GetTickCountMs();
    if (buffered_ == 0) {
        return;
    }
    file_->queued.fetch_add(1);
    writer_.Push(WriteJob{file_, &pool_, buffer_, buffered_, sync});
    handedBytes_ += buffered_;
    buffered_ = 0;
    buffer_ = pool_.Take();
    if (buffer_ == nullptr) {
        // The disk has not taken kMaxBuffers for so long: end as on a full disk.
        int expected = 0;
        file_->error.compare_exchange_strong(expected, ENOBUFS);
        DebugOutput("record writer too far behind\n");
    }
}

bool Recorder::Recording::Write(const void *data, size_t length) {
    if (!file_ || WriteFailed() || buffer_ == nullptr) {
        return false;
    }
    bytesRecorded_.fetch_add(length, std::memory_order_relaxed);
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length > 0 && buffer_ != nullptr) {
        const size_t part = std::min(length, kBufferSize - buffered_);
        std::memcpy(buffer_ + buffered_, bytes, part);
        buffered_ += part;
        bytes += part;
        length -= part;
        if (buffered_ == kBufferSize) {
            HandOver(false);
        }
    }
    return true;
}

void Recorder::Recording::FlushIfDue(uint32_t now) {
    if (!file_ || buffered_ == 0 || TickDistance(now, lastFlushTick_) < kFlushIntervalMs) {
        return;
    }
    if (file_->queued.load() != 0) {
        return; // the writer is behind: a part-filled buffer would spend the reserve on little
    }
    HandOver(true);
}

void Recorder::Recording::AddIndex(uint32_t timestamp) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_) {
        index_.push_back({static_cast<int64_t>(handedBytes_ + buffered_), timestamp, 0});
    }
}

void Recorder::Recording::WriteHeader(const StreamHeader &stream) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!file_ || IsHeaderWritten()) {
        return; // stopped, or given its header, between the caller's check and here
    }
    headerWritten_ = true;
    buffered_ = 0;
    const auto header = EncodeStreamHeader(stream);
    Write(kMagic, kMagicSize);
    Write(header.data(), header.size());
    events_.RecordNotice(Normal() ? VLNET_RECORD_STARTED : VLNET_ALARM_RECORD_STARTED);
}

void Recorder::Recording::WriteTrailer() {
    const std::vector<uint8_t> trailer = EncodeTrailer(index_);
    Write(trailer.data(), trailer.size());
}

// The caller holds the lock: the trailer goes into the buffer, and the buffer with the order to
// close into the job.
WriteJob Recorder::Recording::CloseJob(int32_t endNotice) {
    if (!WriteFailed()) {
        WriteTrailer();
    }
    WriteJob job{file_, &pool_, buffer_, WriteFailed() ? 0 : buffered_};
    if (buffer_ != nullptr) {
        file_->queued.fetch_add(1);
    }
    job.close = true;
    job.remove = index_.empty();
    job.logErrors = Normal();
    if (endNotice != 0) {
        job.stopNotice = Normal() ? VLNET_RECORD_STOPPED : VLNET_ALARM_RECORD_STOPPED;
        job.endNotice = endNotice;
    }
    handedBytes_ += job.length;
    buffer_ = nullptr;
    buffered_ = 0;
    return job;
}

StopResult Recorder::Recording::Stop(int32_t endNotice) {
    // A host's callback on the writer's thread cannot wait for that thread: the writer reports.
    const bool wait = endNotice == 0 && !writer_.OnWriterThread();
    std::shared_ptr<RecordFile> file;
    {
        const std::lock_guard<std::recursive_mutex> guard(lock_);
        open_ = false;
        if (!file_) {
            return StopResult::NotOpen;
        }
        WriteJob job = CloseJob(endNotice);
        if (!wait && endNotice == 0) {
            job.stopNotice = Normal() ? VLNET_RECORD_STOPPED : VLNET_ALARM_RECORD_STOPPED;
        }
        writer_.Push(std::move(job));
        file = std::move(file_);
        index_.clear();
        headerWritten_ = false;
        events_.RecordingOpen(kind_, false);
    }
    if (!wait) {
        return StopResult::Finished;
    }
    // Closing waits for the buffers before it to reach the file, then the trailer and the close.
    const bool clean = writer_.WaitClosed(*file);
    events_.RecordNotice(Normal() ? VLNET_RECORD_STOPPED : VLNET_ALARM_RECORD_STOPPED);
    return clean ? StopResult::Finished : StopResult::Failed;
}

int32_t Recorder::Recording::SetSwitch(const char *path) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (path == nullptr || *path == '\0' || !file_) {
        return 0;
    }
    switchPath_ = path;
    return 1;
}

void Recorder::Recording::SwitchIfDue(const StreamHeader &stream) {
    if (switchPath_.empty() || !file_ || !IsHeaderWritten()) {
        return;
    }
    const std::string path = std::move(switchPath_);
    switchPath_.clear();
    std::shared_ptr<RecordFile> next = OpenFile(path.c_str());
    if (!next) {
        // The next file cannot be made: the recording ends here, as on a full disk.
        Stop(Normal() ? VLNET_RECORD_ENDED : VLNET_ALARM_RECORD_ENDED);
        return;
    }
    WriteJob job = CloseJob(0);
    job.endNotice = Normal() ? VLNET_RECORD_SEGMENT_CLOSED : VLNET_ALARM_RECORD_SEGMENT_CLOSED;
    writer_.Push(std::move(job));
    index_.clear();
    headerWritten_ = false;
    file_ = std::move(next);
    handedBytes_ = 0;
    lastFlushTick_ = GetTickCountMs();
    buffer_ = pool_.Take();
    if (buffer_ == nullptr) {
        file_->error = ENOBUFS; // the writer is kMaxBuffers behind: ends as on a full disk
        return;
    }
    WriteHeader(stream);
}

bool Recorder::Recording::LimitOver(uint32_t now, LimitRule rule) const {
    const uint32_t limit = limitMs_.load();
    if (limit == 0) {
        return false;
    }
    const uint32_t elapsed = TickDistance(now, startTick_.load());
    return rule == LimitRule::Reach ? elapsed >= limit : elapsed > limit;
}

void Recorder::Recording::Extend(uint32_t seconds, uint32_t now) {
    const uint32_t elapsed = now - startTick_.load();
    const uint64_t end = static_cast<uint64_t>(seconds) * 1000 + elapsed;
    limitMs_ = static_cast<uint32_t>(std::min<uint64_t>(end, kAlarmCapMs));
}

Recorder::Recorder(RecorderEvents &events)
    : writer_(events),
      normal_(std::make_unique<Recording>(RecordingKind::Normal, events, writer_, bytesRecorded_)),
      alarm_(std::make_unique<Recording>(RecordingKind::Alarm, events, writer_, bytesRecorded_)) {
    // From the first key point on, whatever its age: the hold's own deadline ends it.
    startHold_.SetSpanMs(UINT32_MAX);
}

Recorder::~Recorder() {
    // The writer finishes what it was given while the recordings and their pools still exist.
    writer_.End();
}

Recorder::Recording &Recorder::Of(RecordingKind kind) const {
    return kind == RecordingKind::Normal ? *normal_ : *alarm_;
}

// One writer thread per recorder: a client's recordings share one disk as a rule, and a disk
// that stalls then holds up that client's files alone, not every client's.
bool Recorder::AllocateBuffers() {
    return normal_->AllocateBuffer() && alarm_->AllocateBuffer() && writer_.Begin();
}

void Recorder::FreeBuffers() {
    writer_.End(); // flag, wake, join: every file handed over is written and closed first
    normal_->FreeBuffer();
    alarm_->FreeBuffer();
}

void Recorder::WaitWritten() {
    if (writer_.IsRunning()) {
        writer_.WaitIdle();
    }
}

int32_t Recorder::Start(RecordingKind kind, const char *path, uint32_t startTick,
                        uint32_t limitMs) {
    Recording &recording = Of(kind);
    // The file is made first, without the pre-roll's lock, so that a slow disk holds up the host
    // alone; the frames' threads see the recording once it holds the pre-roll or the start hold.
    if (recording.Start(path, startTick, limitMs, false) != 1) {
        return 0;
    }
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    recording.Publish();
    if (kind == RecordingKind::Normal) {
        if (holding_ && streamKnown_ && !startHold_.Records().empty()) {
            BeginWith(recording, startHold_);
        }
        EndStartHold(); // asked before the stream ran, it begins at the first key point anyway
    } else if (streamKnown_ && !preRoll_.Records().empty()) {
        BeginWith(recording, preRoll_);
    }
    return 1;
}

void Recorder::SetPreRollMs(uint32_t ms) {
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    preRoll_.SetSpanMs(ms);
}

void Recorder::EndStartHold() {
    holding_ = false;
    startHold_.SetSpanMs(0);
}

void Recorder::HoldForStart(const RecordFrameHeader &header, bool indexPoint, uint32_t now,
                            std::span<const uint8_t> prefix, std::span<const uint8_t> payload) {
    if (!holding_) {
        return;
    }
    const auto &records = startHold_.Records();
    if (!records.empty() && TickDistance(now, records.front().arrival) > kStartHoldMs) {
        EndStartHold(); // no recording came: the stream's beginning is let go
        return;
    }
    startHold_.Add(header, indexPoint, now, prefix, payload);
}

void Recorder::BeginWith(Recording &recording, const PreRoll &held) {
    recording.Lock();
    recording.WriteHeader(stream_);
    for (const PreRoll::Held &record : held.Records()) {
        if (record.header.frameKind == kVideo) {
            if (record.indexPoint) {
                recording.AddIndex(record.header.timestamp);
            }
            WriteVideoRecords(recording, {}, record.bytes, record.header);
        } else {
            const auto bytes = EncodeFrameHeader(record.header);
            recording.Write(bytes.data(), bytes.size());
            recording.Write(record.bytes.data(), record.bytes.size());
        }
    }
    recording.Unlock();
}

StopResult Recorder::Stop(RecordingKind kind) { return Of(kind).Stop(0); }

bool Recorder::IsOpen(RecordingKind kind) const { return Of(kind).IsOpen(); }

bool Recorder::IsHeaderWritten(RecordingKind kind) const { return Of(kind).IsHeaderWritten(); }

uint32_t Recorder::LimitMs(RecordingKind kind) const { return Of(kind).LimitMs(); }

uint32_t Recorder::StartTick(RecordingKind kind) const { return Of(kind).StartTick(); }

void Recorder::ExtendAlarm(uint32_t seconds, uint32_t now) { alarm_->Extend(seconds, now); }

int32_t Recorder::Switch(RecordingKind kind, const char *path) { return Of(kind).SetSwitch(path); }

void Recorder::KeyPoint(const StreamHeader &stream) {
    // Held across the recordings' locks, as on every frame's way: a host's callback under one of
    // them may start the alarm recording, which takes it first.
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    if (holding_ && streamKnown_ && std::memcmp(&stream_, &stream, sizeof stream) != 0) {
        EndStartHold(); // what is held is of another stream than the one a file would name
    }
    stream_ = stream;
    streamKnown_ = true;
    for (Recording *recording : {normal_.get(), alarm_.get()}) {
        if (recording->IsOpen() && !recording->IsHeaderWritten()) {
            recording->WriteHeader(stream);
        }
    }
}

void Recorder::WriteVideoRecords(Recording &recording, std::span<const uint8_t> prefix,
                                 std::span<const uint8_t> payload, RecordFrameHeader header) {
    const size_t total = prefix.size() + payload.size();
    const auto byteAt = [&](size_t i) {
        return i < prefix.size() ? prefix[i] : payload[i - prefix.size()];
    };
    const auto writeRange = [&](size_t from, size_t to) {
        if (from < prefix.size()) {
            const size_t end = std::min(to, prefix.size());
            recording.Write(prefix.data() + from, end - from);
            from = end;
        }
        if (from < to) {
            recording.Write(payload.data() + (from - prefix.size()), to - from);
        }
    };
    size_t from = 0;
    do {
        size_t to = std::min(total, from + kMaxPayload);
        // A continuation must not begin like a frame, or a reader would cut the frame there.
        while (to < total && to > from + 1) {
            uint8_t next[4];
            const size_t available = std::min<size_t>(4, total - to);
            for (size_t i = 0; i < available; ++i) {
                next[i] = byteAt(to + i);
            }
            if (!LooksLikeFrameStart(next, available)) {
                break;
            }
            --to;
        }
        header.payloadLength = static_cast<uint32_t>(to - from);
        const auto bytes = EncodeFrameHeader(header);
        recording.Write(bytes.data(), bytes.size());
        writeRange(from, to);
        // Only the first record of a key frame is an index point, also for a scanning reader.
        if (header.frameType == kKeyFrameType) {
            header.frameType = 1;
        }
        from = to;
    } while (from < total);
}

template <typename Write> void Recorder::WriteTimed(LimitRule normalLimit, Write write) {
    struct Target {
        Recording &recording;
        LimitRule rule;
        int32_t endedValue;
    };
    const Target targets[] = {
        {*normal_, normalLimit, VLNET_RECORD_ENDED},
        {*alarm_, LimitRule::Exceed, VLNET_ALARM_RECORD_ENDED},
    };
    for (const Target &t : targets) {
        if (!t.recording.IsOpen() || !t.recording.IsHeaderWritten()) {
            continue;
        }
        const uint32_t now = GetTickCountMs();
        t.recording.Lock();
        if (!t.recording.IsOpen() || !t.recording.IsHeaderWritten()) {
            t.recording.Unlock(); // stopped, or stopped and started anew, since the check
            continue;
        }
        write(t.recording, now);
        t.recording.FlushIfDue(now);
        if (t.recording.WriteFailed() || t.recording.LimitOver(now, t.rule)) {
            t.recording.Stop(t.endedValue); // under the lock: no host's stop and start between
        }
        t.recording.Unlock();
    }
}

void Recorder::RecordVideo(std::span<const uint8_t> prefix, std::span<const uint8_t> payload,
                           uint32_t frameType, bool indexPoint, uint16_t width, uint16_t height,
                           LimitRule normalLimit) {
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    if (preRoll_.SpanMs() != 0 || holding_) {
        const uint32_t now = GetTickCountMs();
        const RecordFrameHeader header{kVideo, frameType & 15, 0, width, height, now};
        if (preRoll_.SpanMs() != 0) {
            preRoll_.Add(header, indexPoint, now, prefix, payload);
        }
        HoldForStart(header, indexPoint, now, prefix, payload);
    }
    WriteTimed(normalLimit, [&](Recording &recording, uint32_t now) {
        if (indexPoint) {
            recording.SwitchIfDue(stream_);
            recording.AddIndex(now);
        }
        WriteVideoRecords(recording, prefix, payload,
                          RecordFrameHeader{kVideo, frameType & 15, 0, width, height, now});
    });
}

void Recorder::RecordSoundOnly(std::span<const uint8_t> voiceFrame, const StreamHeader &stream,
                               LimitRule normalLimit) {
    if (voiceFrame.size() > kMaxPayload) {
        return;
    }
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    KeyPoint(stream);
    WriteTimed(normalLimit, [&](Recording &recording, uint32_t now) {
        if (recording.SoundIndexDue(now)) {
            recording.SwitchIfDue(stream);
            recording.AddIndex(now);
        }
        const auto bytes = EncodeFrameHeader(
            {kAudio, stream.audioCodec & 15u, static_cast<uint32_t>(voiceFrame.size()), 0, 0, now});
        recording.Write(bytes.data(), bytes.size());
        recording.Write(voiceFrame.data(), voiceFrame.size());
    });
}

void Recorder::RecordAudio(std::span<const uint8_t> voiceFrame, uint8_t audioCodec,
                           uint32_t timestamp) {
    if (voiceFrame.size() > kMaxPayload) {
        return;
    }
    const RecordFrameHeader header{kAudio, audioCodec & 15u,
                                   static_cast<uint32_t>(voiceFrame.size()), 0, 0, timestamp};
    const auto bytes = EncodeFrameHeader(header);
    const std::lock_guard<std::recursive_mutex> held(preRollLock_);
    if (preRoll_.SpanMs() != 0) {
        preRoll_.Add(header, false, GetTickCountMs(), {}, voiceFrame);
    }
    HoldForStart(header, false, GetTickCountMs(), {}, voiceFrame);
    for (Recording *recording : {normal_.get(), alarm_.get()}) {
        if (!recording->IsOpen() || !recording->IsHeaderWritten()) {
            continue;
        }
        recording->Lock();
        if (recording->IsOpen() && recording->IsHeaderWritten()) {
            recording->Write(bytes.data(), bytes.size());
            recording->Write(voiceFrame.data(), voiceFrame.size());
            recording->FlushIfDue(GetTickCountMs());
            if (recording->WriteFailed()) {
                recording->Stop(recording->Normal() ? VLNET_RECORD_ENDED : VLNET_ALARM_RECORD_ENDED);
            }
        }
        recording->Unlock();
    }
}

} // namespace vlnet::record
