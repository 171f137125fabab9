/*
 * Builds the replies, with MakeText as the base: MakeError wraps its reason for MakeJson, and
 * MakeJson and MakeRedirect both go through MakeText, so a header set there reaches them all.
 */
#include "tools/serve/http_reply.h"

#include "search/record_search.h"

namespace vlnet::serve {

TextResponse MakeText(http::status status, const std::string &type, std::string body) {
    TextResponse response{status, 11};
    response.set(http::field::server, "vlnet");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

TextResponse MakeJson(http::status status, const Json &json) {
    return MakeText(status, "application/json", json.dump());
}

TextResponse MakeError(http::status status, const std::string &why) {
    return MakeJson(status, Json{{"error", why}});
}

TextResponse MakeRedirect(const std::string &location) {
    TextResponse moved = MakeText(http::status::see_other, "text/plain", "");
    // Added after the payload is prepared, which is fine: the length depends on the body alone.
    moved.set(http::field::location, location);
    return moved;
}

std::string LocalTimeText(std::time_t time) {
    const std::tm local = vlsearch::LocalTime(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace vlnet::serve
