// One viewer's playback of a recording: a file client of its own, without a window, whose frame
// callback hands over each coded frame as the client's transport plays it. So pause, step, the
// speed steps and seek are the library's own, paced here on the server, and the page only
// decodes and draws what arrives.
//
// Threads: Open and Close block (the file's index is read, the client's threads are joined):
// the server's workers call them. Control and Status are quick and run on the server's thread.
// Frames are handed to `deliver` on the client's decode thread.
#pragma once

#include "tools/serve/query.h"
#include "tools/serve/viewer_queue.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vlnet::serve {

// The view number playback frames carry in their header (cameras are numbered from 0).
inline constexpr uint16_t kPlaybackView = 0xffff;

struct PlaybackStatus {
    std::string state; // "opening", "playing", "paused", "stepping", "ended", "closed"
    uint32_t position = 0; // seconds
    uint32_t duration = 0;
    int speed = 0;         // -4 (1/16) to 4 (16 times)
};

class RecordingPlayer {
public:
    using Deliver = std::function<void(const SharedMessage &)>;
    RecordingPlayer(std::string path, Deliver deliver);
    ~RecordingPlayer();
    RecordingPlayer(const RecordingPlayer &) = delete;
    RecordingPlayer &operator=(const RecordingPlayer &) = delete;

    // Workers. Open after Close does nothing and fails.
    bool Open(std::string &why);
    void Close();

    // The server's thread.
    void Control(const PlaybackCommand &command);
    PlaybackStatus Status() const;
    void Ended(); // the library reported the end of the file
    VLNET_HANDLE Handle() const { return handle_.load(); }

private:
    static void VLNET_CALL OnFrame(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);

    const std::string path_;
    const Deliver deliver_;
    std::mutex openLock_; // Open and Close
    bool closed_ = false;
    std::atomic<VLNET_HANDLE> handle_{nullptr};
    std::atomic<int> mode_{VLNET_PLAY};
    std::atomic<bool> ended_{false};
    std::atomic<int> speed_{0};
};

} // namespace vlnet::serve
