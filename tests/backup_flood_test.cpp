#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "fake_server.h"
#include "flood_setting.h"
#include "settings.h"
#include "sim_process.h"
#include "tool_run.h"

// The backup tool against a server that limits how fast a host may send commands, and against
// error replies a server fills with control characters.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr std::string_view kHead =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n";
constexpr std::string_view kBanHint =
    "\r\nDer Server hat diesen Rechner wegen zu vieler Befehle (Flooding) gesperrt; steht seine "
    "Adresse in der Query-Allowlist des Servers (query_ip_allowlist.txt, bei älteren Servern "
    "query_ip_whitelist.txt), geschieht das nicht.";

// `count` online servers, ids from 1 on the ports from 9987.
std::string World(int count) {
    std::string world = "login serveradmin quorvell-demo\n";
    for (int i = 1; i <= count; ++i)
        world += "server virtualserver_id=" + std::to_string(i) +
                 " virtualserver_port=" + std::to_string(9986 + i) +
                 " virtualserver_status=online\n";
    for (int i = 1; i <= count; ++i)
        world += "snapshot " + std::to_string(i) + " hash=s" + std::to_string(i) +
                 "|virtualserver_name=Server\\s" +
                 std::to_string(i) + "|channel_name=Lobby\n";
    return world;
}

// The console of a run that backs up the first `count` servers and ends well.
std::string GoodRun(int count) {
    std::string out(kHead);
    for (int i = 1; i <= count; ++i)
        out += "Betrete Server auf Port " + std::to_string(9986 + i) +
               "... OK\nErstelle Backup... OK\n";
    return out + "Fertig\n";
}

class BackupFlood : public ::testing::Test {
protected:
    // A simulator serving World(servers) with `simArgs`; the tool points at it with
    // `floodControl` (no key at all when empty).
    void Start(int servers, std::vector<std::string> simArgs, const std::string& floodControl) {
        const fs::path world = tool.Dir() / "world.txt";
        std::ofstream(world, std::ios::binary) << World(servers);
        simArgs.insert(simArgs.begin(), {"--world", world.string()});
        sim = std::make_unique<SimProcess>(simArgs);
        tool.WriteIniFor(sim->Port(), "",
                         floodControl.empty() ? "" : "FloodControl=" + floodControl + "\n");
    }
    std::size_t SnapshotFiles() const {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(tool.Dir() / Today()))
            files += entry.path().extension() == ".txt";
        return files;
    }

    ToolFolder tool;
    std::unique_ptr<SimProcess> sim;
};

// With --flood-warnings 0 the first command over the limit bans the host, so a run that ends
// well sent none: no 524 was ever waited out.
TEST_F(BackupFlood, PacedAtTheServersLimitTwelveServersGetThroughWithoutARefusal) {
    Start(12, {"--flood", "10/3", "--flood-warnings", "0"}, "10/3");
    const ToolRun run = tool.Run(120s);
    EXPECT_EQ(run.out, GoodRun(12));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(SnapshotFiles(), 12u);
}

struct UnpacedCase {
    std::string name;
    std::vector<std::string> simArgs;
    std::string failure;  // what follows the step of the eleventh command
};

// Without pacing, the eleventh command (login and serverlist, then "use" and the snapshot of
// four servers) is over the limit: what an admin sees.
TEST_F(BackupFlood, WithoutPacingTheEleventhCommandIsRefusedOrBannedAndTheToolSaysSo) {
    const UnpacedCase cases[] = {
        {"banned at once: the hint names the allowlist",
         {"--flood", "10/3", "--flood-warnings", "0", "--flood-ban", "600"},
         "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: use\r\n"
         "Fehlertext: connection failed, you are banned\r\nFehlercode: 3329" +
             std::string(kBanHint) + "\n"},
        {"refused: no resend without flood control",
         {"--flood", "10/3"},
         "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: use\r\n"
         "Fehlertext: client is flooding\r\nFehlercode: 524\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(12, c.simArgs, "off");
        const ToolRun run = tool.Run(30s);
        const std::string good = GoodRun(4);
        EXPECT_EQ(run.out,
                  good.substr(0, good.size() - 7) + "Betrete Server auf Port 9991..." + c.failure);
        EXPECT_EQ(run.exitCode, 1);
        fs::remove_all(tool.Dir() / Today());
    }
}

struct RefusalCase {
    std::string name;
    std::string refusal;  // the fault option's value
    std::chrono::milliseconds wait;
};

// A refusal in the middle of a run, with the wait in either form real servers write: the run
// waits it out, sends the command again and ends as if nothing had happened.
TEST_F(BackupFlood, ASingleRefusalIsWaitedOutAndTheCommandSentAgain) {
    const RefusalCase cases[] = {
        {"seconds",
         "serversnapshotcreate#2=524:msg=client\\sis\\sflooding "
         "extra_msg=please\\swait\\s1\\sseconds",
         1000ms},
        {"milliseconds", "use#3=524:msg=client\\sis\\sflooding extra_msg=retry\\sin\\s700ms",
         700ms},
    };
    for (const auto& c : cases) {
        for (const std::string floodControl : {"", "auto", "10/3"}) {
            SCOPED_TRACE(c.name + ", FloodControl=" + floodControl);
            Start(3, {"--fail-text", c.refusal}, floodControl);
            const auto start = std::chrono::steady_clock::now();
            const ToolRun run = tool.Run(30s);
            // The resend waited for the server: the whole run took at least the wait.
            EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait);
            EXPECT_EQ(run.out, GoodRun(3));
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(SnapshotFiles(), 3u);
            fs::remove_all(tool.Dir() / Today());
        }
    }
}

