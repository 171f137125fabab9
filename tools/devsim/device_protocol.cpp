/*
 * Moves bytes over a socket and cuts, checks and prints the text messages they carry. ReceiveMore
 * appends whatever arrives to a buffer owned by the caller, and TakeMessage cuts complete messages
 * off its front, so one read may yield no message or several. CommandWord, SplitLines and
 * ParseIntFields then work on the text of one message, while PrintableMessage turns one into a log
 * line. Nothing is kept between calls: a partial message lives only in the caller's buffer.
 */
#include "device_protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace devsim {

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // A stream socket may accept only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool ReceiveMore(int fd, int wakeFd, std::string &pending) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Checked before the data, so a wake-up wins even when bytes are waiting. The descriptor
        // is not read here and stays readable for later calls.
        if (fds[1].revents != 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (received <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<size_t>(received));
        return true;
    }
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Position just after the first "END\n" that starts a line, or npos.
size_t EndOfFirstMessage(std::string_view text) {
    constexpr std::string_view kEndLine = "END\n";
    if (StartsWith(text, kEndLine)) {
        return kEndLine.size();
    }
    // The leading newline in the pattern ties END to a line start. For "a\nEND\nb" the match is at
    // 1 and the result is 1 + 1 + 4 = 6, the index of "b".
    const size_t at = text.find("\nEND\n");
    return at == std::string_view::npos ? at : at + 1 + kEndLine.size();
}

std::optional<int> ParseInt(std::string_view text) {
    // from_chars accepts a leading '-' but no '+' or blanks, which is the shape "%d" writes.
    if (text.empty()) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range number sets the error; the end check rejects leftovers, as in "12x".
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> TakeMessage(std::string &pending) {
    const size_t end = EndOfFirstMessage(pending);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string message = pending.substr(0, end);
    pending.erase(0, end);
    return message;
}

// The views point into the caller's bytes, which must outlive them. Empty lines are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view message) {
    std::vector<std::string_view> lines;
    while (!message.empty()) {
        const size_t newline = message.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back(message);
            break;
        }
        lines.push_back(message.substr(0, newline));
        message.remove_prefix(newline + 1);
    }
    return lines;
}

std::string CommandWord(std::string_view message) {
    const std::string_view header = message.substr(0, message.find('\n'));
    if (header == "SYSTEM QUERY KEY") {
        return "QUERY";
    }
    if (!StartsWith(header, "CMD:")) {
        return "?";
    }
    // In "CMD:PTZ MCTP/1.0" the space is at 7, so 7 - 4 = 3 characters are taken. Without a space
    // the length becomes huge and substr clamps it to the end.
    const std::string_view word = header.substr(4, header.find(' ') - 4);
    static constexpr std::array<std::string_view, 6> kKnown = {"ALIVE", "MD",  "ALARM",
                                                               "VCTRL", "PTZ", "TALK"};
    for (const std::string_view known : kKnown) {
        if (word == known) {
            return std::string(word);
        }
    }
    return "?";
}

bool HeaderIsExact(std::string_view header, std::string_view command) {
    const std::string expected =
        "CMD:" + std::string(command) + (command == "PTZ" ? " MCTP/1.0" : " MCTP/1.0 CS");
    return header == expected;
}

std::optional<std::vector<int>> ParseIntFields(std::string_view line, size_t count,
                                               bool trailingAt) {
    if (trailingAt) {
        if (line.empty() || line.back() != '@') {
            return std::nullopt;
        }
        line.remove_suffix(1);
    }
    std::vector<int> values;
    while (!line.empty()) {
        // With count 2, "@3@-5" gives 3 and -5, and a third "@" fails here before its value is
        // parsed.
        if (line.front() != '@' || values.size() == count) {
            return std::nullopt;
        }
        line.remove_prefix(1);
        const std::string_view field = line.substr(0, line.find('@'));
        const std::optional<int> value = ParseInt(field);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
        line.remove_prefix(field.size());
    }
    if (values.size() != count) {
        return std::nullopt;
    }
    return values;
}

std::string PrintableMessage(std::string_view bytes) {
    std::string out;
    bool lineStart = true;
    while (!bytes.empty()) {
        if (lineStart && StartsWith(bytes, "psw:")) {
            out += "psw:***";
            const size_t newline = bytes.find('\n');
            // The newline stays in the input, so the ordinary path below prints it and starts the
            // next line.
            bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline);
            continue;
        }
        // Unsigned, since a negative char would be widened and print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        lineStart = byte == '\n';
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\\') {
            // Doubled so that a backslash followed by "n" in the input differs from a shown line
            // end.
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

} // namespace devsim
