// What several verbs share: the error line, the clock, the names of the library's codes, the
// interrupt that ends a verb, and the address as it may be shown.
#pragma once

#include "tools/verbs/option_table.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vlnet::tools {

// "vlnet: " and the formatted line on stderr; 1, the failed verb's exit status.
int Fail(const char *format, const char *what);
// The refusal of a verb's options: "unknown VERB option X (see vlnet --help)" for an option it
// does not have or one without its value, "--X takes N, not "V"" for a value it does not take.
int FailOptions(const char *verb, const OptionError &error);

// An address as it may be shown: the password of a URL's "user:password@" becomes "***", so it
// reaches no terminal, log or window title.
std::string Shown(std::string_view address);

// Copies text into one of the interface's fixed fields; false (nothing copied) if it does not
// fit with its terminating zero.
template <size_t N> bool CopyField(char (&field)[N], const char *text) {
    const size_t length = std::strlen(text);
    if (length >= N) {
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}
// $VLNET_PASSWORD into params.password: from the environment so that it does not show in the
// process list. False with the error printed when it is too long.
bool TakePasswordFromEnvironment(ClientParams &params);

// Milliseconds of a steady clock, for the tool's own waits and reports.
uint32_t NowMs();
void SleepMs(uint32_t ms);
// Whether LIMIT seconds (0: none) have passed since STARTED.
bool TimeIsUp(uint32_t started, long limitSeconds);

// Progress is drawn on a terminal only, not into a file or a pipe.
bool StandardErrorIsTerminal();

// Pictures the client has handed to its window (or counted, without one).
uint64_t PicturesShown(VLNET_HANDLE client);

const char *VideoName(int codec);
const char *AudioName(int codec);
const char *StateName(int32_t state);
// A notification in words: "link 0 (playing)", "recording started", "end of file"...
std::string NotificationText(int32_t code, int32_t value);

// Set by SIGINT and SIGTERM once CatchInterrupts has run: the verb ends as if its time were up.
extern std::atomic<int> interrupted;
void CatchInterrupts();

} // namespace vlnet::tools
