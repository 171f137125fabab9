#include "create_full_path.h"

#include "platform/file_system.h"

#include <cerrno>
#include <string>

namespace vlnet {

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
        if (!first && !prefix.empty() && !IsDirectory(prefix) && !MakeDirectory(prefix)) {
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
