/*
 * Command text is built by one printf-style helper, and answers are read through a line cursor
 * that feeds a bounded parser of "@n" fields. Apart from the relay answer, which is searched for
 * its keywords, an answer must have an exact line count before its numbers are looked at, and they
 * are used only when the parser reports as many as were asked for. Event bytes are written at the
 * framer's Tail(); Received() joins them to what was left over and cuts out whole messages, which
 * ParseEvent() then classifies. A cursor only borrows its text, so the text must outlive it.
 */
#include "mctp.h"

#include "platform/printf_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vlnet {
namespace {

constexpr size_t kLineMax = 1100; // longer than any answer a single receive can hold

std::string Format(const char *format, ...) VLNET_PRINTF(1, 2);
std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up args, so the call that writes needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A failed measurement gives an empty string. The writing call is given size() + 1 because it
    // also writes a NUL, which lands on the string's own terminator.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The answer's lines after checking the count; the header line skipped.
bool SecondLine(const char *answer, int lines, char *line) {
    LineCursor cursor;
    cursor.Attach(answer);
    // CountLines() leaves the cursor at the start, so the first ReadLine() takes the header and
    // the second overwrites it in the same buffer, which must hold kLineMax bytes.
    return cursor.CountLines() == lines && cursor.ReadLine(line, kLineMax) &&
           cursor.ReadLine(line, kLineMax);
}

} // namespace

void LineCursor::Attach(const char *t) {
    text = t;
    pos = 0;
    len = t == nullptr ? 0 : static_cast<uint32_t>(std::strlen(t));
}

int LineCursor::CountLines() {
    pos = 0;
    if (text == nullptr || len == 0) {
        return 0;
    }
    int lines = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            ++lines;
        }
    }
    // Text after the last "\n" counts as a line too: "a\nb" and "a\nb\n" both give 2.
    return text[len - 1] == '\n' ? lines : lines + 1;
}

bool LineCursor::ReadLine(char *dest, size_t destSize) {
    if (text == nullptr || pos >= len || destSize == 0) {
        return false;
    }
    uint32_t end = pos;
    while (end < len && text[end] != '\n') {
        ++end;
    }
    if (end < len) {
        ++end; // the "\n" belongs to the line
    }
    // The position moves past the whole line even when the copy is cut: with destSize 4,
    // "abcdef\n" gives "abc" and the next read starts on the following line.
    const size_t copy = std::min<size_t>(end - pos, destSize - 1);
    std::memcpy(dest, text + pos, copy);
    dest[copy] = '\0';
    pos = end;
    return true;
}

// Blanks are accepted after an "@" but not before one, so "@5 @6" gives 1 field, and "@12@-3@x"
// gives 2. Entries of `out` from the returned index on are left untouched, so callers compare the
// result with `count` before using them.
int ParseFields(std::string_view line, int32_t *out, int count) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (at >= line.size() || line[at] != '@') {
            return i;
        }
        ++at;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        bool negative = false;
        if (at < line.size() && (line[at] == '-' || line[at] == '+')) {
            negative = line[at] == '-';
            ++at;
        }
        int64_t value = 0;
        size_t digits = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            value = value * 10 + (line[at] - '0');
            // Checking at each digit keeps the int64 from overflowing on a long run of digits. The
            // bound is one above the int32 maximum so that -2147483648 still passes; the same
            // digits without a minus are refused below, once the sign is known.
            if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) {
                return i; // out of range: not a number this protocol sends
            }
            ++at;
            ++digits;
        }
        value = negative ? -value : value;
        if (digits == 0 || value > std::numeric_limits<int32_t>::max() ||
            value < std::numeric_limits<int32_t>::min()) {
            return i;
        }
        out[i] = static_cast<int32_t>(value);
    }
    return count;
}

std::string MdMessage(int32_t op, int32_t channel) {
    return Format("CMD:MD MCTP/1.0 CS\n@%d@%d@%d@%d@%d@%d@%d@%d\nEND\n", op, channel, 0, 0, 0, 0,
                  0, 0);
}

// Sends all 16 regions, enabled or not, one line each with the region's index as third field. With
// the header and "END" this makes 18 lines, and the enable flag and rectangle stand at the same
// field positions that ParseMdReadAnswer() reads.
std::string MdSaveMessage(int32_t channel, const MdInfo &info) {
    std::string message = "CMD:MD MCTP/1.0 CS\n";
    for (int i = 0; i < 16; ++i) {
        const MdRegion &r = info.regions[i];
        message += Format("@%d@%d@%d@%d@%d@%d@%d@%d\n", 1, channel, i,
                          static_cast<int32_t>(info.enable[i]), r.left, r.top, r.right, r.bottom);
    }
    return message + "END\n";
}

