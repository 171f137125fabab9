#include "recorder.h"

#include "platform/create_full_path.h"
#include "platform/debug_output.h"
#include "platform/error_log.h"
#include "platform/ticks.h"
#include "vlnet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace vlnet::record {

// One recording: its file, 512 KiB write buffer, lock, index and limit.
class Recorder::Recording {
public:
    Recording(RecordingKind kind, RecorderEvents &events, std::atomic<uint64_t> &bytes)
        : kind_(kind), events_(events), bytesRecorded_(bytes) {}
    ~Recording() {
        const std::lock_guard<std::recursive_mutex> guard(lock_);
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    bool IsHeaderWritten() const { return headerWritten_.load(std::memory_order_acquire); }
    bool Normal() const { return kind_ == RecordingKind::Normal; }

    bool AllocateBuffer();
    void FreeBuffer();
    int32_t Start(const char *path, uint32_t startTick, uint32_t limitMs);
    bool Stop();
    void WriteHeader(const StreamHeader &stream);
    // The caller holds the lock (Lock, or a member that takes it): a record's writes are made
    // under one lock, and a fragment of a frame is written in three.
    bool Write(const void *data, size_t length);
    // The caller holds the lock: writes the buffer out when kFlushIntervalMs have passed since
    // the last write to the file.
    void FlushIfDue(uint32_t now);
    // The caller holds the lock: the file took no more bytes.
    bool WriteFailed() const { return writeError_ != 0; }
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

private:
    void Flush(const uint8_t *data, size_t length);
    void WriteTrailer();

    const RecordingKind kind_;
    RecorderEvents &events_;
    std::atomic<uint64_t> &bytesRecorded_;
    std::recursive_mutex lock_;
    std::atomic<bool> open_{false};
    std::atomic<bool> headerWritten_{false};
    std::atomic<uint32_t> startTick_{0};
    std::atomic<uint32_t> limitMs_{0}; // 0 = none
    // Guarded by lock_:
    FILE *file_ = nullptr;
    std::string path_;       // the path the file was opened with, for deleting it at the stop
    uint64_t fileBytes_ = 0; // bytes that reached the file
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    int writeError_ = 0; // errno of the first failed write; later bytes are dropped
    uint32_t lastFlushTick_ = 0;
    std::vector<RecordIndexEntry> index_;
};

bool Recorder::Recording::AllocateBuffer() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    }
    return buffer_ != nullptr;
}

void Recorder::Recording::FreeBuffer() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr) {
        buffer_.reset();
        buffered_ = 0;
    }
}

int32_t Recorder::Recording::Start(const char *path, uint32_t startTick, uint32_t limitMs) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (path == nullptr || !buffer_ || file_ != nullptr) {
        return 0;
    }
    if (!CreateFullPath(path)) {
        if (Normal()) {
            LogError("CreateFullPath failed!error : %d\n", errno);
        }
        return 0;
    }
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) {
        if (Normal()) {
            LogError("Open Record file failed!error : %d\n", errno);
        }
        return 0;
    }
    // Every byte already goes through our own 512 KiB buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    path_ = path;
    fileBytes_ = 0;
    writeError_ = 0;
    index_.clear();
    buffered_ = 0;
    lastFlushTick_ = startTick;
    startTick_ = startTick;
    limitMs_ = limitMs;
    headerWritten_ = false;
    open_ = true;
    events_.RecordingOpen(kind_, true);
    return 1;
}

void Recorder::Recording::Flush(const uint8_t *data, size_t length) {
    lastFlushTick_ = GetTickCountMs();
    if (writeError_ != 0 || length == 0) {
        return;
    }
    const size_t written = std::fwrite(data, 1, length, file_);
    fileBytes_ += written;
    if (written != length) {
        // Disk full or the like: keep what reached the file and take nothing more, so that
        // the file stays a clean prefix of the recording that the reader can scan.
        writeError_ = errno != 0 ? errno : EIO;
        DebugOutput("record write error %d\n", writeError_);
    }
}

bool Recorder::Recording::Write(const void *data, size_t length) {
    if (file_ == nullptr || writeError_ != 0) {
        return false;
    }
    bytesRecorded_.fetch_add(length, std::memory_order_relaxed);
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length > 0) {
        const size_t part = std::min(length, kBufferSize - buffered_);
        std::memcpy(buffer_.get() + buffered_, bytes, part);
        buffered_ += part;
        bytes += part;
        length -= part;
        if (buffered_ == kBufferSize) {
            Flush(buffer_.get(), kBufferSize);
            buffered_ = 0;
        }
    }
    return true;
}

