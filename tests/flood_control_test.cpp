#include "flood_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "sleep_until.h"

// Keeping under a server's flood limit: reading the wait a refusal names, pacing commands, and
// sending a refused command again.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct WaitCase {
    std::string_view name, extraMsg;
    std::optional<milliseconds> wait;
};

TEST(FloodWait, ReadsBothFormsServersWriteAndIsRobustToTheRest) {
    const WaitCase cases[] = {
        {"seconds, as in a refusal", "please wait 2 seconds", 2000ms},
        {"milliseconds glued to the number", "retry in 1985ms", 1985ms},
        {"a ban's wait", "you may retry in 600 seconds", 600'000ms},
        {"one second", "please wait 1 second", 1000ms},
        {"short unit after a blank", "wait 3 s", 3000ms},
        {"minutes", "retry in 2 minutes", 120'000ms},
        {"letter case", "RETRY IN 20MS", 20ms},
        {"fraction of a second", "please wait 1.5 seconds", 1500ms},
        {"a fraction past milliseconds rounds up", "wait 0.0001 seconds", 1ms},
        {"fraction of a millisecond rounds up", "retry in 2.5ms", 3ms},
        {"the number with a unit wins over an earlier one", "level 3 reached, wait 2 seconds",
         2000ms},
        {"a bare number counts as seconds", "please wait 4", 4000ms},
        {"the first bare number", "7 or 9", 7000ms},
        {"a word that only begins like a unit", "wait 5 sections", 5000ms},
        {"a point that ends the sentence", "wait 2. then go", 2000ms},
        {"zero", "retry in 0ms", 0ms},
        {"no number", "please wait a moment", std::nullopt},
        {"empty", "", std::nullopt},
        {"huge number", "please wait 99999999999999999999999999 seconds", kLongestFloodWait},
        {"huge number of minutes", "retry in 9999999999 minutes", kLongestFloodWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FloodWaitOf(c.extraMsg), c.wait);
    }
}

// Every wait of the client ends on or after its deadline by the clock it was set on, whatever the
// platform's sleep does: deadlines from none to a few milliseconds ahead, and one just past.
TEST(Waits, NeverEndBeforeTheirDeadline) {
    for (int i = 0; i < 120; ++i) {
        const auto deadline = Clock::now() + std::chrono::microseconds((i % 31) * 97 - 100);
        SleepUntil(deadline);
        ASSERT_GE(Clock::now(), deadline) << "wait " << i;
    }
}

using Time = FloodPacer::Clock::time_point;
Time At(int ms) { return Time(milliseconds(ms)); }

TEST(FloodPacer, LetsNoMoreThanNCommandsIntoAnyWindow) {
    FloodPacer pacer;
    // Three within 1000 ms: the first three go at once, the fourth when the first is 1000 old.
    EXPECT_EQ(pacer.NextSend(At(0), 3, 1000ms), At(0));
    pacer.Count(At(0), 3);
    pacer.Count(At(100), 3);
    EXPECT_EQ(pacer.NextSend(At(150), 3, 1000ms), At(150));
    pacer.Count(At(200), 3);
    EXPECT_EQ(pacer.NextSend(At(250), 3, 1000ms), At(1000));
    EXPECT_EQ(pacer.NextSend(At(1050), 3, 1000ms), At(1050));
    pacer.Count(At(1000), 3);
    EXPECT_EQ(pacer.NextSend(At(1000), 3, 1000ms), At(1100));
    // A smaller limit looks at fewer of the latest; no limit, at none.
    EXPECT_EQ(pacer.NextSend(At(1000), 2, 1000ms), At(1200));
    EXPECT_EQ(pacer.NextSend(At(1000), 1, 1000ms), At(2000));
    EXPECT_EQ(pacer.NextSend(At(1000), 0, 1000ms), At(1000));
    EXPECT_EQ(pacer.NextSend(At(1000), -1, 1000ms), At(1000));
}

// Commands sent as fast as the pacer lets them, after a pause and in a long run: a refilled
// bucket would let up to twice the limit into one window right after the pause.
TEST(FloodPacer, ABurstAfterAPauseStaysWithinTheLimitInEveryWindow) {
    constexpr int kCommands = 10;
    constexpr auto kWindow = 3000ms;
    FloodPacer pacer;
    std::vector<Time> sent;
    Time now = At(0);
    for (int i = 0; i < 45; ++i) {
        if (i == 15) now += 10'000ms;  // idle for a while
        now = pacer.NextSend(now, kCommands, kWindow);
        sent.push_back(now);
        pacer.Count(now, kCommands);
        now += 7ms;  // each exchange takes a little
    }
    for (std::size_t first = 0; first < sent.size(); ++first) {
        const auto inWindow =
            std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(first), sent.end(),
                          [&](Time t) { return t - sent[first] < kWindow; });
        EXPECT_LE(inWindow, kCommands) << "window starting at command " << first;
    }
    // And no slower than that: the 45 commands took four full windows and a bit, plus the pause.
    EXPECT_LT(sent.back() - sent.front(), 10'000ms + 4 * kWindow + 45 * 7ms);
}

// One reply of a command as the resend policy sees it: its error line, when it was complete (ms on
// a made-up clock), and what the policy must say: the reply stands (kDone), the command goes out
// again at `resendAt`, or the refusal stands (kGiveUp).
struct PolicyStep {
    std::string_view errorLine;
    int at;
    FloodStep::Action action;
    int resendAt = 0;
};

struct PolicyCase {
    std::string name;
    int windowMs, retryLimitMs;
    std::vector<PolicyStep> steps;
};

constexpr auto kDone = FloodStep::Action::kDone;
constexpr auto kResend = FloodStep::Action::kResend;
constexpr auto kGiveUp = FloodStep::Action::kGiveUp;

// Nineteen refusals asking for no wait, answered with a resend each, and the twentieth given up.
std::vector<PolicyStep> TwentyRefusals() {
    std::vector<PolicyStep> steps;
    for (int i = 0; i < kMostFloodAttempts - 1; ++i)
        steps.push_back({"error id=524 msg=flooding extra_msg=retry\\sin\\s0ms", i * 100, kResend,
                         i * 100 + 100});
    steps.push_back({"error id=524 msg=flooding extra_msg=retry\\sin\\s0ms", 1900, kGiveUp});
    return steps;
}

TEST(FloodResendPolicy, ResendsOnlyA524AndOnlyWithinItsBounds) {
    const PolicyCase cases[] = {
        {"success stands", 3000, 60000, {{"error id=0 msg=ok", 0, kDone}}},
        {"no reply at all", 3000, 60000, {{"", 0, kDone}}},
        {"another error stands though it names a wait", 3000, 60000,
         {{"error id=1024 msg=invalid\\sserverID extra_msg=retry\\sin\\s10ms", 0, kDone}}},
        {"a flood ban is no refusal", 3000, 60000,
         {{"error id=3331 msg=flood\\sban extra_msg=retry\\sin\\s1\\sseconds", 0, kDone}}},
        {"an id that only begins with 524", 3000, 60000, {{"error id=5240 msg=x", 0, kDone}}},
        {"the wait in seconds", 3000, 60000,
         {{"error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s1\\sseconds",
           100, kResend, 1100}}},
        {"the wait in milliseconds, keys in another order", 3000, 60000,
         {{"error extra_msg=retry\\sin\\s250ms msg=flooding id=524", 0, kResend, 250}}},
        {"no wait named: one window", 3000, 60000,
         {{"error id=524 msg=client\\sis\\sflooding", 10, kResend, 3010}}},
        {"no wait and no window: the shortest wait", 0, 60000,
         {{"error id=524 msg=flooding", 0, kResend, 100}}},
        {"a negative window counts as none", -5, 60000,
         {{"error id=524 msg=flooding", 0, kResend, 100}}},
        {"a wait below the shortest is raised to it", 3000, 60000,
         {{"error id=524 msg=flooding extra_msg=retry\\sin\\s1ms", 50, kResend, 150}}},
        {"resent, then answered", 3000, 60000,
         {{"error id=524 msg=flooding extra_msg=retry\\sin\\s200ms", 0, kResend, 200},
          {"error id=0 msg=ok", 230, kDone}}},
        {"the limit counts from the first refusal", 3000, 1000,
         {{"error id=524 msg=flooding extra_msg=retry\\sin\\s300ms", 0, kResend, 300},
          {"error id=524 msg=flooding extra_msg=retry\\sin\\s300ms", 350, kResend, 650},
          {"error id=524 msg=flooding extra_msg=retry\\sin\\s300ms", 700, kResend, 1000},
          {"error id=524 msg=flooding extra_msg=retry\\sin\\s300ms", 701, kGiveUp}}},
        {"a wait past the limit gives up at once", 3000, 60000,
         {{"error id=524 msg=flooding extra_msg=please\\swait\\s600\\sseconds", 0, kGiveUp}}},
        {"a negative limit gives up at once", 3000, -1,
         {{"error id=524 msg=flooding extra_msg=retry\\sin\\s10ms", 0, kGiveUp}}},
        {"the twentieth refusal is given up whatever the waits", 3000, 60000, TwentyRefusals()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodResendPolicy policy(milliseconds(c.windowMs), milliseconds(c.retryLimitMs));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("reply " + std::to_string(i + 1));
            const PolicyStep& step = c.steps[i];
            const FloodStep decided = policy.After(step.errorLine, At(step.at));
            ASSERT_EQ(decided.action, step.action);
            if (step.action == kResend) {
                EXPECT_EQ(decided.resendAt, At(step.resendAt));
            }
        }
    }
}

constexpr std::string_view kFlooding =
    "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s1\\sseconds\n\r";

std::string Flooding(std::string_view extraMsg) {
    return "error id=524 msg=client\\sis\\sflooding extra_msg=" + std::string(extraMsg) + "\n\r";
}

using FloodResend = ClientTest;

TEST_F(FloodResend, IsOffByDefaultSoA524IsRaisedAtOnce) {
    server.Reply(kFlooding).Reply(FakeServer::kOk);
    auto& c = Connect();
    try {
        c.Use(1, false);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 524);
        EXPECT_EQ(e.Error.command, "use");
    }
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("use sid=1", "logout"));
}

