#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client_fixture.h"

// What the client does when the server, the network or the peer misbehave: each fault ends in
// the right exception, within its time-outs, and leaves the client usable or cleanly closed.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A fault that a time-out covers must end this long after the time-out at the latest.
constexpr auto kSlack = 2s;

enum class Outcome {
    kSuccess,      // the reply is read whole
    kTimeout,      // TTimeoutError; the connection is dropped, later commands fail at once
    kServerError,  // TTS3Error with the error line's id; the connection stays usable
};

struct FaultCase {
    std::string name;
    std::function<void(FakeServer&)> script;  // what the server does after accepting
    std::chrono::milliseconds readTimeout;
    Outcome outcome;
    std::int64_t errorId;        // kServerError: the id the exception carries
    std::string clientNickname;  // kSuccess: what "whoami" reads from the data line
};

constexpr std::string_view kGreeting = FakeServer::kGreeting;

std::vector<FaultCase> ExchangeFaults() {
    return {
        {"accepts and never sends", [](FakeServer& s) { s.Expect().Stall(500ms); }, 50ms,
         Outcome::kTimeout, 0, ""},
        {"greeting, then silence", [](FakeServer& s) { s.Send(kGreeting).Expect().Stall(500ms); },
         50ms, Outcome::kTimeout, 0, ""},
        {"stall in the middle of a reply",
         [](FakeServer& s) {
             s.Send(kGreeting).Expect().Send("client_nickname=half").Stall(500ms);
         },
         50ms, Outcome::kTimeout, 0, ""},
        {"stall between the data line and the error line",
         [](FakeServer& s) {
             s.Send(kGreeting).Expect().Send("client_nickname=whole\n\r").Stall(500ms);
         },
         50ms, Outcome::kTimeout, 0, ""},
        {"closed in the middle of a reply",
         [](FakeServer& s) { s.Send(kGreeting).Expect().Send("client_nickname=ha").Close(); },
         1000ms, Outcome::kTimeout, 0, ""},
        {"closed in the middle of the line end",
         [](FakeServer& s) {
             s.Send(kGreeting).Expect().Send("client_nickname=x\n\rerror id=0 msg=ok\n").Close();
         },
         1000ms, Outcome::kTimeout, 0, ""},
        {"closed before replying", [](FakeServer& s) { s.Send(kGreeting).Expect().Close(); },
         1000ms, Outcome::kTimeout, 0, ""},
        // A person types about five characters a second; each byte here comes slower than that,
        // the whole reply takes several read time-outs, and yet no single wait reaches one.
        {"byte by byte, slower than a person types",
         [](FakeServer& s) { s.Expect().SendInPieces("error id=0 msg=ok\n\r", 1, 200ms); }, 500ms,
         Outcome::kSuccess, 0, ""},
        {"garbage bytes and invalid UTF-8 in a value",
         [](FakeServer& s) {
             s.Send(kGreeting).Expect().Send(
                 std::string("\xFE\xFF\x01garbage\x7F line\n\r"
                             "client_nickname=a\xC0\x8A"
                             "b\xFF\xED\xA0\x80"
                             "c client_id=5\n\r"
                             "error id=0 msg=ok\n\r"));
         },
         1000ms, Outcome::kSuccess, 0, "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFDc"},
        {"an error line before the greeting is over",
         [](FakeServer& s) {
             s.Send("TS3\n\rerror id=3329 msg=you\\sare\\sbanned extra_msg=retry\\sin\\s600s\n\r")
                 .Expect()
                 .Close();
         },
         1000ms, Outcome::kServerError, 3329, ""},
        {"flood error on one command",
         [](FakeServer& s) {
             s.Send(kGreeting).Reply(
                 "error id=524 msg=client\\sis\\sflooding "
                 "extra_msg=please\\swait\\s1\\sseconds\n\r");
         },
         1000ms, Outcome::kServerError, 524, ""},
    };
}

