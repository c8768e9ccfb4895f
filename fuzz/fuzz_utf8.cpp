// Properties of the reply decoder:
// - its verdict on well-formedness agrees with a plain code-point decoder;
// - checking a growing buffer piece by piece (as replies are checked while they arrive) ends
//   where checking it at once ends;
// - well-formed input decodes unchanged, and anything decodes to well-formed UTF-8;
// - the ASCII bytes (line breaks and blanks among them) pass in order, none added, none lost:
//   an overlong or broken sequence can never turn into a line break.
#include <codec.h>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

// Decodes code point by code point and refuses overlong forms, surrogates and values above
// U+10FFFF.
bool IsWellFormed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        int length;
        std::uint32_t cp;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string AsciiOf(std::string_view s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    return out;
}

// The checker is told where to start: piece by piece, it resumes where it stopped.
bool CheckInPieces(std::string_view all, std::uint32_t seed) {
    quorvell::fuzz::Chunker chunker(seed);
    bool illFormed = false;
    std::size_t checked = 0;
    for (std::size_t have = 0; have < all.size();) {
        have = std::min(all.size(), have + chunker.Next());
        if (!illFormed) checked = quorvell::CheckUtf8(all.substr(0, have), checked, illFormed);
    }
    return !illFormed && checked == all.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::uint32_t seed = input.Byte();
    const std::string bytes(input.Rest());

    const bool wellFormed = IsWellFormed(bytes);
    bool illFormed = false;
    const std::size_t stop = quorvell::CheckUtf8(bytes, 0, illFormed);
    Require(wellFormed == (!illFormed && stop == bytes.size()),
            "CheckUtf8 agrees with a plain decoder");
    Require(CheckInPieces(bytes, seed) == wellFormed,
            "checking in pieces ends as checking at once");

    const std::string decoded = quorvell::DecodeUtf8(bytes);
    if (wellFormed) Require(decoded == bytes, "well-formed input decodes unchanged");
    Require(IsWellFormed(decoded), "anything decodes to well-formed UTF-8");
    Require(AsciiOf(decoded) == AsciiOf(bytes), "ASCII bytes pass in order, none added or lost");
    Require(quorvell::DecodeUtf8(decoded) == decoded, "decoding is idempotent");
    return 0;
}
