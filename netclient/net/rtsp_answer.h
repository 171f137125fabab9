// An RTSP answer as text: where a whole one ends in what the socket delivered, and the parse of
// one into its status, headers and body. Each answer is parsed once; every reader of the other
// rtsp_*.h files takes that parsed answer, so a header is found by its name (in any case) and
// never inside another header's value or the body. Pure: no network, no state, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlnet::rtsp {

// One answer, read once: "RTSP/x.y NNN reason", the headers in their order and the body.
struct Answer {
    int status = 0;
    std::string reason;
    // Names as sent; values without the blanks around them, continuation lines joined by one
    // blank.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // everything after the blank line that ends the headers

    // The first header of that name, names compared without regard to case (RFC 2326); empty
    // when there is none.
    std::string_view Header(std::string_view name) const;
    bool Has(std::string_view name) const;
};
// nullopt when the text does not start with a status line "RTSP/x.y NNN ...". Headers run to
// the first empty line or the end of the text; lines without a colon are passed over.
std::optional<Answer> ParseAnswer(std::string_view text);

// Bytes of a complete answer (status line and headers through the blank line, then the
// Content-Length body) at the start of `received`; 0 while more is needed.
size_t CompleteAnswerLength(std::string_view received);

} // namespace vlnet::rtsp
