// Who may use the gateway, decided from a request's own texts (pure; the server's shell asks).
//
// Without a token (loopback only, which the configuration enforces) every request from this
// machine is let in, but its Host must name this machine, so that a web page of another site
// cannot reach it through a name made to point here (DNS rebinding). With a token, a request
// carries it as the session cookie the login page set, or as "Authorization: Bearer TOKEN".
// A WebSocket is accepted only from the gateway's own pages: its Origin must be the address the
// browser used (scheme, Host), which no other site's page can forge.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vlnet::serve {

struct RequestFacts {
    std::string_view host{};          // the Host header
    std::string_view origin{};        // the Origin header, empty when absent
    std::string_view cookie{};        // the Cookie header
    std::string_view authorization{}; // the Authorization header
    bool tls = false;
};

enum class Verdict { Allowed, LoginNeeded, WrongHost, WrongOrigin };

class AccessRules {
public:
    explicit AccessRules(std::string token) : token_(std::move(token)) {}

    bool NeedsLogin() const { return !token_.empty(); }
    Verdict Check(const RequestFacts &request, bool webSocket) const;
    // The login form's token: a new session's cookie value, or empty when it is wrong.
    std::string Login(std::string_view token);
    // The Set-Cookie value for a session.
    static std::string SessionCookie(const std::string &session, bool tls);

    static constexpr std::string_view kCookieName = "vlnet_session";

private:
    bool HasSession(std::string_view cookieHeader) const;

    std::string token_;
    mutable std::mutex lock_;
    std::set<std::string, std::less<>> sessions_;
    std::deque<std::string> order_; // the oldest session is forgotten past kMaxSessions
    static constexpr size_t kMaxSessions = 256;
};

// Whether a request's X-Admin-Token header gives the configured admin token (none configured:
// nobody is). A header of its own, beside the login: no other site's page can send it.
bool IsAdmin(std::string_view adminHeader, std::string_view adminToken);
inline constexpr std::string_view kAdminHeader = "X-Admin-Token";

// Compares without leaking through its time where the texts first differ.
bool SameSecret(std::string_view a, std::string_view b);
// 128 random bits as hex, from the system's random source.
std::string RandomToken();

} // namespace vlnet::serve
