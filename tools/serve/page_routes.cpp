// The login page, its style and the page's own files.
#include "tools/serve/routes.h"
#include "tools/serve/web_assets.h"

namespace vlnet::serve {

namespace {

// The body is copied into a response of its own; a path with no asset gets the same answer as an
// unknown page.
void ServeAsset(const std::string &path, const Respond &respond) {
    if (const WebAsset *asset = FindWebAsset(path)) {
        respond(MakeText(http::status::ok, asset->contentType, std::string(asset->body)));
    } else {
        respond(NoSuchPage());
    }
}

} // namespace

void AddPageRoutes(RouteTable &table) {
    table.Add(
        Method::Post, "/login",
        [&table](const HttpCall &call, const Respond &respond) {
            const auto form = ParseForm(call.request.body());
            // A malformed form and a missing field both become an empty token, so Login decides on
            // them too.
            const std::string token =
                form && form->contains("token") ? form->at("token") : std::string{};
            // An empty session means the token was refused: the answer is 401 with the form again,
            // and no cookie is set.
            const std::string session = table.Access().Login(token);
            if (session.empty()) {
                respond(MakeText(http::status::unauthorized, "text/html; charset=utf-8",
                                 LoginPage("That token is not the right one.")));
                return;
            }
            TextResponse moved = MakeRedirect("/");
            // Tls() is read when the request comes, not when the route is added; the handler
            // refers to the table, which must outlive it.
            moved.set(http::field::set_cookie, AccessRules::SessionCookie(session, table.Tls()));
            respond(std::move(moved));
        },
        true);
    table.Add(
        Method::Get, "/login",
        [](const HttpCall &, const Respond &respond) {
            respond(MakeText(http::status::ok, "text/html; charset=utf-8", LoginPage("")));
        },
        true);
    // The login page's style, for any method: only GET finds it.
    table.Add(
        Method::Any, "/style.css",
        [](const HttpCall &call, const Respond &respond) {
            if (call.request.method() == http::verb::get) {
                ServeAsset("/style.css", respond);
            } else {
                respond(NoSuchPage());
            }
        },
        true);
    table.Add(Method::Get, "/",
              [](const HttpCall &, const Respond &respond) { ServeAsset("/index.html", respond); });
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        // A copy for each handler, captured by value: the loop's variable is gone by the time a
        // request arrives.
        const std::string path = kEmbeddedFiles[i].path;
        // An embedded file that FindWebAsset does not know gets no route.
        if (FindWebAsset(path) != nullptr) {
            table.Add(Method::Get, path, [path](const HttpCall &, const Respond &respond) {
                ServeAsset(path, respond);
            });
        }
    }
}

} // namespace vlnet::serve
