/*
 * Answers an HTTP Digest challenge using MD5. ParseChallenge turns the challenge text into a
 * Challenge, or into nothing when it cannot be answered here; Authorization then builds the
 * header's value, with Response computing the hash through Md5Hex. Nothing is remembered between
 * calls, so the caller supplies the request count and the cnonce, and must pass the method and URI
 * of the request it sends.
 */
#include "onvif/http_digest.h"

#include <nettle/md5.h>

#include <array>
#include <cctype>
#include <cstdio>

namespace onvif::digest {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 may be, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A value without quotes, quotes and backslashes in it escaped.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // Line breaks are dropped, since one inside a value would end the header line and start
        // another.
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::optional<Challenge> ParseChallenge(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    // The scheme must be a whole word, so "Digestive" is refused. A bare "Digest" passes here but
    // fails at the end for want of a nonce.
    if (!EqualNoCase(text.substr(at, 6), "Digest") ||
        (at + 6 < text.size() && text[at + 6] != ' ')) {
        return std::nullopt;
    }
    at += 6;
    Challenge challenge;
    bool md5 = true;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t')) {
            ++at;
        }
        // Text with no further '=' ends the parsing, and the parameters read so far are kept.
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) {
            break;
        }
        std::string_view name = text.substr(at, equals - at);
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        at = equals + 1;
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        std::string value;
        // Inside quotes a comma does not end the value, and a backslash makes the next character
        // literal, even a quote. If the closing quote is missing, the value runs to the end and
        // `at` ends one past the size, which stops the outer loop.
        if (at < text.size() && text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                }
                value += text[at++];
            }
            ++at;
        } else {
            while (at < text.size() && text[at] != ',') {
                value += text[at++];
            }
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
        }
        if (EqualNoCase(name, "realm")) {
            challenge.realm = value;
        } else if (EqualNoCase(name, "nonce")) {
            challenge.nonce = value;
        } else if (EqualNoCase(name, "opaque")) {
            challenge.opaque = value;
        } else if (EqualNoCase(name, "algorithm")) {
            // Without an algorithm parameter MD5 is assumed. Any other, such as SHA-256 or
            // MD5-sess, makes the whole challenge unanswerable.
            md5 = EqualNoCase(value, "MD5");
        } else if (EqualNoCase(name, "qop")) {
            // A list such as "auth,auth-int".
            size_t start = 0;
            // For "auth,auth-int" (13 characters) the passes cover 0 to 4 and 5 to 13, then start
            // becomes 14 and the loop ends. Whole options are compared, so "auth-int" does not
            // count as "auth".
            while (start <= value.size()) {
                size_t end = value.find(',', start);
                end = end == std::string::npos ? value.size() : end;
                std::string_view option = std::string_view(value).substr(start, end - start);
                while (!option.empty() && option.front() == ' ') {
                    option.remove_prefix(1);
                }
                while (!option.empty() && option.back() == ' ') {
                    option.remove_suffix(1);
                }
                challenge.qopAuth = challenge.qopAuth || EqualNoCase(option, "auth");
                start = end + 1;
            }
        }
    }
    if (!md5 || challenge.nonce.empty()) {
        return std::nullopt;
    }
    return challenge;
}

// Gives 32 lower-case digits, the high half of each byte first: 0xaf becomes "af". The case
// matters, because Response hashes these digits again as text.
std::string Md5Hex(std::string_view text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    std::array<uint8_t, MD5_DIGEST_SIZE> digest{};
    md5_digest(&context, digest.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

namespace {

// Eight hex digits with leading zeros, so 1 gives "00000001" and 26 gives "0000001a". Response and
// Authorization both use it, so the count hashed and the count sent are the same text.
std::string Count(uint32_t count) {
    std::array<char, 12> text{};
    std::snprintf(text.data(), text.size(), "%08x", count);
    return text.data();
}

} // namespace

std::string Response(const Challenge &challenge, std::string_view user, std::string_view password,
                     std::string_view method, std::string_view uri, uint32_t count,
                     std::string_view cnonce) {
    const std::string ha1 =
        Md5Hex(std::string(user) + ":" + challenge.realm + ":" + std::string(password));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    // Without qop the older form applies, which leaves out the count and cnonce. Otherwise both
    // are hashed, and Authorization has to send them so that the server can repeat the
    // calculation.
    if (!challenge.qopAuth) {
        return Md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    }
    return Md5Hex(ha1 + ":" + challenge.nonce + ":" + Count(count) + ":" + std::string(cnonce) +
                  ":auth:" + ha2);
}

std::string Authorization(const Challenge &challenge, std::string_view user,
                          std::string_view password, std::string_view method, std::string_view uri,
                          uint32_t count, std::string_view cnonce) {
    std::string value = "Digest username=" + Quoted(user) + ", realm=" + Quoted(challenge.realm) +
                        ", nonce=" + Quoted(challenge.nonce) + ", uri=" + Quoted(uri) +
                        ", algorithm=MD5, response=\"" +
                        Response(challenge, user, password, method, uri, count, cnonce) + "\"";
    if (challenge.qopAuth) {
        value += ", qop=auth, nc=" + Count(count) + ", cnonce=" + Quoted(cnonce);
    }
    // The server's opaque value goes back unchanged apart from the quoting, and is left out when
    // empty.
    if (!challenge.opaque.empty()) {
        value += ", opaque=" + Quoted(challenge.opaque);
    }
    return value;
}

} // namespace onvif::digest
