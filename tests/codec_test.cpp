/*
 * Tests the wire-format helpers: escaping and unescaping values, building " key=value" parameters,
 * decoding and piecewise checking UTF-8, reading integer, unsigned and real fields from a reply
 * line, and splitting "|" lists. Most tests loop over a table of named cases under SCOPED_TRACE,
 * so a failure names its row. Several readers return distinct negative codes rather than throwing;
 * the tables pin down which input gives which code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "codec.h"
#include "errors.h"

namespace quorvell {
namespace {

struct EscapeCase {
    std::string_view name, plain, wire;
};
// Every row is checked in both directions, so Escape and Unescape must be exact inverses on it.
constexpr EscapeCase kEscapeCases[] = {
    {"blank, bar and slash", "a b|c/d", R"(a\sb\pc\/d)"},
    {"backslash before s", R"(\s)", R"(\\s)"},
    {"control characters", "\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
    {"plain text", "serveradmin", "serveradmin"},
    {"umlaut and emoji stay", "Grüße 🎧", R"(Grüße\s🎧)"},
    {"empty", "", ""},
};

TEST(Escaping, RoundTripsTheTable) {
    for (const auto& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Escape(c.plain), c.wire);
        EXPECT_EQ(Unescape(c.wire), c.plain);
    }
}

// Unknown escapes and a trailing lone backslash are kept verbatim.
TEST(Escaping, UnescapeLeavesUnknownAndTrailingBackslashes) {
    EXPECT_EQ(Unescape(R"(a\qb)"), R"(a\qb)");
    EXPECT_EQ(Unescape("end\\"), "end\\");
    // An escaped backslash followed by "s" stays a backslash and "s".
    EXPECT_EQ(Unescape(R"(\\\s)"), "\\ ");
    EXPECT_EQ(Unescape(R"(\\s)"), R"(\s)");
}

TEST(FormatParam, EscapesTheValueAndRefusesUnsafeKeys) {
    // The parameter starts with a blank and its value is escaped. A value such as "-5" passes
    // unchanged, but keys that are empty, contain a blank, bar, "=", a line break or a non-ASCII
    // letter, or start with "-" all throw invalid_argument.
    EXPECT_EQ(FormatParam("client_nickname", "a b"), R"( client_nickname=a\sb)");
    EXPECT_EQ(FormatParam("sid", "-5"), " sid=-5");
    for (std::string_view key : {"", "a b", "a|b", "a=b", "a\nb", "a\rb", "ä", "-x"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(FormatParam(key, "v"), std::invalid_argument);
    }
}

struct DecodeCase {
    std::string_view name, bytes, text;
};
// Invalid bytes become U+FFFD, encoded as EF BF BD. The overlong C0 8A yields one replacement per
// byte, so no line feed appears. The literal is split before "b" so that \x8A doesn't absorb the
// letter into the hex escape.
constexpr DecodeCase kDecodeCases[] = {
    {"two-byte", "\xC3\xA4", "ä"},
    {"three-byte", "\xE2\x82\xAC", "€"},
    {"four-byte emoji survives", "\xF0\x9F\x8E\xA7", "🎧"},
    {"lone lead byte at the end is dropped", "a\xC3", "a"},
    {"continuation byte as lead", "a\x80z", "a\xEF\xBF\xBDz"},
    {"overlong line break does not become a line break", "a\xC0\x8A" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"sequence cut short keeps the ASCII after it", "\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
    {"sequence cut short by a line end", "\xE2\n\r", "\xEF\xBF\xBD\n\r"},
    {"three-byte cut at the end", "x\xE2\x82", "x\xEF\xBF\xBD"},
    {"latin-1 byte", "caf\xE9!", "caf\xEF\xBF\xBD!"},
};

TEST(DecodeUtf8, KeepsValidSequencesAndReplacesTheRest) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeUtf8(std::string(c.bytes)), c.text);
    }
}

// Checking a reply piece by piece: where the check stops, and whether it stopped at an
// ill-formed sequence or at one the piece's end cuts short (which the next piece may complete).
struct CheckCase {
    // `from` is where the check starts and `stop` is the index where it ended. `illFormed` tells a
    // bad sequence (true) from one cut short at the piece's end (false).
    std::string_view name, bytes;
    std::size_t from, stop;
    bool illFormed;
};
// In the first row the bytes add up to 17: "Gr" is 2, ü and ß are 2 each, "e" is 1, the blanks are
// 1 each, the CJK letter is 3, the emoji 4 and "!" 1, so the whole piece is accepted. "ab\xE4\xB8"
// stops at 2 with false, since the next piece may complete the letter.
constexpr CheckCase kCheckCases[] = {
    {"letters of two, three and four bytes", "Gr\xC3\xBC\xC3\x9F\x65 \xE4\xB8\xAD \xF0\x9F\x8E\xA7!", 0, 17,
     false},
    {"highest two-byte letter", "\xDF\xBF", 0, 2, false},
    {"overlong two-byte form", "a\xC1\xBF", 0, 1, true},
    {"two-byte lead before ASCII", "ab\xC3\x28", 0, 2, true},
    {"three-byte letter, bad third byte", "a\xE4\xB8\x28", 0, 1, true},
    {"three-byte letter, bad second byte", "a\xE4\x28\x80", 0, 1, true},
    {"overlong three-byte form", "\xE0\x80\x80", 0, 0, true},
    {"lowest three-byte form after E0", "\xE0\xA0\x80", 0, 3, false},
    {"surrogate", "\xED\xA0\x80", 0, 0, true},
    {"last letter below the surrogates", "\xED\x9F\xBF", 0, 3, false},
    {"replacement character", "\xEF\xBF\xBD", 0, 3, false},
    {"three-byte letter cut short", "ab\xE4\xB8", 0, 2, false},
    {"two-byte lead cut short", "ab\xC3", 0, 2, false},
    {"four-byte letter cut short", "\xF0\x9F\x8E", 0, 0, false},
    {"from the middle", "\xFF" "ab\xC3\xA9", 1, 5, false},
};

TEST(CheckUtf8, StopsAtTheFirstIllFormedOrCutShortSequence) {
    for (const auto& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        // The flag starts at false, so each row shows whether CheckUtf8 set it.
        bool illFormed = false;
        EXPECT_EQ(CheckUtf8(c.bytes, c.from, illFormed), c.stop);
        EXPECT_EQ(illFormed, c.illFormed);
    }
}

TEST(DecodeUtf8, ValidTextComesBackUnchanged) {
    const std::string text = "virtualserver_name=Zwölf\\sBoxkämpfer\\s😀\\s中文 x=1";
    std::string longText;
    // A thousand copies check that long, entirely valid input passes through unchanged.
    for (int i = 0; i < 1000; ++i) longText += text;
    EXPECT_EQ(DecodeUtf8(longText), longText);
}

// The line holds a key that begins with a shorter key, signed numbers, the largest uint64, a
// number too big for any type, a non-number, an empty value and a last field with no blank after
// it.
constexpr std::string_view kLine =
    "virtualserver_id_long=9 virtualserver_id=1 name=A\\sB build=1536564584 neg=-12 "
    "plus=+7 big=18446744073709551615 huge=99999999999999999999 word=abc empty= tail=x1";

struct IntCase {
    std::string_view name, line;
    ReplyKey key;
    std::int64_t value;
};
// Int64Of gives -1 for a missing key, 0 for an unreadable value followed by a blank, and -3 when
// such a value ends the line. The row named "longer key first" gets 1, not 9, because only whole
// keys match. In "name=x\sid=5 id=6" the escaped blank keeps id=5 inside name's value, so the
// result is 6.
constexpr IntCase kIntCases[] = {
    {"plain", kLine, "virtualserver_id", 1},
    {"longer key first", kLine, "virtualserver_id", 1},
    {"negative", kLine, "neg", -12},
    {"explicit plus", kLine, "plus", 7},
    {"absent", kLine, "missing", -1},
    {"not a number, blank after", kLine, "word", 0},
    {"empty, blank after", kLine, "empty", 0},
    {"not a number at the end of the line", kLine, "tail", -3},
    {"empty at the end of the line", "a=1 key=", "key", -3},
    {"out of range, blank after", kLine, "huge", 0},
    {"out of range at the end", "big=9223372036854775808", "big", -3},
    {"smallest", "v=-9223372036854775808", "v", std::numeric_limits<std::int64_t>::min()},
    {"two signs", "v=+-5 x=1", "v", 0},
    {"key without value is not found", "flag v=2", "flag", -1},
    {"key inside a value is not a key", "name=x\\sid=5 id=6", "id", 6},
};

TEST(FieldReaders, Int64Of) {
    for (const auto& c : kIntCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Int64Of(c.key, c.line), c.value);
    }
}

TEST(FieldReaders, ValueOfUnescapesAndSearchesWholeKeys) {
    EXPECT_EQ(ValueOf("name", kLine), "A B");
    EXPECT_EQ(ValueOf("virtualserver_id", kLine), "1");
    EXPECT_EQ(ValueOf("missing", kLine), "");
    EXPECT_EQ(ValueOf("b", "ab=1 b=2"), "2");
    EXPECT_EQ(ValueOf("msg", "msg=invalid\\sserverID"), "invalid serverID");
}

TEST(FieldReaders, UInt64OfReadsTheWholeRangeAndNoSigns) {
    // UInt64Of refuses signs, giving 0 for both "-12" and "+7". DigitsToUInt64 returns its second
    // argument for "12a" but 0 for empty text, and 2^64 wraps to 0.
    EXPECT_EQ(UInt64Of("big", kLine), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(UInt64Of("neg", kLine), 0u);
    EXPECT_EQ(UInt64Of("plus", kLine), 0u);
    EXPECT_EQ(UInt64Of("missing", kLine), 0u);
    EXPECT_EQ(UInt64Of("build", kLine), 1536564584u);
    EXPECT_EQ(DigitsToUInt64("18446744073709551616", 7), 0u);  // wraps modulo 2^64
    EXPECT_EQ(DigitsToUInt64("12a", 7), 7u);
    EXPECT_EQ(DigitsToUInt64("", 7), 0u);
}

struct FloatCase {
    std::string_view name, line;
    ReplyKey key;
    double value;
};
// FloatOf gives -1 when the key is missing and -2 in the two rows shown; otherwise it gives the
// value read as a real.
constexpr FloatCase kFloatCases[] = {
    {"real", "a=1 speed=12.05", "speed", 12.05},
    {"absent", "a=1", "speed", -1.0},
    {"key that begins an earlier key", "speedlimit=5 speed=2.5", "speed", -2.0},
    {"key at the end without =", "a=1 speed", "speed", -2.0},
    {"integer", "speed=3", "speed", 3.0},
};

TEST(FieldReaders, FloatOf) {
    for (const auto& c : kFloatCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(FloatOf(c.key, c.line), c.value);
    }
}

struct RealCase {
    std::string_view text;
    double value;
};
// ParseReal accepts a missing whole part (".25") or a missing fraction ("5."). It gives -1 for
// text with no digits and for exponent notation.
constexpr RealCase kRealCases[] = {
    {"3", 3.0},
    {"x", -1.0},
    {"", -1.0},
    {"2.5", 2.5},
    {"-2.5", -2.5},
    {"-0.5", -0.5},
    {"0.0000", 0.0},
    {"12.05", 12.05},
    {"5.", 5.0},
    {".25", 0.25},
    {"+1.5", 1.5},
    {"0.1234567891", 0.1234567891},        // more than nine fraction digits
    {"4294967296.5", 4294967296.5},        // whole part beyond 32 bits
    {"-3000000000", -3000000000.0},        // integer beyond 32 bits
    {"18446744073709551615", 18446744073709551615.0},
    {"abc.5", 0.5},                        // an unreadable whole part counts as 0
    {"-abc.5", -0.5},
    {"1e5", -1.0},
};

TEST(ParseReal, ReadsEveryWellFormedDecimal) {
    for (const auto& c : kRealCases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ParseReal(c.text), c.value);
    }
}

TEST(ParseReal, MalformedFractionIsAConversionError) {
    // A second dot, a letter, a sign or a blank in the fraction throws TConversionError, and
    // FloatOf passes that error on.
    for (std::string_view text : {"1.2.3", "1.x", "1.-5", "1. 5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseReal(text), TConversionError);
    }
    EXPECT_THROW(FloatOf("v", "v=1.2.3"), TConversionError);
}

TEST(SplitEntries, FollowsTheListRules) {
    using V = std::vector<std::string_view>;
    // Empty text gives no entries, a trailing "|" adds none, an inner empty entry is kept, and "|"
    // alone gives one empty entry.
    EXPECT_EQ(SplitEntries(""), V{});
    EXPECT_EQ(SplitEntries("a=1"), V{"a=1"});
    EXPECT_EQ(SplitEntries("a=1|a=2|"), (V{"a=1", "a=2"}));
    EXPECT_EQ(SplitEntries("a=1||a=3"), (V{"a=1", "", "a=3"}));
    EXPECT_EQ(SplitEntries("|"), V{""});
}

}  // namespace
}  // namespace quorvell