struct ResendCase {
    std::string name;
    std::string refusal;
    milliseconds wait;  // what the refusal asks for
};

// The refused command goes out again, unchanged, after the wait the server named; the caller sees
// only the answer to the resend.
TEST(FloodResendForms, ARefusedCommandIsSentAgainAfterTheNamedWait) {
    const ResendCase cases[] = {
        {"retry in N ms", Flooding("retry\\sin\\s40ms"), 40ms},
        {"please wait N seconds", std::string(kFlooding), 1000ms},
        {"no wait named: one window", "error id=524 msg=client\\sis\\sflooding\n\r", 60ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply(c.refusal)
            .Reply(WithOk("virtualserver_id=1 client_id=5"));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FResendOnFlood = true;
        client.FFloodWindowMs = 60;
        TWhoAmIResponse me;
        const auto start = Clock::now();
        client.WhoAmI(me);
        EXPECT_GE(Clock::now() - start, c.wait);
        EXPECT_EQ(me.client_id, 5);
        EXPECT_THAT(server.Received(), ElementsAre("whoami", "whoami"));
    }
}

TEST_F(FloodResend, KeepsResendingWhileRefusedAndEveryPathGetsIt) {
    const std::string refusal = Flooding("retry\\sin\\s10ms");
    server.Reply(refusal).Reply(refusal).Reply(refusal).Reply(FakeServer::kOk);
    server.Reply(refusal).Reply(FakeServer::kOk);
    server.Reply(refusal).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.FResendOnFlood = true;
    c.InstanceEdit("serverinstance_serverquery_flood_commands", "20");
    c.ExecuteParams("clientkick", {"clid", "reasonid"}, {"5", "5"});
    c.SendCommand("use 1", true, true);
    EXPECT_THAT(c.Reply(), ElementsAre("error id=0 msg=ok"));
    EXPECT_THAT(server.Received(),
                ElementsAre("instanceedit serverinstance_serverquery_flood_commands=20",
                            "instanceedit serverinstance_serverquery_flood_commands=20",
                            "instanceedit serverinstance_serverquery_flood_commands=20",
                            "instanceedit serverinstance_serverquery_flood_commands=20",
                            "clientkick clid=5 reasonid=5", "clientkick clid=5 reasonid=5", "use 1",
                            "use 1"));
}

TEST_F(FloodResend, GivesUpWithThe524OnceTheWaitsWouldPassTheLimit) {
    const std::string refusal = Flooding("retry\\sin\\s30ms");
    for (int i = 0; i < 6; ++i) server.Reply(refusal);
    auto& c = Connect();
    c.FResendOnFlood = true;
    c.FFloodRetryLimitMs = 100;
    try {
        c.Use(1, false);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 524);
        EXPECT_EQ(e.Error.msg, "client is flooding");
    }
    EXPECT_FALSE(c.Busy());
    client.reset();  // ends the script's wait for a command that does not come
    // Each resend waits 30 ms and must start within 100 ms of the first refusal.
    const auto received = server.Received();
    EXPECT_GE(received.size(), 2u);
    EXPECT_LE(received.size(), 4u);
}

