#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(VirtualServerCommands, SendExactlyTheseLines) {
    TServerListResponse list;
    TServerIDGetByPortResponse ids;
    TServerCreateResponse created;
    ExpectLinesSent({
        {"serverlist, no options", [&](auto& c) { c.ServerList(false, false, false, false, list); },
         "serverlist"},
        {"serverlist, every option", [&](auto& c) { c.ServerList(true, true, true, true, list); },
         "serverlist -uid -all -short -onlyoffline"},
        {"serverlist -all", [&](auto& c) { c.ServerList(false, true, false, false, list); },
         "serverlist -all"},
        {"serverlist -onlyoffline", [&](auto& c) { c.ServerList(false, false, false, true, list); },
         "serverlist -onlyoffline"},
        {"serveridgetbyport", [&](auto& c) { c.ServerIDGetByPort(9987, ids); },
         "serveridgetbyport virtualserver_port=9987"},
        {"serverdelete", [](auto& c) { c.ServerDelete(3); }, "serverdelete sid=3"},
        {"serverstart negative", [](auto& c) { c.ServerStart(-1); }, "serverstart sid=-1"},
        {"serverstop", [](auto& c) { c.ServerStop(2147483647); }, "serverstop sid=2147483647"},
        {"serverprocessstop", [](auto& c) { c.ServerProcessStop(); }, "serverprocessstop"},
        {"servercreate, no keys", [&](auto& c) { c.ServerCreate({}, {}, created); },
         "servercreate"},
        {"servercreate, escaped values",
         [&](auto& c) {
             c.ServerCreate({"virtualserver_name", "virtualserver_password"},
                            {"Zwölf Boxkämpfer|1", "a/b"}, created);
         },
         R"(servercreate virtualserver_name=Zwölf\sBoxkämpfer\p1 virtualserver_password=a\/b)"},
        {"snapshot create", [](auto& c) { c.ServerSnapshotCreate(false); },
         "serversnapshotcreate"},
        {"snapshot deploy, empty", [](auto& c) { c.ServerSnapshotDeploy("", false); },
         "serversnapshotdeploy "},
        {"snapshot deploy, sent as it is",
         [](auto& c) { c.ServerSnapshotDeploy(R"(hash=a\/b|channel_name=Ä\s🎧)", true); },
         R"(serversnapshotdeploy hash=a\/b|channel_name=Ä\s🎧)"},
    });
}

constexpr std::string_view kServerListReply =
    "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_clientsonline=3 virtualserver_queryclientsonline=1 virtualserver_maxclients=32 "
    "virtualserver_uptime=86400 virtualserver_name=Zwölf\\sBoxkämpfer virtualserver_autostart=1 "
    "virtualserver_machine_id= virtualserver_unique_identifier=abc\\/def=|"
    "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline "
    "virtualserver_autostart=0 virtualserver_name=🎧"
    "\n\rerror id=0 msg=ok\n\r";

struct ListCase {
    std::string name;
    bool uid, short_;
    bool longColumns, uidColumn;
};