struct DeployCase {
    std::string floodControl;
    std::string end;  // of the restore's console
    bool restored;
};

// The restore's deploy refused once: with flood control the snapshot goes out again whole, read
// from the start of the file; without, the refusal ends the restore and the server keeps what
// it had.
TEST_F(BackupFlood, ARefusedDeployIsSentAgainWholeFromTheFile) {
    const DeployCase cases[] = {
        {"auto", "Spiele Snapshot ein... OK\nFertig\n", true},
        {"off",
         "Spiele Snapshot ein...TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\n"
         "Befehlsname: serversnapshotdeploy\r\nFehlertext: client is flooding\r\n"
         "Fehlercode: 524\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floodControl);
        fs::remove_all(tool.Dir() / Today());
        Start(1,
              {"--fail-text",
               "serversnapshotdeploy#2=524:msg=client\\sis\\sflooding "
               "extra_msg=retry\\sin\\s50ms"},
              c.floodControl);
        ASSERT_EQ(tool.Run().exitCode, 0);
        const auto session = [&] {
            auto client = std::make_unique<TQuorvellTS3>("127.0.0.1", sim->Port(), false);
            client->Login("serveradmin", "quorvell-demo");
            client->Use(1, false);
            return client;
        };
        const std::string saved = session()->ServerSnapshotCreate(false);
        const std::string changed = "hash=changed|virtualserver_name=Changed";
        session()->ServerSnapshotDeploy(changed, false);  // the first deploy

        const ToolRun run = tool.Run({"restore", Today() + "/9987.txt", "--yes"});
        EXPECT_THAT(run.out, EndsWith(c.end));
        EXPECT_EQ(run.exitCode, c.restored ? 0 : 1);
        EXPECT_EQ(session()->ServerSnapshotCreate(false), c.restored ? saved : changed);
    }
}

// A wait past the 60 s the tool grants in all ends the run at once with the refusal.
TEST_F(BackupFlood, ARefusalThatAsksForMoreThanTheBoundEndsTheRunAtOnce) {
    Start(3,
          {"--fail-text",
           "use=524:msg=client\\sis\\sflooding extra_msg=please\\swait\\s61\\sseconds"},
          "");
    const ToolRun run = tool.Run(30s);
    EXPECT_EQ(run.out, std::string(kHead) +
                           "Betrete Server auf Port 9987...TTS3Error: Die Abfrage konnte nicht "
                           "ausgeführt werden.\r\nBefehlsname: use\r\nFehlertext: client is "
                           "flooding\r\nFehlercode: 524\n");
    EXPECT_EQ(run.exitCode, 1);
}

// Every byte below 0x20 on the console is a line end of the tool's own.
void ExpectNoControlCharacter(const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        SCOPED_TRACE("byte " + std::to_string(i));
        if (c == '\r') {
            EXPECT_TRUE(i + 1 < out.size() && out[i + 1] == '\n');
        } else {
            EXPECT_TRUE(c >= 0x20 || c == '\n');
        }
        EXPECT_NE(c, 0x7F);
        if (c == 0xC2 && i + 1 < out.size()) {
            EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xA0);  // no C1 control
        }
    }
}

