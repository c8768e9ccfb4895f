/*
 * Tests the client's message, complaint and ban commands against a scripted server in two ways.
 * The table test checks the exact command line each call writes, including escaping and which
 * optional parameters are dropped. The fixture tests queue replies and check how each response
 * record is filled. Replies are used in the order they are queued, so the order of calls in a test
 * must match the order of the Reply calls. A column missing from a row reads as -1, an empty
 * string or false, and an error reply throws TTS3Error and leaves the record as it was, unless it
 * is an empty result the client was told to ignore.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

// Reply whose error is accepted once FIgnoreEmptyResult is set; the last test queues it once for
// each of its four list or get calls, and each record is then emptied.
constexpr std::string_view kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

// Each row gives a label, one call on the client and the single line that call must send. Blanks
// go out as \s, slashes as \/, bars as \p and newlines as \n. An empty string still sends its key
// with nothing after the equals sign, as in subject= message=.
TEST(MessageComplaintBanCommands, SendExactLines) {
    // Out-parameter shared by the BanAdd rows, which capture it by reference; its value is not
    // checked here. BanAdd leaves out each empty ip, name or uid, but time and banreason always go
    // out, so a call with only a time sends banadd time=0 banreason=.
    std::int64_t banid = 0;
    ExpectLinesSent({
        {"message list",
         [](TQuorvellTS3& c) {
             TMessageListResponse r;
             c.MessageList(r);
         },
         "messagelist"},
        {"message add escapes bar and blank",
         [](TQuorvellTS3& c) { c.MessageAdd("uid+/=", "a|b", "hello there"); },
         R"(messageadd cluid=uid+\/= subject=a\pb message=hello\sthere)"},
        {"message add with empty texts", [](TQuorvellTS3& c) { c.MessageAdd("u", "", ""); },
         "messageadd cluid=u subject= message="},
        {"message del", [](TQuorvellTS3& c) { c.MessageDel(12); }, "messagedel msgid=12"},
        {"message get",
         [](TQuorvellTS3& c) {
             TMessageGetResponse r;
             c.MessageGet(-3, r);
         },
         "messageget msgid=-3"},
        {"flag true", [](TQuorvellTS3& c) { c.MessageUpdateFlag(4, true); },
         "messageupdateflag msgid=4 flag=1"},
        {"flag false", [](TQuorvellTS3& c) { c.MessageUpdateFlag(4, false); },
         "messageupdateflag msgid=4 flag=0"},
        {"complaints of everyone",
         [](TQuorvellTS3& c) {
             TComplainListResponse r;
             c.ComplainList(r);
         },
         "complainlist"},
        {"negative tcldbid is left out",
         [](TQuorvellTS3& c) {
             TComplainListResponse r;
             // A negative tcldbid drops the parameter entirely, so -1 sends the same line as the
             // overload without an id, while 0 is still sent as tcldbid=0.
             c.ComplainList(-1, r);
         },
         "complainlist"},
        {"tcldbid 0 is sent",
         [](TQuorvellTS3& c) {
             TComplainListResponse r;
             c.ComplainList(0, r);
         },
         "complainlist tcldbid=0"},
        {"complain add", [](TQuorvellTS3& c) { c.ComplainAdd(9, "spams\nthe chat"); },
         R"(complainadd tcldbid=9 message=spams\nthe\schat)"},
        {"complain del all", [](TQuorvellTS3& c) { c.ComplainDelAll(9); },
         "complaindelall tcldbid=9"},
        {"complain del", [](TQuorvellTS3& c) { c.ComplainDel(9, 3); },
         "complaindel tcldbid=9 fcldbid=3"},
        {"ban client with empty reason",
         [](TQuorvellTS3& c) {
             TBanClientResponse r;
             c.BanClient(5, 0, "", r);
         },
         "banclient clid=5 time=0 banreason="},
        {"ban client",
         [](TQuorvellTS3& c) {
             TBanClientResponse r;
             c.BanClient(5, 600, "go away", r);
         },
         R"(banclient clid=5 time=600 banreason=go\saway)"},
        {"ban list",
         [](TQuorvellTS3& c) {
             TBanListResponse r;
             c.BanList(r);
         },
         "banlist"},
        {"ban add by uid, empty reason",
         [&](TQuorvellTS3& c) { c.BanAdd("", "", "abc", 600, "", banid); },
         "banadd uid=abc time=600 banreason="},
        {"ban add by ip, no uid",
         [&](TQuorvellTS3& c) { c.BanAdd("10.0.0.*", "", "", 0, "flood", banid); },
         "banadd ip=10.0.0.* time=0 banreason=flood"},
        {"ban add by every rule",
         [&](TQuorvellTS3& c) { c.BanAdd("1.2.3.4", "bad name", "x/y", -1, "r", banid); },
         R"(banadd ip=1.2.3.4 name=bad\sname uid=x\/y time=-1 banreason=r)"},
        {"ban add with nothing but time",
         [&](TQuorvellTS3& c) { c.BanAdd("", "", "", 0, "", banid); }, "banadd time=0 banreason="},
        {"ban del", [](TQuorvellTS3& c) { c.BanDel(77); }, "bandel banid=77"},
        {"ban del all", [](TQuorvellTS3& c) { c.BanDelAll(); }, "bandelall"},
    });
}

using MessageComplaintBanReplies = ClientTest;

// The third row is a bare msgid=3, yet it still adds an entry to every column, filled with -1,
// empty strings or false, so all five lists stay three long. flag_read is true only for the value
// 1.
TEST_F(MessageComplaintBanReplies, MessageListReadsFlagsAsOneOnly) {
    server.Reply(
        "msgid=1 cluid=Q8x\\/y= subject=Hi\\sthere timestamp=1700000000 flag_read=1|"
        "msgid=2 cluid=z subject=Re timestamp=1700000001 flag_read=0|msgid=3\n\r"
        "error id=0 msg=ok\n\r");
    TMessageListResponse r;
    Connect().MessageList(r);
    EXPECT_THAT(r.msgid, ElementsAre(1, 2, 3));
    // \/ in the reply decodes to a slash, giving Q8x/y=.
    EXPECT_THAT(r.cluid, ElementsAre("Q8x/y=", "z", ""));
    EXPECT_THAT(r.subject, ElementsAre("Hi there", "Re", ""));
    EXPECT_THAT(r.timestamp, ElementsAre(1700000000, 1700000001, -1));
    EXPECT_THAT(r.flag_read, ElementsAre(true, false, false));
}

// MessageGet stores the msgid from the reply, 4, not the 9 it was called with. The second reply
// lacks msgid, subject and timestamp, and these are reset to -1 or empty instead of keeping the
// first call's values.
TEST_F(MessageComplaintBanReplies, MessageGetTakesTheIdFromTheReply) {
    server
        .Reply(
            "msgid=4 cluid=u subject=s message=line\\none\\sand\\ptwo timestamp=17\n\r"
            "error id=0 msg=ok\n\r")
        .Reply("cluid=u\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TMessageGetResponse r;
    c.MessageGet(9, r);
    EXPECT_EQ(r.msgid, 4);
    EXPECT_EQ(r.cluid, "u");
    EXPECT_EQ(r.subject, "s");
    // \n decodes to a newline, \s to a blank and \p to a bar.
    EXPECT_EQ(r.message, "line\none and|two");
    EXPECT_EQ(r.timestamp, 17);
    c.MessageGet(9, r);
    EXPECT_EQ(r.msgid, -1);
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.timestamp, -1);
}

// The second row stops after fcldbid, so its fname, message and timestamp come out empty or -1
// while every list keeps two entries.
TEST_F(MessageComplaintBanReplies, ComplainListReadsEveryColumn) {
    server.Reply(
        "tcldbid=9 tname=Target fcldbid=3 fname=From\\sMe message=rude timestamp=5|"
        "tcldbid=9 tname=Target fcldbid=4\n\rerror id=0 msg=ok\n\r");
    TComplainListResponse r;
    Connect().ComplainList(9, r);
    EXPECT_THAT(r.tcldbid, ElementsAre(9, 9));
    EXPECT_THAT(r.tname, ElementsAre("Target", "Target"));
    EXPECT_THAT(r.fcldbid, ElementsAre(3, 4));
    EXPECT_THAT(r.fname, ElementsAre("From Me", ""));
    EXPECT_THAT(r.message, ElementsAre("rude", ""));
    EXPECT_THAT(r.timestamp, ElementsAre(5, -1));
}

// A key with no equals sign, such as name, uid or the second ip, reads as an empty string, like a
// missing key. The missing enforcements in the second row reads -1.
TEST_F(MessageComplaintBanReplies, BanListReadsElevenColumns) {
    server.Reply(
        "banid=5 ip=1.2.3.4 name uid created=1700000000 duration=600 invokername=Admin "
        "invokercldbid=1 invokeruid=adm\\/in= reason=flood enforcements=2|"
        "banid=6 ip name=Bad\\sGuy uid=xyz created=1700000001 duration=0 "
        "invokername=Admin invokercldbid=1 invokeruid=adm\n\rerror id=0 msg=ok\n\r");
    TBanListResponse r;
    Connect().BanList(r);
    EXPECT_THAT(r.banid, ElementsAre(5, 6));
    EXPECT_THAT(r.ip, ElementsAre("1.2.3.4", ""));
    EXPECT_THAT(r.name, ElementsAre("", "Bad Guy"));
    EXPECT_THAT(r.uid, ElementsAre("", "xyz"));
    EXPECT_THAT(r.created, ElementsAre(1700000000, 1700000001));
    EXPECT_THAT(r.duration, ElementsAre(600, 0));
    EXPECT_THAT(r.invokername, ElementsAre("Admin", "Admin"));
    EXPECT_THAT(r.invokercldbid, ElementsAre(1, 1));
    EXPECT_THAT(r.invokeruid, ElementsAre("adm/in=", "adm"));
    EXPECT_THAT(r.reason, ElementsAre("flood", ""));
    EXPECT_THAT(r.enforcements, ElementsAre(2, -1));
}

// One reply per call. The banid line gives 31. A plain ok with no data line sets banid to -1. The
// error throws before banid is written, so the 8 stored just before it survives.
TEST_F(MessageComplaintBanReplies, BanAddReturnsTheIdOnlyOnSuccess) {
    server.Reply("banid=31\n\rerror id=0 msg=ok\n\r")
        .Reply("error id=0 msg=ok\n\r")
        .Reply("error id=1540 msg=convert\\serror\n\r");
    auto& c = Connect();
    std::int64_t banid = 0;
    c.BanAdd("", "", "abc", 600, "", banid);
    EXPECT_EQ(banid, 31);
    c.BanAdd("", "", "abc", 600, "", banid);
    EXPECT_EQ(banid, -1);
    banid = 8;
    EXPECT_THROW(c.BanAdd("", "", "abc", 600, "", banid), TTS3Error);
    EXPECT_EQ(banid, 8);
}

// One row of the BanClient table: the data lines that come before the closing error line, and the
// two ids the response must hold afterwards.
struct BanClientCase {
    std::string name;
    std::string dataLines;  // the reply's lines before the error line
    // -1 means the reply supplied no id for that slot.
    std::int64_t banid1, banid2;
};

// The greeting heads the reply in every row: its lines must never pass for ban ids.
TEST(BanClientReply, TakesOneIdPerDataLineInOrder) {
    // Only the first two banid lines are read. A line without banid is skipped and does not use up
    // a slot, so notify=1 followed by banid=11 gives 11 and -1.
    const BanClientCase cases[] = {
        {"no data line", "", -1, -1},
        {"one data line", "banid=10\n\r", 10, -1},
        {"two data lines", "banid=10\n\rbanid=11\n\r", 10, 11},
        {"a third line is beyond the record", "banid=10\n\rbanid=11\n\rbanid=12\n\r", 10, 11},
        {"a line without banid is skipped", "notify=1\n\rbanid=11\n\r", 11, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each row, so that its greeting comes first and this row's reply
        // follows it.
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply(c.dataLines + "error id=0 msg=ok\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        // Both ids start at 7 so the test can see that each one is overwritten, with -1 where no
        // line supplied a value.
        TBanClientResponse r{7, 7};
        client.BanClient(5, 600, "", r);
        EXPECT_EQ(r.banid1, c.banid1);
        EXPECT_EQ(r.banid2, c.banid2);
    }
}

TEST_F(MessageComplaintBanReplies, BanClientFailureLeavesTheIds) {
    // A banid line comes before an error line; the throw means it is never applied, so 7 and 8
    // remain.
    server.Reply("banid=10\n\rerror id=512 msg=invalid\\sclientID\n\r");
    TBanClientResponse r{7, 8};
    EXPECT_THROW(Connect().BanClient(5, 600, "", r), TTS3Error);
    EXPECT_EQ(r.banid1, 7);
    EXPECT_EQ(r.banid2, 8);
}

TEST_F(MessageComplaintBanReplies, FailedListsAndGetLeaveTheirRecords) {
    // Four error replies, one for each command below; each throws before its record changes.
    for (int i = 0; i < 4; ++i) server.Reply("error id=1024 msg=invalid\\sserverID\n\r");
    auto& c = Connect();
    TMessageListResponse messages;
    messages.subject = {"old"};
    EXPECT_THROW(c.MessageList(messages), TTS3Error);
    EXPECT_THAT(messages.subject, ElementsAre("old"));
    TMessageGetResponse message;
    message.msgid = 3;
    EXPECT_THROW(c.MessageGet(3, message), TTS3Error);
    EXPECT_EQ(message.msgid, 3);
    TComplainListResponse complaints;
    complaints.tname = {"old"};
    EXPECT_THROW(c.ComplainList(complaints), TTS3Error);
    EXPECT_THAT(complaints.tname, ElementsAre("old"));
    TBanListResponse bans;
    bans.banid = {1};
    EXPECT_THROW(c.BanList(bans), TTS3Error);
    EXPECT_THAT(bans.banid, ElementsAre(1));
}

TEST_F(MessageComplaintBanReplies, EmptyResultPassesWithEmptyRecordsWhenIgnored) {
    // The first reply is for Logout, which runs while FIgnoreEmptyResult is still off. The four
    // empty results after it are for the list and get calls.
    server.Reply(FakeServer::kOk);
    for (int i = 0; i < 4; ++i) server.Reply(kEmptyResult);
    auto& c = Connect();
    c.Logout();  // takes the greeting, which heads the first reply
    // From here an empty-result error clears each record instead of throwing. Lists become empty,
    // and the MessageGet fields go back to -1 or empty.
    c.FIgnoreEmptyResult = true;
    TMessageListResponse messages;
    messages.msgid = {1};
    messages.flag_read = {true};
    c.MessageList(messages);
    EXPECT_TRUE(messages.msgid.empty());
    EXPECT_TRUE(messages.flag_read.empty());
    // Every field is pre-filled so that each reset can be seen.
    TMessageGetResponse message{4, "u", "s", "m", 5};
    c.MessageGet(4, message);
    EXPECT_EQ(message.msgid, -1);
    EXPECT_EQ(message.cluid, "");
    EXPECT_EQ(message.subject, "");
    EXPECT_EQ(message.message, "");
    EXPECT_EQ(message.timestamp, -1);
    TComplainListResponse complaints;
    complaints.message = {"m"};
    c.ComplainList(complaints);
    EXPECT_TRUE(complaints.message.empty());
    TBanListResponse bans;
    bans.enforcements = {1};
    c.BanList(bans);
    EXPECT_TRUE(bans.enforcements.empty());
}

}  // namespace
}  // namespace quorvell::testing
