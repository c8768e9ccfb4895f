/*
 * Tests the client's channel group commands. A table checks the exact line each call sends.
 * ClientTest-based tests script the server's replies, then check how list replies fill the
 * response's column vectors, how new ids come back, and how error and empty-result replies are
 * handled. A routing test shows that each shorter client-list overload calls the three-filter one,
 * passing -1 for every filter it leaves out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

TEST(ChannelGroupCommands, SendTheExactLine) {
    // The rows show that force is always sent, as 0 or 1, and that the type and target ids go out
    // as numbers. In every client-list form a negative filter is left out while 0 is sent; for
    // example, (-2, 0, -100) sends only cldbid=0. The two-filter form takes (cid, cgid).
    ExpectLinesSent({
        {"list", [](TQuorvellTS3& c) {
             TChannelGroupListResponse r;
             c.ChannelGroupList(r);
         }, "channelgrouplist"},
        {"add, escaped name, type as a number", [](TQuorvellTS3& c) {
             std::int64_t cgid;
             c.ChannelGroupAdd("Guest Group", 1, cgid);
         }, R"(channelgroupadd name=Guest\sGroup type=1)"},
        {"add, highest type", [](TQuorvellTS3& c) {
             std::int64_t cgid;
             c.ChannelGroupAdd("", 255, cgid);
         }, "channelgroupadd name= type=255"},
        {"del, force false still sent", [](TQuorvellTS3& c) { c.ChannelGroupDel(5, false); },
         "channelgroupdel cgid=5 force=0"},
        {"del, force", [](TQuorvellTS3& c) { c.ChannelGroupDel(5, true); },
         "channelgroupdel cgid=5 force=1"},
        {"copy, zero target still sent", [](TQuorvellTS3& c) {
             std::int64_t cgid;
             c.ChannelGroupCopy(8, 0, "Copy|of 8", 2, cgid);
         }, R"(channelgroupcopy scgid=8 tcgid=0 name=Copy\pof\s8 type=2)"},
        {"rename", [](TQuorvellTS3& c) { c.ChannelGroupRename(3, "Operator/Admin"); },
         R"(channelgrouprename cgid=3 name=Operator\/Admin)"},
        {"client list without filters", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(r);
         }, "channelgroupclientlist"},
        {"client list by channel and group", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(0, 5, r);
         }, "channelgroupclientlist cid=0 cgid=5"},
        {"client list by channel and group, negative group", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(2, -7, r);
         }, "channelgroupclientlist cid=2"},
        {"client list by database id", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(9, r);
         }, "channelgroupclientlist cldbid=9"},
        {"client list by database id, negative", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(-1, r);
         }, "channelgroupclientlist"},
        {"client list, every filter", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(1, 2, 3, r);
         }, "channelgroupclientlist cid=1 cldbid=2 cgid=3"},
        {"client list, cid 0 sent, negative cldbid left out", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(0, -1, 5, r);
         }, "channelgroupclientlist cid=0 cgid=5"},
        {"client list, only cldbid 0", [](TQuorvellTS3& c) {
             TChannelGroupClientListResponse r;
             c.ChannelGroupClientList(-2, 0, -100, r);
         }, "channelgroupclientlist cldbid=0"},
        {"set client channel group", [](TQuorvellTS3& c) { c.SetClientChannelGroup(5, 0, 7); },
         "setclientchannelgroup cgid=5 cid=0 cldbid=7"},
    });
}

using ChannelGroupReading = ClientTest;

TEST_F(ChannelGroupReading, ListReadsEveryColumnWithItsAbsentValues) {
    // The third entry has no iconid, sortid, namemode or permission fields, and each of these
    // reads as -1.
    server.Reply(WithOk(
        R"(cgid=5 name=Channel\sAdmin type=2 iconid=100 savedb=1 sortid=10 namemode=0 )"
        R"(n_modifyp=75 n_member_addp=50 n_member_removep=50|)"
        R"(cgid=6 name=Guest type=1 iconid=0 savedb=2 sortid=0 namemode=1 n_modifyp=0 )"
        R"(n_member_addp=0 n_member_removep=25|)"
        R"(cgid=7 name=Broken type=0 savedb=0)"));
    auto& c = Connect();
    TChannelGroupListResponse r;
    c.ChannelGroupList(r);
    EXPECT_THAT(r.cgid, ElementsAre(5, 6, 7));
    EXPECT_THAT(r.name, ElementsAre("Channel Admin", "Guest", "Broken"));
    EXPECT_THAT(r.type, ElementsAre(2, 1, 0));
    EXPECT_THAT(r.iconid, ElementsAre(100, 0, -1));
    // savedb=2 still gives false.
    EXPECT_THAT(r.savedb, ElementsAre(true, false, false));  // only 1 is true
    EXPECT_THAT(r.sortid, ElementsAre(10, 0, -1));
    EXPECT_THAT(r.namemode, ElementsAre(0, 1, -1));
    EXPECT_THAT(r.n_modifyp, ElementsAre(75, 0, -1));
    EXPECT_THAT(r.n_member_addp, ElementsAre(50, 0, -1));
    EXPECT_THAT(r.n_member_removep, ElementsAre(50, 25, -1));
}

TEST_F(ChannelGroupReading, AnEntryWithoutTypeOrSavedbGives255AndFalse) {
    // A missing type reads as 255 rather than -1, and a missing savedb reads as false.
    server.Reply(WithOk("cgid=9 name=x"));
    auto& c = Connect();
    TChannelGroupListResponse r;
    c.ChannelGroupList(r);
    EXPECT_THAT(r.type, ElementsAre(255));
    EXPECT_THAT(r.savedb, ElementsAre(false));
}

TEST_F(ChannelGroupReading, AddAndCopyGiveTheNewGroupId) {
    // The replies are used in order. The third one carries no cgid, so the id written back is -1,
    // replacing the 14 from the copy.
    server.Reply(WithOk("cgid=13")).Reply(WithOk("cgid=14")).Reply(FakeServer::kOk);
    auto& c = Connect();
    std::int64_t cgid = 0;
    c.ChannelGroupAdd("A", 1, cgid);
    EXPECT_EQ(cgid, 13);
    c.ChannelGroupCopy(13, 0, "B", 1, cgid);
    EXPECT_EQ(cgid, 14);
    c.ChannelGroupAdd("C", 1, cgid);  // a reply without the id
    EXPECT_EQ(cgid, -1);
}

TEST_F(ChannelGroupReading, AnErrorReplyLeavesTheNewIdAlone) {
    // The error names only permid 12. The second scripted reply answers a lookup the client makes
    // for that id, so failed_permission reads "#12 (name)".
    server.Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=12\n\r")
        .Reply("permsid=b_virtualserver_channelgroup_create permid=12 permvalue=1\n\r"
               "error id=0 msg=ok\n\r");
    auto& c = Connect();
    std::int64_t cgid = 44;
    try {
        c.ChannelGroupCopy(1, 0, "B", 1, cgid);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.command, "channelgroupcopy");
        EXPECT_EQ(e.Error.failed_permission, "#12 (b_virtualserver_channelgroup_create)");
    }
    // The exception comes before any id is written, so the caller's 44 stays.
    EXPECT_EQ(cgid, 44);
}

TEST_F(ChannelGroupReading, ClientListFillsTheTripletsAndAnEmptyResultCanPass) {
    // Error 1281 is the empty-result reply; it is queued twice, once for the call that throws and
    // once for the call that ignores it.
    server.Reply(WithOk("cid=1 cldbid=2 cgid=5|cid=4 cldbid=2 cgid=8|"))
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r")
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    TChannelGroupClientListResponse r;
    c.ChannelGroupClientList(2, r);
    EXPECT_THAT(r.cid, ElementsAre(1, 4));
    EXPECT_THAT(r.cldbid, ElementsAre(2, 2));
    EXPECT_THAT(r.cgid, ElementsAre(5, 8));
    // The throwing call leaves the earlier lists untouched.
    EXPECT_THROW(c.ChannelGroupClientList(3, r), TTS3Error);
    EXPECT_THAT(r.cid, ElementsAre(1, 4));
    c.FIgnoreEmptyResult = true;
    // With FIgnoreEmptyResult set, the same reply clears all three lists instead of throwing.
    c.ChannelGroupClientList(3, r);
    EXPECT_TRUE(r.cid.empty());
    EXPECT_TRUE(r.cldbid.empty());
    EXPECT_TRUE(r.cgid.empty());
}

// Also records the filters the full client list was called with.
class ChannelGroupRoutingClient : public RoutingClient {
public:
    using RoutingClient::RoutingClient;
    using TQuorvellTS3::ChannelGroupClientList;

    void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                TChannelGroupClientListResponse& response) override {
        // The filters are recorded, then the base is called, so the server still receives its one
        // command as ExpectRoutes requires.
        served.push_back(std::to_string(cid) + " " + std::to_string(cldbid) + " " +
                         std::to_string(cgid));
        TQuorvellTS3::ChannelGroupClientList(cid, cldbid, cgid, response);
    }
};

TEST(ChannelGroupRouting, ShorterClientListsAreTheFullOneWithMinusOneFilters) {
    using C = ChannelGroupRoutingClient;
    using R = TChannelGroupClientListResponse;
    // Each shorter overload must reach the full one exactly once, with -1 in every filter it
    // doesn't take; for example, the database-id form sends -1 9 -1.
    ExpectRoutes<C>({
        {"no filter", [](C& c) { R r; c.ChannelGroupClientList(r); }, {"-1 -1 -1"}},
        {"channel and group", [](C& c) { R r; c.ChannelGroupClientList(4, 6, r); }, {"4 -1 6"}},
        {"database id", [](C& c) { R r; c.ChannelGroupClientList(9, r); }, {"-1 9 -1"}},
    });
}

}  // namespace
}  // namespace quorvell::testing