// An error reply whose message clears the screen, retitles the window and forges a last line.
TEST_F(BackupFlood, EscapeSequencesInAnErrorReplyNeverReachTheConsole) {
    Start(3,
          {"--fail-text",
           "serversnapshotcreate#2=1024:msg=\\x1b[2J\\x1b]0;owned\\x07bad\\xc2\\x9b31m\\x7f\\r"
           "\\nFertig extra_msg=\\x1b[8m"},
          "");
    const ToolRun run = tool.Run(30s);
    EXPECT_EQ(run.out, std::string(kHead) +
                           "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
                           "Betrete Server auf Port 9988... OK\nErstelle Backup...TTS3Error: "
                           "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
                           "serversnapshotcreate\r\nFehlertext: \xEF\xBF\xBD[2J\xEF\xBF\xBD]0;"
                           "owned\xEF\xBF\xBD"
                           "bad\xEF\xBF\xBD"
                           "31m\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                           "Fertig\r\nFehlercode: 1024\n");
    EXPECT_EQ(run.exitCode, 1);
    ExpectNoControlCharacter(run.out);
}

// A server whose name clears the screen and breaks the line: the restore's target line shows it
// on one line, with nothing a terminal would act on.
TEST_F(BackupFlood, AServersNameWithEscapeSequencesReachesTheRestoreLineCleaned) {
    const fs::path world = tool.Dir() / "world.txt";
    std::ofstream(world, std::ios::binary)
        << "login serveradmin quorvell-demo\n"
           "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
           "virtualserver_name=M\xC3\xBCnchen\x1b[2J\\nFertig\x07\xC2\x9B\n"
           "snapshot 1 hash=s1|virtualserver_name=Server|channel_name=Lobby\n";
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--world", world.string()});
    tool.WriteIniFor(sim->Port());
    ASSERT_EQ(tool.Run().exitCode, 0);
    const ToolRun run = tool.Run({"restore", Today() + "/9987.txt", "--yes"});
    EXPECT_THAT(run.out, ::testing::HasSubstr("Ziel: Server-ID 1, Port 9987, Name "
                                              "„München\xEF\xBF\xBD[2J\xEF\xBF\xBD"
                                              "Fertig\xEF\xBF\xBD\xEF\xBF\xBD“ auf "));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ExpectNoControlCharacter(run.out);
}

struct LogInCase {
    std::string host, floodControl;
    std::int32_t commands, windowMs;  // the pacing set up by the login
    bool resend;
};

// What the tool asks of the client at its login, on the Host text alone: the client itself is
// always connected to the simulator on 127.0.0.1, whose limit (7 within 2 s) reaches the client
// only when the tool asks for it with instanceinfo.
TEST(FloodLogIn, PacesFromTheServerOnlyForAutoAndARemoteHost) {
    const LogInCase cases[] = {
        {"ts.example.org", "auto", 7, 2000, true}, {"localhost.example.org", "auto", 7, 2000, true},
        {"127.0.0.1", "auto", 0, 3000, true},      {"[::1]", "auto", 0, 3000, true},
        {"localhost", "auto", 0, 3000, true},      {"ts.example.org", "off", 0, 3000, false},
        {"127.0.0.1", "5/1.5", 5, 1500, true},     {"ts.example.org", "5/1.5", 5, 1500, true},
    };
    SimProcess sim({"--flood", "7/2"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + ", FloodControl=" + c.floodControl);
        hulmaris::Settings settings = hulmaris::Settings::From(hulmaris::IniFile::Parse(
            "[Settings]\nHost=" + c.host + "\nPass=quorvell-demo\nFloodControl=" + c.floodControl +
            "\n"));
        TQuorvellTS3 client("127.0.0.1", sim.Port(), false);
        EXPECT_EQ(hulmaris::LogIn(client, settings), "");  // the limit is a sane one
        EXPECT_EQ(client.FFloodCommands, c.commands);
        EXPECT_EQ(client.FFloodWindowMs, c.windowMs);
        EXPECT_EQ(client.FResendOnFlood, c.resend);
    }
}

struct ServerLimitCase {
    std::string name;
    std::string host;
    std::string instanceInfo;  // the reply to instanceinfo, if the tool asks
    std::string line;          // what the tool has to say about it
    std::int32_t commands, windowMs;
};

// A limit the server reports that no client can keep to is replaced by the default, and the
// tool says so; a sane one, a refusal to tell and a loopback host leave nothing to say.
TEST(FloodLogIn, AServerLimitOutsideTheBoundsIsReplacedAndNamed) {
    const std::string defaultPaces = "), nutze 10 Befehle in 3 Sekunden";
    const ServerLimitCase cases[] = {
        {"a window of 27.8 hours", "ts.example.org",
         WithOk("serverinstance_serverquery_flood_commands=1 "
                "serverinstance_serverquery_flood_time=100000"),
         "Flood-Werte des Servers unbrauchbar (serverinstance_serverquery_flood_commands=1, "
         "serverinstance_serverquery_flood_time=100000" +
             defaultPaces,
         10, 3000},
        {"no command at all", "ts.example.org",
         WithOk("serverinstance_serverquery_flood_commands=0 "
                "serverinstance_serverquery_flood_time=3"),
         "Flood-Werte des Servers unbrauchbar (serverinstance_serverquery_flood_commands=0, "
         "serverinstance_serverquery_flood_time=3" +
             defaultPaces,
         10, 3000},
        {"one of the two missing", "ts.example.org",
         WithOk("serverinstance_serverquery_flood_commands=10"),
         "Flood-Werte des Servers unbrauchbar (serverinstance_serverquery_flood_commands=10, "
         "serverinstance_serverquery_flood_time fehlt" +
             defaultPaces,
         10, 3000},
        {"a sane limit", "ts.example.org",
         WithOk("serverinstance_serverquery_flood_commands=20 "
                "serverinstance_serverquery_flood_time=60"),
         "", 20, 60'000},
        {"not allowed to read it", "ts.example.org",
         "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=3\n\r", "", 10, 3000},
        {"a loopback host is not asked", "127.0.0.1", "", "", 0, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(FakeServer::kOk);
        if (!c.instanceInfo.empty()) server.Reply(c.instanceInfo);
        hulmaris::Settings settings = hulmaris::Settings::From(
            hulmaris::IniFile::Parse("[Settings]\nHost=" + c.host + "\nPass=quorvell-demo\n"));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        EXPECT_EQ(hulmaris::LogIn(client, settings), c.line);
        EXPECT_EQ(client.FFloodCommands, c.commands);
        EXPECT_EQ(client.FFloodWindowMs, c.windowMs);
        EXPECT_EQ(server.Received().size(), c.instanceInfo.empty() ? 1u : 2u);
    }
}

// The whole run against a server whose limit is of no use: the tool says so once, after the
// login, and goes on at the default pace. "127.1" is 127.0.0.1 to the resolver, but no loopback
// address to the tool, so it asks the server for its limit.
TEST(FloodLogIn, TheRunNamesAnUnusableServerLimitOnceAndGoesOn) {
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(WithOk("serverinstance_serverquery_flood_commands=1 "
                      "serverinstance_serverquery_flood_time=100000"))
        .Reply(WithOk("virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online|"
                      "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=online"))
        .Reply(FakeServer::kOk)
        .Reply(WithOk("hash=abc|channel_name=Lobby"))
        .Reply(FakeServer::kOk)
        .Reply(WithOk("hash=def|channel_name=Lobby"));
    ToolFolder tool;
    tool.WriteIni("[Settings]\nHost=127.1\nPort=" + std::to_string(server.Port()) +
                  "\nPass=quorvell-demo\n");
    const ToolRun run = tool.Run(30s);
    EXPECT_EQ(run.out,
              "Verbinden... OK\nEinloggen... OK\nFlood-Werte des Servers unbrauchbar "
              "(serverinstance_serverquery_flood_commands=1, "
              "serverinstance_serverquery_flood_time=100000), nutze 10 Befehle in 3 Sekunden\n"
              "Erstelle Ordner... OK\nHole Serverliste... OK\nBetrete Server auf Port 9987... "
              "OK\nErstelle Backup... OK\nBetrete Server auf Port 9988... OK\nErstelle "
              "Backup... OK\nFertig\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(server.Received().size(), 7u);
}

// A FloodControl value the tool cannot read stops it before it connects, naming file and value.
TEST(FloodSetting, ABadValueEndsTheRunBeforeItConnects) {
    ToolFolder tool;
    tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=1\nFloodControl=10 pro 3\n");
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, "hulmaris: " + (tool.Dir() / "hulmaris.ini").string() +
                           ": FloodControl=10 pro 3: erwartet auto, off oder N/S (höchstens N "
                           "Befehle in S Sekunden, N von 1 bis 10000, S bis 3600, z. B. 10/3)\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(fs::exists(tool.Dir() / Today()));
}

}  // namespace
}  // namespace quorvell::testing
