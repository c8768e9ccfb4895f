#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "sim_process.h"
#include "tool_run.h"

// The backup tool against servers and folders that fail: the right console line and exit status,
// no hang, and never a lost, truncated or left-over file.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The handler's whole line for a time-out, its inner line breaks included.
constexpr std::string_view kTimeoutText =
    "TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\nEntweder hast "
    "du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\n"
    "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis "
    "Flood“.\n";
constexpr std::string_view kHead =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n";

std::string Snapshot(int server, const std::string& run) {
    return "hash=" + run + "|virtualserver_name=Server\\s" + std::to_string(server) + "\\s" + run +
           " virtualserver_port=" + std::to_string(9986 + server) + "|channel_name=Lobby\\sÜ🎧";
}

std::string FileBytes(const std::string& snapshot) { return "\xEF\xBB\xBF" + snapshot + "\r\n"; }

// Five online servers, ids 1 to 5 on the ports 9987 to 9991, whose snapshots name `run`;
// `third` replaces server 3's snapshot ("": it has none, an empty one).
std::string World(const std::string& run, const std::optional<std::string>& third = {}) {
    std::string world = "login serveradmin quorvell-demo\n";
    for (int i = 1; i <= 5; ++i) {
        world.append("server virtualserver_id=").append(std::to_string(i));
        world.append(" virtualserver_port=").append(std::to_string(9986 + i));
        world.append(" virtualserver_status=online\n");
    }
    for (int i = 1; i <= 5; ++i) {
        const std::string snapshot = i == 3 && third ? *third : Snapshot(i, run);
        if (!snapshot.empty())
            world.append("snapshot ")
                .append(std::to_string(i))
                .append(" ")
                .append(snapshot)
                .append("\n");
    }
    return world;
}

std::string FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

class BackupFaults : public ::testing::Test {
protected:
    // A simulator serving World(run) with `faults`, and the tool pointed at it; `iniLines` go
    // into the tool's ini as well.
    SimProcess& Start(const std::string& run, std::vector<std::string> faults = {},
                      const std::string& iniLines = "",
                      const std::optional<std::string>& third = {}) {
        const auto world = tool.Dir() / ("world-" + run + ".txt");
        std::ofstream(world, std::ios::binary) << World(run, third);
        faults.insert(faults.begin(), {"--world", world.string()});
        sim = std::make_unique<SimProcess>(faults);
        tool.WriteIniFor(sim->Port(), "", iniLines);
        return *sim;
    }
    fs::path DateFolder() const { return tool.Dir() / Today(); }

    ToolFolder tool;
    std::unique_ptr<SimProcess> sim;
};

struct EarlyFault {
    std::string name;
    std::vector<std::string> faults;  // the simulator's fault options
    std::string ini;                  // instead of pointing at the simulator, when not empty
    std::string iniLines;             // added to the ini that points at the simulator
    std::string out;                  // the console's text, or its start when `exact` is false
    bool exact;
};

std::string IniFor(const std::string& host, const std::string& port) {
    return "[Settings]\nHost=" + host + "\nPort=" + port + "\nPass=quorvell-demo\n";
}

