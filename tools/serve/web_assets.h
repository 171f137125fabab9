// The gateway's page: the files of tools/serve/web/, built into the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlnet::serve {

struct EmbeddedFile {
    const char *path; // "/index.html"
    const char *bytes;
    size_t length;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

struct WebAsset {
    std::string_view body;
    const char *contentType;
};

// The file served at `path`, or null. The login page is not among them (LoginPage).
const WebAsset *FindWebAsset(const std::string &path);
// The login page with `message` (escaped) in it.
std::string LoginPage(const std::string &message);
// Text made safe to stand in HTML.
std::string HtmlEscape(std::string_view text);

} // namespace vlnet::serve
