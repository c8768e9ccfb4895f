/*
 * Tests the server group commands against a scripted fake server. A table checks the exact line
 * each call sends, including how names are escaped and how ids and flags are written. Fixture
 * tests check how replies fill the response records: the absent value for each field type, the id
 * that add and copy return, and that an error reply throws and leaves a record as it was. They
 * also check that an empty result, when let through, clears only the columns that the command's
 * mode would fill.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each entry pairs a label and a call on the client with the one line that call must send. sgid is
// captured by reference because add and copy write the new id into it.
TEST(ServerGroupCommands, SendTheirExactLines) {
    std::int64_t sgid = 0;
    // Escaping turns a blank into \s, a pipe into \p and a slash into \/, and each blank in a run
    // is escaped on its own. Ids go out as given, negative ones included. force becomes 0 or 1,
    // and asking for names appends the -names flag.
    ExpectLinesSent({
        {"list",
         [](TQuorvellTS3& c) {
             TServerGroupListResponse r;
             c.ServerGroupList(r);
         },
         "servergrouplist"},
        {"add, name escaped, type as a number",
         [&](TQuorvellTS3& c) { c.ServerGroupAdd("Server Admin|2", 1, sgid); },
         R"(servergroupadd name=Server\sAdmin\p2 type=1)"},
        {"add, highest type, empty name", [&](TQuorvellTS3& c) { c.ServerGroupAdd("", 255, sgid); },
         "servergroupadd name= type=255"},
        {"delete, not forced", [](TQuorvellTS3& c) { c.ServerGroupDel(9, false); },
         "servergroupdel sgid=9 force=0"},
        {"delete, forced", [](TQuorvellTS3& c) { c.ServerGroupDel(-9, true); },
         "servergroupdel sgid=-9 force=1"},
        {"copy", [&](TQuorvellTS3& c) { c.ServerGroupCopy(6, 0, "Copy of/Admin", 2, sgid); },
         R"(servergroupcopy ssgid=6 tsgid=0 name=Copy\sof\/Admin type=2)"},
        {"rename", [](TQuorvellTS3& c) { c.ServerGroupRename(7, "Guest  2"); },
         R"(servergrouprename sgid=7 name=Guest\s\s2)"},
        {"add client", [](TQuorvellTS3& c) { c.ServerGroupAddClient(7, 42); },
         "servergroupaddclient sgid=7 cldbid=42"},
        {"remove client", [](TQuorvellTS3& c) { c.ServerGroupDelClient(7, -42); },
         "servergroupdelclient sgid=7 cldbid=-42"},
        {"members without names",
         [](TQuorvellTS3& c) {
             TServerGroupClientListResponse r;
             c.ServerGroupClientList(7, false, r);
         },
         "servergroupclientlist sgid=7"},
        {"members with names",
         [](TQuorvellTS3& c) {
             TServerGroupClientListResponse r;
             c.ServerGroupClientList(7, true, r);
         },
         "servergroupclientlist sgid=7 -names"},
        {"groups of a client",
         [](TQuorvellTS3& c) {
             TServerGroupsByClientIDResponse r;
             c.ServerGroupsByClientID(42, r);
         },
         "servergroupsbyclientid cldbid=42"},
    });
}

using ServerGroups = ClientTest;

// The third entry lacks type, sortid and the n_ permissions, so they take their absent values: 255
// for type and -1 for the others. Its savedb=2 reads as false, so only 1 counts as true.
TEST_F(ServerGroups, ListReadsBytesAndBooleansWithTheirAbsentValues) {
    server.Reply(
        WithOk("sgid=1 name=Guest\\sServer\\sQuery type=2 iconid=0 savedb=0 sortid=0 namemode=0 "
               "n_modifyp=0 n_member_addp=0 n_member_removep=0|"
               "sgid=6 name=Server\\sAdmin type=1 iconid=300 savedb=1 sortid=0 namemode=0 "
               "n_modifyp=75 n_member_addp=75 n_member_removep=75|"
               "sgid=9 name=Odd savedb=2 iconid=-1294967296 namemode=2"));
    auto& c = Connect();
    TServerGroupListResponse r;
    c.ServerGroupList(r);
    EXPECT_THAT(r.sgid, ElementsAre(1, 6, 9));
    EXPECT_THAT(r.name, ElementsAre("Guest Server Query", "Server Admin", "Odd"));
    EXPECT_THAT(r.type, ElementsAre(2, 1, 255));
    EXPECT_THAT(r.iconid, ElementsAre(0, 300, -1294967296));
    EXPECT_THAT(r.savedb, ElementsAre(false, true, false));
    EXPECT_THAT(r.sortid, ElementsAre(0, 0, -1));
    EXPECT_THAT(r.namemode, ElementsAre(0, 0, 2));
    EXPECT_THAT(r.n_modifyp, ElementsAre(0, 75, -1));
    EXPECT_THAT(r.n_member_addp, ElementsAre(0, 75, -1));
    EXPECT_THAT(r.n_member_removep, ElementsAre(0, 75, -1));
}

// The first call asks for names and fills all three columns. The second call has no names and
// rewrites only cldbid, so afterwards the columns hold 3 and 2 entries and no longer line up.
TEST_F(ServerGroups, MembersWithoutNamesLeaveTheNameColumnsAsTheyWere) {
    server
        .Reply(WithOk("cldbid=2 client_nickname=Ann client_unique_identifier=a\\/b=|"
                      "cldbid=3 client_nickname=Bo\\sB"))
        .Reply(WithOk("cldbid=5|cldbid=6|cldbid=7"));
    auto& c = Connect();
    TServerGroupClientListResponse r;
    c.ServerGroupClientList(7, true, r);
    EXPECT_THAT(r.cldbid, ElementsAre(2, 3));
    EXPECT_THAT(r.client_nickname, ElementsAre("Ann", "Bo B"));
    // The = that ends the identifier stays part of the value after \/ is unescaped. The second
    // entry has no identifier and gets an empty string.
    EXPECT_THAT(r.client_unique_identifier, ElementsAre("a/b=", ""));
    c.ServerGroupClientList(7, false, r);
    EXPECT_THAT(r.cldbid, ElementsAre(5, 6, 7));
    EXPECT_THAT(r.client_nickname, ElementsAre("Ann", "Bo B"));
    EXPECT_THAT(r.client_unique_identifier, ElementsAre("a/b=", ""));
}

TEST_F(ServerGroups, GroupsOfAClientAreRead) {
    server.Reply(WithOk("name=Server\\sAdmin sgid=6 cldbid=42|name=Guest sgid=8 cldbid=42"));
    auto& c = Connect();
    TServerGroupsByClientIDResponse r;
    c.ServerGroupsByClientID(42, r);
    EXPECT_THAT(r.name, ElementsAre("Server Admin", "Guest"));
    EXPECT_THAT(r.sgid, ElementsAre(6, 8));
    EXPECT_THAT(r.cldbid, ElementsAre(42, 42));
}

// The new id is read from the reply's sgid. A reply without sgid gives -1. An error reply throws
// before the output is written, so the 77 set by the caller survives.
TEST_F(ServerGroups, NewGroupIdsComeFromTheReplyOrAreMinusOne) {
    server.Reply(WithOk("sgid=13"))
        .Reply(FakeServer::kOk)
        .Reply("error id=1282 msg=database\\sduplicate\\sentry\n\r");
    auto& c = Connect();
    std::int64_t sgid = 0;
    c.ServerGroupAdd("New", 1, sgid);
    EXPECT_EQ(sgid, 13);
    c.ServerGroupCopy(6, 0, "Copy", 1, sgid);
    EXPECT_EQ(sgid, -1);
    sgid = 77;
    EXPECT_THROW(c.ServerGroupAdd("New", 1, sgid), TTS3Error);
    EXPECT_EQ(sgid, 77);
}

// The error throws before any column is written, so even columns of unequal length stay as the
// caller set them, and untouched ones stay empty.
TEST_F(ServerGroups, AnErrorReplyLeavesAListRecordAsItWas) {
    server.Reply("error id=2568 msg=insufficient\\sclient\\spermissions\n\r");
    auto& c = Connect();
    TServerGroupListResponse r;
    r.sgid = {1, 2};
    r.type = {3};
    EXPECT_THROW(c.ServerGroupList(r), TTS3Error);
    EXPECT_THAT(r.sgid, ElementsAre(1, 2));
    EXPECT_THAT(r.type, ElementsAre(3));
    EXPECT_THAT(r.name, IsEmpty());
}

// With FIgnoreEmptyResult set, the empty-result error does not throw; instead the columns the
// command would fill are emptied. ServerGroupClientList without names fills only cldbid, so
// client_nickname keeps its entry.
TEST_F(ServerGroups, AnEmptyResultLetThroughEmptiesTheColumnsOfTheMode) {
    server.Reply(FakeServer::kOk)
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r")
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    c.ServerGroupDel(1, false);  // takes the greeting, which heads the first reply
    c.FIgnoreEmptyResult = true;
    TServerGroupListResponse groups;
    groups.sgid = {1};
    groups.savedb = {true};
    c.ServerGroupList(groups);
    EXPECT_THAT(groups.sgid, IsEmpty());
    EXPECT_THAT(groups.savedb, IsEmpty());
    TServerGroupClientListResponse members;
    members.cldbid = {4};
    members.client_nickname = {"kept"};
    c.ServerGroupClientList(7, false, members);
    EXPECT_THAT(members.cldbid, IsEmpty());
    EXPECT_THAT(members.client_nickname, ElementsAre("kept"));
}

}  // namespace
}  // namespace quorvell::testing
