#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "event_entries.h"

// A client that stays connected: waiting for the server's events, alone and beside commands
// from another thread.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kVersionLine = "version=3.13.7 build=1655727713 platform=Linux\n\r";
constexpr std::string_view kEnter =
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=J\xC3\xBCrgen\\s"
    "\xF0\x9F\x8E\xA7\n\r";
constexpr std::string_view kText =
    "notifytextmessage targetmode=3 msg=Gr\xC3\xBC\xC3\x9F\x65\\sin\\sdie\\sRunde invokerid=7\n\r";
constexpr auto kLongWait = 10000;  // ms: a wait that must end long before this, by an event

std::string Bytes(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    return std::string(a).append(b).append(c);
}

std::string Value(const TEvent& event, std::string_view key) {
    return event.Value(key).value_or("(none)");
}

using WaitForEvent = ClientTest;

TEST_F(WaitForEvent, EventsReadAlreadyComeAtOnceInOrderThenTimeOut) {
    server.Reply(Bytes(kEnter, kVersionLine, Bytes(kText, FakeServer::kOk)));
    TQuorvellTS3& client = Connect();
    TVersionResponse version;
    client.Version(version);
    EXPECT_EQ(version.version, "3.13.7");

    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.name, "cliententerview");
    EXPECT_EQ(Value(event, "client_nickname"), "J\xC3\xBCrgen \xF0\x9F\x8E\xA7");
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.name, "textmessage");

    const TEvent before = event;
    EXPECT_FALSE(client.WaitForEvent(event, 30));
    EXPECT_EQ(event.line, before.line) << "a wait that timed out leaves the event alone";
}

TEST_F(WaitForEvent, AnEventArrivingInPiecesIsReturnedAndTheReadTimeOutIsBackAfterwards) {
    server.Stall(100ms)
        .SendInPieces(kEnter, 5, 15ms)
        // Answered later than a wait's slice of reading but well within the read time-out.
        .Expect()
        .Stall(300ms)
        .Send(Bytes(kVersionLine, FakeServer::kOk));
    TQuorvellTS3& client = Connect();
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.line, std::string(kEnter.substr(0, kEnter.size() - 2)));
    TVersionResponse version;
    client.Version(version);
    EXPECT_EQ(version.build, 1655727713);
}

// Waits far shorter than the gaps between the bytes: every wait runs out of time during a read,
// and no byte may be lost to it, on any platform.
TEST_F(WaitForEvent, WaitsThatRunOutOfTimeLoseNoByte) {
    server.Stall(50ms).SendInPieces(Bytes(kText, kEnter), 1, 3ms);
    TQuorvellTS3& client = Connect();
    std::vector<std::string> names;
    int timedOut = 0;
    const auto giveUp = Clock::now() + 20s;
    TEvent event;
    while (names.size() < 2 && Clock::now() < giveUp) {
        if (client.WaitForEvent(event, 1))
            names.push_back(event.name);
        else
            ++timedOut;
    }
    EXPECT_THAT(names, ElementsAre("textmessage", "cliententerview"));
    EXPECT_EQ(event.line, std::string(kEnter.substr(0, kEnter.size() - 2)));
    EXPECT_GT(timedOut, 0);
}

TEST_F(WaitForEvent, LinesThatAreNoEventsWaitForTheNextCommand) {
    // The reply to a command sent without waiting arrives during the wait, an event behind it.
    server.Expect()
        .Send(Bytes(kVersionLine, FakeServer::kOk, kEnter))
        .Reply(Bytes("clid=1\n\r", FakeServer::kOk));
    TQuorvellTS3& client = Connect();
    client.SendCommand("version", false, true);
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.name, "cliententerview");
    client.SendCommand("whoami", true, true);
    // The reply that came while none was awaited, the greeting at its head as always.
    EXPECT_THAT(client.Reply(),
                ElementsAre("TS3", StartsWith("Welcome"),
                            "version=3.13.7 build=1655727713 platform=Linux", "error id=0 msg=ok"));
}

