/*
 * Measures a whole RTSP answer in received bytes and takes one apart into status, reason, headers
 * and body. CompleteAnswerLength does the first and ParseAnswer the second; they share no state.
 * The length scan knows only CRLF line ends, while the parse also takes a lone CR or LF. The
 * parsed Answer owns copies of its text, and Header and Has look names up in it without regard to
 * case.
 */
#include "rtsp_answer.h"

#include "net/rtsp_text.h"

#include <algorithm>

namespace vlnet::rtsp {

using text::EqualsNoCase;
using text::IsBlank;
using text::IsDigit;
using text::Trim;

// The view points into this Answer, so it must not outlive it. An absent header and an empty one
// look the same here; Has tells them apart.
std::string_view Answer::Header(std::string_view name) const {
    for (const auto &[key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool Answer::Has(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto &header) { return EqualsNoCase(header.first, name); });
}

std::optional<Answer> ParseAnswer(std::string_view text) {
    size_t at = 0;
    // Line ends left over before the status line are passed over.
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
    if (at >= text.size()) {
        return std::nullopt;
    }
    // Lines end at CRLF, and at a CR or LF alone (RFC 2326), so no value holds either.
    const auto nextLine = [text, &at] {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end;
        // Steps over one CR or LF, then over an LF that follows a CR, so CRLF is one line end.
        // Taken as two, it would yield an empty line and end the headers too early.
        if (at < text.size() && text[at++] == '\r' && at < text.size() && text[at] == '\n') {
            ++at;
        }
        return line;
    };
    // "RTSP/" major "." minor, blanks, a three-digit code, then a blank or the line end.
    const std::string_view status = nextLine();
    // Just after "RTSP/". The prefix is tested before digits() first runs, so a shorter line is
    // refused before this index is used.
    size_t i = 5;
    const auto digits = [status, &i] {
        const size_t first = i;
        while (i < status.size() && IsDigit(status[i])) {
            ++i;
        }
        return i - first;
    };
    if (status.substr(0, 5) != "RTSP/" || digits() == 0 || i >= status.size() || status[i] != '.') {
        return std::nullopt;
    }
    ++i;
    if (digits() == 0 || i >= status.size() || !IsBlank(status[i])) {
        return std::nullopt;
    }
    while (i < status.size() && IsBlank(status[i])) {
        ++i;
    }
    const size_t code = i;
    // Exactly three digits: "200" passes with or without a reason behind it, "2000" counts four
    // and is refused. The arithmetic below relies on this.
    if (digits() != 3 || (i < status.size() && !IsBlank(status[i]))) {
        return std::nullopt;
    }
    Answer answer;
    answer.status =
        (status[code] - '0') * 100 + (status[code + 1] - '0') * 10 + (status[code + 2] - '0');
    answer.reason = std::string(Trim(status.substr(i)));
    while (at < text.size()) {
        const std::string_view line = nextLine();
        if (line.empty()) {
            answer.body = std::string(text.substr(at));
            break;
        }
        // A line of blanks only lands here too: it adds nothing and does not end the headers.
        if (IsBlank(line.front())) {
            // A continuation of the previous header's value.
            const std::string_view more = Trim(line);
            if (!answer.headers.empty() && !more.empty()) {
                std::string &value = answer.headers.back().second;
                value += value.empty() ? "" : " ";
                value += more;
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // Only the first colon splits, so a URL in the value keeps its own.
        answer.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                    std::string(Trim(line.substr(colon + 1))));
    }
    return answer;
}

size_t CompleteAnswerLength(std::string_view received) {
    const size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) {
        return 0;
    }
    const size_t bodyStart = headersEnd + 4;
    size_t body = 0;
    const std::string_view headers = received.substr(0, headersEnd);
    for (size_t line = 0; line < headers.size();) {
        const size_t end = std::min(headers.find("\r\n", line), headers.size());
        const std::string_view text = headers.substr(line, end - line);
        constexpr std::string_view kLength = "content-length:";
        if (text.size() > kLength.size()) {
            bool match = true;
            for (size_t i = 0; i < kLength.size(); ++i) {
                const char c = text[i];
                match =
                    match && (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == kLength[i];
            }
            if (match) {
                size_t i = kLength.size();
                while (i < text.size() && text[i] == ' ') {
                    ++i;
                }
                for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                    body = body * 10 + static_cast<size_t>(text[i] - '0');
                    // Tested after each digit, so `body` cannot overflow. Above 1048576 the answer
                    // is taken to end at its blank line.
                    if (body > (1U << 20)) {
                        return bodyStart; // absurd lengths are not waited for
                    }
                }
            }
        }
        line = end + 2;
    }
    // With 100 bytes through the blank line and a Content-Length of 50, 149 received bytes give 0,
    // and 150 or more give 150.
    return received.size() >= bodyStart + body ? bodyStart + body : 0;
}

} // namespace vlnet::rtsp
