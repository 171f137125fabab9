#include "platform/error_log.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace vlnet {

bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectory(const std::string &path) {
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

std::string LogFilePath() {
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