// A server that asks for no wait at all, again and again: the resends keep a pace a server can
// bear and stop after a bounded number, long before the time limit would end them.
TEST(FloodResendBounds, ARefusalAskingForNoWaitIsResentAtAPaceAndAFewTimesOnly) {
    const std::string refusals[] = {Flooding("please\\swait\\s0\\sseconds"),
                                    Flooding("retry\\sin\\s1ms"),
                                    "error id=524 msg=client\\sis\\sflooding\n\r"};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal);
        FakeServer server;
        server.Send(FakeServer::kGreeting);
        for (int i = 0; i <= kMostFloodAttempts; ++i) server.Reply(refusal);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FResendOnFlood = true;
        client.FFloodWindowMs = 0;  // no window to fall back on either
        const auto start = Clock::now();
        try {
            client.Use(1, false);
            FAIL() << "no exception";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Error.id, 524);
        }
        const auto took = Clock::now() - start;
        EXPECT_FALSE(client.Busy());
        // The next command gets the next refusal: no resend of the first was left unread.
        client.FResendOnFlood = false;
        EXPECT_THROW(client.Use(2, false), TTS3Error);
        std::vector<std::string> expected(kMostFloodAttempts, "use sid=1");
        expected.push_back("use sid=2");
        EXPECT_EQ(server.Received(), expected);
        // 19 waits of at least 100 ms each (a tenth less, for clocks that wake a little early).
        EXPECT_GE(took, (kMostFloodAttempts - 1) * kShortestFloodWait * 9 / 10);
    }
}

