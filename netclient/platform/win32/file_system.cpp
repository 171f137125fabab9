#include "platform/error_log.h"
#include "platform/file_system.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace vlnet {

bool IsDirectory(const std::string &path) {
    struct _stat64 info {};
    return _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

bool MakeDirectory(const std::string &path) {
    return _mkdir(path.c_str()) == 0 || (errno == EEXIST && IsDirectory(path));
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

int OpenForReading(const char *path) {
    return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenForUpdate(const char *path) { return _open(path, _O_RDWR | _O_BINARY | _O_NOINHERIT); }

void CloseDescriptor(int fd) { _close(fd); }

int64_t FileSize(int fd) {
    struct _stat64 info {};
    return _fstat64(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

namespace {

// A transfer with its own offset: the descriptor's position is not used, so threads that read
// the same file do not disturb each other.
struct Positioned {
    HANDLE handle;
    OVERLAPPED at{};
    DWORD count;

    Positioned(int fd, size_t n, int64_t offset)
        : handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))),
          count(n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n)) {
        at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    }
    bool Valid(int64_t offset) const { return handle != INVALID_HANDLE_VALUE && offset >= 0; }
};

} // namespace

int64_t ReadAt(int fd, void *buffer, size_t n, int64_t offset) {
    Positioned io(fd, n, offset);
    DWORD got = 0;
    if (!io.Valid(offset)) {
        return -1;
    }
    if (!ReadFile(io.handle, buffer, io.count, &got, &io.at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

int64_t WriteAt(int fd, const void *data, size_t n, int64_t offset) {
    Positioned io(fd, n, offset);
    DWORD put = 0;
    if (!io.Valid(offset) || !WriteFile(io.handle, data, io.count, &put, &io.at)) {
        return -1;
    }
    return put;
}

bool Truncate(int fd, int64_t size) { return _chsize_s(fd, size) == 0; }

bool SyncToDisk(int fd) { return _commit(fd) == 0; }

// The cache manager's lazy writer writes dirty pages within a few seconds; there is no call to
// start it early without waiting for the disk.
void StartWriteBack(std::FILE * /*file*/, uint64_t /*from*/, uint64_t /*length*/) {}

// $VLNET_LOG_FILE; else c:\vl_log.txt, where the hosts of this library have always found it,
// when it can be written; else the user's local application data folder.
std::string LogFilePath() {
    if (const char *file = std::getenv("VLNET_LOG_FILE"); file != nullptr && *file != '\0') {
        return file;
    }
    static const std::string chosen = [] {
        const std::string classic = "c:\\vl_log.txt";
        if (std::FILE *file = std::fopen(classic.c_str(), "a")) {
            std::fclose(file);
            return classic;
        }
        const char *local = std::getenv("LOCALAPPDATA");
        return local != nullptr && *local != '\0' ? std::string(local) + "\\vlnet\\vl_log.txt"
                                                   : std::string();
    }();
    return chosen;
}

} // namespace vlnet