// Faults that end the run before any snapshot: the handler's line right behind the step.
TEST_F(BackupFaults, FaultsBeforeTheFirstSnapshotEndTheRunBehindTheirStep) {
    std::string closedPort;
    {
        SimProcess gone;
        closedPort = std::to_string(gone.Port());
    }
    const EarlyFault cases[] = {
        {"connection refused",
         {},
         IniFor("127.0.0.1", closedPort),
         "",
         "Verbinden...TConnectionError: Keine Verbindung zu 127.0.0.1:" + closedPort + ": ",
         false},
        {"host does not resolve",
         {},
         IniFor(std::string(kUnresolvableHost), "10011"),
         "",
         "Verbinden...TConnectionError: Keine Verbindung zu " + std::string(kUnresolvableHost) +
             ":10011: ",
         false},
        {"accepts and never answers the login",
         {"--stall", "login"},
         "",
         "",
         "Verbinden... OK\nEinloggen..." + std::string(kTimeoutText),
         true},
        {"closes after the login",
         {"--close-after", "login"},
         "",
         "",
         "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste..." +
             std::string(kTimeoutText),
         true},
        {"closes in the middle of the server list",
         {"--close-mid-reply", "serverlist"},
         "",
         "",
         "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste..." +
             std::string(kTimeoutText),
         true},
        // The simulator names no text for 524; the id is what matters. Without flood control
        // a refused command is an error reply like any other.
        {"flood error when entering a server",
         {"--fail", "use=524"},
         "",
         "FloodControl=off\n",
         std::string(kHead) +
             "Betrete Server auf Port 9987...TTS3Error: Die Abfrage konnte nicht "
             "ausgeführt werden.\r\nBefehlsname: use\r\nFehlertext: undefined error\r\n"
             "Fehlercode: 524\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DateFolder());
        Start("only", c.faults, c.iniLines);
        if (!c.ini.empty()) tool.WriteIni(c.ini);
        const ToolRun run = tool.Run(20s);
        if (c.exact)
            EXPECT_EQ(run.out, c.out);
        else
            EXPECT_THAT(run.out, StartsWith(c.out));
        EXPECT_THAT(run.out, EndsWith("\n"));
        EXPECT_EQ(run.exitCode, 1);
        // The folder is made after the login only, and no snapshot reaches it.
        if (fs::exists(DateFolder())) {
            EXPECT_EQ(FileNames(DateFolder()), "");
        }
    }
}

struct SnapshotFault {
    std::string name;
    std::vector<std::string> faults;
    int failing;  // the server whose snapshot fails
    std::string failure;
    std::string iniLines;  // added to the second run's ini
};

// A second run fails during one of its snapshots: the files before it hold the second run's
// snapshots whole, the files from there on keep the first run's bytes, and no temporary file is
// left beside them.
TEST_F(BackupFaults, AFailedSnapshotLosesNoFileAndLeavesNoTemporaryOne) {
    const SnapshotFault cases[] = {
        {"error reply on the third of five",
         {"--fail", "serversnapshotcreate#3=1024"},
         3,
         "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
         "serversnapshotcreate\r\nFehlertext: invalid serverID\r\nFehlercode: 1024\n",
         ""},
        {"flood error on the third of five",
         {"--fail", "serversnapshotcreate#3=524"},
         3,
         "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
         "serversnapshotcreate\r\nFehlertext: undefined error\r\nFehlercode: 524\n",
         "FloodControl=off\n"},
        {"error line split by a raw CR on the third: its first part is no snapshot",
         {"--fail-text", "serversnapshotcreate#3=1024:msg=invalid\\x0dX"},
         3,
         "TQuorvellError: Die Antwort des Servers hat nicht die erwartete Form: ihre Fehlerzeile "
         "ist von einem Zeilenumbruch unterbrochen.\r\nBefehlsname: serversnapshotcreate\n",
         ""},
        {"connection closed in the middle of the fourth",
         {"--close-mid-reply", "serversnapshotcreate#4"},
         4,
         std::string(kTimeoutText),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DateFolder());
        Start("first");
        const ToolRun first = tool.Run();
        ASSERT_EQ(first.exitCode, 0) << first.out;

        Start("second", c.faults, c.iniLines);
        const ToolRun run = tool.Run();
        EXPECT_THAT(run.out,
                    EndsWith("Betrete Server auf Port " + std::to_string(9986 + c.failing) +
                             "... OK\nErstelle Backup..." + c.failure));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(FileNames(DateFolder()),
                  "9987.txt 9988.txt 9989.txt 9990.txt 9991.txt SHA256SUMS");
        // The checksums name every file with the bytes it holds now, new or kept.
        const ToolRun sums = RunShell(DateFolder(), "sha256sum --check --strict SHA256SUMS");
        EXPECT_EQ(sums.out,
                  "9987.txt: OK\n9988.txt: OK\n9989.txt: OK\n9990.txt: OK\n9991.txt: OK\n");
        EXPECT_EQ(sums.exitCode, 0);
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE("server " + std::to_string(i));
            EXPECT_EQ(ReadFile(DateFolder() / (std::to_string(9986 + i) + ".txt")),
                      FileBytes(Snapshot(i, i < c.failing ? "second" : "first")));
        }
    }
}