TEST_F(FloodResend, AWaitLongerThanTheLimitIsRaisedWithoutWaiting) {
    server.Reply(Flooding("please\\swait\\s600\\sseconds")).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.FResendOnFlood = true;
    EXPECT_THROW(c.Use(1, false), TTS3Error);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("use sid=1", "logout"));
}

// Only 524 says the command was not run; every other error may have done something.
TEST_F(FloodResend, NoOtherErrorIsEverSentAgain) {
    const std::vector<std::string> others = {
        "error id=1024 msg=invalid\\sserverID extra_msg=retry\\sin\\s10ms\n\r",
        "error id=3329 msg=you\\sare\\sbanned extra_msg=you\\smay\\sretry\\sin\\s1\\sseconds\n\r",
        "error id=3331 msg=flood\\sban\n\r",
        "error id=5240 msg=not\\s524\n\r",
    };
    for (const auto& reply : others) server.Reply(reply);
    auto& c = Connect();
    c.FResendOnFlood = true;
    for (const auto& reply : others) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(c.Use(1, false), TTS3Error);
    }
    EXPECT_EQ(server.Received().size(), others.size());
}

TEST_F(FloodResend, AStreamedSnapshotGoesOutWholeAgainAndTheSinkSeesOnlyTheData) {
    const std::string snapshot = "hash=" + std::string(100'000, 'x');
    const std::string refusal = Flooding("retry\\sin\\s10ms");
    server.Reply(refusal).Reply(FakeServer::kOk);
    server.Reply(refusal).Reply(WithOk(snapshot));
    auto& c = Connect();
    c.FResendOnFlood = true;
    std::istringstream source(snapshot);
    c.ServerSnapshotDeploy(source, false);
    std::string taken;
    c.ServerSnapshotCreate(false, [&](std::string_view piece) { taken += piece; });
    EXPECT_EQ(taken, snapshot);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_TRUE(received[0] == "serversnapshotdeploy " + snapshot);
    EXPECT_TRUE(received[1] == "serversnapshotdeploy " + snapshot);
    EXPECT_EQ(received[2], "serversnapshotcreate");
    EXPECT_EQ(received[3], "serversnapshotcreate");
}

// A stream that can be read once only, like a pipe.
class OneWayBuffer : public std::streambuf {
public:
    explicit OneWayBuffer(std::string text) : FText(std::move(text)) {
        setg(FText.data(), FText.data(), FText.data() + FText.size());
    }

private:
    std::string FText;
};

TEST_F(FloodResend, AStreamThatCannotBeWoundBackRaisesThe524) {
    server.Reply(Flooding("retry\\sin\\s10ms")).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.FResendOnFlood = true;
    OneWayBuffer buffer("hash=abc");
    std::istream source(&buffer);
    try {
        c.ServerSnapshotDeploy(source, false);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 524);
    }
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("serversnapshotdeploy hash=abc", "logout"));
}

