/*
 * Tests the permission catalogue commands. The table fixes the exact line for each overload: lists
 * are joined by bars and each permsid is escaped. An empty list still sends the command word
 * followed by a blank. The fixture tests feed scripted replies and check how rows are split into
 * response columns. An error reply throws TTS3Error and leaves the record as it was, except for
 * the empty-result error with FIgnoreEmptyResult set, which clears every list.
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
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

// A single id or name sends one key. PermOverview without ids asks for permid=0. PermissionList
// with true adds -new.
TEST(PermissionCatalogueCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"permission list",
         [](TQuorvellTS3& c) {
             TPermissionListResponse r;
             c.PermissionList(false, r);
         },
         "permissionlist"},
        {"new permission list",
         [](TQuorvellTS3& c) {
             TPermissionListResponse r;
             c.PermissionList(true, r);
         },
         "permissionlist -new"},
        {"ids of two names",
         [](TQuorvellTS3& c) {
             TPermIDGetByNameResponse r;
             c.PermIDGetByName(Names{"b_serverinstance_help_view", "a b"}, r);
         },
         R"(permidgetbyname permsid=b_serverinstance_help_view|permsid=a\sb)"},
        {"ids of no names",
         [](TQuorvellTS3& c) {
             TPermIDGetByNameResponse r;
             c.PermIDGetByName(Names{}, r);
         },
         "permidgetbyname "},
        {"id of one name",
         [](TQuorvellTS3& c) {
             TPermIDGetByNameResponse r;
             c.PermIDGetByName("i_client_talk_power", r);
         },
         "permidgetbyname permsid=i_client_talk_power"},
        {"overview of two ids",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             // Ids are not range-checked: -5 goes out as permid=-5.
             c.PermOverview(1, 2, Ids{4, -5}, r);
         },
         "permoverview cid=1 cldbid=2 permid=4|permid=-5"},
        {"overview of no ids",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             c.PermOverview(1, 2, Ids{}, r);
         },
         "permoverview cid=1 cldbid=2 "},
        {"overview of two names",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             // A bar inside a name is escaped as \p, so it cannot be read as a list separator.
             c.PermOverview(0, -1, Names{"b_x", "b|y"}, r);
         },
         R"(permoverview cid=0 cldbid=-1 permsid=b_x|permsid=b\py)"},
        {"overview of one id",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             c.PermOverview(1, 2, 4, r);
         },
         "permoverview cid=1 cldbid=2 permid=4"},
        {"overview of one name",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             c.PermOverview(1, 2, "b_x", r);
         },
         "permoverview cid=1 cldbid=2 permsid=b_x"},
        {"overview of every permission",
         [](TQuorvellTS3& c) {
             TPermOverviewResponse r;
             c.PermOverview(1, 2, r);
         },
         "permoverview cid=1 cldbid=2 permid=0"},
        {"find two ids",
         [](TQuorvellTS3& c) {
             TPermFindResponse r;
             c.PermFind(Ids{4, 8470}, r);
         },
         "permfind permid=4|permid=8470"},
        {"find two names, blank escaped",
         [](TQuorvellTS3& c) {
             TPermFindResponse r;
             c.PermFind(Names{"a b", "c"}, r);
         },
         R"(permfind permsid=a\sb|permsid=c)"},
        {"find nothing",
         [](TQuorvellTS3& c) {
             TPermFindResponse r;
             c.PermFind(Ids{}, r);
         },
         "permfind "},
        {"find one id",
         [](TQuorvellTS3& c) {
             TPermFindResponse r;
             c.PermFind(-4, r);
         },
         "permfind permid=-4"},
        {"find one name",
         [](TQuorvellTS3& c) {
             TPermFindResponse r;
             c.PermFind("b_x", r);
         },
         "permfind permsid=b_x"},
        {"reset",
         [](TQuorvellTS3& c) {
             std::string token;
             c.PermReset(token);
         },
         "permreset"},
    });
}

using PermissionCatalogue = ClientTest;

// Only the run of group_id_end rows at the start goes into group_id_end; from the first other row
// on, every row is a permission, even a later group_id_end row. The first reply gives groups 0 and
// 7 and three permissions, the last one with permid -1. The second reply starts with a permission
// row, so no group ids are taken and its trailing row becomes a third permission. The third reply
// has only group rows, and its empty last row adds nothing.
TEST_F(PermissionCatalogue, PermissionListSplitsOffOnlyTheLeadingGroupLines) {
    server
        .Reply(WithOk("group_id_end=0|group_id_end=7 group_num_permissions=7|"
                      "permid=1 permname=b_serverinstance_help_view "
                      "permdesc=Retrieve\\sinformation\\sabout\\sServerQuery\\scommands|"
                      "permid=2 permname=b_serverinstance_version_view|"
                      "group_id_end=13 permname=b_late"))
        .Reply(WithOk("permid=1 permname=a|permid=2 permname=b|group_id_end=3"))
        .Reply(WithOk("group_id_end=0|group_id_end=4|"));
    auto& c = Connect();
    TPermissionListResponse r;
    c.PermissionList(false, r);
    EXPECT_THAT(r.group_id_end, ElementsAre(0, 7));
    EXPECT_THAT(r.permid, ElementsAre(1, 2, -1));
    EXPECT_THAT(r.permname, ElementsAre("b_serverinstance_help_view",
                                        "b_serverinstance_version_view", "b_late"));
    EXPECT_THAT(r.permdesc, ElementsAre("Retrieve information about ServerQuery commands", "", ""));

    // The same record is reused, and each column is replaced, not appended to.
    c.PermissionList(true, r);
    EXPECT_THAT(r.group_id_end, IsEmpty());
    EXPECT_THAT(r.permid, ElementsAre(1, 2, -1));
    EXPECT_THAT(r.permname, ElementsAre("a", "b", ""));

    c.PermissionList(false, r);
    EXPECT_THAT(r.group_id_end, ElementsAre(0, 4));
    EXPECT_THAT(r.permid, IsEmpty());
    EXPECT_THAT(r.permname, IsEmpty());
    EXPECT_THAT(r.permdesc, IsEmpty());
}

TEST_F(PermissionCatalogue, AnErrorReplyLeavesThePermissionListAsItWas) {
    server.Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=6\n\r");
    auto& c = Connect();
    c.FResolvePermNames = false;
    TPermissionListResponse r;
    r.group_id_end = {1};
    r.permname = {"kept"};
    EXPECT_THROW(c.PermissionList(false, r), TTS3Error);
    EXPECT_THAT(r.group_id_end, ElementsAre(1));
    EXPECT_THAT(r.permname, ElementsAre("kept"));
}

TEST_F(PermissionCatalogue, AnEmptyResultLetThroughEmptiesEveryList) {
    const std::string empty = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";
    server.Reply(FakeServer::kOk).Reply(empty).Reply(empty).Reply(empty).Reply(empty);
    auto& c = Connect();
    std::string token = "old";
    c.PermReset(token);  // takes the greeting, which heads the first reply
    // From here each empty-result reply clears the record instead of throwing, and that includes
    // PermReset's token.
    c.FIgnoreEmptyResult = true;
    TPermissionListResponse list;
    list.group_id_end = {1};
    list.permdesc = {"x"};
    c.PermissionList(false, list);
    EXPECT_THAT(list.group_id_end, IsEmpty());
    EXPECT_THAT(list.permdesc, IsEmpty());
    TPermOverviewResponse overview;
    overview.n = {true};
    c.PermOverview(1, 2, overview);
    EXPECT_THAT(overview.n, IsEmpty());
    TPermFindResponse found;
    found.p = {3};
    c.PermFind(3, found);
    EXPECT_THAT(found.p, IsEmpty());
    token = "old";
    c.PermReset(token);
    EXPECT_EQ(token, "");
}

TEST_F(PermissionCatalogue, IdsByNameAreRead) {
    // A row without permid gives -1 and a row without permsid gives an empty string, so both
    // columns stay three long.
    server.Reply(WithOk("permsid=b_serverinstance_help_view permid=1|permsid=a\\sb|permid=9"));
    auto& c = Connect();
    TPermIDGetByNameResponse r;
    c.PermIDGetByName(Names{"b_serverinstance_help_view", "a b", "c"}, r);
    EXPECT_THAT(r.permsid, ElementsAre("b_serverinstance_help_view", "a b", ""));
    EXPECT_THAT(r.permid, ElementsAre(1, -1, 9));
}

// n and s are true only for the value 1. The value 2 reads false, as does a missing key in the
// bare t=3 row.
TEST_F(PermissionCatalogue, OverviewFlagsAreTrueOnlyForOne) {
    server.Reply(
        WithOk("t=0 id1=2 id2=0 p=4353 v=1 n=1 s=0|t=1 id1=8 id2=0 p=8470 v=-75 n=0 s=1|"
               "t=2 id1=3 id2=7 p=12 v=0 n=2 s=2|t=3"));
    auto& c = Connect();
    TPermOverviewResponse r;
    c.PermOverview(3, 7, r);
    EXPECT_THAT(r.t, ElementsAre(0, 1, 2, 3));
    EXPECT_THAT(r.id1, ElementsAre(2, 8, 3, -1));
    EXPECT_THAT(r.id2, ElementsAre(0, 0, 7, -1));
    EXPECT_THAT(r.p, ElementsAre(4353, 8470, 12, -1));
    EXPECT_THAT(r.v, ElementsAre(1, -75, 0, -1));
    EXPECT_THAT(r.n, ElementsAre(true, false, false, false));
    EXPECT_THAT(r.s, ElementsAre(false, true, false, false));
}

TEST_F(PermissionCatalogue, FindReadsItsFourColumns) {
    // Only t, id1, id2 and p are read; the extra v=9 key in the second row does not disturb them.
    server.Reply(WithOk("t=0 id1=6 id2=0 p=4353|t=4 id1=3 id2=7 p=4353 v=9"));
    auto& c = Connect();
    TPermFindResponse r;
    c.PermFind(4353, r);
    EXPECT_THAT(r.t, ElementsAre(0, 4));
    EXPECT_THAT(r.id1, ElementsAre(6, 3));
    EXPECT_THAT(r.id2, ElementsAre(0, 7));
    EXPECT_THAT(r.p, ElementsAre(4353, 4353));
}

// The token is stored exactly as received. A later error throws and keeps whatever string the
// caller passed in.
TEST_F(PermissionCatalogue, ResetGivesTheTokenAndAnErrorLeavesItAsItWas) {
    server.Reply(WithOk("token=eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW"))
        .Reply("error id=2568 msg=insufficient\\sclient\\spermissions\n\r");
    auto& c = Connect();
    std::string token;
    c.PermReset(token);
    EXPECT_EQ(token, "eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW");
    token = "kept";
    EXPECT_THROW(c.PermReset(token), TTS3Error);
    EXPECT_EQ(token, "kept");
}

}  // namespace
}  // namespace quorvell::testing
