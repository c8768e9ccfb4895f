/*
 * Drives the client against a fake server to check what reaches the wire when callers pass hostile
 * text. A table of key-taking calls is run against keys that could split a parameter, add an entry
 * or start a command; each call must throw std::invalid_argument, leave the client not busy and
 * send nothing, so the server sees only the closing logout. Raw line breaks in command words and
 * snapshots are refused the same way. Values instead go out through ChannelCreate and back through
 * ChannelInfo, and must cross in escaped wire form and return unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"

// Whatever a caller passes, the line on the wire is the one command the caller asked for: keys
// that could end a field, an entry or the line are refused before a byte is sent, and values
// cross escaped and come back unchanged.
namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Each would, sent as it is, split the parameter, add an entry, or start a second command.
const Strings kHostileKeys = {
    "virtualserver_name x",   "a|b", "a=b",    "name\r",      "name\n",
    "x\n\rserverprocessstop", "",    "\tname", "caf\xC3\xA9", "-virtual",
};

// Names a client call and wraps it as a function of one key, so every call runs against every
// entry of kHostileKeys in the same loop.
struct KeyTaker {
    std::string name;
    std::function<void(TQuorvellTS3&, const std::string&)> call;
};

std::vector<KeyTaker> KeyTakers() {
    // The lambdas below capture these by value and are mutable, so each holds its own copy to
    // write into; capturing by reference would dangle once KeyTakers returns.
    std::int64_t cid = 0;
    TServerCreateResponse created;
    return {
        {"ExecuteParam",
         [](TQuorvellTS3& c, const std::string& k) { c.ExecuteParam("serveredit", k, "1"); }},
        {"ExecuteParams, second key",
         [](TQuorvellTS3& c, const std::string& k) {
             // The hostile key stands second, so the check must cover every key of a list, not
             // only the first.
             c.ExecuteParams("serveredit", {"virtualserver_name", k}, {"ok", "1"});
         }},
        {"InstanceEdit", [](TQuorvellTS3& c, const std::string& k) { c.InstanceEdit(k, "1"); }},
        {"InstanceEdit, list",
         [](TQuorvellTS3& c, const std::string& k) { c.InstanceEdit(Strings{k}, Strings{"1"}); }},
        {"ServerCreate",
         [created](TQuorvellTS3& c, const std::string& k) mutable {
             c.ServerCreate(Strings{"virtualserver_name", k}, Strings{"s", "1"}, created);
         }},
        {"ServerEdit", [](TQuorvellTS3& c, const std::string& k) { c.ServerEdit(k, "1"); }},
        {"ServerEdit, list",
         [](TQuorvellTS3& c, const std::string& k) { c.ServerEdit(Strings{k}, Strings{"1"}); }},
        {"ChannelCreate",
         [cid](TQuorvellTS3& c, const std::string& k) mutable {
             c.ChannelCreate("Lobby", k, "1", cid);
         }},
        {"ChannelCreate, list",
         [cid](TQuorvellTS3& c, const std::string& k) mutable {
             c.ChannelCreate("Lobby", Strings{k}, Strings{"1"}, cid);
         }},
        {"ChannelEdit", [](TQuorvellTS3& c, const std::string& k) { c.ChannelEdit(1, k, "1"); }},
        {"ChannelEdit, list",
         [](TQuorvellTS3& c, const std::string& k) { c.ChannelEdit(1, Strings{k}, Strings{"1"}); }},
        {"ClientEdit", [](TQuorvellTS3& c, const std::string& k) { c.ClientEdit(1, k, "1"); }},
        {"ClientEdit, list",
         [](TQuorvellTS3& c, const std::string& k) { c.ClientEdit(1, Strings{k}, Strings{"1"}); }},
        {"ClientDBEdit", [](TQuorvellTS3& c, const std::string& k) { c.ClientDBEdit(1, k, "1"); }},
        {"ClientDBEdit, list",
         [](TQuorvellTS3& c, const std::string& k) {
             c.ClientDBEdit(1, Strings{k}, Strings{"1"});
         }},
        {"ClientUpdate", [](TQuorvellTS3& c, const std::string& k) { c.ClientUpdate(k, "1"); }},
        {"ClientUpdate, list",
         [](TQuorvellTS3& c, const std::string& k) { c.ClientUpdate(Strings{k}, Strings{"1"}); }},
    };
}

using HostileInput = ClientTest;

// 17 takers times 10 keys gives 170 refused calls; the one queued OK reply is there only for the
// final logout.
TEST_F(HostileInput, KeysThatCouldBreakTheLineAreRefusedBeforeAnythingIsSent) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    for (const auto& taker : KeyTakers()) {
        for (const auto& key : kHostileKeys) {
            SCOPED_TRACE(taker.name + " with key \"" + key + "\"");
            EXPECT_THROW(taker.call(c, key), std::invalid_argument);
            // Checked after every throw, so a refusal must not leave the client busy before the
            // next case starts.
            EXPECT_FALSE(c.Busy());
        }
    }
    c.Logout();
    // Only the logout arriving shows that none of the 170 calls put a byte on the wire.
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

TEST_F(HostileInput, CommandsWithARawLineBreakAreRefusedBeforeAnythingIsSent) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    // Each row pairs a trace label with a call carrying a raw CR or LF somewhere other than the
    // very end of the line.
    const struct {
        std::string name;
        std::function<void()> call;
    } cases[] = {
        {"command word of ExecuteParam",
         [&] { c.ExecuteParam("serverlist\n\rserverprocessstop", "sid", "1"); }},
        {"command word of ExecuteParams", [&] { c.ExecuteParams("whoami\rquit", {}, {}); }},
        {"SendCommand", [&] { c.SendCommand("whoami\n\rserverprocessstop", true, true); }},
        {"SendCommand, a line break before the caller's own line end",
         [&] { c.SendCommand("whoami\nserverprocessstop\n\r", true, false); }},
        {"snapshot with LF CR", [&] { c.ServerSnapshotDeploy("a=1\n\rserverprocessstop", false); }},
        {"snapshot with LF", [&] { c.ServerSnapshotDeploy("a=1\nb=2", true); }},
        {"snapshot with CR", [&] { c.ServerSnapshotDeploy("a=1\rb=2", false); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.call(), std::invalid_argument);
        EXPECT_FALSE(c.Busy());
    }
    // A line end of the caller's own at the very end is no second command.
    c.SendCommand("logout\n\r", true, false);
    // The LF CR at the end was taken as the line end, so the server reads the one command logout
    // and nothing more.
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

// name labels the trace, value is what the caller passes and reads back, and wire is the escaped
// text expected in the command and reply, e.g. the value a b crosses as a\sb.
struct RoundTrip {
    std::string name, value, wire;
};

// Every character of the escape table, alone and mixed with text that must pass unchanged.
const RoundTrip kRoundTrips[] = {
    {"backslash", "a\\b", R"(a\\b)"},
    {"slash", "a/b", R"(a\/b)"},
    {"blank", "a b", R"(a\sb)"},
    {"bar", "a|b", R"(a\pb)"},
    {"bell", "a\ab", R"(a\ab)"},
    {"backspace", "a\bb", R"(a\bb)"},
    {"form feed", "a\fb", R"(a\fb)"},
    {"line feed", "a\nb", R"(a\nb)"},
    {"carriage return", "a\rb", R"(a\rb)"},
    {"tab", "a\tb", R"(a\tb)"},
    {"vertical tab", "a\vb", R"(a\vb)"},
    {"escaped-looking text", "\\s\\p\\n", R"(\\s\\p\\n)"},
    {"a key and a second command inside a value", "x cid=1\n\rserverprocessstop",
     R"(x\scid=1\n\rserverprocessstop)"},
    {"all of them with UTF-8", "Ü \\/|\a\b\f\n\r\t\v🎧", R"(Ü\s\\\/\p\a\b\f\n\r\t\v🎧)"},
    {"trailing backslash", "end\\", R"(end\\)"},
};

// A fresh FakeServer per row keeps each row's received lines apart. The first reply answers
// channelcreate with cid=7, the second answers channelinfo with the wire text in two fields, so
// one row checks escaping out and unescaping back.
TEST(HostileValues, EveryEscapeCharacterCrossesEscapedAndComesBackUnchanged) {
    for (const auto& row : kRoundTrips) {
        SCOPED_TRACE(row.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply("cid=7\n\rerror id=0 msg=ok\n\r")
            .Reply("channel_name=" + row.wire + " channel_topic=" + row.wire +
                   " channel_order=3\n\rerror id=0 msg=ok\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        std::int64_t cid = 0;
        // The value goes in twice, as the channel name and as the caller-keyed channel_topic
        // parameter, so both paths must escape it.
        client.ChannelCreate(row.value, "channel_topic", row.value, cid);
        TChannelInfoResponse info;
        client.ChannelInfo(7, info);
        EXPECT_THAT(server.Received(), ElementsAre("channelcreate channel_name=" + row.wire +
                                                       " channel_topic=" + row.wire,
                                                   "channelinfo cid=7"));
        EXPECT_EQ(cid, 7);
        EXPECT_EQ(info.channel_name, row.value);
        EXPECT_EQ(info.channel_topic, row.value);
        // A plain field after the two escaped ones must still parse, so each escaped field has to
        // end at its blank.
        EXPECT_EQ(info.channel_order, 3);
    }
}

}  // namespace
}  // namespace quorvell::testing
