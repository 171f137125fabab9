// Snapshots: the host asks for the next picture as a JPEG file; the decode thread serves the
// request with the picture it has (or, for Motion JPEG, the received image as it is).
//
// Threads: Request on the host's thread; Pending and Serve on the decode thread. `lock` makes a
// request and the writing of its file never interleave, so the path cannot change meanwhile.
#pragma once

#include "media/video_decoder.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace vlnet {

class SnapshotTaker {
public:
    // 1 when the request is stored; 0 when the path does not fit or its folder cannot be made.
    int32_t Request(const char *path);
    bool Pending() const { return pending_.load(std::memory_order_relaxed) != 0; }
    // Writes the pending snapshot: the received frame itself when `frame` is not empty, else the
    // picture encoded by the library's JPEG encoder.
    void Serve(const Picture &picture, std::span<const uint8_t> frame);

private:
    void WriteFile(const uint8_t *bytes, size_t length); // under lock_

    std::mutex lock_;
    char path_[256] = {};           // guarded by lock_
    std::atomic<int32_t> pending_{0}; // changes together with the path, under lock_
};

} // namespace vlnet