std::string AlarmStopMessage(int32_t alarm, int32_t channel) {
    return Format("CMD:ALARM MCTP/1.0 CS\n@%d@%d@%d\nEND\n", 1, alarm, channel);
}

std::string VideoParamMessage(int32_t op, int32_t channel, int32_t a, int32_t b, int32_t c) {
    // Only the low byte of each value is sent: 300 goes out as 44, and -1 as 255.
    return Format("CMD:VCTRL MCTP/1.0 CS\n@%d@%d@%d@%d@%d@\nEND\n", op, channel, a & 0xFF,
                  b & 0xFF, c & 0xFF);
}

std::string PtzMessage(int32_t channel, int32_t command, int32_t parameter) {
    return Format("CMD:PTZ MCTP/1.0\n@%d@%d@%d\nEND\n", channel, command, parameter);
}

std::string RelayQueryMessage(const char *host, int32_t channel, int32_t rtspPort, const char *user,
                              const char *password) {
    // A null pointer must not reach %s, so it is sent as an empty value.
    return Format("SYSTEM QUERY KEY\nhost:%s\nchannel:%d\nrtsp port:%d\nuser:%s\npsw:%s\nEND\n",
                  host != nullptr ? host : "", channel, rtspPort, user != nullptr ? user : "",
                  password != nullptr ? password : "");
}

std::string LoginMessage(const char *sessionId, int32_t channel) {
    return Format("CMD:ALIVE MCTP/1.0 CS\n@%s@%d\nEND\n", sessionId != nullptr ? sessionId : "",
                  channel);
}

std::string TalkMessage(int32_t channel, int32_t codecValue) {
    return Format("CMD:TALK MCTP/1.0 CS\n@%d@%d@\nEND\n", channel, codecValue);
}

std::optional<TalkReply> ParseTalkReply(const char *answer) {
    LineCursor cursor;
    cursor.Attach(answer);
    char line[kLineMax];
    // This reply is two lines long, not three, and its header is checked as well, so SecondLine()
    // does not fit. Whether the device accepted is left to the caller.
    if (cursor.CountLines() != 2 || !cursor.ReadLine(line, sizeof line) ||
        std::strstr(line, "CMD:TALK") == nullptr || !cursor.ReadLine(line, sizeof line)) {
        return std::nullopt;
    }
    int32_t fields[2] = {};
    if (ParseFields(line, fields, 2) != 2) {
        return std::nullopt;
    }
    return TalkReply{fields[0], fields[1]};
}

bool ResultAnswerOk(const char *answer, int fields) {
    char line[kLineMax];
    int32_t values[8] = {};
    // The limit of 8 protects `values`. With `fields` below 3 the third value stays 0, so the
    // answer is judged a failure.
    return fields <= 8 && SecondLine(answer, 3, line) &&
           ParseFields(line, values, fields) == fields && values[2] == 1;
}

bool ParseMdReadAnswer(const char *answer, MdInfo &info) {
    LineCursor cursor;
    cursor.Attach(answer);
    char line[kLineMax];
    if (cursor.CountLines() != 18 || !cursor.ReadLine(line, sizeof line) ||
        std::strstr(line, "CMD:MD MCTP/1.0") == nullptr) {
        return false;
    }
    // A region's index is the position of its line; the index field in the line is not compared
    // with it. The 18th line is counted but not read.
    for (int i = 0; i < 16; ++i) {
        int32_t f[8];
        if (!cursor.ReadLine(line, sizeof line) || ParseFields(line, f, 8) != 8) {
            return false;
        }
        info.enable[i] = static_cast<uint8_t>(f[3]);
        info.regions[i] = MdRegion{f[4], f[5], f[6], f[7]};
    }
    return true;
}

bool ParseVideoParamAnswer(const char *answer, int32_t values[3]) {
    char line[kLineMax];
    int32_t f[5];
    // `values` is written only after all five numbers have parsed, so a refused answer leaves the
    // caller's values as they were.
    if (!SecondLine(answer, 3, line) || ParseFields(line, f, 5) != 5) {
        return false;
    }
    values[0] = f[2];
    values[1] = f[3];
    values[2] = f[4];
    return true;
}

