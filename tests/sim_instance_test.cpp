/*
 * Tests sim::Instance by serving scripted connections instead of sockets, covering command
 * framing, fault rules, and flood protection with bans. ScriptedLink is the peer. The instance
 * reads its input in pieces of a chosen size, writes replies into its public `written` string, and
 * may end sending. Each test builds a fresh Instance from sim::DefaultWorld with its fault rules
 * and serve settings, serves one or more links, and compares every written byte with an expected
 * concatenation that starts with the greeting. The flood tests also drive FloodGuard and BanList
 * directly with made-up clock times.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "faults.h"
#include "flood.h"
#include "instance.h"
#include "session.h"
#include "sim_test_worlds.h"
#include "snapshot.h"

// Serving a connection as a front end would, through a link that a test scripts: framing,
// faults and flood protection without a socket.
namespace quorvell::testing {
namespace {

using sim::FaultKind;
using sim::FloodGuard;
using sim::FloodSettings;
using Kind = sim::FloodGuard::Verdict::Kind;

// Used as a piece size or write limit, this means no cap: under std::min the other bounds always
// decide, and a write never reaches it.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
// The success line that ends each reply in these expectations, terminated LF CR as the instance
// writes it.
constexpr std::string_view kOk = "error id=0 msg=ok\n\r";
constexpr std::string_view kVersionReply =
    "version=3.13.7 build=1655727713 platform=Linux\n\rerror id=0 msg=ok\n\r";
// A login line ending in a bare LF. Tests put it first so later commands run logged in.
constexpr std::string_view kLogin = "login serveradmin quorvell-demo\n";

// A peer that sends `input` in pieces of at most `pieceSize` bytes and then goes; it keeps what
// it is sent, and goes while being written to once `writeLimit` bytes have come.
class ScriptedLink : public sim::Link {
public:
    // Input is consumed front to back. Piece size limits each Read, and write limit caps the total
    // bytes kept in `written`.
    explicit ScriptedLink(std::string input, std::size_t pieceSize = kWhole,
                          std::size_t writeLimit = kWhole)
        : FInput(std::move(input)), FPieceSize(pieceSize), FWriteLimit(writeLimit) {}

    // Gives the smallest of buffer room, piece size, and bytes left, so it returns 0 once all
    // input is given. For example, 10 bytes with piece size 3 read as 3, 3, 3, 1, then 0.
    std::size_t Read(std::span<char> into) override {
        const std::size_t n = std::min({into.size(), FPieceSize, FInput.size() - FAt});
        std::memcpy(into.data(), FInput.data() + FAt, n);
        FAt += n;
        return n;
    }

    // Keeps exactly the bytes up to the limit and then throws, so `written.size()` equals the
    // limit afterwards. Earlier writes never pass the limit, so the subtraction cannot wrap.
    void Write(std::string_view bytes) override {
        if (ended) writtenAfterEnd = true;
        if (written.size() + bytes.size() > FWriteLimit) {
            written.append(bytes.substr(0, FWriteLimit - written.size()));
            throw std::runtime_error("the peer has gone");
        }
        written.append(bytes);
    }

    // Only records the call. Write uses it to flag bytes sent after the end.
    void EndSending() override { ended = true; }

    // Every byte the instance wrote, in order, including a partial write cut at the limit.
    std::string written;
    bool ended = false;
    // Set by any Write after EndSending. Served expects it to stay false.
    bool writtenAfterEnd = false;

private:
    std::string FInput;
    // Offset of the next byte Read hands out, never past FInput.size().
    std::size_t FAt = 0;
    const std::size_t FPieceSize;
    const std::size_t FWriteLimit;
};

// Serves one connection to its end from `peer`, with no write limit, and returns all it wrote.
// Tests that need `ended` or a write limit build their own link.
std::string Served(sim::Instance& instance, std::string input, std::size_t pieceSize = kWhole,
                   const std::string& peer = "127.0.0.1") {
    ScriptedLink link(std::move(input), pieceSize);
    instance.Serve(link, peer);
    EXPECT_FALSE(link.writtenAfterEnd);
    return link.written;
}

// Parse errors surface as std::invalid_argument, which FailTextRulesCarryTheWholeErrorLine checks.
sim::FaultRule Rule(FaultKind kind, std::string_view text) {
    return sim::ParseFaultRule(kind, text);
}

// Compares large strings without printing megabytes on a mismatch.
void ExpectSameBytes(const std::string& got, const std::string& expected) {
    EXPECT_EQ(got.size(), expected.size());
    const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_TRUE(a == got.end() && b == expected.end())
        << "first difference at byte " << (a - got.begin());
}

// Blank and space-only lines get no reply, and the version after quit gets none. Piece sizes 1 to
// 7 split line ends between CR and LF and inside words.
TEST(SimServing, CommandsSplitAnywhereReadAlike) {
    // A terminal's CR LF, our client's LF CR, keep-alives, and a command after quit.
    const std::string input =
        "login serveradmin quorvell-demo\r\n\n   \nuse sid=3\n\r"
        "serversnapshotcreate\n\rversion\r\n\rquit\n\rversion\n";
    // In order: greeting, login ok, use ok, server 3's snapshot with its ok, version reply, quit
    // ok.
    const std::string expected = std::string(sim::kGreeting) + std::string(kOk) + std::string(kOk) +
                                 std::string(kSnapshot3) + "\n\r" + std::string(kOk) +
                                 std::string(kVersionReply) + std::string(kOk);
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{7}, std::size_t{4096}, kWhole}) {
        SCOPED_TRACE(pieceSize);
        // A fresh instance for each piece size keeps one run's session and server state out of the
        // next.
        sim::Instance instance(sim::DefaultWorld(), {}, {});
        ScriptedLink link(input, pieceSize);
        instance.Serve(link, "127.0.0.1");
        EXPECT_EQ(link.written, expected);
        // Quit ends sending even though input remains.
        EXPECT_TRUE(link.ended);
    }
}

// The deploy line is over 3 MiB, far longer than one read. The odd 65537 puts splits at positions
// that line up with nothing.
TEST(SimServing, ALargeDeployAmongSmallCommandsIsStoredByteForByte) {
    const std::string snapshot = sim::SnapshotText::Generated(3 * (1 << 20) + 5).Text();
    const std::string input = std::string(kLogin) + "use sid=1\nserversnapshotdeploy " + snapshot +
                              "\n\rserversnapshotcreate\n\rquit\n";
    // The deploy is answered with a bare ok. The following create returns the same bytes, which
    // shows the snapshot was stored unchanged.
    const std::string expected = std::string(sim::kGreeting) + std::string(kOk) + std::string(kOk) +
                                 std::string(kOk) + snapshot + "\n\r" + std::string(kOk) +
                                 std::string(kOk);
    for (const std::size_t pieceSize : {std::size_t{4096}, std::size_t{65537}, kWhole}) {
        SCOPED_TRACE(pieceSize);
        sim::Instance instance(sim::DefaultWorld(), {}, {});
        ExpectSameBytes(Served(instance, input, pieceSize), expected);
    }
}

// Many commands of all lengths, deploys among them, read in pieces that split lines anywhere:
// the buffer grows, moves what it still holds to its front and starts over, many times.
TEST(SimServing, ALongSessionReadsEveryLineWhole) {
    std::string input = std::string(kLogin) + "use sid=1\n";
    std::string expected = std::string(sim::kGreeting) + std::string(kOk) + std::string(kOk);
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 60; ++i) {
            // Trailing spaces vary from 0 to 49, e.g. round 1, i 3 gives (7+3)%50 = 10. The reply
            // is unchanged, so they are ignored.
            input += "version" + std::string((round * 7 + i) % 50, ' ') + "\n";
            expected += kVersionReply;
        }
        const std::string snapshot =
            sim::SnapshotText::Generated(1000 + 997 * static_cast<std::uint64_t>(round)).Text();
        input += "serversnapshotdeploy " + snapshot + "\nserversnapshotcreate\n";
        expected += std::string(kOk) + snapshot + "\n\r" + std::string(kOk);
    }
    // 1 byte exercises every split, 4093 is prime, and 70001 is larger than most deploy lines.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{4093}, std::size_t{70001}}) {
        SCOPED_TRACE(pieceSize);
        sim::Instance instance(sim::DefaultWorld(), {}, {});
        ExpectSameBytes(Served(instance, input, pieceSize), expected);
    }
}

// An SSH peer has logged in by its authentication: no "login" comes, and one that does is
// answered as on a plain connection, without logging the session out when it is wrong.
TEST(SimServing, AnAuthenticatedEntryStartsLoggedIn) {
    const std::string input =
        "serverlist -short\nlogin serveradmin wrong\nwhoami\nlogout\nserverlist -short\n";
    const std::string servers =
        "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online|"
        "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline|"
        "virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online|"
        "virtualserver_id=4 virtualserver_port=10000 virtualserver_status=online\n\r" +
        std::string(kOk);
    sim::Instance instance(sim::DefaultWorld(), {}, {});
    ScriptedLink link(input);
    // kAuthenticated lets serverlist run with no login. The wrong login gets 520 yet whoami still
    // shows serveradmin. Only logout makes the last serverlist fail with 518.
    instance.Serve(link, "127.0.0.1", sim::Entry::kAuthenticated);
    EXPECT_EQ(link.written,
              std::string(sim::kGreeting) + servers +
                  "error id=520 msg=invalid\\sloginname\\sor\\spassword\n\r"
                  "virtualserver_status=unknown virtualserver_id=0 "
                  "virtualserver_unique_identifier virtualserver_port=0 client_id=1 "
                  "client_channel_id=0 client_nickname=serveradmin client_database_id=1 "
                  "client_login_name=serveradmin client_unique_identifier=serveradmin "
                  "client_origin_server_id=0\n\r" +
                  std::string(kOk) + std::string(kOk) + "error id=518 msg=not\\slogged\\sin\n\r");
    // A plain connection's session does not start so.
    EXPECT_THAT(Served(instance, "serverlist -short\n"),
                ::testing::EndsWith("error id=518 msg=not\\slogged\\sin\n\r"));
}

// A rule reads command[#n]=id:fields, and occurrence is 0 when no #n is given. \xHH becomes one
// raw byte and an escaped backslash stays as written. Colons after the first belong to the fields,
// and empty fields leave just "error id=N".
TEST(SimFaults, FailTextRulesCarryTheWholeErrorLine) {
    struct Case {
        std::string name, text, command;
        int occurrence;
        std::string errorLine;
    };
    const Case cases[] = {
        {"flood, wait in seconds",
         "use=524:msg=client\\sis\\sflooding extra_msg=please\\swait\\s2\\sseconds", "use", 0,
         "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s2\\sseconds"},
        {"flood, wait in milliseconds, second use only",
         "use#2=524:msg=client\\sis\\sflooding extra_msg=retry\\sin\\s1985ms", "use", 2,
         "error id=524 msg=client\\sis\\sflooding extra_msg=retry\\sin\\s1985ms"},
        {"raw control bytes", "version=1:msg=\\x1b[31mrot\\x1B[0m\\x07\\xc2\\x9b\\x7f", "version",
         0, "error id=1 msg=\x1b[31mrot\x1b[0m\x07\xc2\x9b\x7f"},
        {"an escaped backslash before x stays", "version=1:msg=a\\\\x1b", "version", 0,
         "error id=1 msg=a\\\\x1b"},
        {"colons in the fields", "version=1:msg=a:b", "version", 0, "error id=1 msg=a:b"},
        {"no fields", "version=7:", "version", 0, "error id=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::FaultRule rule = Rule(FaultKind::kFailText, c.text);
        EXPECT_EQ(rule.command, c.command);
        EXPECT_EQ(rule.occurrence, c.occurrence);
        EXPECT_EQ(rule.errorLine, c.errorLine);
    }
    // Rejected: no id, no colon, a non-numeric or negative id, an empty command, #0, and hex
    // escapes that are short, non-hex or empty.
    for (const std::string bad :
         {"use", "use=5", "use=x:msg", "use=-1:msg", "=5:msg", "use#0=5:msg", "use=5:msg=\\x1",
          "use=5:msg=\\xg0", "use=5:msg=\\x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Rule(FaultKind::kFailText, bad), std::invalid_argument);
    }
}

// Login is answered with the configured line and not run, so serverlist gets 518. The control
// bytes reach the peer raw, not escaped.
TEST(SimFaults, FailTextSendsControlBytesRawAndRunsNothing) {
    sim::Instance instance(sim::DefaultWorld(),
                           {Rule(FaultKind::kFailText,
                                 "login=1538:msg=\\x1b]0;pwned\\x07 extra_msg=\\xc2\\x9b31m\\x7f")},
                           {});
    EXPECT_EQ(Served(instance, std::string(kLogin) + "serverlist\n"),
              std::string(sim::kGreeting) +
                  "error id=1538 msg=\x1b]0;pwned\x07 extra_msg=\xc2\x9b"
                  "31m\x7f\n\r"
                  "error id=518 msg=not\\slogged\\sin\n\r");
}

// The first version is answered normally. The second starts a reply that never ends a line, so
// whoami is never answered and Serve returns only when Write throws at kLimit.
TEST(SimFaults, EndlessReplyRunsUntilThePeerGoes) {
    sim::Instance instance(sim::DefaultWorld(), {Rule(FaultKind::kEndlessReply, "version#2")}, {});
    constexpr std::size_t kLimit = 5 * (1 << 20) + 3;
    ScriptedLink link("version\nversion\nwhoami\n", kWhole, kLimit);
    instance.Serve(link, "127.0.0.1");  // returns: the peer has gone
    ASSERT_EQ(link.written.size(), kLimit);
    const std::string head = std::string(sim::kGreeting) + std::string(kVersionReply);
    EXPECT_EQ(link.written.substr(0, head.size()), head);
    // No LF or CR appears anywhere after the first reply, so the endless output never completes a
    // line.
    EXPECT_EQ(link.written.find_first_of("\n\r", head.size()), std::string::npos);
}

// Half the full reply is written (size / 2, rounded down) and then sending ends, so the later
// version gets nothing.
TEST(SimFaults, CloseMidReplyCutsAGeneratedSnapshotInHalf) {
    sim::World world = sim::DefaultWorld();
    // A 3 MiB snapshot on server 1 makes the cut fall deep inside the snapshot text.
    world.ServerById(1)->snapshot = sim::SnapshotText::Generated(3 * (1 << 20) + 1);
    const std::string snapshot = world.ServerById(1)->snapshot.Text();
    sim::Instance instance(std::move(world),
                           {Rule(FaultKind::kCloseMidReply, "serversnapshotcreate")}, {});
    ScriptedLink link(std::string(kLogin) + "use sid=1\nserversnapshotcreate\nversion\n");
    instance.Serve(link, "127.0.0.1");
    const std::string reply = snapshot + "\n\r" + std::string(kOk);
    ExpectSameBytes(link.written, std::string(sim::kGreeting) + std::string(kOk) +
                                      std::string(kOk) + reply.substr(0, reply.size() / 2));
    EXPECT_TRUE(link.ended);
}

// Each case feeds times in milliseconds from one start. A refusal gives the wait until the oldest
// counted command leaves the window, rounded up to whole seconds. Refusals within the window count
// toward a ban after `warnings` of them. In the first case, at 10600 the oldest run is at 10000
// and leaves at 20000, so 9.4 s rounds to 10.
TEST(SimFlood, GuardCountsEveryWindowAndBansWhoGoesOn) {
    struct Step {
        int ms;
        Kind kind;
        std::int64_t seconds;
    };
    struct Case {
        std::string name;
        FloodSettings settings;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"three per ten seconds, two warnings",
         {.enforced = true, .commands = 3, .seconds = 10, .banSeconds = 600, .warnings = 2},
         {
             {0, Kind::kRun, 0},
             {100, Kind::kRun, 0},
             {200, Kind::kRun, 0},
             {300, Kind::kRefuse, 10},  // 9.7 s until the first command leaves the window
             {9500, Kind::kRefuse, 1},  // 0.5 s, rounded up
             {10000, Kind::kRun, 0},    // waited as told: the slot is free
             {10400, Kind::kRun, 0},
             {10500, Kind::kRun, 0},
             {10600, Kind::kRefuse, 10},  // the refusal at 0.3 s has left the window
             {10700, Kind::kBan, 600},    // two refusals within it: the third bans
         }},
        {"no warnings: the first command over the limit bans",
         {.enforced = true, .commands = 1, .seconds = 5, .banSeconds = 30, .warnings = 0},
         {{0, Kind::kRun, 0}, {4999, Kind::kBan, 30}}},
        {"a wait of a millisecond is one second",
         {.enforced = true, .commands = 2, .seconds = 1, .banSeconds = 600, .warnings = 5},
         {{0, Kind::kRun, 0}, {0, Kind::kRun, 0}, {999, Kind::kRefuse, 1}, {1000, Kind::kRun, 0}}},
    };
    // Only offsets from this single point matter, so real time passing during the test changes
    // nothing.
    const sim::Clock::time_point start = sim::Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodGuard guard(c.settings);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.ms);
            const FloodGuard::Verdict verdict =
                guard.Admit(start + std::chrono::milliseconds(step.ms));
            EXPECT_EQ(verdict.kind, step.kind);
            // seconds is only meaningful for refusals and bans.
            if (step.kind != Kind::kRun) {
                EXPECT_EQ(verdict.seconds, step.seconds);
            }
        }
    }
}

TEST(SimFlood, BansHoldPerAddressUntilTheyEnd) {
    const sim::Clock::time_point now = sim::Clock::now();
    sim::BanList bans;
    bans.Ban("127.0.0.1", now + std::chrono::seconds(600));
    EXPECT_EQ(bans.SecondsLeft("127.0.0.1", now), 600);
    // 0.5 s left rounds up to 1, as with refusals.
    EXPECT_EQ(bans.SecondsLeft("127.0.0.1", now + std::chrono::milliseconds(599'500)), 1);
    EXPECT_EQ(bans.SecondsLeft("::1", now), 0);
    EXPECT_EQ(bans.SecondsLeft("127.0.0.1", now + std::chrono::seconds(600)), 0);
    // The query at the ban's end removed it, so even an earlier time now reads 0.
    EXPECT_EQ(bans.SecondsLeft("127.0.0.1", now), 0);  // an ended ban is gone
}

TEST(SimFlood, RefusedCommandsAreNotRunAndABanTurnsNewConnectionsAway) {
    sim::ServeSettings settings;
    // Four commands a minute with one warning: the second refusal bans.
    settings.flood = {
        .enforced = true, .commands = 4, .seconds = 60, .banSeconds = 600, .warnings = 1};
    sim::Instance instance(sim::DefaultWorld(), {}, settings);
    // Empty lines are keep-alives and do not count.
    ScriptedLink flooding(std::string(kLogin) +
                          "\n  \nuse sid=1\nversion\nversion\nserversnapshotdeploy x\nversion\n"
                          "version\n");
    instance.Serve(flooding, "127.0.0.1");
    // Login, use, and two versions fill the window. The deploy is refused with 60 s, the oldest
    // command being about a minute from leaving. The next version bans, sending ends, and the last
    // version is unanswered.
    EXPECT_EQ(flooding.written,
              std::string(sim::kGreeting) + std::string(kOk) + std::string(kOk) +
                  std::string(kVersionReply) + std::string(kVersionReply) +
                  "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s60\\sseconds"
                  "\n\rerror id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned "
                  "extra_msg=you\\smay\\sretry\\sin\\s600\\sseconds\n\r");
    EXPECT_TRUE(flooding.ended);

    // Banned addresses are turned away right after the greeting, before any command is read.
    EXPECT_EQ(Served(instance, std::string(kLogin)),
              std::string(sim::kGreeting) +
                  "error id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned "
                  "extra_msg=you\\smay\\sretry\\sin\\s600\\sseconds\n\r");

    // Another address is not banned, and the refused deploy changed nothing.
    EXPECT_EQ(Served(instance, std::string(kLogin) + "use sid=1\nserversnapshotcreate\n", kWhole,
                     "127.0.0.2"),
              std::string(sim::kGreeting) + std::string(kOk) + std::string(kOk) +
                  DemoWorldSnapshot(1) + "\n\r" + std::string(kOk));
}

TEST(SimFlood, OffUnlessEnforced) {
    // Default settings leave flood protection off, so 40 quick commands all run.
    sim::Instance instance(sim::DefaultWorld(), {}, {});
    std::string input, expected = std::string(sim::kGreeting);
    for (int i = 0; i < 40; ++i) {
        input += "version\n";
        expected += kVersionReply;
    }
    EXPECT_EQ(Served(instance, input), expected);
}

}  // namespace
}  // namespace quorvell::testing
