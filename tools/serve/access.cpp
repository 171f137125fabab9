#include "tools/serve/access.h"

#include <array>
#include <cstdio>
#include <random>

namespace vlnet::serve {

namespace {

// The host part of a Host header: "name", "name:port", "[v6]:port".
std::string_view HostName(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

bool LoopbackName(std::string_view name) {
    return name == "localhost" || name == "[::1]" || name.substr(0, 4) == "127.";
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool SameSecret(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return differ == 0;
}

std::string RandomToken() {
    std::random_device source; // the kernel's random numbers
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        text += part;
    }
    return text;
}

bool AccessRules::HasSession(std::string_view cookieHeader) const {
    // "a=1; vlnet_session=...; b=2"
    while (!cookieHeader.empty()) {
        const auto end = cookieHeader.find(';');
        const std::string_view pair = Trim(cookieHeader.substr(0, end));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == kCookieName) {
            const std::lock_guard<std::mutex> guard(lock_);
            if (sessions_.find(pair.substr(equals + 1)) != sessions_.end()) {
                return true;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        cookieHeader.remove_prefix(end + 1);
    }
    return false;
}

Verdict AccessRules::Check(const RequestFacts &request, bool webSocket) const {
    if (token_.empty() && !LoopbackName(HostName(request.host))) {
        return Verdict::WrongHost;
    }
    if (webSocket) {
        const std::string expected =
            std::string(request.tls ? "https://" : "http://") + std::string(request.host);
        if (request.origin != expected) {
            return Verdict::WrongOrigin;
        }
    }
    if (token_.empty()) {
        return Verdict::Allowed;
    }
    constexpr std::string_view kBearer = "Bearer ";
    if (request.authorization.substr(0, kBearer.size()) == kBearer &&
        SameSecret(Trim(request.authorization.substr(kBearer.size())), token_)) {
        return Verdict::Allowed;
    }
    return HasSession(request.cookie) ? Verdict::Allowed : Verdict::LoginNeeded;
}

std::string AccessRules::Login(std::string_view token) {
    if (token_.empty() || !SameSecret(token, token_)) {
        return {};
    }
    std::string session = RandomToken();
    const std::lock_guard<std::mutex> guard(lock_);
    sessions_.insert(session);
    order_.push_back(session);
    if (order_.size() > kMaxSessions) {
        sessions_.erase(order_.front());
        order_.pop_front();
    }
    return session;
}

std::string AccessRules::SessionCookie(const std::string &session, bool tls) {
    return std::string(kCookieName) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

bool IsAdmin(std::string_view adminHeader, std::string_view adminToken) {
    return !adminToken.empty() && SameSecret(adminHeader, adminToken);
}

} // namespace vlnet::serve
