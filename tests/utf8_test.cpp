// The block-wise UTF-8 checks against a plain code-point decoder. They judge 32 bytes at a time
// where the processor allows (elsewhere these tests check the byte-wise way they fall back to),
// so every case is also placed across a block's edge.
#include "utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "utf8_oracle.h"

namespace quorvell {
namespace {

using testing::IsWellFormedUtf8;

std::size_t FirstLineEnd(std::string_view text) {
    return std::min(text.find('\n'), std::min(text.find('\r'), text.size()));
}

// Every check on one text: the line scan, the block-wise prefix, and CheckUtf8 (which starts
// with that prefix) against the decoder.
void ExpectAgreement(std::string_view text) {
    const std::size_t end = FirstLineEnd(text);
    const LineScan line = ScanLine(text);
    ASSERT_EQ(line.end, end);
    ASSERT_EQ(line.wellFormed, IsWellFormedUtf8(text.substr(0, end)));

    const std::size_t prefix = WellFormedUtf8Prefix(text);
    ASSERT_LE(prefix, text.size());
    ASSERT_TRUE(IsWellFormedUtf8(text.substr(0, prefix)));

    bool illFormed = false;
    const std::size_t stop = CheckUtf8(text, 0, illFormed);
    ASSERT_EQ(!illFormed && stop == text.size(), IsWellFormedUtf8(text));
    // Where it stops, what comes before is well-formed, and what begins there is not.
    ASSERT_TRUE(IsWellFormedUtf8(text.substr(0, stop)));
    if (stop < text.size()) {
        ASSERT_FALSE(IsWellFormedUtf8(text.substr(stop)));
    }
}

struct Case {
    std::string_view name;
    std::string_view text;
};

const Case kCases[] = {
    {"empty", ""},
    {"ASCII", "notifytextmessage msg=hello"},
    {"umlauts, a dash, an emoji", "msg=Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x93 \xF0\x9F\x8E\xA7"},
    {"LF ends the line", "a=\xC3\xBC\n\xFF"},
    {"CR ends the line", "a=\xC3\xBC\r\n"},
    {"the line end comes first", "\n\r"},
    {"a sequence cut by the line end", "a=\xE2\x80\n\r"},
    {"a sequence cut by the text's end", "a=\xF0\x9F\x8E"},
    {"a lone continuation byte", "a=\x80"},
    {"a lead byte at the end", "a=\xC3"},
    {"a byte that never occurs, at the end", "a=\xC0"},
    {"a lead byte then ASCII", "a=\xC3x"},
    {"overlong two bytes", "\xC0\xAF"},
    {"overlong three bytes", "\xE0\x80\xAF"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF"},
    {"a surrogate", "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"the largest code point", "\xF4\x8F\xBF\xBF"},
    {"a byte that never occurs", "\xF8\x88\x80\x80\x80"},
    {"three continuation bytes after a two-byte lead", "\xC3\xBC\x80\x80"},
};

TEST(Utf8Scan, AgreesWithAPlainDecoderAtEveryPlaceAroundABlockEdge) {
    for (const Case& c : kCases) {
        for (std::size_t before = 0; before <= 70; ++before) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " bytes");
            const std::string text = std::string(before, 'x') + std::string(c.text);
            ExpectAgreement(text);
            ExpectAgreement(text + std::string(40, 'y'));
        }
    }
}

// Every run of up to four bytes drawn from the bytes where the rules change, at places that
// put it inside one block and across the edge of two.
TEST(Utf8Scan, AgreesWithAPlainDecoderOnEveryShortRunOfBoundaryBytes) {
    const unsigned char kBytes[] = {0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                    0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                    0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
    constexpr std::size_t kCount = sizeof kBytes;
    std::string text(64, 'x');
    for (std::size_t at : {std::size_t{5}, std::size_t{29}, std::size_t{30}, std::size_t{31}}) {
        for (std::size_t n = 0; n < kCount * kCount * kCount * kCount; ++n) {
            std::size_t rest = n;
            for (std::size_t k = 0; k < 4; ++k, rest /= kCount)
                text[at + k] = static_cast<char>(kBytes[rest % kCount]);
            const std::string_view view = text;
            const std::size_t end = FirstLineEnd(view);
            const LineScan line = ScanLine(view);
            const std::size_t prefix = WellFormedUtf8Prefix(view);
            if (line.end != end || line.wellFormed != IsWellFormedUtf8(view.substr(0, end)) ||
                !IsWellFormedUtf8(view.substr(0, prefix))) {
                ADD_FAILURE() << "run " << n << " at " << at;
                return;
            }
        }
    }
}

// Text as events carry it, with now and then a byte changed: long well-formed stretches that
// the blocks pass, and faults in any place.
TEST(Utf8Scan, AgreesWithAPlainDecoderOnRandomText) {
    const std::string_view kPieces[] = {"a",  "msg=", "\\s", "\xC3\xBC", "\xE2\x80\x93",
                                        "\xF0\x9F\x8E\xA7", "\xE4\xBD\xA0", "|", "\n", "\r"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t pieces = random() % 120;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::string_view piece = kPieces[random() % std::size(kPieces)];
            // Line ends are rarer, so that most texts hold long lines.
            if ((piece == "\n" || piece == "\r") && random() % 8 != 0) continue;
            text += piece;
        }
        if (!text.empty() && random() % 2 == 0)
            text[random() % text.size()] = static_cast<char>(random() % 256);
        SCOPED_TRACE(round);
        ExpectAgreement(text);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace quorvell
