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
