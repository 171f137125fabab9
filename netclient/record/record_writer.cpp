#include "record_writer.h"

#include "platform/debug_output.h"
#include "platform/error_log.h"
#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace vlnet::record {

bool BufferPool::Reserve() {
    const std::lock_guard<std::mutex> guard(lock_);
    released_ = false;
    idle_.reserve(kMaxBuffers);
    owned_.reserve(kMaxBuffers);
    while (idle_.size() < kKeptBuffers) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
        if (!buffer) {
            return false;
        }
        idle_.push_back(buffer.get());
        owned_.push_back(std::move(buffer));
    }
    return true;
}

uint8_t *BufferPool::Take() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
        uint8_t *buffer = idle_.back();
        idle_.pop_back();
        return buffer;
    }
    if (released_ || owned_.size() >= kMaxBuffers) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
    if (!buffer) {
        return nullptr;
    }
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
}

void BufferPool::Give(uint8_t *buffer) {
    if (buffer == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (released_ || idle_.size() >= kKeptBuffers) {
        FreeOwned(buffer); // the reserve made during a stall shrinks back
    } else {
        idle_.push_back(buffer);
    }
}

void BufferPool::Release() {
    const std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    for (uint8_t *buffer : idle_) {
        FreeOwned(buffer);
    }
    idle_.clear();
}

bool BufferPool::FreeOwned(uint8_t *buffer) {
    const auto it = std::find_if(owned_.begin(), owned_.end(),
                                 [buffer](const auto &owned) { return owned.get() == buffer; });
    if (it == owned_.end()) {
        return false;
    }
    owned_.erase(it);
    return true;
}

RecordWriter::~RecordWriter() { End(); }

bool RecordWriter::Begin() {
    if (IsRunning()) {
        return true;
    }
    Join(); // a thread that ended before (End) leaves nothing to join, but be sure
    return StartThread(); // clears the stop token
}

void RecordWriter::End() {
    RequestStop();
    {
        // Taken so that the thread either sees the token or is already waiting for the wake.
        const std::lock_guard<std::mutex> guard(lock_);
    }
    wake_.notify_all();
    Join();
}

void RecordWriter::Push(WriteJob job) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!StopRequested() && IsRunning()) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    Execute(job); // no thread to take it (none started, or ended): done here
}

bool RecordWriter::WaitClosed(const RecordFile &file) {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return file.closed; });
    return file.closedClean;
}

void RecordWriter::WaitIdle() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return queue_.empty() && !busy_; });
}

void RecordWriter::Thread() {
    threadId_ = std::this_thread::get_id();
    ThreadStarted();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Jobs handed over before the stop are still done: a closing recording waits for them.
        wake_.wait(guard, [&] { return StopRequested() || !queue_.empty(); });
        if (queue_.empty()) {
            break;
        }
        WriteJob job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        guard.unlock();
        Execute(job);
        guard.lock();
        busy_ = false;
        done_.notify_all();
    }
    threadId_ = std::thread::id();
}

// Called without the writer's lock; takes it only to publish that a file is closed.
void RecordWriter::Execute(WriteJob &job) {
    WriteOut(job);
    if (!job.close) {
        return;
    }
    const bool clean = Close(job);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        job.file->closedClean = clean;
        job.file->closed = true;
    }
    done_.notify_all();
    // An ending found on a frame's thread is reported once its file is complete.
    for (const int32_t notice : {job.stopNotice, job.endNotice}) {
        if (notice != 0) {
            events_.RecordNotice(notice);
        }
    }
}

void RecordWriter::WriteOut(WriteJob &job) {
    RecordFile &file = *job.file;
    if (job.length > 0 && file.error.load() == 0) {
        const uint64_t from = file.written;
        const size_t written = std::fwrite(job.data, 1, job.length, file.file);
        file.written += written;
        if (written != job.length) {
            // Disk full or the like: keep what reached the file and take nothing more.
            file.error = errno != 0 ? errno : EIO;
            DebugOutput("record write error %d\n", file.error.load());
        } else if (job.sync) {
            // Start writing these pages to the disk now rather than after the kernel's own
            // delay, so a power cut loses little more than the flush interval.
            StartWriteBack(file.file, from, written);
        }
    }
    if (job.pool != nullptr) {
        job.pool->Give(job.data);
    }
    if (job.data != nullptr) {
        file.queued.fetch_sub(1);
    }
}

bool RecordWriter::Close(WriteJob &job) {
    RecordFile &file = *job.file;
    const int error = file.error.load();
    if (error != 0) {
        // The trailer could not follow the frames; the reader rebuilds the index by scanning.
        if (job.logErrors) {
            LogError("StopRecord error:%d\n", error);
        } else {
            DebugOutput("alarm record write error %d\n", error);
        }
    }
    const bool closedClean = std::fclose(file.file) == 0;
    if (!closedClean && job.logErrors && error == 0) {
        LogError("StopRecord error:%d\n", errno);
    }
    file.file = nullptr;
    if (job.remove) {
        unlink(file.path.c_str()); // a recording without one index point cannot be played
    }
    return closedClean && error == 0;
}

} // namespace vlnet::record
