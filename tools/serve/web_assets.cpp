#include "tools/serve/web_assets.h"

#include <map>

namespace vlnet::serve {

namespace {

const char *TypeOf(std::string_view path) {
    const auto ends = [&](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".html")) {
        return "text/html; charset=utf-8";
    }
    if (ends(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (ends(".css")) {
        return "text/css; charset=utf-8";
    }
    if (ends(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

const std::map<std::string, WebAsset> &Assets() {
    static const std::map<std::string, WebAsset> assets = [] {
        std::map<std::string, WebAsset> made;
        for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
            const EmbeddedFile &file = kEmbeddedFiles[i];
            if (std::string_view(file.path) != "/login.html") {
                made[file.path] = {{file.bytes, file.length}, TypeOf(file.path)};
            }
        }
        return made;
    }();
    return assets;
}

} // namespace

const WebAsset *FindWebAsset(const std::string &path) {
    const auto found = Assets().find(path);
    return found == Assets().end() ? nullptr : &found->second;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string LoginPage(const std::string &message) {
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (std::string_view(kEmbeddedFiles[i].path) == "/login.html") {
            std::string page(kEmbeddedFiles[i].bytes, kEmbeddedFiles[i].length);
            const std::string mark = "{{message}}";
            if (const auto at = page.find(mark); at != std::string::npos) {
                page.replace(at, mark.size(), HtmlEscape(message));
            }
            return page;
        }
    }
    return "<!doctype html><title>vlnet</title><p>log in</p>";
}

} // namespace vlnet::serve
