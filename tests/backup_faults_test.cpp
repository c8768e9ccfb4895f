#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "hulmaris_process.h"

// The backup tool against servers and folders that fail: the right console line and exit status,
// no hang, and never a lost, truncated or left-over file.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kOk(FakeServer::kOk);
// The handler's whole line for a time-out, its inner line breaks included.
constexpr std::string_view kTimeoutText =
    "TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\nEntweder hast "
    "du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\n"
    "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis "
    "Flood“.\n";

std::string IniFor(std::uint16_t port, const std::string& host = "127.0.0.1") {
    return "[Settings]\nHost=" + host + "\nPort=" + std::to_string(port) +
           "\nUser=serveradmin\nPass=quorvell-demo\n";
}

// Five online servers on the ports 9987 to 9991, ids 1 to 5.
std::string ServerListReply() {
    std::string line;
    for (int i = 1; i <= 5; ++i) {
        if (i > 1) line += '|';
        line.append("virtualserver_id=").append(std::to_string(i));
        line.append(" virtualserver_port=").append(std::to_string(9986 + i));
        line.append(" virtualserver_status=online");
    }
    return line + "\n\r" + kOk;
}

std::string Snapshot(int server, const std::string& run) {
    return "virtualserver_name=Server\\s" + std::to_string(server) + "\\s" + run +
           " virtualserver_port=" + std::to_string(9986 + server) + "|channel_name=Lobby";
}

// Greeting, login, server list, then per server "use" and the snapshot, until `failAt` (1 to 5),
// whose snapshot command gets `failure` instead.
void ScriptRun(FakeServer& server, const std::string& run, int failAt = 0,
               const std::string& failure = "") {
    server.Send(std::string(FakeServer::kGreeting)).Reply(kOk).Reply(ServerListReply());
    for (int i = 1; i <= 5; ++i) {
        server.Reply(kOk);
        if (i == failAt) {
            server.Reply(failure);
            return;
        }
        server.Reply(Snapshot(i, run) + "\n\r" + kOk);
    }
}

std::string FileBytes(const std::string& snapshot) { return "\xEF\xBB\xBF" + snapshot + "\r\n"; }

std::string ClosedPort() {
    FakeServer gone;
    return std::to_string(gone.Port());
}

struct EarlyFault {
    std::string name;
    std::function<void(FakeServer&)> script;
    std::string host;
    bool refuse;  // point the tool at a port nothing listens on
    std::string outStart;
};