TEST_F(FloodResend, TheBanTextsTellHowToAvoidTheBanAndTheOthersStayAsTheyWere) {
    const std::string hint =
        "\r\nDer Server hat diesen Rechner wegen zu vieler Befehle (Flooding) gesperrt; steht "
        "seine Adresse in der Query-Allowlist des Servers (query_ip_allowlist.txt, bei älteren "
        "Servern query_ip_whitelist.txt), geschieht das nicht.";
    EXPECT_EQ(std::string(TTS3Error(TError{3329, "you are banned", "login", -1, ""}).what()),
              "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: login\r\nFehlertext: "
              "you are banned\r\nFehlercode: 3329" +
                  hint);
    EXPECT_THAT(TTS3Error(TError{3331, "flood ban", "use", -1, ""}).what(), HasSubstr(hint));
    for (const std::int64_t id : {524, 1024, 3330, 2568}) {
        SCOPED_TRACE(id);
        EXPECT_THAT(TTS3Error(TError{id, "x", "use", -1, ""}).what(), Not(HasSubstr("Allowlist")));
    }
}

TEST_F(FloodResend, PacingSpacesCommandsAWindowApart) {
    for (int i = 0; i < 3; ++i) server.Reply(FakeServer::kOk);
    auto& c = Connect();
    c.FFloodCommands = 2;
    c.FFloodWindowMs = 80;
    const auto start = Clock::now();
    c.Use(1, false);
    c.Use(2, false);
    c.Use(3, false);
    // The third had to wait until the first was a window old.
    EXPECT_GE(Clock::now() - start, 80ms);
    EXPECT_EQ(server.Received().size(), 3u);
}

// Pacing set up after the login, as PaceFromServer does, counts the commands before it: the
// server counted them.
TEST_F(FloodResend, CommandsSentBeforePacingWasSetUpCount) {
    for (int i = 0; i < 3; ++i) server.Reply(FakeServer::kOk);
    auto& c = Connect();
    const auto start = Clock::now();
    c.Use(1, false);
    c.Use(2, false);
    c.FFloodCommands = 2;
    c.FFloodWindowMs = 80;
    c.Use(3, false);
    EXPECT_GE(Clock::now() - start, 80ms);
    EXPECT_EQ(server.Received().size(), 3u);
}

struct SeedCase {
    std::string name;
    std::string reply;
    std::int32_t commands, windowMs;
    bool used;         // the server's values pace
    bool outOfBounds;  // what the tool tells the admin about
};

std::string FloodValues(std::string_view commands, std::string_view seconds) {
    return WithOk("serverinstance_serverquery_flood_commands=" + std::string(commands) +
                  " serverinstance_serverquery_flood_time=" + std::string(seconds) +
                  " serverinstance_serverquery_ban_time=600");
}

TEST(PaceFromServer, TakesTheServersLimitWithinBoundsOrElseTheDefault) {
    const SeedCase cases[] = {
        {"the server's values", FloodValues("50", "6"), 50, 6000, true, false},
        {"the bounds themselves", FloodValues("1", "60"), 1, 60'000, true, false},
        {"many commands a second", FloodValues("100000", "1"), 100'000, 1000, true, false},
        {"not allowed to read them",
         "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=3\n\r", 10, 3000,
         false, false},
        {"values missing", WithOk("serverinstance_database_version=26"), 10, 3000, false, false},
        {"a window of 27.8 hours", FloodValues("1", "100000"), 10, 3000, false, true},
        {"a window just past a minute", FloodValues("10", "61"), 10, 3000, false, true},
        {"a limit of 0", FloodValues("0", "3"), 10, 3000, false, true},
        {"a window of 0", FloodValues("10", "0"), 10, 3000, false, true},
        {"negative", FloodValues("-5", "3"), 10, 3000, false, true},
        {"past 64 bits", FloodValues("10", "99999999999999999999"), 10, 3000, false, true},
        {"only one of the two", WithOk("serverinstance_serverquery_flood_commands=10"), 10, 3000,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(c.reply);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        const TServerFloodLimit limit = client.PaceFromServer();
        EXPECT_EQ(client.FFloodCommands, c.commands);
        EXPECT_EQ(client.FFloodWindowMs, c.windowMs);
        EXPECT_EQ(limit.OutOfBounds(), c.outOfBounds);
        EXPECT_EQ(limit.used, c.used);
        // A refusal costs no look-up of the permission's name.
        EXPECT_THAT(server.Received(), ElementsAre("instanceinfo"));
        EXPECT_TRUE(client.FResolvePermNames);
    }
}

TEST_F(FloodResend, PaceFromServerRaisesALostConnection) {
    server.Expect().Close();
    auto& c = Connect();
    EXPECT_THROW(c.PaceFromServer(), TTimeoutError);
    EXPECT_TRUE(c.FResolvePermNames);
    EXPECT_EQ(c.FFloodCommands, 0);
}

}  // namespace
}  // namespace quorvell::testing
