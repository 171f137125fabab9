// The gateway's HTTP routes in one table: each resource registers its own (page_routes.cpp,
// camera_routes.cpp, recording_routes.cpp), and a request goes to the first that matches its
// method and path. In front of them the access rules: every route but the open ones (the login
// page and its style) needs a request that AccessRules lets in; a path no route takes is
// "no such page" (404), after that check.
//
// A pattern is a path whose "{}" segments match any one segment and whose last segment may be
// "**", the rest of the path; what they matched reaches the handler in order.
//
// Threads: the server's thread.
#pragma once

#include "tools/serve/access.h"
#include "tools/serve/http_reply.h"
#include "tools/serve/query.h"

#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

struct HttpCall {
    const Request &request;
    const Target &target;
    std::vector<std::string> parts; // what the pattern's "{}" and "**" matched
};
using RouteHandler = std::function<void(const HttpCall &, Respond)>;

enum class Method { Get, Post, Any };

// The path's parts matched by `pattern`; nothing when it does not match.
std::optional<std::vector<std::string>> MatchPattern(std::string_view pattern,
                                                     std::string_view path);

class RouteTable {
public:
    RouteTable(AccessRules &access, bool tls) : access_(access), tls_(tls) {}

    void Add(Method method, std::string pattern, RouteHandler handler, bool open = false);
    void Handle(const Request &request, const RequestFacts &facts, Respond respond) const;

    AccessRules &Access() const { return access_; }
    bool Tls() const { return tls_; }

private:
    struct Route {
        Method method;
        std::string pattern;
        RouteHandler handler;
        bool open;
    };
    // The refusal for a request the access rules keep out; nothing when it may go on.
    std::optional<TextResponse> Refusal(const std::string &path, const RequestFacts &facts) const;

    AccessRules &access_;
    const bool tls_;
    std::vector<Route> routes_;
};

TextResponse NoSuchPage();

} // namespace vlnet::serve
