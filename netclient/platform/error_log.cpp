#include "error_log.h"

#include "platform/ticks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace vlnet {
namespace {

// Creates the directories of a log path; the log's own folder may not exist on a new machine.
void MakeParents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return;
        }
    }
}

} // namespace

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

void LogError(const char *format, ...) {
    const int savedErrno = errno; // callers pass errno among the arguments; keep it for them
    const std::string path = LogFilePath();
    if (path.empty()) {
        return;
    }
    FILE *file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        MakeParents(path);
        file = std::fopen(path.c_str(), "a");
        if (file == nullptr) {
            errno = savedErrno;
            return;
        }
    }
    const std::time_t now = WallClockNow();
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(file, "%02d-%02d-%02d  ", local.tm_hour, local.tm_min, local.tm_sec);
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fflush(file);
    std::fclose(file);
    errno = savedErrno;
}

} // namespace vlnet
