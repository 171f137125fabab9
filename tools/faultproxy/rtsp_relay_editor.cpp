/*
 * Passes an RTSP byte stream through piece by piece and hands its Transport header lines to a
 * callback that may replace them. Feed is a state machine over messages, bodies and interleaved
 * frames; its state outlasts the call, so input may be cut anywhere. Header lines are collected
 * until their newline, while bodies and frame payloads are copied as they come, so text in them is
 * never mistaken for a header. PortsOf and WithPorts read and replace the port pair in such a
 * line.
 */
#include "rtsp_relay_editor.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace faultproxy {
namespace {

// Header names in RTSP ignore case. The casts matter because tolower is undefined for negative
// char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

// Wants two numbers joined by a dash right after the parameter: "5000-5001" works, a single "5000"
// gives nullopt. The first port must not be 0, and neither may exceed 65535.
std::optional<PortPair> PortsOf(std::string_view line, std::string_view parameter) {
    const size_t at = line.find(parameter);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char *p = line.data() + at + parameter.size();
    const char *end = line.data() + line.size();
    unsigned first = 0;
    unsigned second = 0;
    auto parsed = std::from_chars(p, end, first);
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '-') {
        return std::nullopt;
    }
    parsed = std::from_chars(parsed.ptr + 1, end, second);
    if (parsed.ec != std::errc() || first == 0 || first > 65535 || second > 65535) {
        return std::nullopt;
    }
    return PortPair{static_cast<uint16_t>(first), static_cast<uint16_t>(second)};
}

std::string WithPorts(std::string_view line, std::string_view parameter, PortPair ports) {
    const size_t at = line.find(parameter);
    if (at == std::string_view::npos) {
        return std::string(line);
    }
    const size_t from = at + parameter.size();
    // Replaces only the run of digits and dashes, so later parameters and the line end survive.
    const size_t to = line.find_first_not_of("0123456789-", from);
    return std::string(line.substr(0, from)) + std::to_string(ports.first) + "-" +
           std::to_string(ports.second) +
           std::string(to == std::string_view::npos ? std::string_view{} : line.substr(to));
}

void RtspRelayEditor::EndOfLine(std::string &out) {
    if (StartsWithNoCase(line_, "Transport:")) {
        out += edit_(line_);
    } else {
        out += line_;
    }
    if (StartsWithNoCase(line_, "Content-Length:")) {
        size_t value = 0;
        // 15 is the length of "Content-Length:".
        const char *p = line_.data() + 15;
        const char *end = line_.data() + line_.size();
        while (p < end && *p == ' ') {
            ++p;
        }
        if (std::from_chars(p, end, value).ec == std::errc()) {
            contentLength_ = value;
        }
    }
    const bool blank = line_ == "\r\n" || line_ == "\n";
    line_.clear();
    if (blank) {
        // The blank line ends the header. The length is reset so that a following message without
        // one is taken to have no body.
        left_ = contentLength_;
        contentLength_ = 0;
        state_ = left_ > 0 ? State::Body : State::Start;
    } else {
        state_ = State::Header;
    }
}

void RtspRelayEditor::Feed(const uint8_t *data, size_t length, std::string &out) {
    size_t at = 0;
    while (at < length) {
        switch (state_) {
        case State::Body:
        case State::Frame: {
            const size_t take = std::min(left_, length - at);
            out.append(reinterpret_cast<const char *>(data + at), take);
            at += take;
            left_ -= take;
            if (left_ == 0) {
                state_ = State::Start;
            }
            break;
        }
        case State::Start:
            // Only a '$' at the start of a message opens a frame. Otherwise no byte is consumed
            // and Header reads it. A partly collected frame header keeps line_ non-empty, so its
            // remaining bytes skip this test.
            if (line_.empty() && data[at] != '$') {
                state_ = State::Header;
                break;
            }
            // An interleaved frame: its four header bytes give the length.
            line_ += static_cast<char>(data[at++]);
            if (line_.size() == 4) {
                // High byte first: 0x05 and 0xDC give 5 * 256 + 220 = 1500.
                left_ = static_cast<size_t>(static_cast<uint8_t>(line_[2]) << 8 |
                                            static_cast<uint8_t>(line_[3]));
                out += line_;
                line_.clear();
                state_ = left_ > 0 ? State::Frame : State::Start;
            }
            break;
        case State::Header: {
            const auto *begin = data + at;
            const auto *newline = std::find(begin, data + length, '\n');
            // Includes the newline when there is one, otherwise takes all that is left.
            const size_t take = static_cast<size_t>(newline - begin) + (newline != data + length);
            line_.append(reinterpret_cast<const char *>(begin), take);
            at += take;
            if (!line_.empty() && line_.back() == '\n') {
                EndOfLine(out);
            } else if (line_.size() > kLongestLine) {
                // Bounds the memory for input without newlines: the text goes out unedited, and
                // what follows is collected as a new line.
                out += line_;
                line_.clear();
            }
            break;
        }
        }
    }
}

} // namespace faultproxy
