/*
 * Trims white space and escapes text for XML; Trim returns a view into its argument, so that text
 * must outlive the result.
 */
#include "onvif/soap_text.h"

#include <cctype>

namespace onvif::soap {

std::string_view Trim(std::string_view text) {
    // The cast is needed because isspace is undefined for negative char values, which UTF-8 bytes
    // can be.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Compared as unsigned so that UTF-8 bytes of 0x80 and above are kept, not mistaken
            // for control characters.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                out += c;
            }
        }
    }
    return out;
}

} // namespace onvif::soap