TEST_F(WaitForEvent, ALostConnectionRaisesAsDuringACommand) {
    server.Stall(50ms).Close();
    TQuorvellTS3& client = Connect();
    TEvent event;
    EXPECT_THROW(client.WaitForEvent(event, kLongWait), TTimeoutError);
    TVersionResponse version;
    EXPECT_THROW(client.Version(version), TTimeoutError);
}

// One thread waits for events while another sends a command: the command gets its own reply, and
// the events before and behind that reply go to the waiting thread, in order.
TEST_F(WaitForEvent, ACommandFromAnotherThreadGetsItsOwnReply) {
    server.Expect().Send(Bytes(kEnter, kVersionLine, FakeServer::kOk)).Stall(50ms).Send(kText);
    TQuorvellTS3& client = Connect();
    auto waiter = std::async(std::launch::async, [&] {
        std::vector<std::string> names;
        TEvent event;
        while (names.size() < 2 && client.WaitForEvent(event, kLongWait))
            names.push_back(event.name);
        return names;
    });
    std::this_thread::sleep_for(100ms);  // the waiter is reading by now
    TVersionResponse version;
    client.Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_EQ(version.platform, "Linux");
    EXPECT_THAT(waiter.get(), ElementsAre("cliententerview", "textmessage"));
}

using KeepAlive = ClientTest;

TEST_F(KeepAlive, IsSentOnlyOnceIdleAndLeavesTheProgramsReplyAndCommand) {
    server.Reply(Bytes("clid=1\n\r", FakeServer::kOk))
        .Reply(Bytes(kEnter, kVersionLine, FakeServer::kOk));
    TQuorvellTS3& client = Connect();
    client.SendCommand("whoami", true, true);
    const std::vector<std::string> reply = client.Reply();
    client.FKeepAliveMs = 60000;
    client.KeepAliveIfIdle();  // a command went out just now
    client.FKeepAliveMs = 0;
    std::this_thread::sleep_for(100ms);
    client.KeepAliveIfIdle();  // off
    client.FKeepAliveMs = 50;
    client.KeepAliveIfIdle();
    EXPECT_THAT(server.Received(), ElementsAre("whoami", "version"));
    EXPECT_EQ(client.Reply(), reply);
    EXPECT_EQ(client.LastCommand(), "whoami");
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, 0)) << "the keep-alive's reply brought an event";
    EXPECT_EQ(event.name, "cliententerview");
}

TEST_F(KeepAlive, WaitForEventSendsItWhenDueInsteadOfWaitingOn) {
    // The event comes only with the keep-alive's reply: a wait that sent none would time out.
    server.Expect().Send(Bytes(kVersionLine, FakeServer::kOk, kText));
    TQuorvellTS3& client = Connect();
    client.FKeepAliveMs = 150;
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.name, "textmessage");
    EXPECT_THAT(server.Received(), ElementsAre("version"));
}

TEST_F(KeepAlive, CountsForFloodPacing) {
    server.Reply(Bytes(kVersionLine, FakeServer::kOk)).Reply(Bytes("clid=1\n\r", FakeServer::kOk));
    TQuorvellTS3& client = Connect();
    client.FFloodCommands = 1;
    client.FFloodWindowMs = 500;
    client.FKeepAliveMs = 1;
    std::this_thread::sleep_for(20ms);
    // The window opens when the keep-alive is sent, so no earlier than this.
    const auto beforeKeepAlive = Clock::now();
    client.KeepAliveIfIdle();
    client.SendCommand("whoami", true, true);
    EXPECT_GE(Clock::now() - beforeKeepAlive, 500ms)
        << "the command waited for the keep-alive's window";
    EXPECT_THAT(server.Received(), ElementsAre("version", "whoami"));
}

constexpr std::string_view kLoginLine =
    "login client_login_name=serveradmin client_login_password=geheim\\s1";

