/*
 * Tests the reply framing two ways: the plain ReplyScanner and SplitReplyLines against tables of
 * streams with their expected reply lengths and lines, and the ReplyReader against streams cut
 * into pieces of several sizes, which must give the same replies whatever the cut. ReadReplies
 * drives the reader the way a client does, with Begin, Feed, Complete, TakeLines and then Begin
 * again, so bytes that follow a reply carry over to the next one. Further tests check the size
 * limit given to Begin, which is enforced by throwing TooLarge, and the streaming of one long line
 * to a Sink, with StreamedLine telling which line went there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing_oracle.h"
#include "reply_reader.h"

namespace quorvell {
namespace {

// One expected answer of Scan when it is given the whole stream at once.
struct CompletionCase {
    std::string_view name, stream;
    std::size_t replyLength;  // 0: not complete
};
// Lengths are worked out from the bytes: "a=1\n\r" is 5 and the error line with its LF CR is 19,
// so 24; the greeting case is 5 + 9 + 5 + 19 = 38; "error id=5 msg=x\n\r" is 18, so the second
// error line is left out.
constexpr CompletionCase kCompletionCases[] = {
    {"error line alone", "error id=0 msg=ok\n\r", 19},
    {"data then error", "a=1\n\rerror id=0 msg=ok\n\r", 24},
    {"greeting, data and error", "TS3\n\rWelcome\n\rv=1\n\rerror id=0 msg=ok\n\r", 38},
    {"error line first ends the reply there", "error id=5 msg=x\n\rerror id=0\n\r", 18},
    {"data line only", "a=1\n\r", 0},
    {"error not yet ended", "a=1\n\rerror id=0", 0},
    {"CR LF is not the line end", "a=1\r\nerror id=0\r\n", 0},
    {"errors inside a line do not count", "a=1 error id=0\n\r", 0},
    {"\"error\" must start a line", "a=1\n\r error id=0\n\r", 0},
    {"\"errorx\" still counts after a line end", "a\n\rerrorx\n\r", 11},
    {"\"error\" without blank at the start", "errorx\n\r", 0},
    {"LF alone", "a\nerror id=0\n\r", 0},
};

TEST(ReplyScanner, RecognisesTheEndOfAReply) {
    for (const auto& c : kCompletionCases) {
        SCOPED_TRACE(c.name);
        ReplyScanner scanner;
        // A single Scan call over the full stream, on a fresh scanner each time, since the scanner
        // keeps its position between calls.
        EXPECT_EQ(scanner.Scan(c.stream), c.replyLength);
    }
}

// Scan is handed growing prefixes of the same bytes, which is the contract it needs; chunk sizes
// from 1 to 7 split the LF CR pair and the word "error" at many different offsets.
TEST(ReplyScanner, GivesTheSameAnswerWhateverTheChunks) {
    for (const auto& c : kCompletionCases) {
        for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            ReplyScanner scanner;
            std::size_t found = 0;
            // The loop stops at the first non-zero answer, or once the whole stream has been
            // offered, so an incomplete case ends with 0; for a 19-byte stream with chunk 7 the
            // prefixes are 7, 14 and 19, because end 21 is clamped.
            for (std::size_t end = chunk; found == 0; end += chunk) {
                found = scanner.Scan(c.stream.substr(0, std::min(end, c.stream.size())));
                if (end >= c.stream.size()) break;
            }
            EXPECT_EQ(found, c.replyLength);
        }
    }
}

struct SplitCase {
    std::string_view name, reply;
    std::vector<std::string> lines;
};

// Each reply here is already complete; SplitReplyLines sees only whole replies and never partial
// ones.
TEST(SplitReplyLines, DropsTheFinalLineEndAndSplitsAtEveryBreak) {
    // In "LF CR LF" the LF CR is a single break of length 2 and the following LF is a break of its
    // own, so "a", "" and "b" come out.
    const SplitCase cases[] = {
        {"error only", "error id=0 msg=ok\n\r", {"error id=0 msg=ok"}},
        {"data and error", "a=1\n\rerror id=0\n\r", {"a=1", "error id=0"}},
        {"empty data line", "\n\rerror id=0\n\r", {"", "error id=0"}},
        {"lone CR and LF also break", "a\rb\nc\n\rerror\n\r", {"a", "b", "c", "error"}},
        {"CR LF breaks once", "a\r\nb\n\rerror\n\r", {"a", "b", "error"}},
        {"LF CR LF", "a\n\r\nb\n\rerror\n\r", {"a", "", "b", "error"}},
        // Every LF CR turns into CR LF first: CR LF CR LF gives CR, CR LF, LF.
        {"CR LF CR LF", "a\r\n\r\nb\n\rerror\n\r", {"a", "", "", "b", "error"}},
        {"CR LF CR", "a\r\n\rb\n\rerror\n\r", {"a", "", "b", "error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is copied into a std::string because SplitReplyLines takes its text by value
        // and moves from it.
        EXPECT_EQ(SplitReplyLines(std::string(c.reply)), c.lines);
    }
}

using Lines = std::vector<std::string>;

// A transport cannot change what a reply means: every case is fed in pieces of each size.
constexpr std::size_t kAllAtOnce = 0;
// Sizes 1 and 3 split line ends and multi-byte sequences across Feed calls; 4096 holds every
// stream in kReaderCases in one piece.
constexpr std::size_t kPieceSizes[] = {1, 3, 4096, kAllAtOnce};

// The last piece may be shorter, since substr clamps it. An empty stream gives no pieces, which
// also keeps a zero piece size from looping.
std::vector<std::string_view> Cut(std::string_view stream, std::size_t pieceSize) {
    std::vector<std::string_view> pieces;
    if (pieceSize == kAllAtOnce) pieceSize = stream.size();
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        pieces.push_back(stream.substr(at, pieceSize));
    return pieces;
}

// Reads replies one after another, as a client does, from a stream cut into pieces; the bytes
// after each reply must start the next. Gives the lines of every complete reply.
std::vector<Lines> ReadReplies(std::string_view stream, std::size_t pieceSize,
                               bool* unfinished = nullptr) {
    ReplyReader reader(nullptr);
    std::vector<Lines> replies;
    // Begin takes the reply's size limit, as the limit test shows; these tests pass 0 and expect
    // no TooLarge.
    reader.Begin(0);
    for (std::string_view piece : Cut(stream, pieceSize)) {
        reader.Feed(piece);
        // This is a loop because one piece may hold several replies. Calling Begin after each
        // TakeLines lets the buffered bytes that remain be framed as the next reply.
        while (reader.Complete()) {
            replies.emplace_back();
            reader.TakeLines(replies.back());
            reader.Begin(0);
        }
    }
    // Reports whether the reader, after its last Begin, has no complete reply; every table case
    // expects this to be true.
    if (unfinished) *unfinished = !reader.Complete();
    return replies;
}

struct ReaderCase {
    std::string_view name, stream;
    std::vector<Lines> replies;
};

// The UTF-8 cases show how many replacement marks each bad run yields. In "error x\n\n\r" the
// final LF CR is dropped, which leaves "error x\n", and a trailing break adds no empty line.
const ReaderCase kReaderCases[] = {
    {"error line alone", "error id=0 msg=ok\n\r", {{"error id=0 msg=ok"}}},
    {"data then error", "a=1\n\rerror id=0 msg=ok\n\r", {{"a=1", "error id=0 msg=ok"}}},
    {"greeting, data and error",
     "TS3\n\rWelcome\n\rv=1\n\rerror id=0 msg=ok\n\r",
     {{"TS3", "Welcome", "v=1", "error id=0 msg=ok"}}},
    {"error line first ends the reply there",
     "error id=5 msg=x\n\rerror id=0\n\r",
     {{"error id=5 msg=x"}, {"error id=0"}}},
    {"replies back to back",
     "a=1\n\rerror id=0\n\rb=2\n\rerror id=1\n\rerror id=2\n\r",
     {{"a=1", "error id=0"}, {"b=2", "error id=1"}, {"error id=2"}}},
    {"CR LF is not the line end",
     "a=1\r\nerror id=0\r\nb\n\rerror id=2\n\r",
     {{"a=1", "error id=0", "b", "error id=2"}}},
    {"\"error\" inside a line does not count",
     "a=1 error id=0\n\rerror id=1\n\r",
     {{"a=1 error id=0", "error id=1"}}},
    {"\"error\" must start the line",
     "a=1\n\r error id=0\n\rerror id=1\n\r",
     {{"a=1", " error id=0", "error id=1"}}},
    {"\"error\" after a lone LF does not count",
     "a\nerror id=0\n\rerror id=1\n\r",
     {{"a", "error id=0", "error id=1"}}},
    {"\"errorx\" still counts after a line end",
     "a\n\rerrorx\n\rb\n\rerror\n\r",
     {{"a", "errorx"}, {"b", "error"}}},
    {"\"errorx\" at the start does not end the reply",
     "errorx\n\rerror id=0\n\r",
     {{"errorx", "error id=0"}}},
    {"empty data line", "\n\rerror id=0\n\r", {{"", "error id=0"}}},
    {"lone CR and LF also break", "a\rb\nc\n\rerror\n\r", {{"a", "b", "c", "error"}}},
    {"CR LF breaks once", "a\r\nb\n\rerror\n\r", {{"a", "b", "error"}}},
    {"LF CR LF", "a\n\r\nb\n\rerror\n\r", {{"a", "", "b", "error"}}},
    {"CR LF CR LF", "a\r\n\r\nb\n\rerror\n\r", {{"a", "", "", "b", "error"}}},
    {"CR LF CR", "a\r\n\rb\n\rerror\n\r", {{"a", "", "b", "error"}}},
    {"a line end before the final one adds no line", "error x\n\n\r", {{"error x"}}},
    {"a CR before the final line end adds no line", "error x\r\n\r", {{"error x"}}},
    {"two LF before the final line end add one empty line", "error x\n\n\n\r", {{"error x", ""}}},
    {"well-formed UTF-8 passes unchanged",
     "n=\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA7\n\rerror id=0\n\r",
     {{"n=\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA7", "error id=0"}}},
    {"ill-formed UTF-8 is replaced",
     "a=\xC3\x28 b=\xC0\xAF c=\xED\xA0\x80 d=\xF0\x9F\x8E!\n\rerror id=0\n\r",
     {{"a=\uFFFD( b=\uFFFD\uFFFD c=\uFFFD\uFFFD\uFFFD d=\uFFFD!", "error id=0"}}},
    {"a sequence cut short by a line end is replaced",
     "a=\xE2\x82\n\rb=\xC3\rc\n\rerror id=0 msg=\xF0\n\r",
     {{"a=\uFFFD", "b=\uFFFD", "c", "error id=0 msg=\uFFFD"}}},
};

TEST(ReplyReader, FramesAndSplitsRepliesWhateverThePieces) {
    for (const auto& c : kReaderCases) {
        for (std::size_t pieceSize : kPieceSizes) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            bool unfinished = false;
            EXPECT_EQ(ReadReplies(c.stream, pieceSize, &unfinished), c.replies);
            EXPECT_TRUE(unfinished);  // the next reply has not begun, and nothing is left over
        }
    }
}

// Each of these streams misses a condition the scanner requires, for example "error id=0\n", which
// lacks the CR after its LF.
TEST(ReplyReader, AnIncompleteReplyStaysIncomplete) {
    for (std::string_view stream :
         {"a=1\n\r", "a=1\n\rerror id=0", "a=1\r\nerror id=0\r\n", "a=1 error id=0\n\r",
          "errorx\n\r", "error id=0\n", "a\nerror id=0\n\r"}) {
        for (std::size_t pieceSize : kPieceSizes) {
            SCOPED_TRACE(std::string(stream) + ", pieces of " + std::to_string(pieceSize));
            EXPECT_TRUE(ReadReplies(stream, pieceSize).empty());
        }
    }
}

TEST(ReplyReader, BytesAfterAReplyWaitForTheNextOne) {
    ReplyReader reader(nullptr);
    reader.Begin(0);
    // The trailing "b=2\n\rerr" stays buffered after the first reply and is not complete until "or
    // id=1\n\r" arrives.
    reader.Feed("a=1\n\rerror id=0\n\rb=2\n\rerr");
    ASSERT_TRUE(reader.Complete());
    Lines lines;
    reader.TakeLines(lines);
    EXPECT_EQ(lines, (Lines{"a=1", "error id=0"}));
    reader.Begin(0);
    EXPECT_FALSE(reader.Complete());
    reader.Feed("or id=1\n\r");
    ASSERT_TRUE(reader.Complete());
    reader.TakeLines(lines);
    EXPECT_EQ(lines, (Lines{"b=2", "error id=1"}));
    // A dropped connection takes its unread bytes along.
    reader.Begin(0);
    reader.Feed("c=3\n\rerror id=2\n\rerror id=3\n\r");
    // Reset drops the buffered bytes, so neither of the two complete replies fed before it is ever
    // reported.
    reader.Reset();
    reader.Begin(0);
    EXPECT_FALSE(reader.Complete());
}

// A reply's size counts every byte up to its final line end, greeting included, and the room
// each of its lines takes.
TEST(ReplyReader, AReplyMayReachTheLimitButNotPassIt) {
    constexpr std::string_view kReply = "TS3\n\ra=1\n\rerror id=0\n\r";  // 22 bytes, 3 lines
    // The size counts each byte plus one std::string per line: 22 bytes and 3 lines.
    constexpr std::size_t kSize = 22 + 3 * sizeof(std::string);
    for (std::size_t pieceSize : kPieceSizes) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        ReplyReader atLimit(nullptr);
        atLimit.Begin(kSize);
        // Bytes that arrive after the reply wait for the next one and count for that one.
        const std::string twoReplies = std::string(kReply) + "error id=1\n\r";
        for (std::string_view piece : Cut(twoReplies, pieceSize)) atLimit.Feed(piece);
        EXPECT_TRUE(atLimit.Complete());
        // The second reply, "error id=1\n\r", is 12 bytes and 1 line, so this limit is exactly its
        // size. It was already buffered, so it is complete without another Feed.
        atLimit.Begin(12 + sizeof(std::string));
        EXPECT_TRUE(atLimit.Complete());

        ReplyReader overLimit(nullptr);
        // One unit under the size is enough for Feed to throw.
        overLimit.Begin(kSize - 1);
        const auto feedAll = [&] {
            for (std::string_view piece : Cut(kReply, pieceSize)) overLimit.Feed(piece);
        };
        EXPECT_THROW(feedAll(), ReplyReader::TooLarge);
    }
    // A line that never ends must still hit the limit. fed stops at 1000: ten pieces of 100 fit
    // within 1000, and the eleventh Feed throws.
    ReplyReader endless(nullptr);
    endless.Begin(1000);
    const std::string piece(100, 'x');
    std::size_t fed = 0;
    const auto feedForEver = [&] {
        for (;; fed += piece.size()) endless.Feed(piece);
    };
    EXPECT_THROW(feedForEver(), ReplyReader::TooLarge);
    EXPECT_EQ(fed, 1000u);

    // Empty lines cost a byte each on the wire but a string each in memory.
    ReplyReader emptyLines(nullptr);
    // Each LF is a line of its own, so memory grows by one std::string per byte. The bound allows
    // an overshoot of up to one whole chunk of 1024 lines, because lines counts only the Feeds
    // that succeeded.
    emptyLines.Begin(64 * 1024);
    const std::string lineEnds(1024, '\n');
    std::size_t lines = 0;
    const auto feedLines = [&] {
        for (;; lines += lineEnds.size()) emptyLines.Feed(lineEnds);
    };
    EXPECT_THROW(feedLines(), ReplyReader::TooLarge);
    EXPECT_LE(lines * sizeof(std::string), 64u * 1024 + lineEnds.size() * sizeof(std::string));
}

// A data line long enough to be streamed: escapes, non-ASCII letters and ill-formed bytes.
std::string LongLine(std::string_view unit, std::size_t count) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) line += unit;
    return line;
}
constexpr std::string_view kRawUnit = "name=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7\\pbad\xC3(|";
// Differs from kRawUnit only where the ill-formed byte is replaced; the backslash escapes pass
// through as they are.
constexpr std::string_view kDecodedUnit =
    "name=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7\\pbad\uFFFD(|";

// sunk collects everything handed to the Sink, lines is what TakeLines returned, and which is what
// StreamedLine reported.
struct Streamed {
    std::string sunk;
    Lines lines;
    ReplyReader::Streamed which;
};

Streamed ReadStreamed(std::string_view stream, std::size_t pieceSize) {
    Streamed result;
    // Every piece handed to the Sink must be non-empty.
    const ReplyReader::Sink sink = [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        result.sunk += piece;
    };
    ReplyReader reader(nullptr);
    // The Sink is passed by address, so it must outlive the reader's use of it within this
    // function.
    reader.Begin(0, &sink);
    for (std::string_view piece : Cut(stream, pieceSize)) reader.Feed(piece);
    EXPECT_TRUE(reader.Complete());
    reader.TakeLines(result.lines);
    result.which = reader.StreamedLine();
    return result;
}

// The long line sits directly before the error line. Its decoded text arrives only through the
// Sink, and its place in lines is left empty.
TEST(ReplyReader, StreamsTheLongDataLineAndKeepsTheRest) {
    const std::string raw = LongLine(kRawUnit, 300);
    const std::string decoded = LongLine(kDecodedUnit, 300);
    const std::string stream = "TS3\n\rWelcome\n\r" + raw + "\n\rerror id=0 msg=ok\n\r";
    for (std::size_t pieceSize : kPieceSizes) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        const Streamed s = ReadStreamed(stream, pieceSize);
        EXPECT_EQ(s.which, ReplyReader::Streamed::kDataLine);
        EXPECT_TRUE(s.sunk == decoded);
        EXPECT_EQ(s.lines, (Lines{"TS3", "Welcome", "", "error id=0 msg=ok"}));
    }
}

// kStreamAfter is the threshold: a line of exactly kStreamAfter bytes is kept, and one byte more
// is streamed. Error lines are never streamed. When the streamed line is not the data line just
// before the error line, StreamedLine reports kOtherLine; with two long lines the Sink receives
// one line's bytes while both positions come back empty.
TEST(ReplyReader, StreamsNothingThatCouldBeAnotherLine) {
    const std::string longLine = LongLine("x", ReplyReader::kStreamAfter + 1);
    const std::string shortLine = LongLine("x", ReplyReader::kStreamAfter);
    const std::string longError = "error id=0 msg=" + longLine;
    const struct {
        std::string name, stream;
        ReplyReader::Streamed which;
        std::size_t sunk;
        Lines lines;
    } cases[] = {
        {"a short data line is kept",
         shortLine + "\n\rerror id=0\n\r",
         ReplyReader::Streamed::kNothing,
         0,
         {shortLine, "error id=0"}},
        {"a long error line is kept",
         "a=1\n\r" + longError + "\n\r",
         ReplyReader::Streamed::kNothing,
         0,
         {"a=1", longError}},
        {"a long line followed by two more",
         longLine + "\n\rb\n\rerror id=0\n\r",
         ReplyReader::Streamed::kOtherLine,
         longLine.size(),
         {"", "b", "error id=0"}},
        {"two long lines",
         longLine + "\n\r" + longLine + "\n\rerror id=0\n\r",
         ReplyReader::Streamed::kOtherLine,
         longLine.size(),
         {"", "", "error id=0"}},
        {"a long last line",
         "\n\rerror id=0\n" + longLine + "\n\r",
         ReplyReader::Streamed::kOtherLine,
         longLine.size(),
         {"", "error id=0", ""}},
    };
    for (const auto& c : cases) {
        for (std::size_t pieceSize : kPieceSizes) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieceSize));
            const Streamed s = ReadStreamed(c.stream, pieceSize);
            EXPECT_EQ(s.which, c.which);
            EXPECT_EQ(s.sunk.size(), c.sunk);
            // Compared with EXPECT_TRUE rather than EXPECT_EQ so that a failure does not print
            // lines that run to kilobytes.
            EXPECT_TRUE(s.lines == c.lines);  // too long to print
        }
    }
}

}  // namespace
}  // namespace quorvell
