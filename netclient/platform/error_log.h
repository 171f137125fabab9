// The error log file: time-stamped lines about failures a user may need to see later (a record
// file that could not be created, a talk device that would not open). Any thread may write.
#pragma once

#include "platform/printf_format.h"

#include <string>

namespace vlnet {

// Appends "hh-mm-ss  " and the formatted message to the error log file; the file is opened and
// closed for every line, and a file that cannot be opened drops the line. errno is kept.
void LogError(const char *format, ...) VLNET_PRINTF(1, 2);

// $VLNET_LOG_FILE; else on Linux ${XDG_STATE_HOME:-~/.local/state}/vlnet/vl_log.txt, on
// Windows c:\vl_log.txt when writable, else %LOCALAPPDATA%\vlnet\vl_log.txt (file_system.cpp).
std::string LogFilePath();

} // namespace vlnet
