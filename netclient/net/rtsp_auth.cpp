/*
 * Reads the server's WWW-Authenticate challenges and writes the Authorization line that answers
 * them. ParseChallenge takes the first Digest challenge and notes whether Basic is offered;
 * AuthorizationLine then works from an Auth filled with the user's credentials and the challenge's
 * values. The Digest forms hash the same realm, nonce and URI that the line names, because the
 * server repeats the calculation from them. The one state that changes between requests is the
 * count in Auth, raised by each qop line.
 */
#include "rtsp_auth.h"

#include "net/rtsp_text.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace vlnet::rtsp {
namespace {

using text::EqualsNoCase;
using text::IsBlank;
using text::StartsWithNoCase;
using text::Trim;

// Longer realms and nonces are cut to this many characters, before they are either hashed or sent
// back.
constexpr size_t kChallengeValueMax = 64;

// Digest hashes the hexadecimal text of its inner hashes, not their bytes, so the lowercase
// letters matter. Each byte gives its high half first: 0xA7 becomes "a7".
std::string Md5Hex(std::string_view text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

std::string Base64(std::string_view text) {
    // The length counts the padding but no terminator: 3 bytes give 4 characters, 4 bytes give 8.
    std::string out(BASE64_ENCODE_RAW_LENGTH(text.size()), '\0');
    base64_encode_raw(out.data(), text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    return out;
}

// Where a challenge of that scheme starts in a WWW-Authenticate value: the scheme's name (any
// case) as a word of its own, outside quoted strings; npos when there is none.
size_t FindScheme(std::string_view value, std::string_view scheme) {
    // Quotes are followed from the start of the value, so the word Basic inside a quoted realm is
    // not taken for a scheme.
    bool quoted = false;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '"') {
            quoted = !quoted;
            continue;
        }
        // A scheme starts only at the beginning or after a blank or comma, so the end of a longer
        // word does not match.
        if (quoted || (at > 0 && !IsBlank(value[at - 1]) && value[at - 1] != ',')) {
            continue;
        }
        const size_t end = at + scheme.size();
        if (StartsWithNoCase(value.substr(at), scheme) &&
            (end == value.size() || IsBlank(value[end]))) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The parameters of one challenge, `name=value` or `name="value"` separated by commas, up to the
// end of the text or the next scheme; `take(name, value)` for each, values without their quotes.
template <typename Take> void ForEachAuthParam(std::string_view text, Take &&take) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) {
            ++i;
        }
        const size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',' && !IsBlank(text[i])) {
            ++i;
        }
        const std::string_view name = text.substr(nameStart, i - nameStart);
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        // In `realm="a", Basic realm="b"` the word Basic is followed by an r, neither "=" nor a
        // comma. The walk ends there, so the second realm is not mixed into this challenge.
        if (i >= text.size() || text[i] != '=') {
            if (i < text.size() && text[i] != ',') {
                return; // a word followed by another: the next challenge's scheme
            }
            continue; // a lone word carries nothing
        }
        ++i;
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        std::string_view value;
        // A quoted value may hold commas and blanks, as in qop="auth,auth-int"; without a closing
        // quote it runs to the end of the text. An unquoted one stops at the first blank or comma.
        if (i < text.size() && text[i] == '"') {
            const size_t start = i + 1;
            const size_t end = std::min(text.find('"', start), text.size());
            value = text.substr(start, end - start);
            i = end < text.size() ? end + 1 : end;
        } else {
            const size_t start = i;
            while (i < text.size() && text[i] != ',' && !IsBlank(text[i])) {
                ++i;
            }
            value = text.substr(start, i - start);
        }
        take(name, value);
    }
}

} // namespace

// Hashes user:realm:password and method:uri apart, then hashes both results joined around the
// nonce. Since the method is part of it, the response to a DESCRIBE does not fit a SETUP.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri) {
    const std::string ha1 =
        Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + ha2);
}

// The inner hashes are those of DigestResponse; the request count, client nonce and the word auth
// enter the outer one. `nc` must be the very eight digits the line carries.
std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce, std::string_view method,
                              std::string_view uri) {
    const std::string ha1 =
        Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" +
                  std::string(cnonce) + ":auth:" + ha2);
}