TEST(ServerList, FillsTheColumnsOfItsOptions) {
    const ListCase cases[] = {
        {"default", false, false, true, false},
        {"uid", true, false, true, true},
        {"short", false, true, false, false},
        {"short beats uid", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(kServerListReply);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TServerListResponse r;
        r.virtualserver_name = {"caller's"};
        r.virtualserver_unique_identifier = {"caller's"};
        client.ServerList(c.uid, false, c.short_, false, r);
        EXPECT_EQ(r.virtualserver_id, (std::vector<std::int64_t>{1, 2}));
        EXPECT_EQ(r.virtualserver_port, (std::vector<std::int64_t>{9987, 9988}));
        EXPECT_EQ(r.virtualserver_status, (std::vector<std::string>{"online", "offline"}));
        if (c.longColumns) {
            EXPECT_EQ(r.virtualserver_clientsonline, (std::vector<std::int64_t>{3, -1}));
            EXPECT_EQ(r.virtualserver_maxclients, (std::vector<std::int64_t>{32, -1}));
            EXPECT_EQ(r.virtualserver_uptime, (std::vector<std::int64_t>{86400, -1}));
            EXPECT_EQ(r.virtualserver_name, (std::vector<std::string>{"Zwölf Boxkämpfer", "🎧"}));
            EXPECT_EQ(r.virtualserver_autostart, (std::vector<bool>{true, false}));
            EXPECT_EQ(r.virtualserver_machine_id, (std::vector<std::string>{"", ""}));
        } else {
            EXPECT_EQ(r.virtualserver_name, std::vector<std::string>{"caller's"});
            EXPECT_TRUE(r.virtualserver_clientsonline.empty());
        }
        if (c.uidColumn)
            EXPECT_EQ(r.virtualserver_unique_identifier,
                      (std::vector<std::string>{"abc/def=", ""}));
        else
            EXPECT_EQ(r.virtualserver_unique_identifier, std::vector<std::string>{"caller's"});
    }
}

using VirtualServers = ClientTest;

TEST_F(VirtualServers, ErrorReplyLeavesTheListAsItWas) {
    server.Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=4\n\r")
        .Reply("error id=1 msg=x\n\r");
    auto& c = Connect();
    TServerListResponse r;
    r.virtualserver_id = {42};
    EXPECT_THROW(c.ServerList(false, false, false, false, r), TTS3Error);
    EXPECT_EQ(r.virtualserver_id, std::vector<std::int64_t>{42});
}

TEST_F(VirtualServers, CreateReadsIdsPortAndTheUnescapedToken) {
    server.Reply("sid=4294967298 virtualserver_port=9990 token=ab\\/c+d=\n\rerror id=0 msg=ok\n\r")
        .Reply("virtualserver_port=5\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TServerCreateResponse r;
    c.ServerCreate({"virtualserver_name"}, {"x"}, r);
    EXPECT_EQ(r.sid, 2);  // low 32 bits
    EXPECT_EQ(r.virtualserver_port, 9990);
    EXPECT_EQ(r.token, "ab/c+d=");
    c.ServerCreate({}, {}, r);
    EXPECT_EQ(r.sid, -1);
    EXPECT_EQ(r.token, "");
}

TEST_F(VirtualServers, CreateRefusesMissingValuesBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    TServerCreateResponse r;
    EXPECT_THROW(c.ServerCreate({"a", "b"}, {"1"}, r), std::invalid_argument);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

TEST_F(VirtualServers, IdGetByPortReadsTheIdAsText) {
    server.Reply("server_id=7\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TServerIDGetByPortResponse r;
    c.ServerIDGetByPort(9987, r);
    EXPECT_EQ(r.server_id, std::vector<std::string>{"7"});
}

TEST_F(VirtualServers, SnapshotRoundTripsByteForByte) {
    const std::string snapshot =
        R"(hash=Zm9v\/YmFy virtualserver_name=Grüße\s🎧\s中文|channel_id=1 channel_name=a\pb)";
    server.Reply(WithOk(snapshot)).Reply(FakeServer::kOk);
    auto& c = Connect();
    const std::string taken = c.ServerSnapshotCreate(true);
    EXPECT_EQ(taken, snapshot);
    c.ServerSnapshotDeploy(taken, false);
    EXPECT_EQ(c.LastCommand(), "serversnapshotdeploy");
    EXPECT_THAT(server.Received(),
                ElementsAre("serversnapshotcreate", "serversnapshotdeploy " + snapshot));
}

TEST_F(VirtualServers, DeployRefusesARawLineBreak) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.ServerSnapshotDeploy("a=1\n\rserverprocessstop", false), std::invalid_argument);
    EXPECT_THROW(c.ServerSnapshotDeploy("a=1\rb", false), std::invalid_argument);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

TEST_F(VirtualServers, LongTimeoutGovernsTheSnapshotWait) {
    server.Expect().Stall(200ms).Send("x\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    c.FLongTimeout = 30;
    EXPECT_THROW(c.ServerSnapshotCreate(true), TTimeoutError);
}

TEST_F(VirtualServers, StandardTimeoutIsBackAfterASnapshotHoweverItEnded) {
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r")
        .Expect().Stall(100ms).Send("x\n\rerror id=0 msg=ok\n\r")
        .Expect().Stall(100ms).Send(FakeServer::kOk);
    auto& c = Connect();
    c.SetTimeout(20);
    EXPECT_THROW(c.ServerSnapshotCreate(false), TTS3Error);
    // Had the 20 ms stayed in force, the stalled replies below would time out.
    EXPECT_EQ(c.ServerSnapshotCreate(false), "x");
    c.Logout();
}

}  // namespace
}  // namespace quorvell::testing
