/*
 * Wraps the POSIX file calls behind plain bools, byte counts and descriptors, and derives the log
 * file's path from the environment. A descriptor from either open function serves the positioned
 * reads and writes until CloseDescriptor. No state is kept between calls.
 */
#include "platform/error_log.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlnet {

bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectory(const std::string &path) {
    // A directory that already exists counts as success, even when another process made it a
    // moment earlier; a plain file of that name does not.
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

int OpenForReading(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

int OpenForUpdate(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

void CloseDescriptor(int fd) { close(fd); }

int64_t FileSize(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

int64_t ReadAt(int fd, void *buffer, size_t n, int64_t offset) {
    return pread(fd, buffer, n, static_cast<off_t>(offset));
}

int64_t WriteAt(int fd, const void *data, size_t n, int64_t offset) {
    return pwrite(fd, data, n, static_cast<off_t>(offset));
}

bool Truncate(int fd, int64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool SyncToDisk(int fd) { return fsync(fd) == 0; }

void StartWriteBack(std::FILE *file, uint64_t from, uint64_t length) {
    // Starts the writing without waiting for it to finish. This works on the descriptor, so bytes
    // still in the stdio buffer are not covered.
    sync_file_range(fileno(file), static_cast<off_t>(from), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

std::string LogFilePath() {
    // A variable set to an empty string counts as unset. With only HOME=/home/me the result is
    // /home/me/.local/state/vlnet/vl_log.txt; with none of the three it is empty.
    if (const char *file = std::getenv("VLNET_LOG_FILE"); file != nullptr && *file != '\0') {
        return file;
    }
    std::string stateDir;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
        stateDir = xdg;
    } else if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        stateDir = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return stateDir + "/vlnet/vl_log.txt";
}

} // namespace vlnet
