/*
 * Answers what the archive asks about folders and files with plain POSIX calls, keeping nothing
 * between calls. Durability takes two steps: fsync of a file covers its bytes, and only fsync of
 * its folder covers its name there, so a new file needs SyncFile or WriteFileSynced and then
 * SyncFolder.
 */
#include "archive/disk_system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vlnet::archive {

bool SyncFolder(const std::string &folder, std::string &why) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    // The result is kept rather than returned at once, so that the descriptor is closed on both
    // paths, and errno is read before close can change it.
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        why = folder + ": " + std::strerror(errno);
    }
    ::close(fd);
    return synced;
}

bool SyncFile(const std::string &path, std::string &why) {
    // fsync works on the file, not on this descriptor's own writes, so a read-only one will do.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        why = path + ": " + std::strerror(errno);
    }
    ::close(fd);
    return synced;
}

bool WriteFileSynced(const std::string &path, std::string_view text, std::string &why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take only part: of 100 bytes with 60 taken, the next call starts at 60 and asks
    // for 40.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            why = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        why = path + ": " + std::strerror(errno);
    }
    return ::close(fd) == 0 && synced;
}

std::optional<DiskSpace> QueryDiskSpace(const std::string &folder) {
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    // statvfs counts blocks in f_frsize units; f_bsize stands in when that is zero.
    const uint64_t unit = facts.f_frsize != 0 ? facts.f_frsize : facts.f_bsize;
    return DiskSpace{static_cast<uint64_t>(facts.f_blocks) * unit,
                     static_cast<uint64_t>(facts.f_bavail) * unit};
}

bool FolderWritable(const std::string &folder) {
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0 || (facts.f_flag & ST_RDONLY) != 0) {
        return false;
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace vlnet::archive