// A session to restore: login, use and two registrations.
void LogInUseAndRegister(TQuorvellTS3& client) {
    client.Login("serveradmin", "geheim 1");
    client.Use(7, false);
    client.ServerNotifyRegister("server", 0);
    client.ServerNotifyRegister("channel", 3);
}

using Reconnect = ClientTest;

TEST_F(Reconnect, RestoresTheSessionInOrderAndNeverResendsTheUnansweredCommand) {
    for (int i = 0; i < 4; ++i) server.Reply(FakeServer::kOk);
    server.Expect().AcceptNext().Send(FakeServer::kGreeting);
    for (int i = 0; i < 4; ++i) server.Reply(FakeServer::kOk);
    server.Reply(Bytes("clid=1\n\r", FakeServer::kOk));
    TQuorvellTS3& client = Connect();
    client.FReconnect = true;
    LogInUseAndRegister(client);
    try {
        client.SendCommand("clientlist", true, true);
        FAIL() << "the command's outcome is unknown";
    } catch (const TReconnectedError& e) {
        EXPECT_EQ(e.Command, "clientlist");
        EXPECT_STREQ(e.ClassName(), "TReconnectedError");
        EXPECT_TRUE(dynamic_cast<const TTimeoutError*>(&e)) << "old catch blocks still catch it";
    }
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.name, "reconnected");
    client.SendCommand("whoami", true, true);
    EXPECT_EQ(client.LastDataLine(), "clid=1");
    const std::string kUse = "use sid=7", kServer = "servernotifyregister event=server",
                      kChannel = "servernotifyregister event=channel id=3";
    EXPECT_THAT(server.Received(), ElementsAre(kLoginLine, kUse, kServer, kChannel, "clientlist",
                                               kLoginLine, kUse, kServer, kChannel, "whoami"));
}

TEST_F(Reconnect, WithoutItTheLossRaisesAsAlways) {
    for (int i = 0; i < 4; ++i) server.Reply(FakeServer::kOk);
    server.Expect().Close();
    TQuorvellTS3& client = Connect();
    LogInUseAndRegister(client);
    try {
        client.SendCommand("clientlist", true, true);
        FAIL() << "the connection was lost";
    } catch (const TReconnectedError&) {
        FAIL() << "reconnected without FReconnect";
    } catch (const TTimeoutError&) {
    }
    TEvent event;
    EXPECT_THROW(client.WaitForEvent(event, 0), TTimeoutError);
}

TEST_F(Reconnect, AWaitThatLosesTheConnectionReturnsTheReconnectedEvent) {
    server.Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(Bytes("virtualserver_id=4 virtualserver_port=9987\n\r", FakeServer::kOk))
        .Stall(100ms)
        .AcceptNext()
        .Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Send(kText);
    TQuorvellTS3& client = Connect();
    client.FReconnect = true;
    client.Login("serveradmin", "geheim 1");
    client.UsePort(9987, true);  // selected again by its id: the port may change hands
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.name, "reconnected");
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.name, "textmessage");
    EXPECT_THAT(server.Received(),
                ElementsAre(kLoginLine, "use port=9987 -virtual", "whoami", kLoginLine,
                            "use sid=4 -virtual"));
}

