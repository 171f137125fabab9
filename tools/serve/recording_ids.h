// The ids the recording searches hand out ("r1", "r2", ...) for the files they found, so that a
// browser names a recording to play or export and never a path. The oldest are forgotten past
// a limit, so a long-running server's memory stays bounded.
//
// Threads: searches on the workers remember; the server's thread and the workers look up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vlnet::serve {

class RecordingIds {
public:
    explicit RecordingIds(size_t limit = 50000) : limit_(limit) {}

    std::string Remember(const std::string &path);
    std::optional<std::string> Path(const std::string &id) const;

private:
    const size_t limit_;
    mutable std::mutex lock_; // guards the rest
    std::map<std::string, std::string> paths_;
    std::deque<std::string> order_;
    uint64_t next_ = 1;
};

} // namespace vlnet::serve
