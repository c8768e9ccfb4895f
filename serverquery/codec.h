#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utf8.h"

// The text side of the protocol: pure functions on strings, no socket in sight.
namespace quorvell {

bool ContainsLineBreak(std::string_view text) noexcept;

std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);
// Unescape into `out`, replacing what it held; its memory is reused. `text` must not lie in `out`.
void UnescapeInto(std::string_view text, std::string& out);

// Keys are never escaped, so a key may hold ASCII letters, digits and "_" only; anything else
// (or an empty key) throws std::invalid_argument before a byte can reach the wire.
void CheckKey(std::string_view key);
constexpr bool IsValidKey(std::string_view key) noexcept {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The key a value reader looks for. Key and line are both text, so a swapped pair would compile
// and find nothing: a key written as a literal is checked while compiling instead (a reply line,
// with its "=" and blanks, is no key), and a key known only at run time is wrapped explicitly.
class ReplyKey {
public:
    consteval ReplyKey(const char* key) : FText(key) {
        if (!IsValidKey(FText)) throw "a reply key holds ASCII letters, digits and _ only";
    }
    constexpr explicit ReplyKey(std::string_view key) noexcept : FText(key) {}
    constexpr std::string_view Text() const noexcept { return FText; }

private:
    std::string_view FText;
};

// " key=escaped value"
std::string FormatParam(std::string_view key, std::string_view value);

// The raw (still escaped) value of `key` in `line`: the first "key=" at the start of the line or
// after a blank, up to the next blank. Nothing when the key is absent.
std::optional<std::string_view> RawValueOf(ReplyKey key, std::string_view line) noexcept;

std::string ValueOf(ReplyKey key, std::string_view line);
std::int64_t Int64Of(ReplyKey key, std::string_view line) noexcept;
std::uint64_t UInt64Of(ReplyKey key, std::string_view line) noexcept;
double FloatOf(ReplyKey key, std::string_view line);

std::uint64_t DigitsToUInt64(std::string_view text, std::uint64_t defaultValue) noexcept;
double ParseReal(std::string_view text);

// The entries of a list reply's data line, split at "|"; a trailing "|" adds no entry and an
// empty line has none.
std::vector<std::string_view> SplitEntries(std::string_view dataLine);

// ASCII passes unchanged and every other character becomes "?", so that cutting the result to
// maxLength characters never splits a UTF-8 sequence.
std::string ToShortAscii(std::string_view text, std::size_t maxLength);

// Readers of the few fields with a conversion of their own; field tables name them with
// .Using(...).

// A comma-separated list of decimal 32-bit ids ("6,8,9"); an empty or absent value gives no ids,
// a piece that is no such number throws TConversionError.
std::vector<std::int64_t> ReadIdList(ReplyKey key, std::string_view line);
// A country code: at most 2 characters of ToShortAscii.
std::string ReadCountry(ReplyKey key, std::string_view line);
// A client's base64 hash: at most 40 characters of ToShortAscii.
std::string ReadClientHash(ReplyKey key, std::string_view line);
// The value is itself read as a line: true exactly when its "overwolf" key reads 1.
bool ReadBadges(ReplyKey key, std::string_view line);

}  // namespace quorvell