// The server ends registrations and the nickname with the virtual server selected: once the
// program selects another or logs out, a reconnect brings none of them back; selecting the same
// server again, or a selection the server refused, keeps them.
TEST(ReconnectAfterAChangeOfServer, RestoresOnlyWhatTheServerStillHeld) {
    const std::string kUse7 = "use sid=7", kUse8 = "use sid=8",
                      kNickname = "clientupdate client_nickname=Gr\xC3\xBC\xC3\x9F\\sbot",
                      kServer = "servernotifyregister event=server",
                      kChannel = "servernotifyregister event=channel id=3";
    const std::vector<std::string> kEverything = {std::string(kLoginLine), kUse7, kNickname,
                                                  kServer, kChannel};
    struct Case {
        std::string name;
        std::function<void(TQuorvellTS3&)> between;
        std::vector<std::string> replies;  // to the commands of `between`
        std::vector<std::string> restored;
    };
    const std::string ok(FakeServer::kOk);
    const std::vector<Case> cases = {
        {"the same server again", [](TQuorvellTS3& c) { c.Use(7, false); }, {ok}, kEverything},
        {"the same server by its port",
         [](TQuorvellTS3& c) { c.UsePort(9987, false); },
         {ok, WithOk("virtualserver_id=7 virtualserver_port=9987")},
         kEverything},
        {"a refused selection of another server",
         [](TQuorvellTS3& c) { EXPECT_THROW(c.Use(8, false), TTS3Error); },
         {"error id=1024 msg=invalid\\sserverID\n\r"},
         kEverything},
        {"another server", [](TQuorvellTS3& c) { c.Use(8, false); }, {ok},
         {std::string(kLoginLine), kUse8}},
        {"another server by its port",
         [](TQuorvellTS3& c) { c.UsePort(9988, false); },
         {ok, WithOk("virtualserver_id=8 virtualserver_port=9988")},
         {std::string(kLoginLine), kUse8}},
        {"a logout, then the same server again",
         [](TQuorvellTS3& c) {
             c.Logout();
             c.Login("serveradmin", "geheim 1");
             c.Use(7, false);
         },
         {ok, ok, ok},
         {std::string(kLoginLine), kUse7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting);
        for (int i = 0; i < 5; ++i) server.Reply(FakeServer::kOk);
        for (const std::string& reply : c.replies) server.Reply(reply);
        server.Expect().AcceptNext().Send(FakeServer::kGreeting);
        for (std::size_t i = 0; i < c.restored.size(); ++i) server.Reply(FakeServer::kOk);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FReconnect = true;
        client.FReconnectAttempts = 1;  // the server takes one connection more
        client.Login("serveradmin", "geheim 1");
        client.Use(7, false);
        client.ClientUpdate("client_nickname", "Gr\xC3\xBC\xC3\x9F bot");
        client.ServerNotifyRegister("server", 0);
        client.ServerNotifyRegister("channel", 3);
        c.between(client);
        EXPECT_EQ(client.NotifyRegistrations().size(), c.restored.size() == 2 ? 0u : 2u);
        EXPECT_THROW(client.SendCommand("clientlist", true, true), TReconnectedError);
        std::vector<std::string> received = server.Received();
        const auto lost = std::find(received.begin(), received.end(), "clientlist");
        ASSERT_NE(lost, received.end());
        EXPECT_EQ(std::vector<std::string>(lost + 1, received.end()), c.restored);
    }
}

// A nickname set through ClientUpdate (either form) comes back after the server is selected. A
// server that refuses it (the lost connection may hold it still) does not fail the reconnect: the
// event says so, and the next reconnect tries again.
TEST_F(Reconnect, RestoresTheNicknameAndTellsWhenTheServerRefusedIt) {
    const std::string kNickname = "clientupdate client_nickname=Grüßbot\\s🎧";
    const std::string kServer = "servernotifyregister event=server";
    server.Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply("error id=513 msg=nickname\\sis\\salready\\sin\\suse\n\r")
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk);
    // Lost twice: the first time the nickname is refused, the second time it is taken.
    for (const char* nicknameReply : {"error id=513 msg=nickname\\sis\\salready\\sin\\suse\n\r",
                                      "error id=0 msg=ok\n\r"}) {
        server.Expect().AcceptNext().Send(FakeServer::kGreeting);
        server.Reply(FakeServer::kOk).Reply(FakeServer::kOk).Reply(nicknameReply);
        server.Reply(FakeServer::kOk);
    }
    TQuorvellTS3& client = Connect();
    client.FReconnect = true;
    client.FReconnectAttempts = 1;  // the server takes each connection once
    client.Login("serveradmin", "geheim 1");
    client.Use(7, false);
    EXPECT_THROW(client.ClientUpdate("client_nickname", "Vergeben"), TTS3Error);
    client.ClientUpdate(std::vector<std::string>{"client_away", "client_nickname"},
                        std::vector<std::string>{"1", "Grüßbot 🎧"});
    client.ServerNotifyRegister("server", 0);

    TEvent event;
    EXPECT_THROW(client.SendCommand("clientlist", true, true), TReconnectedError);
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.name, "reconnected");
    EXPECT_EQ(Value(event, "client_nickname"), "Grüßbot 🎧");
    EXPECT_EQ(Value(event, "id"), "513");
    EXPECT_EQ(Value(event, "msg"), "nickname is already in use");

    EXPECT_THROW(client.SendCommand("channellist", true, true), TReconnectedError);
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.name, "reconnected");
    EXPECT_TRUE(event.Pairs().empty()) << event.line;

    const std::string kUse = "use sid=7";
    EXPECT_THAT(server.Received(),
                ElementsAre(kLoginLine, kUse, "clientupdate client_nickname=Vergeben",
                            "clientupdate client_away=1 client_nickname=Grüßbot\\s🎧", kServer,
                            "clientlist", kLoginLine, kUse, kNickname, kServer, "channellist",
                            kLoginLine, kUse, kNickname, kServer));
}

