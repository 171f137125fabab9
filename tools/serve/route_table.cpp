/*
 * Finds the handler for a request and decides whether the caller may reach it. Handle parses the
 * target, takes the first route whose method and pattern fit, and asks Refusal unless that route
 * is open. Only then does it call the handler with the matched segments or answer that there is no
 * such page. Routes are tried in the order they were added, so a broad pattern must come after the
 * narrower ones.
 */
#include "tools/serve/route_table.h"

namespace vlnet::serve {

namespace {

bool MethodMatches(Method method, http::verb verb) {
    switch (method) {
    case Method::Get:
        return verb == http::verb::get;
    case Method::Post:
        return verb == http::verb::post;
    case Method::Any:
        return true;
    }
    return false;
}

// The first segment of `text` and what follows its "/" (nothing left: npos).
std::string_view Segment(std::string_view text, size_t &next) {
    const size_t slash = text.find('/');
    // A trailing slash leaves an empty last segment rather than npos, so "a/" does not match "a".
    next = slash == std::string_view::npos ? std::string_view::npos : slash + 1;
    return text.substr(0, slash);
}

} // namespace

// "/api/{}/x" on "/api/r7/x" gives {"r7"}. The leading slash makes an empty first segment on both
// sides, which compares equal.
std::optional<std::vector<std::string>> MatchPattern(std::string_view pattern,
                                                     std::string_view path) {
    std::vector<std::string> parts;
    while (true) {
        // Takes the whole rest of the path, slashes included, and may be empty.
        if (pattern == "**") {
            parts.emplace_back(path);
            return parts;
        }
        size_t patternNext = 0;
        size_t pathNext = 0;
        const std::string_view want = Segment(pattern, patternNext);
        const std::string_view have = Segment(path, pathNext);
        if (want == "{}") {
            parts.emplace_back(have);
        } else if (want != have) {
            return std::nullopt;
        }
        if (patternNext == std::string_view::npos || pathNext == std::string_view::npos) {
            // At least one side has ended here, so the two are equal only when both have;
            // otherwise one has segments left over.
            if (patternNext != pathNext) {
                return std::nullopt;
            }
            return parts;
        }
        pattern.remove_prefix(patternNext);
        path.remove_prefix(pathNext);
    }
}

TextResponse NoSuchPage() {
    return MakeError(http::status::not_found, "no such page");
}

void RouteTable::Add(Method method, std::string pattern, RouteHandler handler, bool open) {
    routes_.push_back({method, std::move(pattern), std::move(handler), open});
}

std::optional<TextResponse> RouteTable::Refusal(const std::string &path,
                                                const RequestFacts &facts) const {
    switch (access_.Check(facts, false)) {
    case Verdict::Allowed:
        return std::nullopt;
    case Verdict::LoginNeeded:
        // Only the start page leads to the login form; other paths, such as API calls, get a plain
        // 401.
        if (path == "/") {
            return MakeRedirect("/login");
        }
        return MakeError(http::status::unauthorized, "log in first");
    case Verdict::WrongHost:
    case Verdict::WrongOrigin:
        break;
    }
    return MakeError(http::status::forbidden, "this address is not served");
}

void RouteTable::Handle(const Request &request, const RequestFacts &facts, Respond respond) const {
    const auto target =
        ParseTarget(std::string_view(request.target().data(), request.target().size()));
    if (!target) {
        respond(MakeError(http::status::bad_request, "malformed request target"));
        return;
    }
    const Route *route = nullptr;
    std::vector<std::string> parts;
    for (const Route &candidate : routes_) {
        if (!MethodMatches(candidate.method, request.method())) {
            continue;
        }
        if (auto matched = MatchPattern(candidate.pattern, target->path)) {
            route = &candidate;
            parts = std::move(*matched);
            break;
        }
    }
    // Unknown paths are checked too, so a caller who is not logged in gets the same refusal
    // whether or not the page exists. A known path with the wrong method counts as unknown.
    if (route == nullptr || !route->open) {
        if (auto refused = Refusal(target->path, facts)) {
            respond(std::move(*refused));
            return;
        }
    }
    if (route == nullptr) {
        respond(NoSuchPage());
        return;
    }
    route->handler(HttpCall{request, *target, std::move(parts)}, std::move(respond));
}

} // namespace vlnet::serve
