/*
 * Runs the hulmaris tool against a simulated server that listens on a raw port and an SSH port at
 * once, and checks what the SSH path prints, writes and restores. Each test gets a fresh tool
 * folder and a simulator started in SetUp from the same world file. Tests build their ini with
 * WriteSshIni, often with Pin as the trust lines, then run the tool and compare its output, exit
 * code and the day folder. Failure cases also check that no day folder was made.
 */
#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "ssh_key_files.h"
#include "tool_run.h"

// hulmaris over SSH: the same run, lines and files as over raw; the host key and the SSH login
// fail on their own steps.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Servers 1 to 4 listen on ports 9987 to 9990. Only 9988 is offline, and the expected backup lists
// leave that port out.
constexpr std::string_view kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "server virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline\n"
    "server virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online\n"
    "server virtualserver_id=4 virtualserver_port=9990 virtualserver_status=online\n"
    "snapshot 1 hash=Gr\\/sse|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧|channel_id=1 channel_name=東京\\s☕\n"
    "snapshot 2 hash=T2ZmbGluZQ==|virtualserver_name=Offline\n"
    "snapshot 4 hash=Xk9\\/2mBqTz+Lr0sJ4vWc8nHd1eY=|virtualserver_name=Vier\n";

// Sorting makes the list independent of directory order, so two folders' lists can be compared
// with EXPECT_EQ.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupOverSsh : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path world = tool.Dir() / "world.txt";
        std::ofstream(world, std::ios::binary) << kWorld;
        // The world file must be written before the simulator starts, since its path is passed on
        // the command line.
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--world", world.string(), "--snapshot-bytes", "3=3000000",
                                     "--host-key", KeyFiles::Get().OpenSsh().string()},
            SimFronts::kPlainAndSsh);
    }

    // The ini for SSH, with `trust` as its host key lines.
    void WriteSshIni(const std::string& trust, const std::string& password = "quorvell-demo") {
        // The trust lines go last, so a case can add nothing, a HostKey= line or a KnownHosts=
        // line without touching the rest.
        tool.WriteIni(
            "[Settings]\nProtocol=ssh\nHost=127.0.0.1\nPort=" + std::to_string(sim->SshPort()) +
            "\nUser=serveradmin\nPass=" + password + "\n" + trust);
    }
    // Pins the fingerprint the simulator really presents, so this is the one trust line that lets
    // a connection through.
    std::string Pin() const { return "HostKey=" + sim->Fingerprint() + "\n"; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(sim->SshPort()); }
    // The backup lands in a folder named by today's date, so its absence shows that a run stopped
    // before writing anything.
    fs::path DayFolder() const { return tool.Dir() / Today(); }

    ToolFolder tool;
    std::unique_ptr<SimProcess> sim;
};

// Both runs talk to the same simulator, one on its raw port and one on its SSH port, so any
// difference comes from the transport alone.
TEST_F(BackupOverSsh, WritesTheSameLinesAndFilesAsOverRaw) {
    ToolFolder raw;
    raw.WriteIniFor(sim->Port());
    const ToolRun viaRaw = raw.Run();
    WriteSshIni(Pin());
    const ToolRun viaSsh = tool.Run();
    EXPECT_EQ(viaSsh.exitCode, 0);
    EXPECT_EQ(viaSsh.out, viaRaw.out);
    EXPECT_THAT(viaSsh.out,
                AllOf(StartsWith("Verbinden... OK\nEinloggen... OK\n"),
                      HasSubstr("Betrete Server auf Port 9989... OK\n"), HasSubstr("\nFertig\n")));
    const auto names = FilesIn(DayFolder());
    EXPECT_EQ(names, (std::vector<std::string>{"9987.txt", "9989.txt", "9990.txt", "SHA256SUMS"}));
    EXPECT_EQ(names, FilesIn(raw.Dir() / Today()));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The files are compared byte for byte, SHA256SUMS included, so hashes and line ends must
        // match as well.
        EXPECT_TRUE(ReadFile(DayFolder() / name) == ReadFile(raw.Dir() / Today() / name));
    }
}

TEST_F(BackupOverSsh, AnUntrustedHostKeyFailsOnConnectingBeforeAnyLogin) {
    std::ofstream(tool.Dir() / "other_known_hosts")
        << "[127.0.0.1]:" << sim->SshPort() << " "
        << ReadFile(KeyFiles::Get().Pem().string() + ".pub");
    struct Case {
        std::string name, trust, says;
    };
    const Case cases[] = {
        {"nothing given", "", "weder HostKey noch KnownHosts"},
        {"another pinned key", "HostKey=" + KeyFiles::Fingerprint(KeyFiles::Get().Pem()) + "\n",
         "nicht als HostKey festgelegt"},
        {"known_hosts with another key", "KnownHosts=other_known_hosts\n",
         "Geänderter Host-Schlüssel von " + Server()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSshIni(c.trust);
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.exitCode, 1);
        // Each message names the key the server offered and gives the HostKey= line to pin it. The
        // missing "Einloggen" shows the run stopped at connecting.
        EXPECT_THAT(run.out, AllOf(StartsWith("Verbinden...TConnectionError: "),
                                   HasSubstr(Server() + ": " + sim->Fingerprint() + " (ssh-rsa)"),
                                   HasSubstr(c.says), HasSubstr("HostKey=" + sim->Fingerprint()),
                                   Not(HasSubstr("Einloggen"))));
        EXPECT_FALSE(fs::exists(DayFolder()));
    }
    // One ended connection per case is awaited before reading the log. Zero auth attempts on each
    // line shows the password was never sent to an untrusted host.
    ASSERT_TRUE(sim->WaitForSshConnectionsEnded(std::size(cases)));
    for (const auto& line : sim->SshAuthLog())
        EXPECT_EQ(line, "ssh connection ended auth_attempts=0");
}