bool LoginAnswerOk(const char *answer) {
    char line[kLineMax];
    int32_t f[3];
    // Any nonzero third number counts as success here, whereas ResultAnswerOk() insists on 1.
    return SecondLine(answer, 3, line) && ParseFields(line, f, 3) == 3 && f[2] != 0;
}

std::optional<int32_t> ParseRelayAnswer(const char *answer) {
    if (answer == nullptr || std::strstr(answer, "SYSTEM OK\n") == nullptr) {
        return std::nullopt;
    }
    const char *channel = std::strstr(answer, "channel:");
    if (channel == nullptr) {
        return std::nullopt;
    }
    channel += std::strlen("channel:");
    // Without the "\n" the number may have been cut short in transit, so it is not used.
    const char *end = std::strchr(channel, '\n');
    if (end == nullptr) {
        return std::nullopt;
    }
    int32_t value = 0;
    const std::string digits(channel, end);
    // Putting "@" in front lets ParseFields() do the range check: "channel:7\n" becomes "@7" and
    // gives 7, while "channel:abc\n" gives 0.
    std::string field = "@" + digits;
    if (ParseFields(field, &value, 1) != 1) {
        value = 0;
    }
    return value;
}

void EventFramer::Received(size_t n, std::vector<std::string> &out) {
    // The count is capped at the free room, and the buffer has one byte beyond kCapacity, so the
    // NUL always fits.
    held += std::min(n, Room());
    buffer[held] = '\0';
    while (true) {
        const std::string_view text(buffer, held);
        const size_t cmd = text.find("CMD");
        const size_t end = text.find("END\n");
        if (cmd == std::string_view::npos || end == std::string_view::npos) {
            break;
        }
        // When the first "END\n" comes before the first "CMD", only the stray part is dropped:
        // "END\nCMD:X\nEND\n" loses 4 bytes, and the next pass takes the 10-byte message.
        if (end >= cmd) {
            out.emplace_back(text.substr(cmd, end + 4 - cmd));
        }
        // Through this "END\n": a message taken, or text that belongs to none.
        const size_t used = end + 4;
        // The message has already been copied into `out`, so its bytes can be overwritten. Each
        // pass removes at least the 4 bytes of "END\n", so the loop ends.
        std::memmove(buffer, buffer + used, held - used);
        held -= used;
        buffer[held] = '\0';
    }
    if (held == kCapacity) {
        held = 0; // a full buffer with no message in it would stop the channel for good
        buffer[0] = '\0';
    }
}

DeviceEvent ParseEvent(const std::string &message) {
    DeviceEvent event;
    LineCursor cursor;
    cursor.Attach(message.c_str());
    char line[kLineMax];
    if (message.find("CMD:MD") != std::string::npos) {
        event.kind = DeviceEventKind::Md;
        const int lines = cursor.CountLines();
        if (lines < 3 || lines > 18) {
            return event;
        }
        event.mdUsed = true;
        cursor.ReadLine(line, sizeof line);
        // The first and last lines are not region lines, hence lines - 2. A line that does not
        // qualify is skipped without spoiling the others, so mdUsed can be true with an empty
        // mask.
        for (int i = 0; i < lines - 2 && cursor.ReadLine(line, sizeof line); ++i) {
            int32_t f[8];
            if (ParseFields(line, f, 8) != 8 || f[1] != 1 || f[2] < 0 || f[2] > 15) {
                continue;
            }
            // The range check above keeps the shift within 0 to 15. "@1@1@4@10@20@30@40@0" sets
            // bit 4 (mask 16) and adds region 4 with the rectangle 10, 20, 30, 40; here the
            // rectangle starts at the fourth field, one earlier than in the read answer.
            event.md.mask |= 1U << f[2];
            event.md.regions.push_back({f[2], MdRegion{f[3], f[4], f[5], f[6]}});
        }
        return event;
    }
    if (message.find("CMD:ALARM") != std::string::npos) {
        if (cursor.CountLines() != 3) {
            event.kind = DeviceEventKind::BadAlarm;
            return event;
        }
        event.kind = DeviceEventKind::Alarm;
        cursor.ReadLine(line, sizeof line);
        cursor.ReadLine(line, sizeof line);
        int32_t f[2];
        // Only a first field of 2 is reported: "@2@5" notifies with value 5. Other well-formed
        // lines keep the kind Alarm but leave notify false.
        if (ParseFields(line, f, 2) == 2 && f[0] == 2) {
            event.notify = true;
            event.alarmValue = f[1];
        }
    }
    return event;
}

} // namespace vlnet
