/*
 * Tests for sendtextmessage, logview, logadd and gm: the exact lines each call sends, and how the
 * two logview reply records are filled. TLogViewResponse is a set of column vectors, one element
 * per entry. TLogView301Response holds the single last_pos and file_size values plus one l string
 * per entry. Tests built on ClientTest queue replies that are consumed one per call, in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

// The full reply line for an empty result, queued once for each call that should get one.
constexpr std::string_view kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

// LogView has three forms. The limit-only form sends just limitcount. The comparator form adds
// comparator and timestamp only when the timestamp is not negative, so 0 is sent but -1 drops
// both. The position form writes its two flags as 1 and 0. The comparator character is escaped
// like any value, so a bar becomes \p, and gm escapes a newline to \n.
TEST(TextMessageAndLogCommands, SendExactLines) {
    // Both records are shared by reference across the lambdas; their contents don't matter here,
    // since only the sent line is checked.
    TLogViewResponse entries;
    TLogView301Response lines;
    ExpectLinesSent({
        {"text message", [](TQuorvellTS3& c) { c.SendTextMessage(2, 1, "hello world"); },
         R"(sendtextmessage targetmode=2 target=1 msg=hello\sworld)"},
        {"text message, widest numbers, empty text",
         [](TQuorvellTS3& c) { c.SendTextMessage(255, -1, ""); },
         "sendtextmessage targetmode=255 target=-1 msg="},
        {"short log view", [&](TQuorvellTS3& c) { c.LogView(50, entries); },
         "logview limitcount=50"},
        {"filtered log view", [&](TQuorvellTS3& c) { c.LogView(10, '<', 500, entries); },
         "logview limitcount=10 comparator=< timestamp=500"},
        {"timestamp 0 is sent", [&](TQuorvellTS3& c) { c.LogView(65535, '>', 0, entries); },
         "logview limitcount=65535 comparator=> timestamp=0"},
        {"negative timestamp leaves out the comparator",
         [&](TQuorvellTS3& c) { c.LogView(10, '<', -1, entries); }, "logview limitcount=10"},
        {"comparator is escaped", [&](TQuorvellTS3& c) { c.LogView(1, '|', 2, entries); },
         R"(logview limitcount=1 comparator=\p timestamp=2)"},
        {"position form", [&](TQuorvellTS3& c) { c.LogView(100, true, false, 0, lines); },
         "logview lines=100 reverse=1 instance=0 begin_pos=0"},
        {"position form, other flags",
         [&](TQuorvellTS3& c) { c.LogView(255, false, true, -1, lines); },
         "logview lines=255 reverse=0 instance=1 begin_pos=-1"},
        {"log add", [](TQuorvellTS3& c) { c.LogAdd(4, "backup done"); },
         R"(logadd loglevel=4 logmsg=backup\sdone)"},
        {"log add, empty text", [](TQuorvellTS3& c) { c.LogAdd(0, ""); },
         "logadd loglevel=0 logmsg="},
        {"gm", [](TQuorvellTS3& c) { c.GM("restart at 3/4\n"); }, R"(gm msg=restart\sat\s3\/4\n)"},
    });
}

using LogViewReplies = ClientTest;

// An absent number reads as -1 and the level keeps only its low byte. So 260 (256 + 4) gives 4,
// and the second entry's missing level gives 255, the low byte of -1. The third entry has only a
// level, so its other columns get -1 or "".
TEST_F(LogViewReplies, EntriesKeepTheLowByteOfTheLevel) {
    server.Reply(
        "timestamp=1700000000 level=4 channel=VirtualServer msg=client\\sconnected|"
        "timestamp=1700000001 channel=Query msg=x|level=260\n\rerror id=0 msg=ok\n\r");
    TLogViewResponse r;
    Connect().LogView(10, r);
    EXPECT_THAT(r.timestamp, ElementsAre(1700000000, 1700000001, -1));
    EXPECT_THAT(r.level, ElementsAre(4, 255, 4));
    EXPECT_THAT(r.channel, ElementsAre("VirtualServer", "Query", ""));
    EXPECT_THAT(r.msg, ElementsAre("client connected", "x", ""));
}

// One reply data line and the values the position form must read from it.
struct PositionCase {
    std::string name;
    std::string dataLine;
    std::int64_t last_pos, file_size;
    std::vector<std::string> l;
};

// last_pos and file_size are single values that may sit in any entry; the third case has them in
// different entries, and a value stops at the bar. Each entry adds one l, an empty l= adds "", and
// head keys that are missing give -1.
TEST(LogViewPositionReply, ReadsTheHeadOnceAndOneLinePerEntry) {
    const PositionCase cases[] = {
        {"two lines",
         "last_pos=100 file_size=2048 l=first|l=second",
         100,
         2048,
         {"first", "second"}},
        {"escaped log text",
         "last_pos=0 file_size=9 l=2024-01-01\\s10:00:00.1\\p\\pINFO\\s\\s\\p|l=",
         0,
         9,
         {"2024-01-01 10:00:00.1||INFO  |", ""}},
        {"a value ending its entry stops at the bar",
         "l=a last_pos=100|l=b file_size=7",
         100,
         7,
         {"a", "b"}},
        {"head absent", "l=only", -1, -1, {"only"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server and client, with the greeting sent first so that the one
        // queued reply answers the LogView call.
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply(WithOk(c.dataLine));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TLogView301Response r;
        client.LogView(100, true, false, 0, r);
        EXPECT_EQ(r.last_pos, c.last_pos);
        EXPECT_EQ(r.file_size, c.file_size);
        EXPECT_EQ(r.l, c.l);
    }
}

// Each call gets its own error reply. A thrown TTS3Error must leave every field of both records as
// the caller set it.
TEST_F(LogViewReplies, FailureLeavesBothRecordsAlone) {
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r")
        .Reply("error id=1024 msg=invalid\\sserverID\n\r");
    auto& c = Connect();
    TLogViewResponse entries;
    entries.msg = {"old"};
    EXPECT_THROW(c.LogView(10, '<', 5, entries), TTS3Error);
    EXPECT_THAT(entries.msg, ElementsAre("old"));
    // Aggregate order is last_pos, file_size, then l.
    TLogView301Response lines{5, 6, {"old"}};
    EXPECT_THROW(c.LogView(1, false, false, 0, lines), TTS3Error);
    EXPECT_EQ(lines.last_pos, 5);
    EXPECT_EQ(lines.file_size, 6);
    EXPECT_THAT(lines.l, ElementsAre("old"));
}

// The greeting plus kOk answer the Logout. Each LogView then gets an empty result, which
// FIgnoreEmptyResult lets through: the entry columns are cleared, and the position record is reset
// to -1, -1 and no lines instead of keeping 5, 6 and "old".
TEST_F(LogViewReplies, EmptyResultPassesWithEmptyRecordsWhenIgnored) {
    server.Reply(FakeServer::kOk)
        .Reply(kEmptyResult)
        .Reply(kEmptyResult);
    auto& c = Connect();
    c.Logout();  // takes the greeting, which heads the first reply
    c.FIgnoreEmptyResult = true;
    TLogViewResponse entries;
    entries.level = {1, 2};
    c.LogView(10, entries);
    EXPECT_TRUE(entries.level.empty());
    TLogView301Response lines{5, 6, {"old"}};
    c.LogView(1, false, false, 0, lines);
    EXPECT_EQ(lines.last_pos, -1);
    EXPECT_EQ(lines.file_size, -1);
    EXPECT_TRUE(lines.l.empty());
}

}  // namespace
}  // namespace quorvell::testing
