/*
 * Gives each remembered path a fresh id and resolves ids back under one lock, with order_ keeping
 * insertion order so its front is the oldest.
 */
#include "tools/serve/recording_ids.h"

namespace vlnet::serve {

std::string RecordingIds::Remember(const std::string &path) {
    const std::lock_guard<std::mutex> guard(lock_);
    std::string id = "r" + std::to_string(next_++);
    paths_[id] = path;
    order_.push_back(id);
    // With a limit of 2, remembering r3 drops r1, whose lookup then finds nothing.
    if (order_.size() > limit_) {
        paths_.erase(order_.front());
        order_.pop_front();
    }
    return id;
}

std::optional<std::string> RecordingIds::Path(const std::string &id) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = paths_.find(id);
    if (found == paths_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace vlnet::serve
