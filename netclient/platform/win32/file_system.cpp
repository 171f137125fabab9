#include "platform/error_log.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <direct.h>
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
