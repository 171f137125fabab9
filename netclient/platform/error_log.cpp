#include "error_log.h"

#include "platform/create_full_path.h"
#include "platform/file_system.h"
#include "platform/ticks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vlnet {

void LogError(const char *format, ...) {
    const int savedErrno = errno; // callers pass errno among the arguments; keep it for them
    const std::string path = LogFilePath();
    if (path.empty()) {
        return;
    }
    FILE *file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        CreateFullPath(path.c_str()); // the log's own folder may not exist on a new machine
        file = std::fopen(path.c_str(), "a");
        if (file == nullptr) {
            errno = savedErrno;
            return;
        }
    }
    va_list args;
    va_start(args, format);
    const std::tm local = LocalTime(WallClockNow());
    std::fprintf(file, "%02d-%02d-%02d  ", local.tm_hour, local.tm_min, local.tm_sec);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fflush(file);
    std::fclose(file);
    errno = savedErrno;
}

} // namespace vlnet
