#include "tools/serve/viewer_queue.h"

namespace vlnet::serve {

ViewerQueue::Offer ViewerQueue::Push(const SharedMessage &message, uint32_t nowMs) {
    if (bytes_ + message->bytes.size() > limits_.dropBytes ||
        (behind_ && nowMs - behindSinceMs_ > limits_.behindLimitMs)) {
        return Offer::Disconnect;
    }
    if (!behind_ && bytes_ > limits_.keyOnlyBytes) {
        behind_ = true;
        behindSinceMs_ = nowMs;
    }
    switch (message->kind) {
    case OutMessage::Kind::Video:
        if (message->key) {
            awaitingKey_ = false;
        } else if (behind_ || awaitingKey_) {
            awaitingKey_ = true; // what follows refers to the skipped picture
            ++skipped_;
            return Offer::Skipped;
        }
        break;
    case OutMessage::Kind::Sound:
        if (behind_) {
            ++skipped_;
            return Offer::Skipped; // late sound is no use; pictures go first
        }
        break;
    case OutMessage::Kind::Text:
        break; // states and events are small, and each one counts
    }
    bytes_ += message->bytes.size();
    queue_.push_back(message);
    return Offer::Queued;
}

void ViewerQueue::Pop() {
    if (queue_.empty()) {
        return;
    }
    bytes_ -= queue_.front()->bytes.size();
    queue_.pop_front();
    // Caught up once half the way back: at once, a viewer near the limit would flip to and fro.
    if (behind_ && bytes_ <= limits_.keyOnlyBytes / 2) {
        behind_ = false;
    }
}

} // namespace vlnet::serve
