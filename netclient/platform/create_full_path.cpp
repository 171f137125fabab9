#include "create_full_path.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace vlnet {
namespace {

bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool CreateFullPath(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const std::string text(path);
    const char separator = text.find('/') != std::string::npos ? '/' : '\\';
    const size_t last = text.rfind(separator);
    if (last == std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string directory = text.substr(0, last);
    if (directory.empty() || IsDirectory(directory)) { // an empty part is the root
        return true;
    }
    // Each prefix ending before a separator, then the whole directory part; the first prefix
    // (root, drive or first component) is taken as given.
    size_t at = directory.find(separator);
    bool first = true;
    while (true) {
        const std::string prefix = at == std::string::npos ? directory : directory.substr(0, at);
        if (!first && !prefix.empty() && !IsDirectory(prefix) && mkdir(prefix.c_str(), 0755) != 0 &&
            errno != EEXIST) {
            return false;
        }
        first = false;
        if (at == std::string::npos) {
            break;
        }
        at = directory.find(separator, at + 1);
    }
    if (!IsDirectory(directory)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace vlnet
