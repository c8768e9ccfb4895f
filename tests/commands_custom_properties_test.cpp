/*
 * Tests the client's custom-property, plugin and client-side commands against a fake server.
 * ExpectLinesSent runs each named lambda on a connected client and compares the exact line it
 * writes. The other tests script server replies, either on a FakeServer they greet themselves or
 * through the ClientTest fixture's server and Connect(), and check how bar-separated replies fill
 * the response records. They also check what happens to the caller's records on an error reply and
 * on an ignored empty result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

TEST(CustomPluginAndClientSideCommands, SendExactLines) {
    // Arguments go out escaped: a blank becomes \s and a bar becomes \p, but percent signs pass
    // through unchanged. The four-argument PluginCmd takes target before targetmode yet writes
    // targetmode first. Empty data and a -1 target are still sent, as data= and target=-1.
    ExpectLinesSent({
        {"custom search keeps the percent signs",
         [](TQuorvellTS3& c) {
             TCustomSearchResponse r;
             c.CustomSearch("forum_id", "%abc%", r);
         },
         "customsearch ident=forum_id pattern=%abc%"},
        {"custom search escapes",
         [](TQuorvellTS3& c) {
             TCustomSearchResponse r;
             c.CustomSearch("a b", "x|y", r);
         },
         R"(customsearch ident=a\sb pattern=x\py)"},
        {"custom info",
         [](TQuorvellTS3& c) {
             TCustomInfoResponse r;
             c.CustomInfo(3, r);
         },
         "custominfo cldbid=3"},
        {"plugin command", [](TQuorvellTS3& c) { c.PluginCmd("x", "y", 2); },
         "plugincmd name=x data=y targetmode=2"},
        {"plugin command with target: targetmode first",
         [](TQuorvellTS3& c) { c.PluginCmd("x", "y", 12, 2); },
         "plugincmd name=x data=y targetmode=2 target=12"},
        {"plugin command with empty data",
         [](TQuorvellTS3& c) { c.PluginCmd("my plugin", "", -1, 255); },
         R"(plugincmd name=my\splugin data= targetmode=255 target=-1)"},
        {"dummy connect failed", [](TQuorvellTS3& c) { c.DummyConnectFailed(); },
         "dummy_connectfailed"},
        {"dummy connection lost", [](TQuorvellTS3& c) { c.DummyConnectionLost(); },
         "dummy_connectionlost"},
        {"dummy new ip", [](TQuorvellTS3& c) { c.DummyNewIP(); }, "dummy_newip"},
        {"connection info auto update", [](TQuorvellTS3& c) { c.ConnectionInfoAutoUpdate(); },
         "connectioninfoautoupdate"},
        {"set connection info", [](TQuorvellTS3& c) { c.SetConnectionInfo(); },
         "setconnectioninfo"},
        {"client site report", [](TQuorvellTS3& c) { c.ClientSiteReport(); }, "clientsitereport"},
        {"verify server password", [](TQuorvellTS3& c) { c.VerifyServerPassword(); },
         "verifyserverpassword"},
        {"verify channel password", [](TQuorvellTS3& c) { c.VerifyChannelPassword(); },
         "verifychannelpassword"},
    });
}

TEST(ClientSideCommands, ErrorRepliesRaiseWithTheCommandWord) {
    // Each case pairs the command word expected in the raised error with a call that sends that
    // command; dummy_newip checks that the underscore survives.
    const std::pair<std::string, std::function<void(TQuorvellTS3&)>> cases[] = {
        {"dummy_newip", [](TQuorvellTS3& c) { c.DummyNewIP(); }},
        {"verifychannelpassword", [](TQuorvellTS3& c) { c.VerifyChannelPassword(); }},
        {"plugincmd", [](TQuorvellTS3& c) { c.PluginCmd("x", "y", 1); }},
    };
    for (const auto& [word, call] : cases) {
        SCOPED_TRACE(word);
        FakeServer server;
        // The only reply is an error line with id 256, so every call must throw; its escaped msg
        // must come back unescaped.
        server.Send(FakeServer::kGreeting)
            .Reply("error id=256 msg=command\\snot\\sfound\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        try {
            call(client);
            // Reached only if the call returned normally, which would mean the error line was not
            // turned into an exception.
            ADD_FAILURE() << "no exception";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Error.command, word);
            EXPECT_EQ(e.Error.msg, "command not found");
        }
    }
}

using CustomPropertyReplies = ClientTest;

TEST_F(CustomPropertyReplies, SearchGivesOneElementPerMatch) {
    // Three entries split by bars; the third has no cldbid or value, yet it must still add an
    // element to every vector, with -1 and an empty string as defaults.
    server.Reply(
        "cldbid=3 ident=forum_id value=abc|cldbid=9 ident=forum_id value=xabcx\\sy|"
        "ident=forum_id\n\rerror id=0 msg=ok\n\r");
    TCustomSearchResponse r;
    Connect().CustomSearch("forum_id", "%abc%", r);
    EXPECT_THAT(r.cldbid, ElementsAre(3, 9, -1));
    EXPECT_THAT(r.ident, ElementsAre("forum_id", "forum_id", "forum_id"));
    EXPECT_THAT(r.value, ElementsAre("abc", "xabcx y", ""));
}

// One scripted custominfo reply and the record expected from it: dataLine is the reply body, and
// the rest is the single cldbid plus one ident and value per entry.
struct InfoCase {
    std::string name;
    std::string dataLine;
    std::int64_t cldbid;
    std::vector<std::string> ident, value;
};

TEST(CustomInfoReply, ReadsTheIdOnceAndOnePropertyPerEntry) {
    // The cases place cldbid first in one entry, repeated in each entry, at the end of an entry
    // (where the bar must end its value, giving 4), and only in a later entry (which still
    // supplies 5).
    const InfoCase cases[] = {
        {"two properties", "cldbid=3 ident=a value=1|ident=b value=2", 3, {"a", "b"}, {"1", "2"}},
        {"id repeated in every entry",
         "cldbid=3 ident=a value=1|cldbid=3 ident=b value=2\\s3",
         3,
         {"a", "b"},
         {"1", "2 3"}},
        {"id ending its entry stops at the bar",
         "ident=a value=1 cldbid=4|ident=b",
         4,
         {"a", "b"},
         {"1", ""}},
        {"id only in a later entry", "ident=a|cldbid=5 ident=b", 5, {"a", "b"}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply(WithOk(c.dataLine));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TCustomInfoResponse r;
        // The argument is always 3, yet two cases expect 4 and 5, so the record's cldbid comes
        // from the reply, not from the argument.
        client.CustomInfo(3, r);
        EXPECT_EQ(r.cldbid, c.cldbid);
        EXPECT_EQ(r.ident, c.ident);
        EXPECT_EQ(r.value, c.value);
    }
}

TEST_F(CustomPropertyReplies, FailureLeavesTheRecordsAlone) {
    // One error reply for each of the two calls below.
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r")
        .Reply("error id=1024 msg=invalid\\sserverID\n\r");
    auto& c = Connect();
    TCustomSearchResponse search;
    search.value = {"old"};
    EXPECT_THROW(c.CustomSearch("a", "b", search), TTS3Error);
    // The preset contents survive the throw, so a failed reply overwrites nothing in the record.
    EXPECT_THAT(search.value, ElementsAre("old"));
    TCustomInfoResponse info{8, {"i"}, {"v"}};
    EXPECT_THROW(c.CustomInfo(8, info), TTS3Error);
    EXPECT_EQ(info.cldbid, 8);
    EXPECT_THAT(info.ident, ElementsAre("i"));
}

TEST_F(CustomPropertyReplies, EmptyResultPassesWithEmptyRecordsWhenIgnored) {
    // The kOk reply is used up by Logout; the two 1281 empty-result errors answer the search and
    // the info call.
    server.Reply(FakeServer::kOk)
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r")
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    c.Logout();  // takes the greeting, which heads the first reply
    c.FIgnoreEmptyResult = true;
    TCustomSearchResponse search;
    search.cldbid = {1};
    c.CustomSearch("a", "b", search);
    EXPECT_TRUE(search.cldbid.empty());
    TCustomInfoResponse info{8, {"i"}, {"v"}};
    c.CustomInfo(8, info);
    // With FIgnoreEmptyResult set, the calls return instead of throwing and reset the record:
    // cldbid becomes -1 and both lists are cleared, discarding the preset 8, i and v.
    EXPECT_EQ(info.cldbid, -1);
    EXPECT_TRUE(info.ident.empty());
    EXPECT_TRUE(info.value.empty());
}

}  // namespace
}  // namespace quorvell::testing
