// Small text rules the requests and the readers share. Pure.
#pragma once

#include <string>
#include <string_view>

namespace onvif::soap {

// Without the white space around it.
std::string_view Trim(std::string_view text);

// For element text and attribute values: & < > " ' as entities, control characters but tab,
// line feed and carriage return dropped (XML 1.0 cannot carry them).
std::string Escape(std::string_view text);

} // namespace onvif::soap
