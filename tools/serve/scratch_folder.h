// The server's own scratch folder: where exports and snapshots are made before they are sent.
// Made on first use (only this user may enter it), removed when the server stops.
//
// Threads: the workers ask for files; the main thread removes it at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace vlnet::serve {

class ScratchFolder {
public:
    // `base`: where the folder is made; the system's temporary folder when empty.
    explicit ScratchFolder(std::filesystem::path base = {}) : base_(std::move(base)) {}
    ~ScratchFolder() { Remove(); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // A new name in the folder ("KIND-N.EXTENSION"); empty, with the reason, when there is none.
    std::string NewFile(const char *kind, const char *extension, std::string &why);
    void Remove();
    std::string Folder() const; // empty until the first file

private:
    const std::filesystem::path base_;
    mutable std::mutex lock_; // guards folder_ and files_
    std::string folder_;
    uint64_t files_ = 0;
};

} // namespace vlnet::serve
