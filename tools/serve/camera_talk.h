// One camera's talk from the pages: which viewer talks (one at a time), and the library's talk
// with the host's voice (VLNET_ClientStartHostTalk) made to follow.
//
// Claim and Release decide on the server's thread and say whether the library must follow;
// Apply, on a worker (a stop may wait for a connection attempt), makes the library's talk match
// the last decision, whatever order the workers run in. Put hands a talker's PCM to the library
// at once: VLNET_ClientPutTalkPcm never waits for the network.
#pragma once

#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace vlnet::serve {

class Viewer;

class CameraTalk {
public:
    enum class Answer { Talking, Busy, Unavailable };

    // `offered`: the camera takes talk (OffersTalk); `handle`: its client now (any thread).
    CameraTalk(bool offered, std::function<VLNET_HANDLE()> handle)
        : offered_(offered), handle_(std::move(handle)) {}

    bool Offered() const { return offered_; }
    // Server's thread. Claim: Talking when the viewer talks now (Apply to follow when it did
    // not before: `changed`), Busy when another one does.
    Answer Claim(const Viewer *viewer, bool &changed);
    // True when the viewer was the talker (Apply to follow).
    bool Release(const Viewer *viewer);
    bool Busy() const { return talker_ != nullptr; }
    // The talker's PCM; false for another viewer's or what the library refuses.
    bool Put(const Viewer *viewer, std::span<const int16_t> pcm, uint32_t rate) const;

    // A worker: the library's talk on or off as last decided. Also after the client was made
    // again: a talk on the old one is started on the new.
    void Apply();
    // Whether the library's talk reached the device (any thread).
    bool Connected() const;

private:
    const bool offered_;
    const std::function<VLNET_HANDLE()> handle_;
    const Viewer *talker_ = nullptr; // server's thread
    std::atomic<bool> wanted_{false};
    std::mutex applyLock_;
    VLNET_HANDLE talkingOn_ = nullptr; // the client whose talk runs; applyLock_
};

} // namespace vlnet::serve
