// Properties of the reply decoder:
// - its verdict on well-formedness agrees with a plain code-point decoder;
// - checking a growing buffer piece by piece (as replies are checked while they arrive) ends
//   where checking it at once ends;
// - the one-pass line scan finds the first line end and judges the bytes before it as the plain
//   decoder does, and the block-wise prefix is well-formed;
// - well-formed input decodes unchanged, and anything decodes to well-formed UTF-8;
// - the ASCII bytes (line breaks and blanks among them) pass in order, none added, none lost:
//   an overlong or broken sequence can never turn into a line break.
#include <algorithm>

#include <codec.h>
#include <utf8_oracle.h>
#include <utf8.h>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

using quorvell::testing::IsWellFormedUtf8;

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

    const bool wellFormed = IsWellFormedUtf8(bytes);
    bool illFormed = false;
    const std::size_t stop = quorvell::CheckUtf8(bytes, 0, illFormed);
    Require(wellFormed == (!illFormed && stop == bytes.size()),
            "CheckUtf8 agrees with a plain decoder");
    Require(CheckInPieces(bytes, seed) == wellFormed,
            "checking in pieces ends as checking at once");

    const quorvell::LineScan line = quorvell::ScanLine(bytes);
    Require(line.end == std::min(bytes.find('\n'), std::min(bytes.find('\r'), bytes.size())),
            "the line scan ends at the first line end");
    Require(line.wellFormed == IsWellFormedUtf8(std::string_view(bytes).substr(0, line.end)),
            "the line scan judges the line as a plain decoder does");
    const std::size_t prefix = quorvell::WellFormedUtf8Prefix(bytes);
    Require(prefix <= bytes.size() && IsWellFormedUtf8(std::string_view(bytes).substr(0, prefix)),
            "the block-wise prefix is well-formed");

    const std::string decoded = quorvell::DecodeUtf8(bytes);
    if (wellFormed) Require(decoded == bytes, "well-formed input decodes unchanged");
    Require(IsWellFormedUtf8(decoded), "anything decodes to well-formed UTF-8");
    Require(AsciiOf(decoded) == AsciiOf(bytes), "ASCII bytes pass in order, none added or lost");
    Require(quorvell::DecodeUtf8(decoded) == decoded, "decoding is idempotent");
    return 0;
}
