// The gateway's reading of a browser's request: the bytes through Beast's request parser with the
// gateway's limits, then what the gateway makes of what it parsed (the target and its query, a
// form body, the access rules over the headers); and the page's WebSocket command. Nothing may
// crash, read outside its input or grow without bound.
#include "tools/serve/access.h"
#include "tools/serve/query.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdint>
#include <string_view>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(vlnet::serve::kHeaderLimit);
    parser.body_limit(vlnet::serve::kBodyLimit);
    parser.eager(true);
    boost::beast::error_code error;
    size_t used = 0;
    while (used < size && !parser.is_done() && !error) {
        const size_t taken = parser.put(boost::asio::buffer(data + used, size - used), error);
        if (taken == 0) {
            break;
        }
        used += taken;
    }
    if (!error && parser.is_done()) {
        const auto &request = parser.get();
        const auto header = [&](http::field field) {
            const auto value = request[field];
            return std::string_view(value.data(), value.size());
        };
        (void)vlnet::serve::ParseTarget(
            std::string_view(request.target().data(), request.target().size()));
        (void)vlnet::serve::ParseForm(request.body());
        static vlnet::serve::AccessRules rules("fuzz-token");
        const vlnet::serve::RequestFacts facts{.host = header(http::field::host),
                                               .origin = header(http::field::origin),
                                               .cookie = header(http::field::cookie),
                                               .authorization = header(http::field::authorization)};
        (void)rules.Check(facts, boost::beast::websocket::is_upgrade(request));
    }
    (void)vlnet::serve::ParseWatchCommand(text);
    (void)vlnet::serve::ParsePlaybackCommand(text);
    return 0;
}