std::string RegisterLine(const TNotifyRegistration& registration) {
    std::string line = "servernotifyregister event=" + registration.event;
    if (registration.event == "channel") line += " id=" + std::to_string(registration.id);
    return line;
}

// Registrations the server refuses on reconnecting (a channel gone with a restart, a permission
// taken away) do not fail the reconnect: the others stand, the event tells each refusal in an
// entry of its own (the nickname's first), and the refused ones are dropped, so the next
// reconnect asks only for what the server took.
TEST(ReconnectRefusals, AreToldInTheEventAndOnlyTheRefusedRegistrationsAreDropped) {
    const std::string ok(FakeServer::kOk), kUse = "use sid=7",
        kNickname = "clientupdate client_nickname=Gr\xC3\xBC\xC3\x9F\\sbot",
        kNicknameTaken = "error id=513 msg=nickname\\sis\\salready\\sin\\suse\n\r",
        kNoChannel = "error id=768 msg=invalid\\schannelID\n\r",
        kNoPermission =
            "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=30\n\r";
    const TNotifyRegistration server{"server", 0}, channel3{"channel", 3},
        allChannels{"channel", 0}, text{"textprivate", 0};
    const EventEntry noChannel3 = {
        {"event", "channel"}, {"cid", "3"}, {"id", "768"}, {"msg", "invalid channelID"}};
    struct Case {
        std::string name;
        std::vector<TNotifyRegistration> registered;
        std::string nicknameReply;                 // on reconnecting
        std::vector<std::string> registerReplies;  // on reconnecting, in the order registered
        std::vector<EventEntry> told;
        std::vector<TNotifyRegistration> kept;
    };
    const std::vector<Case> cases = {
        {"nothing refused", {server, channel3}, ok, {ok, ok}, {}, {server, channel3}},
        {"a channel gone", {server, channel3}, ok, {ok, kNoChannel}, {noChannel3}, {server}},
        {"two refused around one taken",
         {server, channel3, text},
         ok,
         {kNoPermission, ok, kNoPermission},
         {{{"event", "server"},
           {"id", "2568"},
           {"msg", "insufficient client permissions"},
           {"failed_permid", "30"}},
          {{"event", "textprivate"},
           {"id", "2568"},
           {"msg", "insufficient client permissions"},
           {"failed_permid", "30"}}},
         {channel3}},
        {"the nickname and every registration",
         {channel3, allChannels},
         kNicknameTaken,
         {kNoChannel, kNoPermission},
         {{{"client_nickname", "Gr\xC3\xBC\xC3\x9F bot"},
           {"id", "513"},
           {"msg", "nickname is already in use"}},
          noChannel3,
          {{"event", "channel"},
           {"cid", "0"},
           {"id", "2568"},
           {"msg", "insufficient client permissions"},
           {"failed_permid", "30"}}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fake;
        fake.Send(FakeServer::kGreeting);
        for (std::size_t i = 0; i < 3 + c.registered.size(); ++i) fake.Reply(ok);
        // Lost twice: first the refusals, then only what the server took is asked for again.
        fake.Expect().AcceptNext().Send(FakeServer::kGreeting).Reply(ok).Reply(ok);
        fake.Reply(c.nicknameReply);
        for (const std::string& reply : c.registerReplies) fake.Reply(reply);
        fake.Expect().AcceptNext().Send(FakeServer::kGreeting);
        for (std::size_t i = 0; i < 3 + c.kept.size(); ++i) fake.Reply(ok);
        TQuorvellTS3 client("127.0.0.1", fake.Port(), false);
        client.FReconnect = true;
        client.FReconnectAttempts = 1;  // the server takes each connection once
        client.FResolvePermNames = false;  // no "permget" after a refused permission
        client.Login("serveradmin", "geheim 1");
        client.Use(7, false);
        client.ClientUpdate("client_nickname", "Gr\xC3\xBC\xC3\x9F bot");
        for (const TNotifyRegistration& r : c.registered)
            client.ServerNotifyRegister(r.event, r.id);

        TEvent event;
        EXPECT_THROW(client.SendCommand("clientlist", true, true), TReconnectedError);
        ASSERT_TRUE(client.WaitForEvent(event, 0));
        EXPECT_EQ(event.name, "reconnected");
        EXPECT_EQ(EventEntries(event), c.told) << event.line;
        EXPECT_EQ(client.NotifyRegistrations(), c.kept);

        EXPECT_THROW(client.SendCommand("channellist", true, true), TReconnectedError);
        ASSERT_TRUE(client.WaitForEvent(event, 0));
        EXPECT_EQ(event.line, "notifyreconnected");
        EXPECT_EQ(client.NotifyRegistrations(), c.kept);
        std::vector<std::string> restored = {std::string(kLoginLine), kUse, kNickname};
        for (const TNotifyRegistration& r : c.kept) restored.push_back(RegisterLine(r));
        const std::vector<std::string> received = fake.Received();
        const auto lastLost = std::find(received.begin(), received.end(), "channellist");
        ASSERT_NE(lastLost, received.end());
        EXPECT_EQ(std::vector<std::string>(lastLost + 1, received.end()), restored);
    }
}

// A restore lost half-way is made again from the start: a registration refused in the lost
// attempt is asked for again, and neither told of nor dropped when the next attempt gets it.
TEST(ReconnectRefusals, OfAnAttemptLostHalfWayAreNeitherToldNorKept) {
    const std::string ok(FakeServer::kOk);
    FakeServer fake;
    fake.Send(FakeServer::kGreeting).Reply(ok).Reply(ok).Reply(ok).Reply(ok);
    fake.Expect().AcceptNext().Send(FakeServer::kGreeting).Reply(ok).Reply(ok);
    fake.Reply("error id=2568 msg=insufficient\\sclient\\spermissions\n\r")
        .Expect();  // the next registration, lost before its reply
    fake.AcceptNext().Send(FakeServer::kGreeting);
    for (int i = 0; i < 4; ++i) fake.Reply(ok);
    TQuorvellTS3 client("127.0.0.1", fake.Port(), false);
    client.FReconnect = true;
    client.FReconnectAttempts = 2;
    client.FReconnectMaxBackoffMs = 0;  // the second attempt at once
    client.FResolvePermNames = false;  // no "permget" after a refused permission
    LogInUseAndRegister(client);
    EXPECT_THROW(client.SendCommand("clientlist", true, true), TReconnectedError);
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, 0));
    EXPECT_EQ(event.line, "notifyreconnected");
    EXPECT_FALSE(client.WaitForEvent(event, 0)) << "one event for one reconnect";
    EXPECT_EQ(client.NotifyRegistrations(),
              (std::vector<TNotifyRegistration>{{"server", 0}, {"channel", 3}}));
    const std::string kUse = "use sid=7", kServer = "servernotifyregister event=server",
                      kChannel = "servernotifyregister event=channel id=3";
    EXPECT_THAT(fake.Received(),
                ElementsAre(kLoginLine, kUse, kServer, kChannel, "clientlist", kLoginLine, kUse,
                            kServer, kChannel, kLoginLine, kUse, kServer, kChannel));
}

