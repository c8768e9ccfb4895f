#include "codec.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "errors.h"
#include "utf8_scan.h"

namespace quorvell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bounds a well-formed sequence puts on its second byte, by lead byte; the later bytes are
// always 80..BF. need == 0 marks a byte that can never start a sequence.
struct LeadInfo {
    int need;
    unsigned char low, high;
};

constexpr LeadInfo InfoOfLead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong four-byte forms
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

enum class Sequence { kValid, kInvalid, kCutShort, kLoneLeadAtEnd };

// Looks at the sequence starting at `at` (a byte >= 0x80) and tells how many bytes it covers:
// all of a valid one, or the maximal ill-formed prefix that one U+FFFD replaces.
Sequence Classify(std::string_view s, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const LeadInfo info = InfoOfLead(lead);
    length = 1;
    if (info.need == 0) return Sequence::kInvalid;
    if (at + 1 == s.size()) return Sequence::kLoneLeadAtEnd;
    for (int k = 1; k < info.need; ++k) {
        if (at + k >= s.size()) return Sequence::kCutShort;
        const auto b = static_cast<unsigned char>(s[at + k]);
        const bool inRange = k == 1 ? (b >= info.low && b <= info.high) : (b >= 0x80 && b <= 0xBF);
        if (!inRange) return Sequence::kInvalid;
        length = k + 1;
    }
    return Sequence::kValid;
}

std::size_t SkipAscii(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    // Four words at a time while the text is plain ASCII, then word by word.
    while (i + 32 <= s.size()) {
        std::uint64_t words[4];
        std::memcpy(words, s.data() + i, 32);
        if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
        i += 32;
    }
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & kHighBits) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(word & kHighBits) / 8);
            break;
        }
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

std::size_t FindFirstIllFormed(std::string_view s) {
    std::size_t i = WellFormedUtf8Prefix(s);
    while ((i = SkipAscii(s, i)) < s.size()) {
        std::size_t length;
        if (Classify(s, i, length) != Sequence::kValid) return i;
        i += length;
    }
    return std::string_view::npos;
}

// Appends the repaired form of in[from..] to `out` and returns where it stopped: at the end, or,
// when more bytes may follow, before a sequence that the end cuts short.
std::size_t RepairInto(std::string_view in, std::size_t from, std::string& out, bool moreFollows) {
    std::size_t i = from;
    while (i < in.size()) {
        const std::size_t asciiEnd = SkipAscii(in, i);
        out.append(in.substr(i, asciiEnd - i));
        if ((i = asciiEnd) == in.size()) break;
        std::size_t length;
        const Sequence kind = Classify(in, i, length);
        if (moreFollows && (kind == Sequence::kCutShort || kind == Sequence::kLoneLeadAtEnd))
            return i;
        switch (kind) {
            case Sequence::kValid: out.append(in.substr(i, length)); break;
            case Sequence::kInvalid:
            case Sequence::kCutShort: out.append(kReplacement); break;
            case Sequence::kLoneLeadAtEnd: break;
        }
        i += length;
    }
    return i;
}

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

bool IsDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsSignedInteger(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    return !s.empty() && IsDigits(s);
}

// The nearest double of a text that is known to be well-formed: [sign] digits [. digits].
double NearestDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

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

std::string_view ValueAt(std::string_view line, std::size_t valueStart) {
    const std::size_t end = line.find(' ', valueStart);
    return line.substr(valueStart, end == std::string_view::npos ? line.size() - valueStart
                                                                 : end - valueStart);
}

}  // namespace

std::string DecodeUtf8(std::string bytes) {
    const std::size_t firstBad = FindFirstIllFormed(bytes);
    if (firstBad == std::string_view::npos) return bytes;

    const std::string_view in = bytes;
    std::string out;
    out.reserve(in.size() + 16);
    out.append(in.substr(0, firstBad));
    RepairInto(in, firstBad, out, false);
    return out;
}

std::size_t DecodeUtf8Prefix(std::string_view bytes, std::string& out) {
    return RepairInto(bytes, 0, out, true);
}

bool ContainsLineBreak(std::string_view text) noexcept {
    return std::memchr(text.data(), '\n', text.size()) != nullptr ||
           std::memchr(text.data(), '\r', text.size()) != nullptr;
}

std::size_t CheckUtf8(std::string_view bytes, std::size_t from, bool& illFormed) {
    std::size_t i = from + WellFormedUtf8Prefix(bytes.substr(from));
    while ((i = SkipAscii(bytes, i)) < bytes.size()) {
        // Two- and three-byte letters (umlauts, most scripts, punctuation) are judged here; what
        // is left, Classify judges.
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const auto follows = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
        const unsigned char lead = at(i);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < bytes.size() && follows(i + 1)) {
            i += 2;
            continue;
        }
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && i + 2 < bytes.size() &&
            follows(i + 1) && follows(i + 2)) {
            i += 3;
            continue;
        }
        std::size_t length;
        switch (Classify(bytes, i, length)) {
            case Sequence::kValid: i += length; continue;
            case Sequence::kCutShort:
            case Sequence::kLoneLeadAtEnd: return i;
            case Sequence::kInvalid: illFormed = true; return i;
        }
    }
    return i;
}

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

void UnescapeInto(std::string_view text, std::string& out) {
    // Copied whole, then the part from the first backslash on is unescaped in place (never
    // longer than the text): most values (numbers, ids) have no escape and cost one copy.
    const void* backslash =
        text.empty() ? nullptr : std::memchr(text.data(), '\\', text.size());
    out.assign(text);
    if (!backslash) return;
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
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string Unescape(std::string_view text) {
    std::string out;
    UnescapeInto(text, out);
    return out;
}

void CheckKey(std::string_view key) {
    if (!IsValidKey(key))
        throw std::invalid_argument("invalid parameter key \"" + std::string(key) +
                                    "\": only ASCII letters, digits and _ are allowed");
}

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

std::optional<std::string_view> RawValueOf(ReplyKey key, std::string_view line) noexcept {
    const std::size_t pos = FindKeyAtFieldStart(line, key.Text(), true);
    if (pos == std::string_view::npos) return std::nullopt;
    return ValueAt(line, pos + key.Text().size() + 1);
}

std::string ValueOf(ReplyKey key, std::string_view line) {
    const auto raw = RawValueOf(key, line);
    return raw ? Unescape(*raw) : std::string();
}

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
    return ParseReal(ValueAt(line, end + 1));
}

std::uint64_t DigitsToUInt64(std::string_view text, std::uint64_t defaultValue) noexcept {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return defaultValue;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // wraps modulo 2^64
    }
    return value;
}

double ParseReal(std::string_view text) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return IsSignedInteger(text) ? NearestDouble(text) : -1.0;

    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    if (!IsDigits(fraction))
        throw TConversionError("\"" + std::string(text) + "\" is not a valid decimal number");

    std::string_view sign = text.front() == '-' ? "-" : "";
    std::string_view digits = whole;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!IsDigits(digits)) digits = {};  // an unreadable whole part counts as 0, keeping the sign
    std::string normalized;
    normalized.reserve(text.size() + 3);
    normalized.append(sign).append(digits.empty() ? "0" : digits).append(".").append(fraction);
    if (fraction.empty()) normalized += '0';
    return NearestDouble(normalized);
}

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

std::vector<std::int64_t> ReadIdList(ReplyKey key, std::string_view line) {
    std::vector<std::int64_t> ids;
    const std::string value = ValueOf(key, line);
    if (value.empty()) return ids;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        std::string_view digits = piece;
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
    return Int64Of("overwolf", ValueOf(key, line)) == 1;
}

}  // namespace quorvell