void Recorder::Recording::FlushIfDue(uint32_t now) {
    if (file_ == nullptr || buffered_ == 0 || TickDistance(now, lastFlushTick_) < kFlushIntervalMs) {
        return;
    }
    const uint64_t from = fileBytes_;
    Flush(buffer_.get(), buffered_);
    buffered_ = 0;
    // Start writing these pages to the disk now rather than after the kernel's own delay, so a
    // power cut loses little more than the interval; the call does not wait for the disk.
    if (writeError_ == 0) {
        sync_file_range(fileno(file_), static_cast<off_t>(from),
                        static_cast<off_t>(fileBytes_ - from), SYNC_FILE_RANGE_WRITE);
    }
}

void Recorder::Recording::AddIndex(uint32_t timestamp) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ != nullptr) {
        index_.push_back({static_cast<int64_t>(fileBytes_ + buffered_), timestamp, 0});
    }
}

void Recorder::Recording::WriteHeader(const StreamHeader &stream) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr || IsHeaderWritten()) {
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

bool Recorder::Recording::Stop() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    open_ = false;
    if (file_ == nullptr) {
        return false;
    }
    const size_t entries = index_.size();
    if (writeError_ == 0) {
        WriteTrailer();
        Flush(buffer_.get(), buffered_);
    }
    buffered_ = 0;
    if (writeError_ != 0) {
        // The trailer could not follow the frames; the reader rebuilds the index by scanning.
        if (Normal()) {
            LogError("StopRecord error:%d\n", writeError_);
        } else {
            DebugOutput("alarm record write error %d\n", writeError_);
        }
    }
    if (std::fclose(file_) != 0 && Normal() && writeError_ == 0) {
        LogError("StopRecord error:%d\n", errno);
    }
    file_ = nullptr;
    if (entries == 0) {
        unlink(path_.c_str()); // a recording without one index point cannot be played
    }
    index_.clear();
    headerWritten_ = false;
    events_.RecordingOpen(kind_, false);
    events_.RecordNotice(Normal() ? VLNET_RECORD_STOPPED : VLNET_ALARM_RECORD_STOPPED);
    return true;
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
    : events_(events),
      normal_(std::make_unique<Recording>(RecordingKind::Normal, events, bytesRecorded_)),
      alarm_(std::make_unique<Recording>(RecordingKind::Alarm, events, bytesRecorded_)) {}

Recorder::~Recorder() = default;

Recorder::Recording &Recorder::Of(RecordingKind kind) const {
    return kind == RecordingKind::Normal ? *normal_ : *alarm_;
}

bool Recorder::AllocateBuffers() { return normal_->AllocateBuffer() && alarm_->AllocateBuffer(); }

void Recorder::FreeBuffers() {
    normal_->FreeBuffer();
    alarm_->FreeBuffer();
}

int32_t Recorder::Start(RecordingKind kind, const char *path, uint32_t startTick,
                        uint32_t limitMs) {
    return Of(kind).Start(path, startTick, limitMs);
}

bool Recorder::Stop(RecordingKind kind) { return Of(kind).Stop(); }

bool Recorder::IsOpen(RecordingKind kind) const { return Of(kind).IsOpen(); }

bool Recorder::IsHeaderWritten(RecordingKind kind) const { return Of(kind).IsHeaderWritten(); }

uint32_t Recorder::LimitMs(RecordingKind kind) const { return Of(kind).LimitMs(); }

uint32_t Recorder::StartTick(RecordingKind kind) const { return Of(kind).StartTick(); }

void Recorder::ExtendAlarm(uint32_t seconds, uint32_t now) { alarm_->Extend(seconds, now); }

void Recorder::KeyPoint(const StreamHeader &stream) {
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
        const bool failed = t.recording.WriteFailed();
        t.recording.Unlock();
        if ((failed || t.recording.LimitOver(now, t.rule)) && t.recording.Stop()) {
            events_.RecordNotice(t.endedValue);
        }
    }
}

void Recorder::RecordVideo(std::span<const uint8_t> prefix, std::span<const uint8_t> payload,
                           uint32_t frameType, bool indexPoint, uint16_t width, uint16_t height,
                           LimitRule normalLimit) {
    WriteTimed(normalLimit, [&](Recording &recording, uint32_t now) {
        if (indexPoint) {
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
    KeyPoint(stream);
    WriteTimed(normalLimit, [&](Recording &recording, uint32_t now) {
        if (recording.SoundIndexDue(now)) {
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
    for (Recording *recording : {normal_.get(), alarm_.get()}) {
        if (!recording->IsOpen() || !recording->IsHeaderWritten()) {
            continue;
        }
        recording->Lock();
        bool failed = false;
        if (recording->IsOpen() && recording->IsHeaderWritten()) {
            recording->Write(bytes.data(), bytes.size());
            recording->Write(voiceFrame.data(), voiceFrame.size());
            recording->FlushIfDue(GetTickCountMs());
            failed = recording->WriteFailed();
        }
        recording->Unlock();
        if (failed && recording->Stop()) {
            events_.RecordNotice(recording->Normal() ? VLNET_RECORD_ENDED : VLNET_ALARM_RECORD_ENDED);
        }
    }
}

} // namespace vlnet::record
