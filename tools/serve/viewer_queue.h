// What waits to be sent to one viewer (one WebSocket), and the rule for a viewer that falls
// behind: past `keyOnlyBytes` it gets key frames only, and the pictures that depend on a skipped
// one are skipped with it until the next key frame; past `dropBytes`, or when it has been
// behind for `behindLimitMs`, it is to be disconnected. So a stalled viewer never holds more
// than its limit of the server's memory, and the others never wait for it. Pure: the server's
// shell calls it under the viewer's own lock.
//
// Messages are shared between the viewers of a camera (one copy of a frame, however many
// watch it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace vlnet::serve {

struct OutMessage {
    enum class Kind { Video, Sound, Text };
    Kind kind = Kind::Text;
    bool key = false; // video: a key frame
    std::string bytes; // binary for video and sound, JSON for text
};
using SharedMessage = std::shared_ptr<const OutMessage>;

class ViewerQueue {
public:
    struct Limits {
        size_t keyOnlyBytes = size_t{4} << 20U;
        size_t dropBytes = size_t{16} << 20U;
        uint32_t behindLimitMs = 15000;
    };
    enum class Offer { Queued, Skipped, Disconnect };

    ViewerQueue() = default;
    explicit ViewerQueue(const Limits &limits) : limits_(limits) {}

    Offer Push(const SharedMessage &message, uint32_t nowMs);
    // The next message to send, null when none waits; Pop once it has been sent.
    SharedMessage Front() const { return queue_.empty() ? nullptr : queue_.front(); }
    // The same without a copy of the pointer, valid until Pop.
    const OutMessage *Peek() const { return queue_.empty() ? nullptr : queue_.front().get(); }
    void Pop();

    size_t QueuedBytes() const { return bytes_; }
    bool Behind() const { return behind_; }
    uint64_t Skipped() const { return skipped_; }

private:
    Limits limits_;
    std::deque<SharedMessage> queue_;
    size_t bytes_ = 0;
    bool behind_ = false;       // key frames only
    bool awaitingKey_ = false;  // a picture was skipped: the next one sent is a key frame
    uint32_t behindSinceMs_ = 0;
    uint64_t skipped_ = 0;
};

} // namespace vlnet::serve