struct RefusedReply {
    std::string name;
    std::vector<std::string> faults;
    std::optional<std::string> third;  // server 3's snapshot in the world
    std::string reason;
};

// A reply to serversnapshotcreate that is no snapshot ends the run on its step line with the
// reason: no file is put in place for it and SHA256SUMS does not name it.
TEST_F(BackupFaults, AReplyThatIsNoSnapshotIsNeitherSavedNorListed) {
    const std::string form =
        "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)";
    const RefusedReply cases[] = {
        {"no data line",
         {"--fail-text", "serversnapshotcreate#3=0:msg=ok"},
         {},
         "ist leer: kein Snapshot darin"},
        {"an empty data line", {}, "", "ist leer: kein Snapshot darin"},
        {"text of another kind", {}, "hello\\sworld", form},
        {"fields without the hash", {}, "virtualserver_name=Drei|channel_id=1", form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DateFolder());
        Start("only", c.faults, "", c.third);
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.out, std::string(kHead) +
                               "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
                               "Betrete Server auf Port 9988... OK\nErstelle Backup... OK\n"
                               "Betrete Server auf Port 9989... OK\nErstelle Backup... "
                               "FEHLGESCHLAGEN! Die Antwort des Servers " +
                               c.reason + "\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(FileNames(DateFolder()), "9987.txt 9988.txt SHA256SUMS");
        const ToolRun sums = RunShell(DateFolder(), "sha256sum --check --strict SHA256SUMS");
        EXPECT_EQ(sums.out, "9987.txt: OK\n9988.txt: OK\n");
        EXPECT_EQ(sums.exitCode, 0);
    }
}