// `uri` is what the maker's Digest names (the presentation); `requestUri` what the request line
// names, which qop answers name as RFC 2617 asks.
std::string AuthorizationLine(const Auth &auth, std::string_view method, std::string_view uri,
                              std::string_view requestUri) {
    switch (auth.scheme) {
    case Auth::Scheme::Basic:
        return "Authorization: Basic " + Base64(auth.user + ":" + auth.password) + "\r\n";
    case Auth::Scheme::DigestQop: {
        // Eight hexadecimal digits and the terminator, enough for any 32-bit count. A fresh Auth
        // starts with 00000001. The count rises when the line is built, so a line that is never
        // sent still uses up a number.
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++auth.count);
        std::string line = "Authorization: Digest username=\"" + auth.user + "\", realm=\"" +
                           auth.realm + "\", nonce=\"" + auth.nonce + "\", uri=\"" +
                           std::string(requestUri) + "\", response=\"" +
                           DigestQopResponse(auth.user, auth.realm, auth.password, auth.nonce, nc,
                                             auth.cnonce, method, requestUri) +
                           "\", qop=auth, nc=" + nc + ", cnonce=\"" + auth.cnonce + "\"";
        if (!auth.opaque.empty()) {
            line += ", opaque=\"" + auth.opaque + "\"";
        }
        return line + "\r\n";
    }
    case Auth::Scheme::Digest:
        break;
    }
    // This form hashes and names `uri`, not `requestUri`, and leaves the count alone, so the same
    // method and URI give the same line again.
    std::string line =
        "Authorization: Digest username=\"" + auth.user + "\", realm=\"" + auth.realm +
        "\", nonce=\"" + auth.nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" +
        DigestResponse(auth.user, auth.realm, auth.password, auth.nonce, method, uri) + "\"";
    if (!auth.opaque.empty()) {
        line += ", opaque=\"" + auth.opaque + "\"";
    }
    return line + "\r\n";
}

std::string ClientNonce() {
    std::random_device random;
    // Two 32-bit draws of eight digits each, leading zeros kept, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

std::optional<Challenge> ParseChallenge(const Answer &answer) {
    std::optional<Challenge> challenge;
    for (const auto &[name, value] : answer.headers) {
        if (!EqualsNoCase(name, "WWW-Authenticate")) {
            continue;
        }
        if (!challenge) {
            challenge.emplace();
        }
        // Noted before the Digest test below can skip the rest, so a Basic offered in a later
        // header still counts.
        challenge->basic = challenge->basic || FindScheme(value, "Basic") != std::string::npos;
        const size_t digest = FindScheme(value, "Digest");
        if (challenge->digest || digest == std::string::npos) {
            continue; // the first Digest challenge is the one answered
        }
        challenge->digest = true;
        // Optional, so that an empty realm="" counts as found while a missing one does not.
        std::optional<std::string> realm;
        std::optional<std::string> nonce;
        // Starts behind the six letters of "Digest"; the walk itself stops at the next scheme in
        // the same header.
        ForEachAuthParam(std::string_view(value).substr(digest + 6), [&](std::string_view param,
                                                                         std::string_view text) {
            // The first value of a name stands, and a repeated one is ignored.
            const auto first = [text](std::optional<std::string> &slot, size_t limit) {
                if (!slot) {
                    slot = std::string(text.substr(0, limit));
                }
            };
            if (EqualsNoCase(param, "realm")) {
                first(realm, kChallengeValueMax);
            } else if (EqualsNoCase(param, "nonce")) {
                first(nonce, kChallengeValueMax);
            } else if (EqualsNoCase(param, "qop")) {
                // qop is a list: "auth,auth-int" gives "auth", which matches, and then "auth-int",
                // which does not. A match is kept whatever follows it.
                for (size_t at = 0; at < text.size();) {
                    const size_t end = std::min(text.find(',', at), text.size());
                    challenge->qopAuth =
                        challenge->qopAuth || Trim(text.substr(at, end - at)) == "auth";
                    at = end + 1;
                }
            } else if (EqualsNoCase(param, "opaque") && challenge->opaque.empty()) {
                challenge->opaque = std::string(text.substr(0, 256));
            }
        });
        // A response cannot be worked out without both, so with either missing `complete` stays
        // false and realm and nonce stay empty.
        if (realm && nonce) {
            challenge->complete = true;
            challenge->realm = *realm;
            challenge->nonce = *nonce;
        }
    }
    return challenge;
}

} // namespace vlnet::rtsp
