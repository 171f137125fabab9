/*
 * Creates the WS-Security UsernameToken header and converts between text and time values.
 * SecurityHeader combines a user, password, nonce and creation time; PasswordDigest hashes the
 * last three and Base64 makes bytes printable. The nonce and time in the header must be the very
 * ones hashed, or the device computes another digest. The parsers return nullopt on malformed or
 * out-of-range text instead of a partial value.
 */
#include "onvif/ws_security.h"

#include "onvif/soap_text.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace onvif::wsse {

namespace {

// Reads `count` digits at `text[at]` into `value`.
bool Digits(std::string_view text, size_t at, size_t count, int &value) {
    // Checks the bounds itself, so callers may ask past the end and get false. After a false
    // result value may hold a partial number and must not be used.
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::string Base64(std::string_view bytes) {
    // The raw length counts padding but no terminator: 16 bytes need 24 characters and a 20-byte
    // SHA-1 digest needs 28.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    return out;
}

std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
    sha1_ctx context;
    sha1_init(&context);
    // The order nonce, created, password is fixed by the UsernameToken profile, and the nonce is
    // hashed as raw bytes, not in its Base64 form.
    for (std::string_view part : {nonce, created, password}) {
        sha1_update(&context, part.size(), reinterpret_cast<const uint8_t *>(part.data()));
    }
    std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&context, digest.size(), digest.data());
    return Base64(std::string_view(reinterpret_cast<const char *>(digest.data()), digest.size()));
}

std::string RandomNonce() {
    std::random_device source;
    std::string nonce(16, '\0');
    // Four 32-bit words fill the 16 bytes, each split into four bytes with the lowest first.
    // Changing the size to something not divisible by 4 would write past the end.
    for (size_t i = 0; i < nonce.size(); i += 4) {
        const uint32_t word = source();
        for (size_t j = 0; j < 4; ++j) {
            nonce[i + j] = static_cast<char>((word >> (8 * j)) & 0xff);
        }
    }
    return nonce;
}

std::string FormatUtc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so a time before 1970 still splits into a valid date and a
    // non-negative clock: half a second before the epoch gives 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date(days);
    const hh_mm_ss clock(seconds - days);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text.data();
}

std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view text) {
    using namespace std::chrono;
    text = soap::Trim(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The date and time up to the seconds take 19 characters. The size test must stay ahead of the
    // direct text[...] accesses; the first Digits call checks its own bounds.
    if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') ||
        !Digits(text, 11, 2, h) || text[13] != ':' || !Digits(text, 14, 2, mi) || text[16] != ':' ||
        !Digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    // An impossible date such as 30 February can be constructed here; ok() below is what rejects
    // it.
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    // The clock's nanoseconds reach about 292 years either side of 1970.
    if (!date.ok() || y < 1970 || y > 2200 || h > 24 || mi > 59 || s > 60) {
        return std::nullopt;
    }
    size_t at = 19;
    // Fractions of a second are skipped, so the result has whole seconds.
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
    }
    minutes zone{0};
    // Text without a zone is taken as UTC, because zone stays zero.
    if (at < text.size()) {
        const char sign = text[at];
        int zh = 0, zm = 0;
        if (sign == 'Z' || sign == 'z') {
            ++at;
        } else if ((sign == '+' || sign == '-') && Digits(text, at + 1, 2, zh) &&
                   at + 3 < text.size() && text[at + 3] == ':' && Digits(text, at + 4, 2, zm)) {
            zone = minutes((sign == '-' ? -1 : 1) * (zh * 60 + zm));
            at += 6;
        } else {
            return std::nullopt;
        }
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size()) {
        return std::nullopt;
    }
    // Local time minus its offset is UTC: 12:00:00+02:00 has a zone of 120 minutes and gives
    // 10:00:00. Second 60 is accepted above and rolls over here, so 23:59:60Z becomes midnight of
    // the next day.
    return sys_days(date) + hours(h) + minutes(mi) + seconds(s) - zone;
}

// Longer than any subscription: ten years.
constexpr long long kLongestDuration = 10LL * 365 * 86400;

// Accepts days, hours, minutes and seconds: "P1DT2H" gives 86400 + 7200 = 93600 seconds. Years and
// months are refused, as they have no fixed length, and so is a sign.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
    text = soap::Trim(text);
    if (text.empty() || text[0] != 'P') {
        return std::nullopt;
    }
    long long total = 0;
    bool time = false;
    bool any = false;
    size_t at = 1;
    while (at < text.size()) {
        // After T the units change meaning, so M counts as minutes only there. A second T falls
        // through to the digit check and is refused.
        if (text[at] == 'T' && !time) {
            time = true;
            ++at;
            continue;
        }
        long long value = 0;
        size_t digits = 0;
        // Nine digits keep the value below 1000000000, so even multiplied by 86400 it fits easily
        // in long long. A tenth digit is then read as a unit and refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (at < text.size() && text[at] == '.') { // fractions of a second are dropped
            ++at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                ++at;
            }
        }
        // Refuses a unit without a number, as in "PTS", and a number without a unit, as in "PT5".
        if (digits == 0 || at >= text.size()) {
            return std::nullopt;
        }
        const char unit = text[at++];
        if (!time && unit == 'D') {
            total += value * 86400;
        } else if (time && unit == 'H') {
            total += value * 3600;
        } else if (time && unit == 'M') {
            total += value * 60;
        } else if (time && unit == 'S') {
            total += value;
        } else {
            return std::nullopt;
        }
        any = true;
        // Checked after each part, so repeated parts cannot add up to an overflow.
        if (total > kLongestDuration) {
            return std::nullopt;
        }
    }
    // "P" and "PT" contain no part at all and are not durations.
    if (!any) {
        return std::nullopt;
    }
    return std::chrono::seconds(total);
}

std::string SecurityHeader(std::string_view user, std::string_view password, std::string_view nonce,
                           std::string_view created) {
    // The s prefix is not declared here; it comes from the root element that EnvelopeText writes,
    // so this header is valid only inside that envelope.
    std::string header = "<wsse:Security s:mustUnderstand=\"1\" "
                         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                         "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
                         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
                         "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
                         "<wsse:UsernameToken><wsse:Username>";
    header += soap::Escape(user);
    header += "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
              "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
    // The digest uses the raw nonce and created, while the header carries them encoded and
    // escaped. The receiver undoes both before hashing, so the two sides agree.
    header += PasswordDigest(nonce, created, password);
    header += "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
              "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    header += Base64(nonce);
    header += "</wsse:Nonce><wsu:Created>";
    header += soap::Escape(created);
    header += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return header;
}

} // namespace onvif::wsse
