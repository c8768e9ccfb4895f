// UTF-16 and UTF-8, the same on every platform.
#include "platform.h"

namespace quorvell::platform {
namespace {

// U+FFFD stands in for each unpaired surrogate in Utf8FromUtf16Replacing and for each invalid or
// cut-off UTF-8 sequence in Utf16FromUtf8.
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The byte count follows the value's range: below 0x80 one byte, below 0x800 two, below 0x10000
// three, else four. Example: U+00E9 becomes 0xC3 0xA9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
// 0x29.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Converts, giving each surrogate without its partner to `unpaired`; stops when it returns false.
template <class Unpaired>
bool Convert(std::u16string_view text, std::string& out, Unpaired unpaired) {
    // One byte per UTF-16 unit is exact for ASCII; longer characters grow the string past it.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate pairs only with the low one right after it. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low unit is skipped.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // The callback may append to out; returning false abandons the conversion with out
            // partly filled.
            if (!unpaired(out)) return false;
        } else {
            AppendUtf8(out, c);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    // One unpaired surrogate anywhere yields nullopt instead of lossy text.
    if (!Convert(text, out, [](std::string&) { return false; })) return std::nullopt;
    return out;
}

std::string Utf8FromUtf16Replacing(std::u16string_view text) {
    std::string out;
    // This callback never returns false, so Convert's result is ignored.
    Convert(text, out, [](std::string& converted) {
        AppendUtf8(converted, kReplacement);
        return true;
    });
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The sequence's length and the range of its second byte, which rules out overlong
        // forms, surrogates and values past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF keep length 0 and become one U+FFFD, consuming only
        // that byte.
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        // Without these bounds, E0 80 80 would be an overlong U+0000 and ED A0 80 a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        std::size_t taken = 1;
        // A second byte outside low..high, or any later one outside 0x80..0xBF, ends the sequence;
        // that byte is not consumed.
        for (; length != 0 && taken < length && i + taken < text.size(); ++taken) {
            const unsigned char next = byte(i + taken);
            const bool fits = taken == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            if (!fits) break;
            c = c << 6 | (next & 0x3F);
        }
        // Example: E2 82 41 consumes two bytes, yields U+FFFD, then 41 is read as 'A'.
        i += taken;
        if (length == 0 || taken < length) {
            out += static_cast<char16_t>(kReplacement);
        } else if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, split into 0xD83D and 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace quorvell::platform
