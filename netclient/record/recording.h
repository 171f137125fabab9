// One recording of a source (the normal or the alarm one): its file, 512 KiB write buffer,
// lock, index and flags, and the operations of the recording interface that act on them.
//
// Threads: the host's thread starts and stops it through the exports; the source's threads and
// its receivers write frames and may stop it at a time limit. Everything that touches the file,
// buffer or index runs under `lock` (re-entrant, so a caller can hold it across several writes).
// The open and header flags are also read without the lock by the per-frame checks.
#pragma once

#include "record_format.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ClientContext;

namespace vlnet {

enum class RecordingKind { Normal, Alarm };

class Recording {
public:
    static constexpr size_t kBufferSize = 524288;

    explicit Recording(RecordingKind kind) : kind_(kind) {}
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;
    ~Recording();

    void Bind(ClientContext *client) { client_ = client; }
    // The write buffer is allocated by a recording source's Start and freed by its Release;
    // without it a recording cannot be opened.
    bool AllocateBuffer();
    void FreeBuffer();

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    bool IsHeaderWritten() const { return headerWritten_.load(std::memory_order_acquire); }

    // Opens (creates or truncates) the file at the client's path for this recording.
    int32_t Start();
    // Writes the trailer and the buffered rest, closes the file (deleting it when it has no index
    // point) and notifies. True when a file was open; a second stop does nothing.
    bool Stop();
    // File header: the magic text and the stream header from the client's fields; notifies.
    int32_t WriteHeader();
    // Appends bytes through the buffer. 0 when no file is open or after a write error.
    int32_t Write(const void *data, size_t length);
    // Index entry for the next byte that will be written.
    int32_t AddIndex(uint32_t timestamp);

    // For the file source, which keeps the played file's index here.
    std::vector<record::RecordIndexEntry> &Index() { return index_; }

private:
    const char *PathField() const;
    void Flush(const uint8_t *data, size_t length);
    void WriteTrailer();

    const RecordingKind kind_;
    ClientContext *client_ = nullptr;
    std::recursive_mutex lock_;
    std::atomic<bool> open_{false};
    std::atomic<bool> headerWritten_{false};
    // Guarded by lock_:
    FILE *file_ = nullptr;
    std::string path_;      // the path the file was opened with, for deleting it at the stop
    uint64_t fileBytes_ = 0; // bytes that reached the file
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    int writeError_ = 0; // errno of the first failed write; later bytes are dropped
    std::vector<record::RecordIndexEntry> index_;
};

} // namespace vlnet