TEST_F(BackupOverSsh, AKnownHostsFileBesideTheIniIsTrusted) {
    fs::create_directories(tool.Dir() / "keys");
    fs::copy_file(sim->KnownHostsFile(), tool.Dir() / "keys" / "known_hosts");
    // A relative path, resolved from the tool folder where the ini lies.
    WriteSshIni("KnownHosts=keys/known_hosts\n");
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("\nFertig\n"));
}

TEST_F(BackupOverSsh, AWrongPasswordFailsOnLoggingInWithoutShowingIt) {
    WriteSshIni(Pin(), "Falsch-9q2z");
    const ToolRun run = tool.Run();
    // The exact match shows the wrong password appears nowhere in the output, while the server's
    // error text and code are passed on.
    EXPECT_EQ(run.out,
              "Verbinden... OK\nEinloggen...TSshAuthError: Die SSH-Anmeldung wurde "
              "abgelehnt.\r\nBenutzer: serveradmin\r\nServer: " +
                  Server() + "\r\nFehlertext: invalid loginname or password\r\nFehlercode: 520\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fs::exists(DayFolder()));
}

// Under a user id that the passwd file does not know (a container's, systemd's DynamicUser) the
// tool backs up over SSH as well: nothing asks for the user's name or home folder.
TEST_F(BackupOverSsh, AUserIdWithoutPasswdEntryBacksUp) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can take on another user id";
    if (RunShell(tool.Dir(), "command -v setpriv").exitCode != 0)
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    // Counts up from 47000 to the first id that is neither a known user nor a known group, so it
    // also serves as the group id.
    uid_t uid = 47000;
    while (getpwuid(uid) || getgrgid(uid)) ++uid;
    const std::string id = std::to_string(uid);
    WriteSshIni(Pin());
    // The folder, the tool and its ini belong to the user id, which may write nowhere else.
    ASSERT_EQ(RunShell(tool.Dir(), "chown -R " + id + ":" + id + " .").exitCode, 0);
    // HOME is removed and supplementary groups are cleared, so the tool runs with only the bare
    // ids. Stdin from /dev/null means any prompt would fail instead of waiting.
    const ToolRun run =
        RunShell(tool.Dir(), "env -u HOME setpriv --reuid=" + id + " --regid=" + id +
                                 " --clear-groups ./hulmaris </dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(run.out,
                AllOf(StartsWith("Verbinden... OK\nEinloggen... OK\n"), HasSubstr("\nFertig\n")));
    EXPECT_EQ(FilesIn(DayFolder()),
              (std::vector<std::string>{"9987.txt", "9989.txt", "9990.txt", "SHA256SUMS"}));
}

TEST_F(BackupOverSsh, AnUnknownProtocolStopsTheRunBeforeItConnects) {
    tool.WriteIni(
        "[Settings]\nProtocol=telnet\nHost=127.0.0.1\nPort=" + std::to_string(sim->Port()) + "\n");
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, "hulmaris: " + (tool.Dir() / "hulmaris.ini").string() +
                           ": Protocol=telnet: erwartet raw oder ssh\n");
    // Exit code 2 marks a settings error, apart from the 1 of failed connections.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(fs::exists(DayFolder()));
}

TEST_F(BackupOverSsh, RestoresOverSshToo) {
    const std::string snapshot = "hash=ssh-restore|virtualserver_name=Über\\sSSH";
    fs::create_directories(tool.Dir() / "saved");
    // The file has the mark before the snapshot and CR LF after it. The check at the end expects
    // the server to hold the snapshot without either.
    WriteFile(tool.Dir() / "saved" / "9987.txt", "\xEF\xBB\xBF" + snapshot + "\r\n");
    WriteSshIni(Pin());
    const ToolRun run = tool.Run({"restore", "saved/9987.txt", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Verbinden... OK\nEinloggen... OK\n"));
    TQuorvellTS3 raw("127.0.0.1", sim->Port(), false);
    raw.Login("serveradmin", "quorvell-demo");
    // Server 1 is the one on port 9987, the port named by the restored file.
    raw.Use(1, false);
    EXPECT_EQ(raw.ServerSnapshotCreate(false), snapshot);
}

}  // namespace
}  // namespace quorvell::testing