TEST(FaultMatrix, EachFaultEndsAsItShouldWithinItsTimeouts) {
    for (const auto& c : ExchangeFaults()) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        c.script(server);
        // The second command's reply, for the cases that leave the connection usable.
        server.Reply("client_nickname=after\n\rerror id=0 msg=ok\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FResolvePermNames = false;
        client.SetTimeout(static_cast<std::int32_t>(c.readTimeout.count()));

        TWhoAmIResponse me;
        me.client_nickname = "untouched";
        const auto start = Clock::now();
        switch (c.outcome) {
            case Outcome::kSuccess:
                EXPECT_NO_THROW(client.WhoAmI(me));
                EXPECT_EQ(me.client_nickname, c.clientNickname);
                break;
            case Outcome::kTimeout:
                EXPECT_THROW(client.WhoAmI(me), TTimeoutError);
                EXPECT_EQ(me.client_nickname, "untouched");
                break;
            case Outcome::kServerError:
                try {
                    client.WhoAmI(me);
                    ADD_FAILURE() << "no exception";
                } catch (const TTS3Error& e) {
                    EXPECT_EQ(e.Error.id, c.errorId);
                    EXPECT_EQ(e.Error.command, "whoami");
                }
                EXPECT_EQ(me.client_nickname, "untouched");
                break;
        }
        const auto elapsed = Clock::now() - start;
        if (c.outcome == Outcome::kTimeout) {
            EXPECT_LT(elapsed, c.readTimeout + kSlack);
        }
        EXPECT_FALSE(client.Busy());

        // What comes after the fault: a dropped connection refuses at once and sends nothing, a
        // server error leaves the next command to work (or to meet the server's own close).
        const auto next = Clock::now();
        TWhoAmIResponse again;
        switch (c.outcome) {
            case Outcome::kTimeout:
                EXPECT_THROW(client.WhoAmI(again), TTimeoutError);
                EXPECT_LT(Clock::now() - next, 100ms);
                EXPECT_EQ(server.Received().size(), 1u);
                break;
            case Outcome::kSuccess:
            case Outcome::kServerError:
                if (c.errorId == 3329) {
                    EXPECT_THROW(client.WhoAmI(again), TTimeoutError);
                } else {
                    client.WhoAmI(again);
                    EXPECT_EQ(again.client_nickname, "after");
                }
                break;
        }
    }
}

TEST(FaultMatrix, AServerThatClosesAfterLoginFailsTheNextCommandAndEveryOneAfter) {
    FakeServer server;
    server.Send(kGreeting).Reply(FakeServer::kOk).Close();
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.Login("serveradmin", "secret");
    TServerListResponse servers;
    servers.virtualserver_id = {42};
    EXPECT_THROW(client.ServerList(false, false, false, false, servers), TTimeoutError);
    EXPECT_THAT(servers.virtualserver_id, ::testing::ElementsAre(42));
    const auto start = Clock::now();
    EXPECT_THROW(client.Use(1, false), TTimeoutError);
    EXPECT_THROW(client.ServerSnapshotCreate(true), TTimeoutError);
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_THAT(server.Received(), ::testing::ElementsAre(::testing::StartsWith("login ")));
}

struct ConnectFault {
    std::string name;
    std::string host;
    bool closedPort;  // connect to a port nothing listens on
    std::string inMessage;
};

TEST(FaultMatrix, ConnectingFailsWithTheTransportsErrorNamingHostAndPort) {
    std::uint16_t closedPort;
    {
        FakeServer gone;
        closedPort = gone.Port();
    }
    const ConnectFault cases[] = {
        {"connection refused", "127.0.0.1", true, "Keine Verbindung zu 127.0.0.1:"},
        {"host does not resolve", std::string(kUnresolvableHost), false,
         "Keine Verbindung zu " + std::string(kUnresolvableHost) + ":"},
        {"IPv6 loopback, nothing listening", "[::1]", true, "Keine Verbindung zu [::1]:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer listening;
        const std::uint16_t port = c.closedPort ? closedPort : listening.Port();
        const auto start = Clock::now();
        try {
            TQuorvellTS3 client(c.host, port, false);
            ADD_FAILURE() << "connected";
        } catch (const TConnectionError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.inMessage + std::to_string(port)));
        }
        EXPECT_LT(Clock::now() - start, 6s);
    }
}

// A snapshot of a large server is one data line; 200 MB must pass in one piece, unchanged.
TEST(FaultMatrix, A200MegabyteReplyIsReadWhole) {
    constexpr std::size_t kSize = 200u << 20;
    const std::string unit = "channel_name=Lobby\\s\xC3\x9C channel_topic=x\\p\xF0\x9F\x8E\xA7|";
    std::string snapshot;
    snapshot.reserve(kSize + unit.size());
    while (snapshot.size() < kSize) snapshot += unit;
    FakeServer server;
    server.Send(kGreeting).Reply(WithOk(snapshot));
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    const std::string received = client.ServerSnapshotCreate(false);
    EXPECT_EQ(received.size(), snapshot.size());
    EXPECT_TRUE(received == snapshot);
}

}  // namespace
}  // namespace quorvell::testing
