// Properties of the field readers on any line and any key:
// - RawValueOf finds "key=" only at the start of a field and gives the text up to the next blank;
// - ValueOf is Unescape of that raw value, or empty when the key is absent;
// - Int64Of gives the number when the raw value is a decimal 64-bit integer (optional sign),
//   -1 when the key is absent, -3 for an unreadable value ending the line and 0 otherwise;
// - UInt64Of gives the digits modulo 2^64, or 0 for an absent key or any non-digit;
// - FloatOf and ParseReal throw nothing but TConversionError, and a well-formed decimal number
//   reads as the nearest double.
#include <codec.h>
#include <errors.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

// The reference reading of a signed decimal: strtoll on a copy that must be consumed whole.
bool ReadInt64(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(copy.c_str(), &end, 10);
    if (errno == ERANGE || end != copy.c_str() + copy.size()) return false;
    value = parsed;
    return true;
}

bool IsDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const std::size_t point = text.find('.');
    if (point == 0 || point == std::string_view::npos || point + 1 == text.size()) return false;
    if (text.size() > 40) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != point && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::string key(input.Take(input.Byte() % 16));
    const std::string line(input.Rest());
    const quorvell::ReplyKey replyKey(key);

    const auto raw = quorvell::RawValueOf(replyKey, line);
    if (raw) {
        const std::size_t at = static_cast<std::size_t>(raw->data() - line.data());
        Require(at >= key.size() + 1 && at + raw->size() <= line.size(),
                "the value lies in the line");
        const std::size_t keyAt = at - key.size() - 1;
        Require(line.compare(keyAt, key.size() + 1, key + "=") == 0, "the value follows key=");
        Require(keyAt == 0 || line[keyAt - 1] == ' ', "the key starts a field");
        Require(raw->find(' ') == std::string_view::npos, "the value ends at a blank");
        Require(at + raw->size() == line.size() || line[at + raw->size()] == ' ',
                "the value runs to the next blank or the end");
    }

    const std::string value = quorvell::ValueOf(replyKey, line);
    Require(value == (raw ? quorvell::Unescape(*raw) : std::string()),
            "ValueOf unescapes the raw value");

    const std::int64_t number = quorvell::Int64Of(replyKey, line);
    std::int64_t expected = -1;
    if (raw && !ReadInt64(*raw, expected))
        expected = raw->data() + raw->size() == line.data() + line.size() ? -3 : 0;
    Require(number == expected, "Int64Of reads a decimal, or gives -1, -3 or 0");

    std::uint64_t digits = 0;
    if (raw) {
        for (char c : *raw) {
            if (c < '0' || c > '9') {
                digits = 0;
                break;
            }
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    Require(quorvell::UInt64Of(replyKey, line) == digits, "UInt64Of reads digits modulo 2^64");

    try {
        const double real = quorvell::FloatOf(replyKey, line);
        Require(!std::isnan(real), "FloatOf never gives NaN");
    } catch (const quorvell::TConversionError&) {
    }
    try {
        const double real = quorvell::ParseReal(line);
        Require(!std::isnan(real), "ParseReal never gives NaN");
        if (IsDecimal(line))
            Require(real == std::strtod(line.c_str(), nullptr),
                    "a decimal reads as the nearest double");
    } catch (const quorvell::TConversionError&) {
        Require(line.find('.') != std::string::npos, "only a text with a point can be malformed");
    }
    return 0;
}
