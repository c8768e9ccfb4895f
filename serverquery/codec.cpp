/*
 * Converts between plain text and the escaped form of a line-based query protocol, and reads typed
 * values out of reply lines. Escape and UnescapeInto use a matching pair of tables that write
 * special bytes as a backslash plus a letter, so spaces and bars in the raw text only ever
 * separate fields and entries. FormatParam builds outgoing " key=value" pieces. The readers find a
 * key at the start of a space-separated field, take its value up to the next space, and then
 * unescape it or parse it as a number. Numeric readers report a missing or unreadable value with
 * fixed sentinel numbers.
 */
#include "codec.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "errors.h"

namespace quorvell {
namespace {

// Returns the letter written after a backslash for a special byte, or 0 if the byte is copied as
// is; for example ' ' becomes "\s". It must stay the exact inverse of UnescapedOf, or escaped
// values stop round-tripping.
constexpr char EscapeLetterOf(char c) {
    switch (c) {
        case '\\': return '\\';
        case '/': return '/';
        case ' ': return 's';
        case '|': return 'p';
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}

// Returns 0 for an unknown letter, so UnescapeInto keeps that backslash and letter literally.
constexpr char UnescapedOf(char letter) {
    switch (letter) {
        case '\\': return '\\';
        case '/': return '/';
        case 's': return ' ';
        case 'p': return '|';
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        default: return 0;
    }
}

// Returns true for an empty view, so callers must check emptiness themselves where it matters.
bool IsDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Allows one optional sign and needs at least one digit, so "+", "" and "--1" are all rejected.
bool IsSignedInteger(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    return !s.empty() && IsDigits(s);
}

// The nearest double of a text that is known to be well-formed: [sign] digits [. digits].
double NearestDouble(std::string_view text) {
    // std::from_chars rejects a leading '+', so it is dropped here; the minus sign is kept.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Skips matches inside another field. For key "id" in "cid=5 id=7", the match at 1 follows 'c' and
// is skipped, and the match at 6 is returned.
std::size_t FindKeyAtFieldStart(std::string_view line, std::string_view key, bool withEquals) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t pos = line.find(key, from);
        if (pos == std::string_view::npos) return pos;
        const std::size_t end = pos + key.size();
        const bool atFieldStart = pos == 0 || line[pos - 1] == ' ';
        if (atFieldStart && (!withEquals || (end < line.size() && line[end] == '='))) return pos;
        from = pos + 1;
    }
}

// A raw space always ends the value because Escape writes spaces inside values as "\s".
std::string_view ValueAt(std::string_view line, std::size_t valueStart) {
    const std::size_t end = line.find(' ', valueStart);
    return line.substr(valueStart, end == std::string_view::npos ? line.size() - valueStart
                                                                 : end - valueStart);
}

}  // namespace

bool ContainsLineBreak(std::string_view text) noexcept {
    return std::memchr(text.data(), '\n', text.size()) != nullptr ||
           std::memchr(text.data(), '\r', text.size()) != nullptr;
}

// The extra eighth is only a size guess; the string still grows if there are more escapes. For
// example, "a b|c" becomes "a\sb\pc".
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (const char letter = EscapeLetterOf(c)) {
            out += '\\';
            out += letter;
        } else {
            out += c;
        }
    }
    return out;
}

// A trailing backslash, or one before an unknown letter, is kept: "x\q" stays "x\q", while "a\sb"
// becomes "a b". Writes never overtake reads because each escape pair shrinks to one byte.
void UnescapeInto(std::string_view text, std::string& out) {
    // Copied whole, then the part from the first backslash on is unescaped in place (never
    // longer than the text): most values (numbers, ids) have no escape and cost one copy.
    const void* backslash =
        text.empty() ? nullptr : std::memchr(text.data(), '\\', text.size());
    out.assign(text);
    if (!backslash) return;
    // The write position starts at the first backslash because the bytes before it are already
    // correct in the copy.
    std::size_t i = static_cast<std::size_t>(static_cast<const char*>(backslash) - text.data());
    char* to = out.data() + i;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            if (const char plain = UnescapedOf(text[i + 1])) {
                c = plain;
                ++i;
            }
        }
        *to++ = c;
    }
    // Trims the leftover tail of the copy, one byte for each escape pair consumed.
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string Unescape(std::string_view text) {
    std::string out;
    UnescapeInto(text, out);
    return out;
}

// Throws std::invalid_argument when IsValidKey rejects the key.
void CheckKey(std::string_view key) {
    if (!IsValidKey(key))
        throw std::invalid_argument("invalid parameter key \"" + std::string(key) +
                                    "\": only ASCII letters, digits and _ are allowed");
}

// The leading space lets parameters be appended straight after a command; key "name" with value "a
// b" gives " name=a\sb". The +2 covers the space and the '='.
std::string FormatParam(std::string_view key, std::string_view value) {
    CheckKey(key);
    std::string out;
    out.reserve(key.size() + value.size() + 2);
    out += ' ';
    out += key;
    out += '=';
    out += Escape(value);
    return out;
}

// The returned view points into line and is still escaped. A key followed by "=" and then a space
// or the end of the line gives an empty view, not nullopt.
std::optional<std::string_view> RawValueOf(ReplyKey key, std::string_view line) noexcept {
    const std::size_t pos = FindKeyAtFieldStart(line, key.Text(), true);
    if (pos == std::string_view::npos) return std::nullopt;
    return ValueAt(line, pos + key.Text().size() + 1);
}

// A missing key and an empty value both give an empty string.
std::string ValueOf(ReplyKey key, std::string_view line) {
    const auto raw = RawValueOf(key, line);
    return raw ? Unescape(*raw) : std::string();
}

