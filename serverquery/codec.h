#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text side of the protocol: pure functions on strings, no socket in sight.
namespace quorvell {

// Keeps every well-formed UTF-8 sequence byte for byte; each ill-formed piece becomes U+FFFD,
// and a lone lead byte at the very end is dropped. Valid input comes back unchanged (and, when
// passed as an rvalue, without a copy).
std::string DecodeUtf8(std::string bytes);

// Checks bytes[from..] for well-formed UTF-8, so a reply can be checked piece by piece while it
// arrives. Returns where checking stopped: the end, the start of a sequence that the end cuts
// short (check again from there once more bytes are in), or the first ill-formed sequence, in
// which case `illFormed` is set.
std::size_t CheckUtf8(std::string_view bytes, std::size_t from, bool& illFormed);

std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);

// Keys are never escaped, so a key may hold ASCII letters, digits and "_" only; anything else
// (or an empty key) throws std::invalid_argument before a byte can reach the wire.
void CheckKey(std::string_view key);
bool IsValidKey(std::string_view key) noexcept;

// " key=escaped value"
std::string FormatParam(std::string_view key, std::string_view value);

// The raw (still escaped) value of `key` in `line`: the first "key=" at the start of the line or
// after a blank, up to the next blank. Nothing when the key is absent.
std::optional<std::string_view> RawValueOf(std::string_view line, std::string_view key) noexcept;

std::string ValueOf(std::string_view line, std::string_view key);
std::int64_t Int64Of(std::string_view line, std::string_view key) noexcept;
std::uint64_t UInt64Of(std::string_view line, std::string_view key) noexcept;
double FloatOf(std::string_view line, std::string_view key);

std::uint64_t DigitsToUInt64(std::string_view text, std::uint64_t defaultValue) noexcept;
double ParseReal(std::string_view text);

// The entries of a list reply's data line, split at "|"; a trailing "|" adds no entry and an
// empty line has none.
std::vector<std::string_view> SplitEntries(std::string_view dataLine);

}  // namespace quorvell
