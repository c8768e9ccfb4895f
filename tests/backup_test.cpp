/*
 * Runs the backup tool end to end against a simulated query server and checks its console output,
 * exit status and the files it leaves in the date-named folder. The Backup fixture writes kWorld
 * to a file, starts a SimProcess on it with any fault flags, then writes the tool's ini for the
 * simulator's port; each test calls tool.Run() and inspects the ToolRun it returns. Tests that
 * need other settings rewrite the ini after Start(), because Start writes its own. Bad settings
 * and the no-ini defaults are checked with a bare ToolFolder and no simulator.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "sim_process.h"
#include "tool_run.h"

namespace quorvell::testing {
namespace {

using ::testing::StartsWith;

// Server 1 and 3 are online, 2 is offline.
constexpr std::string_view kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "server virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline\n"
    "server virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online\n"
    "snapshot 1 hash=Qk1\\/x|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧 virtualserver_hostbanner_url=https:\\/\\/x"
    "|channel_id=1 channel_name=東京\\s☕\n"
    "snapshot 2 hash=b2ZmbGluZQ==|virtualserver_name=Offline\n"
    "snapshot 3 version=3 data=KLUv/QBYbQEAdmlydHVhbHNlcnZlcl9uYW1lPeadseS6rOKYlQ==\n";

// The file stored for port 9987 must be server 1's snapshot line from kWorld byte for byte, with
// escapes and non-ASCII text kept, a UTF-8 byte-order mark in front and CRLF at the end.
constexpr std::string_view kSnapshot1 =
    "\xEF\xBB\xBFhash=Qk1\\/x|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧 virtualserver_hostbanner_url=https:\\/\\/x"
    "|channel_id=1 channel_name=東京\\s☕\r\n";
// The same form for server 3 on port 9989; its data payload is compared only as an opaque string.
constexpr std::string_view kSnapshot3 =
    "\xEF\xBB\xBFversion=3 data=KLUv/QBYbQEAdmlydHVhbHNlcnZlcl9uYW1lPeadseS6rOKYlQ==\r\n";

// The four progress lines every run prints once it has the server list. Tests append the
// per-server lines and "Fertig\n" to it.
constexpr std::string_view kHead =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n";

// A simulator serving kWorld (plus `faults`) and a folder with the tool pointed at it.
class Backup : public ::testing::Test {
protected:
    SimProcess& Start(std::vector<std::string> faults = {}, const std::string& servers = "") {
        const auto world = tool.Dir() / "world.txt";
        // Binary mode keeps the "\n" line ends and the UTF-8 bytes exactly as kWorld holds them.
        std::ofstream(world, std::ios::binary) << kWorld;
        faults.insert(faults.begin(), {"--world", world.string()});
        sim = std::make_unique<SimProcess>(faults);
        tool.WriteIniFor(sim->Port(), servers);
        return *sim;
    }
    // This is where a run with the default Folder setting stores its files. Tests that change
    // Folder build their path themselves.
    std::filesystem::path DateFolder() const { return tool.Dir() / Today(); }
    // The names are sorted so comparisons don't depend on directory order. directory_iterator
    // throws if the folder is missing, so this suits only runs that got past "Erstelle Ordner".
    std::vector<std::string> FilesInDateFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(DateFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Owns the tool's working folder, which holds the ini, world.txt and the backups.
    ToolFolder tool;
    // Stays null until Start() runs.
    std::unique_ptr<SimProcess> sim;
};

// Servers 1 and 3 are online and 2 is offline, so only ports 9987 and 9989 are entered, in that
// order, and a SHA256SUMS file is written beside their files.
TEST_F(Backup, CompleteRunStoresEveryOnlineServer) {
    Start();
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, std::string(kHead) +
                           "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
                           "Betrete Server auf Port 9989... OK\nErstelle Backup... OK\nFertig\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FilesInDateFolder(),
              (std::vector<std::string>{"9987.txt", "9989.txt", "SHA256SUMS"}));
    EXPECT_EQ(ReadFile(DateFolder() / "9987.txt"), kSnapshot1);
    EXPECT_EQ(ReadFile(DateFolder() / "9989.txt"), kSnapshot3);
}

// One row of the Servers table: `servers` is the setting's value and `files` is the sorted list of
// names expected in the date folder.
struct FilterCase {
    std::string name, servers;
    std::string lines;  // what follows the head
    std::vector<std::string> files;
};

TEST_F(Backup, ServersSettingChoosesWhatIsStored) {
    // "2,1" skips offline server 2 without printing anything for it. " 3 , 1" shows that blanks
    // are trimmed and that servers are visited in list order (9987 before 9989), not in setting
    // order. "4" still creates the folder but leaves it empty, with not even SHA256SUMS.
    const FilterCase cases[] = {
        {"one id", "3", "Betrete Server auf Port 9989... OK\nErstelle Backup... OK\n",
         {"9989.txt", "SHA256SUMS"}},
        {"offline ids are passed over", "2,1",
         "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n", {"9987.txt", "SHA256SUMS"}},
        {"blanks around the ids", " 3 , 1",
         "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
         "Betrete Server auf Port 9989... OK\nErstelle Backup... OK\n",
         {"9987.txt", "9989.txt", "SHA256SUMS"}},
        {"an id no server has", "4", "", {}},
    };
    // One simulator serves every case; each case only rewrites the ini.
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's files so they can't count toward this case.
        std::filesystem::remove_all(DateFolder());
        tool.WriteIniFor(sim->Port(), c.servers);
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.out, std::string(kHead) + c.lines + "Fertig\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(FilesInDateFolder(), c.files);
    }
}

// The stale 9987.txt is far longer than the snapshot, so an exact match afterwards shows the file
// was cut to the new length rather than overwritten in place with the old tail left behind.
TEST_F(Backup, SecondRunOnTheSameDayReplacesTheFiles) {
    Start();
    std::filesystem::create_directories(DateFolder());
    std::ofstream(DateFolder() / "9987.txt", std::ios::binary) << "a much longer stale file " << std::string(10000, 'x');
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile(DateFolder() / "9987.txt"), kSnapshot1);
    EXPECT_EQ(FilesInDateFolder(),
              (std::vector<std::string>{"9987.txt", "9989.txt", "SHA256SUMS"}));
}

TEST_F(Backup, FailedLoginEndsRightBehindTheLoginStep) {
    Start();
    // The ini is written by hand with a wrong password. The simulator answers login with error
    // 520, and the run ends with status 1 before the folder step, so no date folder exists.
    tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(sim->Port()) +
                  "\nPass=wrong\n");
    const ToolRun run = tool.Run();
    // The error follows "Einloggen..." directly, with no blank. Its lines are joined by CRLF, and
    // only the last one ends in LF.
    EXPECT_EQ(run.out,
              "Verbinden... OK\nEinloggen...TTS3Error: Die Abfrage konnte nicht ausgeführt "
              "werden.\r\nBefehlsname: login\r\nFehlertext: invalid loginname or password\r\n"
              "Fehlercode: 520\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(DateFolder()));
}

TEST_F(Backup, ErrorDuringASnapshotKeepsTheEarlierFiles) {
    // The fault makes the simulator answer the second serversnapshotcreate with error 1024. The
    // expected output shows the first server's file kept, the run ended at the second server, and
    // SHA256SUMS still present.
    Start({"--fail", "serversnapshotcreate#2=1024"});
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, std::string(kHead) +
                           "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
                           "Betrete Server auf Port 9989... OK\nErstelle Backup...TTS3Error: Die "
                           "Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
                           "serversnapshotcreate\r\nFehlertext: invalid serverID\r\nFehlercode: "
                           "1024\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(FilesInDateFolder(), (std::vector<std::string>{"9987.txt", "SHA256SUMS"}));
    EXPECT_EQ(ReadFile(DateFolder() / "9987.txt"), kSnapshot1);
}

TEST_F(Backup, StalledServerSelectionTimesOut) {
    // The simulator never answers the server-selection command, so the tool gives up after its 5
    // second read time-out and reports TTimeoutError.
    Start({"--stall", "use"});
    const ToolRun run = tool.Run();
    EXPECT_THAT(run.out, StartsWith(std::string(kHead) +
                                    "Betrete Server auf Port 9987...TTimeoutError: Die Abfrage "
                                    "wurde nicht innerhalb von 5 Sekunden erfüllt."));
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(Backup, TheSnapshotIsAwaitedPastTheOrdinaryReadTimeOut) {
    // Only the snapshot command stalls, so entering server 1 succeeds and the tool then waits for
    // the snapshot.
    auto& simulator = Start({"--stall", "serversnapshotcreate"});
    ToolRun run;
    std::atomic<bool> ended{false};
    // The run happens on its own thread so this thread can watch it and end the simulator while
    // the tool is still waiting.
    std::thread tool_thread([&] {
        run = tool.Run();
        ended = true;
    });
    // Well past the ordinary 5 s read time-out the tool still waits (SnapshotTimeout is 600 s
    // unless set); ending the server then ends the wait.
    std::this_thread::sleep_for(6500ms);
    // `ended` is atomic because the tool thread writes it while this thread reads it. Here it must
    // still be false after 6.5 s.
    EXPECT_FALSE(ended);
    // Killing the simulator drops the connection. The expected output shows the wait then ends as
    // a TTimeoutError at "Erstelle Backup". join() comes before any read of `run`, because the
    // thread writes it.
    simulator.Signal(SIGKILL);
    tool_thread.join();
    EXPECT_THAT(run.out, StartsWith(std::string(kHead) +
                                    "Betrete Server auf Port 9987... OK\nErstelle "
                                    "Backup...TTimeoutError: "));
    EXPECT_EQ(run.exitCode, 1);
}

// A server that sends no byte of a snapshot for SnapshotTimeout seconds fails that step like a
// lost connection, and the run ends.
TEST_F(Backup, AStalledSnapshotEndsWithinSnapshotTimeout) {
    Start({"--stall", "serversnapshotcreate"});
    // SnapshotTimeout=1 goes in as extra ini text. The 60 s bound is far below the 600 s default,
    // so passing it shows the setting was applied.
    tool.WriteIniFor(sim->Port(), "", "SnapshotTimeout=1\n");
    const auto start = std::chrono::steady_clock::now();
    // The 120 s limit only keeps a hanging tool from blocking the test run.
    const ToolRun run = tool.Run(120s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_THAT(run.out,
                StartsWith(std::string(kHead) + "Betrete Server auf Port 9987... OK\nErstelle "
                                                "Backup...TTimeoutError: "));
    EXPECT_EQ(run.exitCode, 1);
    // A snapshot that timed out leaves no partial file behind.
    EXPECT_FALSE(std::filesystem::exists(DateFolder() / "9987.txt"));
}

// Windows Notepad saves "Unicode" as UTF-16 with a byte-order mark: such an ini works like its
// UTF-8 form, a folder name with umlauts included.
TEST_F(Backup, ReadsAnIniSavedAsUtf16) {
    Start();
    std::u16string port;
    // Each digit is ASCII, so widening it gives the same UTF-16 code unit.
    for (const char digit : std::to_string(sim->Port())) port += static_cast<char16_t>(digit);
    const std::u16string ini = u"[Settings]\r\nHost=127.0.0.1\r\nPort=" + port +
                               u"\r\nPass=quorvell-demo\r\nFolder=Sicherungen Äö\r\n";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        // FF FE marks little endian and FE FF big endian. Each code unit is then split into its
        // two bytes; 'P' (0x0050), for example, becomes 50 00 in the little-endian pass and 00 50
        // in the big-endian one.
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t c : ini) {
            const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        tool.WriteIni(bytes);
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.out, std::string(kHead) +
                               "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
                               "Betrete Server auf Port 9989... OK\nErstelle Backup... OK\n"
                               "Fertig\n");
        EXPECT_EQ(run.exitCode, 0);
        // The u8 literal gives the folder's UTF-8 name, which is the name the tool must have
        // created from the UTF-16 value.
        const auto folder = tool.Dir() / std::filesystem::path(u8"Sicherungen Äö") / Today();
        EXPECT_EQ(ReadFile(folder / "9987.txt"), kSnapshot1);
        // Removes this pass's folder so the next pass can't pass on the files left by this one.
        std::filesystem::remove_all(folder.parent_path());
    }
}

// `args` holds extra command-line arguments; with none, the tool runs a backup.
struct BadSetting {
    std::string name, ini;
    std::string says;  // what follows "hulmaris: <ini file>: "
    std::vector<std::string> args = {};
};

// A value the tool cannot use stops it before it connects, whatever the command: exit status 2,
// one line naming the file, key and value, and nothing written.
TEST(BadSettings, StopTheToolBeforeItConnects) {
    // This part of the message is shared by every Port case.
    const std::string ports = "erwartet eine ganze Zahl von 1 bis 65535";
    // The cases cover a trailing comment, the letter O in place of zeros (1OO12), an out-of-range
    // port, a bad Servers list, values with units, a malformed HostKey, an unknown key, a missing
    // section and truncated UTF-16. The restore and verify rows show that every command checks the
    // ini first.
    const BadSetting cases[] = {
        {"a comment behind the port", "[Settings]\nHost=127.0.0.1\nPort=10012 ; Instanz B\n",
         "Port=10012 ; Instanz B: " + ports + "; ein Kommentar steht auf einer eigenen Zeile"},
        {"letters in the port", "[Settings]\nPort=1OO12\n", "Port=1OO12: " + ports},
        {"a port above 65535", "[Settings]\nPort=75547\n", "Port=75547: " + ports},
        {"a server that is no id", "[Settings]\nServers=1, x\n",
         "Servers=1, x: „x“ ist keine ID eines virtuellen Servers (erwartet IDs ab 1, durch "
         "Kommas getrennt, z. B. 1,3)"},
        {"commas alone", "[Settings]\nServers=,\n",
         "Servers=,: ein leerer Eintrag (erwartet IDs ab 1, durch Kommas getrennt, z. B. 1,3)"},
        {"keep days with a unit", "[Settings]\nKeepDays=30 days\n",
         "KeepDays=30 days: erwartet eine ganze Zahl von Tagen (0: alle behalten)"},
        {"a snapshot timeout with a unit", "[Settings]\nSnapshotTimeout=10 min\n",
         "SnapshotTimeout=10 min: erwartet eine ganze Zahl von Sekunden von 0 bis 86400 (0: ohne "
         "Grenze)"},
        {"a host key that is no fingerprint", "[Settings]\nProtocol=ssh\nHostKey=ssh-rsa AAAA\n",
         "HostKey=ssh-rsa AAAA: „ssh-rsa AAAA“ ist kein SHA256-Fingerabdruck, wie OpenSSH ihn "
         "zeigt "
         "(SHA256: und 43 Zeichen Base64)"},
        {"a typo in a key", "[Settings]\nKepDays=30\n",
         "KepDays=30: unbekannter Schlüssel (bekannt sind Host, Port, User, Pass, Servers, Folder, "
         "KeepDays, FloodControl, SnapshotTimeout, Protocol, HostKey, KnownHosts, Files)"},
        {"no [Settings] section", "[Setings]\nPort=10012\n",
         "kein Abschnitt [Settings] darin; die Einstellungen stehen unter einer Zeile [Settings]"},
        {"broken UTF-16", "\xFF\xFE[\0S\0", "kein gültiges UTF-16: ein Zeichen ist unvollständig"},
        {"restore too",
         "[Settings]\nPort=75547\n",
         "Port=75547: " + ports,
         {"restore", "9987.txt", "--yes"}},
        {"verify too", "[Settings]\nPort=75547\n", "Port=75547: " + ports, {"verify"}},
    };
    ToolFolder tool;
    // A small snapshot file gives the restore case an existing file to name.
    WriteFile(tool.Dir() / "9987.txt", "\xEF\xBB\xBFhash=x|virtualserver_name=x\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool.WriteIni(c.ini);
        const ToolRun run = tool.Run(c.args);
        // The expected output is exactly one line: the tool name, the full ini path, then the
        // message.
        EXPECT_EQ(run.out,
                  "hulmaris: " + (tool.Dir() / "hulmaris.ini").string() + ": " + c.says + "\n");
        EXPECT_EQ(run.exitCode, 2);
        // No case may create a date folder.
        EXPECT_FALSE(std::filesystem::exists(tool.Dir() / Today()));
    }
}

TEST_F(Backup, FolderThatCannotBeCreatedFailsNamingThePathAndTheReason) {
    Start();
    // A regular file now sits at the date folder's path, so creating the folder must fail with
    // not_a_directory.
    std::ofstream(DateFolder()) << "a regular file where the date folder must go";
    ToolRun run = tool.Run();
    const std::string failed =
        "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... FEHLGESCHLAGEN!\n";
    // The reason is built with make_error_code(...).message(), so it matches the platform's own
    // wording.
    EXPECT_EQ(run.out, failed + DateFolder().string() + ": " +
                           std::make_error_code(std::errc::not_a_directory).message() + "\n");
    EXPECT_EQ(run.exitCode, 1);

    // A backup folder whose name no file system takes.
    const std::string tooLong(300, 'x');
    tool.WriteIniFor(sim->Port(), "", "Folder=" + tooLong + "\n");
    run = tool.Run();
    EXPECT_EQ(run.out, failed + (tool.Dir() / tooLong / Today()).string() + ": " +
                           std::make_error_code(std::errc::filename_too_long).message() + "\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(BackupWithoutSettings, UsesTheDefaults) {
    ToolFolder tool;
    // No ini has been written, so the tool runs with its built-in settings.
    const ToolRun run = tool.Run();
    // Nothing listens on the default port here, so the defaults show in the connection error.
    if (run.out.starts_with("Verbinden... OK")) GTEST_SKIP() << "a server answers on localhost:10011";
    EXPECT_THAT(run.out, StartsWith("Verbinden...TConnectionError: "));
    EXPECT_THAT(run.out, ::testing::HasSubstr("localhost:10011"));
    EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace quorvell::testing