// Returns -1 if the key is missing. An unreadable value gives -3 if it ends the line and 0
// otherwise: "a=12x b=1" gives 0 for a, and "a=12x" gives -3. One '+' is accepted, but "+-5",
// empty values and values outside the int64 range are unreadable.
std::int64_t Int64Of(ReplyKey key, std::string_view line) noexcept {
    const auto raw = RawValueOf(key, line);
    if (!raw) return -1;
    std::string_view number = *raw;
    const bool hadPlus = !number.empty() && number.front() == '+';
    if (hadPlus) number.remove_prefix(1);
    if (!(hadPlus && !number.empty() && number.front() == '-')) {
        std::int64_t value = 0;
        const char* end = number.data() + number.size();
        const auto result = std::from_chars(number.data(), end, value);
        if (result.ec == std::errc() && result.ptr == end && !number.empty()) return value;
    }
    // An unreadable value counts differently depending on whether the line goes on after it.
    const bool endsTheLine = raw->data() + raw->size() == line.data() + line.size();
    return endsTheLine ? -3 : 0;
}

// A missing key, an empty value or any non-digit, including a sign, gives 0.
std::uint64_t UInt64Of(ReplyKey key, std::string_view line) noexcept {
    const auto raw = RawValueOf(key, line);
    return raw ? DigitsToUInt64(*raw, 0) : 0;
}

double FloatOf(ReplyKey key, std::string_view line) {
    // Unlike the other readers this one finds the key without its "=", so a key that merely
    // begins an earlier key is taken for that key and gives -2.
    const std::size_t pos = FindKeyAtFieldStart(line, key.Text(), false);
    if (pos == std::string_view::npos) return -1.0;
    const std::size_t end = pos + key.Text().size();
    if (end >= line.size() || line[end] != '=') return -2.0;
    // May throw TConversionError from ParseReal.
    return ParseReal(ValueAt(line, end + 1));
}

// Empty text returns 0, not defaultValue.
std::uint64_t DigitsToUInt64(std::string_view text, std::uint64_t defaultValue) noexcept {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return defaultValue;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // wraps modulo 2^64
    }
    return value;
}

// Text without a point gives -1.0 unless it is a signed integer, so "1e5" gives -1.0. With a
// point, the part after the first point must be all digits or the call throws, so "1.2.3" throws.
double ParseReal(std::string_view text) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return IsSignedInteger(text) ? NearestDouble(text) : -1.0;

    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    if (!IsDigits(fraction))
        throw TConversionError("\"" + std::string(text) + "\" is not a valid decimal number");

    // Only a minus sign carries over; a '+' is dropped. The text cannot be empty here because it
    // contains a point.
    std::string_view sign = text.front() == '-' ? "-" : "";
    std::string_view digits = whole;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // For example, "x.25" becomes "0.25" and "-ab.5" becomes "-0.5".
    if (!IsDigits(digits)) digits = {};  // an unreadable whole part counts as 0, keeping the sign
    std::string normalized;
    normalized.reserve(text.size() + 3);
    normalized.append(sign).append(digits.empty() ? "0" : digits).append(".").append(fraction);
    // "3." is padded to "3.0" and "-.5" becomes "-0.5".
    if (fraction.empty()) normalized += '0';
    return NearestDouble(normalized);
}

// Splits on raw bars, which never occur inside escaped values. Empty entries between bars are
// kept, but a trailing bar adds none: "a||b|" gives "a", "" and "b". The views point into
// dataLine, so it must outlive them.
std::vector<std::string_view> SplitEntries(std::string_view dataLine) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start < dataLine.size()) {
        const std::size_t bar = dataLine.find('|', start);
        if (bar == std::string_view::npos) {
            entries.push_back(dataLine.substr(start));
            break;
        }
        entries.push_back(dataLine.substr(start, bar - start));
        start = bar + 1;
    }
    return entries;
}

// Bytes 0xC3 0xA9 '1' give "?1", because the continuation byte is dropped. The limit counts output
// characters.
std::string ToShortAscii(std::string_view text, std::size_t maxLength) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < maxLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // a lead byte stands for its whole character
            out += '?';
    }
    return out;
}

// Each comma-separated piece must parse as a 32-bit integer, so an empty piece such as the one in
// "1,,2" throws. A missing key or an empty value gives an empty list.
std::vector<std::int64_t> ReadIdList(ReplyKey key, std::string_view line) {
    std::vector<std::int64_t> ids;
    const std::string value = ValueOf(key, line);
    if (value.empty()) return ids;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        std::string_view digits = piece;
        // A lone "+" is left in place and then fails to parse.
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
        std::int32_t id = 0;
        const char* end = digits.data() + digits.size();
        const auto result = std::from_chars(digits.data(), end, id);
        if (digits.empty() || result.ec != std::errc() || result.ptr != end)
            throw TConversionError("\"" + std::string(piece) + "\" in " + std::string(key.Text()) +
                                   " is not a decimal 32-bit integer");
        ids.push_back(id);
        if (comma == std::string_view::npos) return ids;
        rest.remove_prefix(comma + 1);
    }
}

std::string ReadCountry(ReplyKey key, std::string_view line) {
    return ToShortAscii(ValueOf(key, line), 2);
}

std::string ReadClientHash(ReplyKey key, std::string_view line) {
    return ToShortAscii(ValueOf(key, line), 40);
}

bool ReadBadges(ReplyKey key, std::string_view line) {
    // Treats the unescaped value as a line of its own and is true only when its inner field reads
    // as exactly 1; a missing field (-1) or an unreadable one (0 or -3) gives false.
    return Int64Of("overwolf", ValueOf(key, line)) == 1;
}

}  // namespace quorvell
