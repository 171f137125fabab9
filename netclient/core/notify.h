// Notify: the one road of every event to the host, and LogError, the error log file.
// Both are called from any of the client's threads and from the caller's thread.
#pragma once

#include <cstdint>
#include <string>

struct ClientContext;

namespace vlnet {

// The host's callback if one is registered (exceptions caught), else an X11 ClientMessage to the
// client's notifyWnd, else nothing.
void Notify(const ClientContext *client, int32_t code, int32_t value);

// End of file: reaches the callback only (userData 0), never a window.
void NotifyEndOfFile(const ClientContext *client);

// Appends "hh-mm-ss  " and the formatted message to the error log file; the file is opened and
// closed for every line, and a file that cannot be opened drops the line.
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// $VLNET_LOG_FILE, else ${XDG_STATE_HOME:-~/.local/state}/vlnet/vl_log.txt.
std::string LogFilePath();

} // namespace vlnet