TEST_F(BackupFaults, ASnapshotFileThatCannotBeWrittenEndsTheRunWithTheFileError) {
    Start("only");
    // Permission bits stop no one running as root; a folder where the file belongs stops all.
    const fs::path blocked = DateFolder() / "9988.txt";
    fs::create_directories(blocked / "inside");
    const ToolRun run = tool.Run();
    EXPECT_THAT(run.out, HasSubstr("Betrete Server auf Port 9988... OK\nErstelle Backup..."
                                   "std::filesystem::filesystem_error: "));
    EXPECT_THAT(run.out, Not(HasSubstr("Fertig")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(FileNames(DateFolder()), "9987.txt 9988.txt SHA256SUMS");
    const ToolRun sums = RunShell(DateFolder(), "sha256sum --check --strict SHA256SUMS");
    EXPECT_EQ(sums.out, "9987.txt: OK\n");
    EXPECT_EQ(sums.exitCode, 0);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(ReadFile(DateFolder() / "9987.txt"), FileBytes(Snapshot(1, "only")));
}

// A snapshot long enough that the tool gets it in pieces and writes them as they come.
std::string LongSnapshot(const std::string& run) {
    std::string snapshot = "hash=" + run;
    for (int i = 0; snapshot.size() < 64 * 1024; ++i)
        snapshot += "|channel_id=" + std::to_string(i) + " channel_name=Straßenfest\\s–\\s☕";
    return snapshot;
}

// The second server's snapshot breaks off after part of its data line, ended by an error reply
// or by the server going: the part already written is thrown away with its temporary file, the
// first server's new file and an earlier file of the second stay, and SHA256SUMS lists exactly
// the files there with the bytes they hold.
TEST_F(BackupFaults, ASnapshotThatBreaksOffMidLineLeavesNoFileAndExactChecksums) {
    struct Ending {
        std::string name;
        std::function<void(FakeServer&)> script;
        std::string failure;
    };
    const Ending endings[] = {
        {"error reply",
         [](FakeServer& s) { s.Send("\n\rerror id=1024 msg=invalid\\sserverID\n\r"); },
         "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
         "serversnapshotcreate\r\nFehlertext: invalid serverID\r\nFehlercode: 1024\n"},
        {"connection closed", [](FakeServer& s) { s.Close(); }, std::string(kTimeoutText)},
    };
    const std::string partOfSecond = LongSnapshot("second").substr(0, 40 * 1024);
    for (const auto& ending : endings)
        for (const bool earlierFile : {false, true}) {
            SCOPED_TRACE(ending.name + (earlierFile ? ", earlier file" : ", no earlier file"));
            fs::remove_all(DateFolder());
            fs::create_directories(DateFolder());
            std::ofstream(DateFolder() / "9987.txt", std::ios::binary) << FileBytes("hash=old|1");
            std::string listed = "9987.txt: OK\n";
            if (earlierFile) {
                std::ofstream(DateFolder() / "9988.txt", std::ios::binary)
                    << FileBytes("hash=old|2");
                listed += "9988.txt: OK\n";
            }
            ASSERT_EQ(RunShell(DateFolder(), "sha256sum 99*.txt > SHA256SUMS").exitCode, 0);

            FakeServer server;
            server.Send(FakeServer::kGreeting)
                .Reply(FakeServer::kOk)
                .Reply(WithOk("virtualserver_id=1 virtualserver_port=9987 "
                              "virtualserver_status=online|virtualserver_id=2 "
                              "virtualserver_port=9988 virtualserver_status=online"))
                .Reply(FakeServer::kOk)
                .Expect()
                .SendInPieces(WithOk(LongSnapshot("first")), 4096)
                .Reply(FakeServer::kOk)
                .Expect()
                .SendInPieces(partOfSecond, 4096);
            ending.script(server);
            tool.WriteIniFor(server.Port());

            const ToolRun run = tool.Run();
            EXPECT_THAT(run.out, EndsWith("Betrete Server auf Port 9988... OK\nErstelle Backup..." +
                                          ending.failure));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(FileNames(DateFolder()),
                      earlierFile ? "9987.txt 9988.txt SHA256SUMS" : "9987.txt SHA256SUMS");
            EXPECT_TRUE(ReadFile(DateFolder() / "9987.txt") == FileBytes(LongSnapshot("first")));
            if (earlierFile) {
                EXPECT_EQ(ReadFile(DateFolder() / "9988.txt"), FileBytes("hash=old|2"));
            }
            const ToolRun sums = RunShell(DateFolder(), "sha256sum --check --strict SHA256SUMS");
            EXPECT_EQ(sums.out, listed);
            EXPECT_EQ(sums.exitCode, 0);
        }
}

// A server list that never ends fails its step at the tool's cap for small replies, in little
// time and memory; the tool never waits for the cap meant for snapshots.
TEST_F(BackupFaults, AServerListThatNeverEndsStopsAtTheCapForSmallReplies) {
    Start("only", {"--endless-reply", "serverlist"});
    const ToolRun run = tool.Run(20s);
    EXPECT_EQ(run.out,
              "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole "
              "Serverliste...TReplyTooLargeError: Die Antwort des Servers ist größer als "
              "erlaubt, die Verbindung wurde getrennt.\r\nServer: 127.0.0.1:" +
                  std::to_string(sim->Port()) +
                  "\r\nBefehlsname: serverlist\r\nHöchstgröße: 2097152 Bytes\n");
    EXPECT_EQ(run.exitCode, 1);
}

struct UnreadableIdCase {
    std::string name;
    std::function<void(FakeServer&)> script;  // after the greeting
    std::string out;
};

// An error line whose id the client cannot read ends the run at its step: no snapshot is saved
// on its word.
TEST_F(BackupFaults, AnErrorLineWithAnUnreadableIdIsNoSuccess) {
    const std::string serverList = WithOk(
        "virtualserver_id=1 virtualserver_port=9987 "
        "virtualserver_status=online");
    const UnreadableIdCase cases[] = {
        {"the login's", [](FakeServer& s) { s.Reply("error id=abc msg=ok\n\r"); },
         "Verbinden... OK\nEinloggen...TQuorvellError: Die Antwort des Servers hat nicht die "
         "erwartete Form: ihre Fehlerzeile nennt keine lesbare Fehlernummer (id=abc).\r\n"
         "Befehlsname: login\n"},
        {"the snapshot's, past 64 bits",
         [&](FakeServer& s) {
             s.Reply(FakeServer::kOk)
                 .Reply(serverList)
                 .Reply(FakeServer::kOk)
                 .Reply("hash=abc|channel_name=Lobby\n\rerror id=18446744073709551616 msg=ok\n\r");
         },
         std::string(kHead) +
             "Betrete Server auf Port 9987... OK\nErstelle Backup...TQuorvellError: Die Antwort "
             "des Servers hat nicht die erwartete Form: ihre Fehlerzeile nennt keine lesbare "
             "Fehlernummer (id=18446744073709551616).\r\nBefehlsname: serversnapshotcreate\n"},
        {"the snapshot's, without id",
         [&](FakeServer& s) {
             s.Reply(FakeServer::kOk)
                 .Reply(serverList)
                 .Reply(FakeServer::kOk)
                 .Reply("hash=abc|channel_name=Lobby\n\rerror msg=ok\n\r");
         },
         std::string(kHead) +
             "Betrete Server auf Port 9987... OK\nErstelle Backup...TQuorvellError: Die Antwort "
             "des Servers hat nicht die erwartete Form: ihre Fehlerzeile nennt keine lesbare "
             "Fehlernummer (ohne id).\r\nBefehlsname: serversnapshotcreate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DateFolder());
        FakeServer server;
        server.Send(FakeServer::kGreeting);
        c.script(server);
        tool.WriteIniFor(server.Port());
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.exitCode, 1);
        if (fs::exists(DateFolder())) {
            EXPECT_EQ(FileNames(DateFolder()), "");
        }
    }
}

// A small tmpfs mounted on the date folder, unmounted again on every exit.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : FAt(at) {
        fs::create_directories(at);
        FMounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (FMounted) ::umount2(FAt.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return FMounted; }

private:
    fs::path FAt;
    bool FMounted = false;
};

// A disk that is full before the snapshot comes, and one that fills while a large snapshot still
// streams in (the file's write fails inside the transfer, which ends at once with that error):
// the run ends with the file error, and the earlier file stays as it was.
TEST_F(BackupFaults, AFullDiskKeepsTheLastGoodFileAndLeavesNoTemporaryOne) {
    struct DiskCase {
        std::string name;
        bool fillFirst;
        std::vector<std::string> faults;
        std::string namesAfter;
    };
    const DiskCase cases[] = {
        {"full before the snapshot", true, {}, "9987.txt filler"},
        // Far more than the disk holds, and more than the writer gathers before its first write.
        {"fills mid-snapshot", false, {"--snapshot-bytes", "1=3000000"}, "9987.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(DateFolder());
        if (!disk.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): the "
                            "full-disk cases are not run";
        const std::string good = FileBytes(Snapshot(1, "earlier"));
        std::ofstream(DateFolder() / "9987.txt", std::ios::binary) << good;
        if (c.fillFirst) {
            // Take every byte that is left.
            std::ofstream filler(DateFolder() / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        Start("new", c.faults);
        const ToolRun run = tool.Run();
        EXPECT_THAT(run.out, HasSubstr("Betrete Server auf Port 9987... OK\nErstelle Backup..."
                                       "std::filesystem::filesystem_error: "));
        EXPECT_THAT(run.out, HasSubstr("No space left on device"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(FileNames(DateFolder()), c.namesAfter);
        EXPECT_EQ(ReadFile(DateFolder() / "9987.txt"), good);
    }
}

}  // namespace
}  // namespace quorvell::testing