// While one thread restores the session, another thread's command waits for it and then gets
// its own reply, never one of the restoring commands'.
TEST(ReconnectBesideAnotherThread, ACommandDuringTheRestoreGetsItsOwnReplyAfterIt) {
    class SignallingClient : public TQuorvellTS3 {
    public:
        using TQuorvellTS3::TQuorvellTS3;
        void Login(const std::string& username, const std::string& password) override {
            if (++logins == 2) restoring.set_value();
            TQuorvellTS3::Login(username, password);
        }
        std::atomic<int> logins{0};
        std::promise<void> restoring;
    };
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Stall(100ms)
        .AcceptNext()
        .Send(FakeServer::kGreeting)
        .Expect()
        .Stall(300ms)  // the login's reply, while the other thread's command is under way
        .Send(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(WithOk("clid=5 client_nickname=Eigene\\sAntwort"));
    SignallingClient client("127.0.0.1", server.Port(), false);
    client.FReconnect = true;
    client.Login("serveradmin", "geheim 1");
    client.Use(7, false);
    client.ServerNotifyRegister("server", 0);
    std::future<void> restoring = client.restoring.get_future();
    auto waiter = std::async(std::launch::async, [&] {
        TEvent event;
        return client.WaitForEvent(event, kLongWait) ? event.name : "(none)";
    });
    ASSERT_EQ(restoring.wait_for(20s), std::future_status::ready);
    client.SendCommand("whoami", true, true);
    EXPECT_EQ(client.LastDataLine(), "clid=5 client_nickname=Eigene\\sAntwort");
    EXPECT_EQ(waiter.get(), "reconnected");
    const std::string kUse = "use sid=7", kServer = "servernotifyregister event=server";
    EXPECT_THAT(server.Received(), ElementsAre(kLoginLine, kUse, kServer, kLoginLine, kUse,
                                               kServer, "whoami"));
}

// A command lost with the connection while another thread waits for events: one of the two
// connects again, the other waits for it; the command raises TReconnectedError, the waiter gets
// the event, and the next command gets its own reply.
TEST(ReconnectBesideAnotherThread, ACommandLostWhileAnotherThreadWaitsRaisesAndTheWaiterIsTold) {
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Expect()
        .AcceptNext()
        .Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply(Bytes(kVersionLine, FakeServer::kOk));
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.FReconnect = true;
    client.Login("serveradmin", "geheim 1");
    client.Use(7, false);
    client.ServerNotifyRegister("server", 0);
    auto waiter = std::async(std::launch::async, [&] {
        TEvent event;
        return client.WaitForEvent(event, kLongWait) ? event.name : "(none)";
    });
    std::this_thread::sleep_for(100ms);  // the waiter is reading by now
    EXPECT_THROW(client.SendCommand("whoami", true, true), TReconnectedError);
    TVersionResponse version;
    client.Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_EQ(waiter.get(), "reconnected");
    const std::string kUse = "use sid=7", kServer = "servernotifyregister event=server";
    EXPECT_THAT(server.Received(), ElementsAre(kLoginLine, kUse, kServer, "whoami", kLoginLine,
                                               kUse, kServer, "version"));
}

// A program thread changes what a reconnect restores just as the connection goes, while another
// thread waits for events: the server takes the change and closes. The client is held between
// reading the server's ok and noting the change until the waiting thread has begun to restore
// the session (at most 500 ms). The restore must bring back the session as the change left it,
// never the one from before it beside a change the server already made.
TEST(ReconnectBesideAnotherThread, RestoresTheSessionAsAChangeFromAnotherThreadLeftIt) {
    class HoldingClient : public TQuorvellTS3 {
    public:
        using TQuorvellTS3::TQuorvellTS3;
        void CheckError(TError& E) override {
            TQuorvellTS3::CheckError(E);
            if (holdNext.exchange(false)) restoring.wait_for(500ms);
        }
        void Login(const std::string& username, const std::string& password) override {
            if (++logins == 2) restoringSignal.set_value();
            TQuorvellTS3::Login(username, password);
        }
        std::atomic<bool> holdNext{false};
        std::atomic<int> logins{0};
        std::promise<void> restoringSignal;
        std::shared_future<void> restoring = restoringSignal.get_future().share();
    };
    const std::string kUse = "use sid=7", kServer = "servernotifyregister event=server";
    struct Case {
        std::string name;
        std::function<void(TQuorvellTS3&)> change;
        std::vector<std::string> restored;
    };
    const std::vector<Case> cases = {
        {"a registration", [](TQuorvellTS3& c) { c.ServerNotifyRegister("textprivate", 0); },
         {std::string(kLoginLine), kUse, kServer, "servernotifyregister event=textprivate"}},
        {"the registrations dropped", [](TQuorvellTS3& c) { c.ServerNotifyUnregister(); },
         {std::string(kLoginLine), kUse}},
        {"a nickname", [](TQuorvellTS3& c) { c.ClientUpdate("client_nickname", "Neu"); },
         {std::string(kLoginLine), kUse, "clientupdate client_nickname=Neu", kServer}},
        {"another server", [](TQuorvellTS3& c) { c.Use(8, false); },
         {std::string(kLoginLine), "use sid=8"}},
        {"a logout", [](TQuorvellTS3& c) { c.Logout(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting);
        for (int i = 0; i < 4; ++i) server.Reply(FakeServer::kOk);  // the session, the change
        server.AcceptNext().Send(FakeServer::kGreeting);
        for (std::size_t i = 0; i < c.restored.size(); ++i) server.Reply(FakeServer::kOk);
        HoldingClient client("127.0.0.1", server.Port(), false);
        client.FReconnect = true;
        client.FReconnectAttempts = 1;
        client.Login("serveradmin", "geheim 1");
        client.Use(7, false);
        client.ServerNotifyRegister("server", 0);
        auto waiter = std::async(std::launch::async, [&]() -> std::string {
            TEvent event;
            try {
                return client.WaitForEvent(event, kLongWait) ? event.name : "(none)";
            } catch (const TQuorvellError& e) {
                return e.what();  // the restore failed
            }
        });
        client.holdNext = true;
        c.change(client);
        EXPECT_EQ(waiter.get(), "reconnected");
        std::vector<std::string> received = server.Received();
        ASSERT_GE(received.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(received.begin() + 4, received.end()), c.restored);
    }
}

TEST(ReconnectGivingUp, TriesAsOftenAsAskedWithGrowingWaitsThenRaisesTheLastFailure) {
    auto server = std::make_unique<FakeServer>();
    server->Send(FakeServer::kGreeting).Reply(FakeServer::kOk).Close();
    TQuorvellTS3 client("127.0.0.1", server->Port(), false);
    client.FReconnect = true;
    client.FReconnectAttempts = 3;
    client.FReconnectMaxBackoffMs = 1500;
    client.Login("serveradmin", "geheim 1");
    server->Received();
    server.reset();  // nobody listens on the port any more
    const auto lost = Clock::now();
    try {
        client.SendCommand("whoami", true, true);
        FAIL() << "nobody to reconnect to";
    } catch (const TReconnectedError&) {
        FAIL() << "reconnected to nobody";
    } catch (const TTimeoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Versuche: 3"));
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1"));
    }
    // Waits of 1 s and then 1.5 s (2 s, cut to the longest).
    EXPECT_GE(Clock::now() - lost, 2500ms);
    EXPECT_FALSE(client.Busy());
}

}  // namespace
}  // namespace quorvell::testing
