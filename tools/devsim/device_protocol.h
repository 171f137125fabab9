// The simulator's own reading of the device's line protocol: cutting a connection's bytes into
// messages, naming a message's command and reading "@"-separated number fields. Deliberately
// independent of the client library's parser, so that the two can check each other.
// Pure functions without state: called from the simulator's connection threads and from the
// executable's printing callback, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Writes all of bytes to a stream socket (retrying after signals); false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);
// Waits until bytes arrive on fd (appending them to `pending`) or wakeFd becomes readable; false
// once woken, or when the peer closed the connection or it failed.
bool ReceiveMore(int fd, int wakeFd, std::string &pending);


// Removes and returns the first complete message at the front of `pending`: everything up to and
// including the first line that is exactly "END". An "END" inside another line (a password
// "xEND") does not end a message. Nothing while no such line has arrived.
std::optional<std::string> TakeMessage(std::string &pending);

// The lines of a message without their "\n"; a final piece without "\n" is a line as well.
std::vector<std::string_view> SplitLines(std::string_view message);

// "ALIVE", "MD", "ALARM", "VCTRL", "PTZ", "TALK" for a first line "CMD:<word>" (alone or followed by a
// space), "QUERY" for a first line "SYSTEM QUERY KEY", "?" for anything else.
std::string CommandWord(std::string_view message);

// True when `header` is exactly the header line the device expects for `command` (without
// "\n"): "CMD:<command> MCTP/1.0 CS", or "CMD:PTZ MCTP/1.0" for PTZ.
bool HeaderIsExact(std::string_view header, std::string_view command);

// Reads a field line "@n1@n2...@nCount" (with one more "@" at the end when `trailingAt`) of
// decimal int values. Nothing when the line has another shape, or a value is not a plain decimal
// that fits an int.
std::optional<std::vector<int>> ParseIntFields(std::string_view line, size_t count,
                                               bool trailingAt);

// One printable line for a received message: every "psw:" line's value replaced by "***", line
// ends shown as "\n", other control and non-ASCII bytes as "\xNN".
std::string PrintableMessage(std::string_view bytes);

} // namespace devsim
