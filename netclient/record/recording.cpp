/*
 * Carries one recording from opening its file to closing it, with a memory buffer between the
 * frames and the disk. After Start, WriteHeader puts the file header at the front of the buffer.
 * From then on AddIndex notes where a frame will begin, and Write collects bytes that Flush passes
 * to the file whenever the buffer is full. Stop appends the index as a trailer, flushes the partly
 * filled buffer and closes the file. Methods called from outside take the lock themselves, and
 * some call each other while holding it, which is why it has to be re-entrant.
 */
#include "recording.h"

#include "core/client_context.h"
#include "core/notify.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "create_full_path.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace vlnet {

// A file still open here is closed without trailer or notification, and its buffered bytes are
// dropped; Stop is what completes a recording.
Recording::~Recording() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// A repeated call keeps the existing buffer, which may hold bytes of a running recording. Failed
// allocation gives false instead of an exception.
bool Recording::AllocateBuffer() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    }
    return buffer_ != nullptr;
}

// While a file is open the buffer stays, because Write copies into it without checking the
// pointer.
void Recording::FreeBuffer() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr) {
        buffer_.reset();
        buffered_ = 0;
    }
}

const char *Recording::PathField() const {
    return kind_ == RecordingKind::Normal ? client_->recordPath : client_->alarmRecordPath;
}

int32_t Recording::Start() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    // Refusing a second start keeps the running file from being truncated by the fopen below.
    if (client_ == nullptr || !buffer_ || file_ != nullptr) {
        return 0;
    }
    const bool normal = kind_ == RecordingKind::Normal;
    const char *path = PathField();
    if (!CreateFullPath(path)) {
        if (normal) {
            LogError("CreateFullPath failed!error : %d\n", errno);
        }
        return 0;
    }
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) {
        if (normal) {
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
    headerWritten_ = false;
    // Set last, so a thread that sees the recording open without taking the lock also sees the
    // header flag cleared.
    open_ = true;
    return 1;
}

void Recording::Flush(const uint8_t *data, size_t length) {
    if (writeError_ != 0 || length == 0) {
        return;
    }
    // A short write still counts the bytes that did reach the file.
    const size_t written = std::fwrite(data, 1, length, file_);
    fileBytes_ += written;
    if (written != length) {
        // Disk full or the like: keep what reached the file and take nothing more, so that
        // the file stays a clean prefix of the recording that the reader can scan.
        writeError_ = errno != 0 ? errno : EIO;
        DebugOutput("record write error %d\n", writeError_);
    }
}

int32_t Recording::Write(const void *data, size_t length) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr || writeError_ != 0) {
        return 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length > 0) {
        // The buffer is never left full, so each pass has room. With 524000 bytes buffered, a
        // write of 1000 takes 288, flushes, then buffers the other 712.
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
    return 1;
}

int32_t Recording::AddIndex(uint32_t timestamp) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr) {
        return 0;
    }
    // The offset counts flushed and waiting bytes: 524288 in the file plus 100 buffered gives
    // 524388. It must be taken before the frame's own header is written.
    index_.push_back({static_cast<int64_t>(fileBytes_ + buffered_), timestamp, 0});
    return 1;
}

int32_t Recording::WriteHeader() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    if (file_ == nullptr) {
        return 0; // stopped between the caller's check and here
    }
    // A frame's thread that sees this flag early still has to wait for the lock, so its record
    // lands behind the header.
    headerWritten_ = true;
    buffered_ = 0;
    const ClientContext &c = *client_;
    const record::StreamDescription stream{
        Load(c.videoCodec),
        Load(c.audioCodec),
        static_cast<uint16_t>(Load(c.streamWidth)),
        static_cast<uint16_t>(Load(c.streamHeight)),
        static_cast<uint8_t>(Load(c.serverBanner)),
        static_cast<uint8_t>(Load(c.frameRate) <= 30 ? Load(c.frameRate) : 30)};
    const auto header = record::EncodeStreamHeader(stream);
    Write(record::kMagic, record::kMagicSize);
    Write(header.data(), header.size());
    Notify(client_, VLNET_NOTIFY_RECORD,
           kind_ == RecordingKind::Normal ? VLNET_RECORD_STARTED : VLNET_ALARM_RECORD_STARTED);
    return 1;
}

// The entry count follows the entries, between them and the end marker. Going through Write, a
// long index may itself cause flushes and meet a write error.
void Recording::WriteTrailer() {
    Write(record::kIndexBegin, 10);
    for (const auto &entry : index_) {
        const auto bytes = record::EncodeIndexEntry(entry);
        Write(bytes.data(), bytes.size());
    }
    uint8_t count[4];
    record::PutLe32(count, static_cast<uint32_t>(index_.size()));
    Write(count, sizeof count);
    Write(record::kIndexEnd, 8);
}

bool Recording::Stop() {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    // Cleared first, so that per-frame checks turn away new frames while the trailer is being
    // written.
    open_ = false;
    if (file_ == nullptr) {
        return false;
    }
    const bool normal = kind_ == RecordingKind::Normal;
    const size_t entries = index_.size();
    if (writeError_ == 0) {
        WriteTrailer();
        Flush(buffer_.get(), buffered_);
    }
    buffered_ = 0;
    if (writeError_ != 0) {
        // The trailer could not follow the frames; the reader rebuilds the index by scanning.
        if (normal) {
            LogError("StopRecord error:%d\n", writeError_);
        } else {
            DebugOutput("alarm record write error %d\n", writeError_);
        }
    }
    if (std::fclose(file_) != 0 && normal && writeError_ == 0) {
        LogError("StopRecord error:%d\n", errno);
    }
    // The handle is invalid after fclose even when that call failed.
    file_ = nullptr;
    if (entries == 0) {
        unlink(path_.c_str()); // a recording without one index point cannot be played
    }
    index_.clear();
    headerWritten_ = false;
    Notify(client_, VLNET_NOTIFY_RECORD,
           normal ? VLNET_RECORD_STOPPED : VLNET_ALARM_RECORD_STOPPED);
    return true;
}

} // namespace vlnet