// Faults that end the run before any folder is made.
TEST(BackupFaults, FaultsBeforeTheFolderEndTheRunWithTheHandlersLine) {
    const std::string refused = ClosedPort();
    const EarlyFault cases[] = {
        {"connection refused", nullptr, "127.0.0.1", true,
         "Verbinden...TConnectionError: Keine Verbindung zu 127.0.0.1:" + refused + ": "},
        {"host does not resolve", nullptr, "no-such-host.invalid", false,
         "Verbinden...TConnectionError: Keine Verbindung zu no-such-host.invalid:"},
        {"accepts and never answers the login",
         [](FakeServer& s) { s.Expect().Stall(std::chrono::seconds(8)); }, "127.0.0.1", false,
         "Verbinden... OK\nEinloggen..." + std::string(kTimeoutText)},
        {"login refused",
         [](FakeServer& s) {
             s.Send(std::string(FakeServer::kGreeting))
                 .Reply("error id=520 msg=invalid\\sloginname\\sor\\spassword\n\r");
         },
         "127.0.0.1", false,
         "Verbinden... OK\nEinloggen...TTS3Error: Die Abfrage konnte nicht ausgeführt werden."
         "\r\nBefehlsname: login\r\nFehlertext: invalid loginname or password\r\nFehlercode: 520\n"},
        {"closes after the login",
         [](FakeServer& s) { s.Send(std::string(FakeServer::kGreeting)).Reply(kOk).Close(); },
         "127.0.0.1", false,
         "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste..." +
             std::string(kTimeoutText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        if (c.script) c.script(server);
        HulmarisFolder tool;
        tool.WriteIni(IniFor(c.refuse ? static_cast<std::uint16_t>(std::stoi(refused)) : server.Port(),
                             c.host));
        const auto run = tool.Run();
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.out, StartsWith(c.outStart));
        EXPECT_THAT(run.out, EndsWith("\n"));
        EXPECT_EQ(run.err, "");
        // Only the step after a successful login makes the folder, and it stays empty.
        if (fs::exists(tool.DateFolder())) {
            EXPECT_EQ(FileNames(tool.DateFolder()), "");
        }
    }
}

struct SnapshotFault {
    std::string name;
    int failAt;
    std::string failure;
    std::string lastLine;
};

// A second run fails during one of its snapshots: the files before it are rewritten whole, the
// files from there on keep the first run's bytes, and no temporary file is left.
TEST(BackupFaults, AFailedSnapshotLosesNoFileAndLeavesNoTemporaryOne) {
    const SnapshotFault cases[] = {
        {"error reply on the third of five", 3,
         "error id=1024 msg=invalid\\sserverID\n\r",
         "Erstelle Backup...TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\n"
         "Befehlsname: serversnapshotcreate\r\nFehlertext: invalid serverID\r\nFehlercode: 1024\n"},
        {"flood error on the third of five", 3,
         "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s1\\sseconds\n\r",
         "Erstelle Backup...TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\n"
         "Befehlsname: serversnapshotcreate\r\nFehlertext: client is flooding\r\nFehlercode: 524\n"},
        {"connection closed in the middle of the fourth", 4,
         "virtualserver_name=Server\\s4\\ssecond virtualserver_po",
         "Erstelle Backup..." + std::string(kTimeoutText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HulmarisFolder tool;
        {
            FakeServer first;
            ScriptRun(first, "first");
            tool.WriteIni(IniFor(first.Port()));
            const auto run = tool.Run();
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_THAT(run.out, EndsWith("Erstelle Backup... OK\nFertig\n"));
        }
        FakeServer second;
        ScriptRun(second, "second", c.failAt, c.failure);
        if (c.failAt == 4) second.Close();
        tool.WriteIni(IniFor(second.Port()));
        const auto run = tool.Run();
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.out, EndsWith("Betrete Server auf Port " + std::to_string(9986 + c.failAt) +
                                      "... OK\n" + c.lastLine));
        EXPECT_EQ(run.err, "");

        const fs::path folder = tool.DateFolder();
        EXPECT_EQ(FileNames(folder), "9987.txt 9988.txt 9989.txt 9990.txt 9991.txt");
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE("server " + std::to_string(i));
            const std::string run = i < c.failAt ? "second" : "first";
            EXPECT_EQ(ReadFile(folder / (std::to_string(9986 + i) + ".txt")),
                      FileBytes(Snapshot(i, run)));
        }
    }
}

TEST(BackupFaults, ADateFolderThatCannotBeMadeEndsTheRunAfterTheFolderStep) {
    FakeServer server;
    server.Send(std::string(FakeServer::kGreeting)).Reply(kOk);
    HulmarisFolder tool;
    tool.WriteIni(IniFor(server.Port()));
    // Permission bits stop no one running as root; a file where the folder belongs stops all.
    std::ofstream(tool.DateFolder()) << "in the way";
    const auto run = tool.Run();
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... FEHLGESCHLAGEN!\n");
    EXPECT_EQ(ReadFile(tool.DateFolder()), "in the way");
}

TEST(BackupFaults, ASnapshotFileThatCannotBeWrittenEndsTheRunWithTheFileError) {
    FakeServer server;
    ScriptRun(server, "only");
    HulmarisFolder tool;
    tool.WriteIni(IniFor(server.Port()));
    const fs::path blocked = tool.DateFolder() / "9988.txt";
    fs::create_directories(blocked / "inside");
    const auto run = tool.Run();
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Betrete Server auf Port 9988... OK\nErstelle Backup..."
                                   "std::filesystem::filesystem_error: "));
    EXPECT_THAT(run.out, Not(HasSubstr("Fertig")));
    EXPECT_EQ(FileNames(tool.DateFolder()), "9987.txt 9988.txt");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(ReadFile(tool.DateFolder() / "9987.txt"), FileBytes(Snapshot(1, "only")));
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

TEST(BackupFaults, AFullDiskKeepsTheLastGoodFileAndLeavesNoTemporaryOne) {
    HulmarisFolder tool;
    SmallDisk disk(tool.DateFolder());
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): the full-disk "
                        "case is not run";
    const std::string good = FileBytes(Snapshot(1, "earlier"));
    std::ofstream(tool.DateFolder() / "9987.txt", std::ios::binary) << good;
    {
        // Fill every byte that is left.
        std::ofstream filler(tool.DateFolder() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    FakeServer server;
    ScriptRun(server, "new");
    tool.WriteIni(IniFor(server.Port()));
    const auto run = tool.Run();
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Betrete Server auf Port 9987... OK\nErstelle Backup..."
                                   "std::filesystem::filesystem_error: "));
    EXPECT_THAT(run.out, HasSubstr("No space left on device"));
    EXPECT_EQ(FileNames(tool.DateFolder()), "9987.txt filler");
    EXPECT_EQ(ReadFile(tool.DateFolder() / "9987.txt"), good);
}

}  // namespace
}  // namespace quorvell::testing
