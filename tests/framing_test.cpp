#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing.h"

namespace quorvell {
namespace {

struct CompletionCase {
    std::string_view name, stream;
    std::size_t replyLength;  // 0: not complete
};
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
        EXPECT_EQ(scanner.Scan(c.stream), c.replyLength);
    }
}

TEST(ReplyScanner, GivesTheSameAnswerWhateverTheChunks) {
    for (const auto& c : kCompletionCases) {
        for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            ReplyScanner scanner;
            std::size_t found = 0;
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

TEST(SplitReplyLines, DropsTheFinalLineEndAndSplitsAtEveryBreak) {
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
        EXPECT_EQ(SplitReplyLines(std::string(c.reply)), c.lines);
    }
}

}  // namespace
}  // namespace quorvell
