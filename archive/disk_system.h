// What the archive asks of the operating system about a folder: its syncing, its space, whether
// it may be written. One file per platform behind this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlnet::archive {

// Makes the folder's entries (files made, renamed or unlinked in it) durable: fsync of the
// folder where POSIX has it; nothing to do on Windows, whose file system logs its metadata.
// False with the reason when the folder cannot be synced.
bool SyncFolder(const std::string &folder, std::string &why);

struct DiskSpace {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0; // what an unprivileged writer may still use
};
// Nothing when the folder cannot be asked.
std::optional<DiskSpace> QueryDiskSpace(const std::string &folder);

// Makes a written file's bytes durable (fsync; FlushFileBuffers on Windows): a closed segment
// before its row is committed. False with the reason.
bool SyncFile(const std::string &path, std::string &why);

// Makes (or empties) the file and writes the text into it, synced to the disk before it returns.
bool WriteFileSynced(const std::string &path, std::string_view text, std::string &why);

// Whether the folder may be written: not on a read-only mount, not refused to this process.
bool FolderWritable(const std::string &folder);

} // namespace vlnet::archive
