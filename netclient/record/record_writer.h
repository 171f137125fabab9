// The writer of a recorder's files: a thread of its own takes the filled buffers that the
// frames' threads hand over and writes them to their files, so a slow or stalled disk never
// holds up reception; it also closes the files, trailer last.
//
// Threads: frames' threads and the host's thread push jobs (under the writer's lock, briefly);
// the writer thread alone writes and closes the files. A job's buffer goes back to its
// recording's pool once written. Nothing here takes a recording's lock.
#pragma once

#include "platform/jthread.h"
#include "recorder_events.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlnet::record {

// One open record file. The recording that opened it hands it to the writer with each buffer;
// from then on only the writer writes and closes it.
struct RecordFile {
    FILE *file = nullptr;
    std::string path;
    // errno of the first failed write (or ENOBUFS: the writer fell too far behind); later
    // buffers are dropped, so the file stays a clean prefix of the recording.
    std::atomic<int> error{0};
    uint64_t written = 0; // bytes that reached the file (writer thread only)
    std::atomic<uint32_t> queued{0}; // buffers handed over and not yet written
    // Guarded by the writer's lock: closed, and whether every byte and the close succeeded.
    bool closed = false;
    bool closedClean = false;
};

// The write buffers of one recording: kKeptBuffers (double buffering) stay allocated; more are
// made only while the writer lags behind, never more than kMaxBuffers, and freed as they come
// back. A buffer is never made or freed per frame.
class BufferPool {
public:
    static constexpr size_t kBufferSize = 524288;
    static constexpr size_t kKeptBuffers = 2;
    // 24 MiB: a stall of 10 s of a 16 Mbit/s stream.
    static constexpr size_t kMaxBuffers = 48;

    BufferPool() = default;
    BufferPool(const BufferPool &) = delete;
    BufferPool &operator=(const BufferPool &) = delete;

    // Makes the kept buffers; false when memory is short.
    bool Reserve();
    // An idle buffer, a new one while fewer than kMaxBuffers exist, else nullptr.
    uint8_t *Take();
    // A buffer back from the writer or from a recording.
    void Give(uint8_t *buffer);
    // Frees the idle buffers; buffers still handed out are freed as they come back.
    void Release();

private:
    bool FreeOwned(uint8_t *buffer);

    std::mutex lock_;
    bool released_ = false;
    std::vector<std::unique_ptr<uint8_t[]>> owned_;
    std::vector<uint8_t *> idle_;
};

// What the writer does with one file: write a buffer, then, for the last job of a file, close it.
struct WriteJob {
    std::shared_ptr<RecordFile> file;
    BufferPool *pool = nullptr; // where the buffer goes back
    uint8_t *data = nullptr;
    size_t length = 0;
    bool sync = false;  // ask the kernel to start writing these pages to the disk
    bool close = false; // then close the file
    bool remove = false; // after closing: the recording has no index point
    bool logErrors = false; // the normal recording logs a failed stop
    // Notices sent once the file is closed (0: none): the stop, then the ending.
    int32_t stopNotice = 0;
    int32_t endNotice = 0;
};

class RecordWriter : public vlnet::JThread {
public:
    explicit RecordWriter(RecorderEvents &events) : events_(events) {}
    ~RecordWriter() override;
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // Starts the thread when it does not run; false when it cannot be started.
    bool Begin();
    // Stop token, wake, join: the thread first finishes every job handed over.
    void End();
    // Queues the job; without a running thread the caller does it at once.
    void Push(WriteJob job);
    // Waits until the file is closed; true when all its bytes and the close succeeded.
    bool WaitClosed(const RecordFile &file);
    // Waits until every job handed over so far is done, its notices sent.
    void WaitIdle();
    bool OnWriterThread() const { return std::this_thread::get_id() == threadId_.load(); }

protected:
    void Thread() override;

private:
    void Execute(WriteJob &job);
    static void WriteOut(WriteJob &job);
    // True when every byte reached the file and it closed cleanly.
    static bool Close(WriteJob &job);

    RecorderEvents &events_;
    std::mutex lock_;
    std::condition_variable wake_; // a job or the stop token for the thread
    std::condition_variable done_; // a job done, for WaitClosed and WaitIdle
    std::deque<WriteJob> queue_;
    bool busy_ = false;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace vlnet::record
