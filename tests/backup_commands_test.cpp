/*
 * Runs the built tool through ToolFolder against a simulated query server started by SimProcess,
 * as an admin would, and checks its exact console output, exit codes and files for backup, verify,
 * restore, retention, configuration and usage errors. The Commands fixture loads a fixed world of
 * three servers, two of them online, into the simulator; the test library's own client reads and
 * deploys snapshots directly, both to change the servers behind the tool's back and to see what a
 * restore left on them. Options passed to Start make the simulator fail, stall or close the
 * connection on a chosen command. sim stays null until Start, so each Commands test calls Start
 * before anything that needs the simulator.
 */
#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "sim_process.h"
#include "tool_run.h"

// The tool's commands beyond the plain backup, run as an admin runs them: the real binary
// against the simulator.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::hulmaris::testing::NamesIn;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Server 7 on port 9987 and server 3 on 9988 (ids not in port order), and an offline one.
constexpr std::string_view kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=7 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_name=Grüße\\saus\\sMünchen\\s🎧\n"
    "server virtualserver_id=3 virtualserver_port=9988 virtualserver_status=online "
    "virtualserver_name=東京\\s☕\n"
    "server virtualserver_id=5 virtualserver_port=9989 virtualserver_status=offline "
    "virtualserver_name=Ruhe\n"
    "snapshot 7 hash=Xk9\\/2mBq|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧 "
    "virtualserver_welcomemessage=Willkommen!|channel_id=1 channel_name=Straßenfest\\s–\\s☕\n"
    "snapshot 3 version=3 data=KLUv/QBYbQEAdmlydHVhbHNlcnZlcl9uYW1lPeadseS6rOKYlQ==\n";

// Every snapshot file the tool writes begins with this byte-order mark and ends with CR LF.
const std::string kMark = "\xEF\xBB\xBF";
// The snapshots of servers 7 and 3 exactly as kWorld gives them, one in the hash=…|… form and one
// in the version=N data=… form.
const std::string kSnapshot7 =
    "hash=Xk9\\/2mBq|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧 "
    "virtualserver_welcomemessage=Willkommen!|channel_id=1 channel_name=Straßenfest\\s–\\s☕";
const std::string kSnapshot3 =
    "version=3 data=KLUv/QBYbQEAdmlydHVhbHNlcnZlcl9uYW1lPeadseS6rOKYlQ==";
// States that Deploy puts on the servers so they differ from what the backup saved.
const std::string kChanged7 = "hash=changed|virtualserver_name=Anders\\s✓";
const std::string kChanged3 = "version=3 data=Q0hBTkdFRA==";

// The progress lines of a backup of kWorld: only the two online servers, in port order; the
// offline server on 9989 gets no lines.
const std::string kBackupLines =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n"
    "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
    "Betrete Server auf Port 9988... OK\nErstelle Backup... OK\n";

// A simulator serving kWorld and a folder with the tool pointed at it; the library changes
// and reads the servers' snapshots as another admin would.
class Commands : public ::testing::Test {
protected:
    // faults are extra simulator options; --world and the world file's path are put first, and the
    // ini file is then pointed at the new simulator's port. Calling Start again replaces the
    // simulator, since assigning the unique_ptr destroys the old one.
    void Start(std::vector<std::string> faults = {}) {
        const auto world = tool.Dir() / "world.txt";
        WriteFile(world, std::string(kWorld));
        faults.insert(faults.begin(), {"--world", world.string()});
        sim = std::make_unique<SimProcess>(faults);
        tool.WriteIniFor(sim->Port());
    }
    // The day folder's name and path.
    std::string Day() const { return Today(); }
    fs::path DayFolder() const { return tool.Dir() / Today(); }

    ToolRun Run(const std::vector<std::string>& args) const { return tool.Run(args); }
    // Runs a plain backup and fails the test unless it prints exactly kBackupLines and Fertig and
    // exits with 0; the run is returned for further checks.
    ToolRun BackUp() const {
        const ToolRun run = tool.Run();
        EXPECT_EQ(run.out, kBackupLines + "Fertig\n");
        EXPECT_EQ(run.exitCode, 0);
        return run;
    }

    // Logs in through the library, apart from the tool, and returns server sid's current snapshot,
    // so a test sees what a restore really put on the server.
    std::string SnapshotOf(std::int64_t sid) const {
        TQuorvellTS3 client("127.0.0.1", sim->Port(), false);
        client.Login("serveradmin", "quorvell-demo");
        client.Use(sid, false);
        return client.ServerSnapshotCreate(true);
    }
    // Puts a state on server sid as another admin would, between the tool's runs.
    void Deploy(std::int64_t sid, const std::string& snapshot) const {
        TQuorvellTS3 client("127.0.0.1", sim->Port(), false);
        client.Login("serveradmin", "quorvell-demo");
        client.Use(sid, false);
        client.ServerSnapshotDeploy(snapshot, true);
    }
    // Safety copies are found by name: every entry of today's day folder containing
    // .before-restore-.
    std::vector<std::string> SafetyCopies() const {
        std::vector<std::string> copies;
        for (const auto& name : NamesIn(DayFolder()))
            if (name.find(".before-restore-") != std::string::npos) copies.push_back(name);
        return copies;
    }
    // sha256sum with --strict also fails on any improperly formatted line, so a pass shows that
    // SHA256SUMS has the exact line format as well as matching hashes.
    ToolRun CheckSums() const {
        return RunShell(DayFolder(), "sha256sum --check --strict SHA256SUMS");
    }
    // What the target line tells of the server instance the ini file leads to.
    std::string Instance() const {
        return " auf 127.0.0.1, Query-Port " + std::to_string(sim->Port()) +
               " (Einstellungen: " + (tool.Dir() / "hulmaris.ini").string() + ")";
    }

    ToolFolder tool;
    // Members are destroyed in reverse order of declaration, so the simulator stops before the
    // tool folder is removed.
    std::unique_ptr<SimProcess> sim;
};

TEST_F(Commands, BackupThenVerifyPassesAndSha256sumAgrees) {
    Start();
    BackUp();
    EXPECT_EQ(ReadFile(DayFolder() / "9987.txt"), kMark + kSnapshot7 + "\r\n");
    EXPECT_EQ(ReadFile(DayFolder() / "9988.txt"), kMark + kSnapshot3 + "\r\n");

    // sha256sum prints one OK line per entry of SHA256SUMS, in the list's order.
    const ToolRun sums = CheckSums();
    EXPECT_EQ(sums.out, "9987.txt: OK\n9988.txt: OK\n");
    EXPECT_EQ(sums.exitCode, 0);

    const std::string d = Day();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // verify with no argument, with the day folder's name and with files in any order all check
    // the same files; each path is printed as given, "./" included, and named files are checked in
    // the order named.
    const Case cases[] = {
        {{"verify"}, "Prüfe " + d + "/9987.txt... OK\nPrüfe " + d + "/9988.txt... OK\n"},
        {{"verify", d}, "Prüfe " + d + "/9987.txt... OK\nPrüfe " + d + "/9988.txt... OK\n"},
        {{"verify", d + "/9988.txt", "./" + d + "/9987.txt"},
         "Prüfe " + d + "/9988.txt... OK\nPrüfe ./" + d + "/9987.txt... OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.exitCode, 0);
    }
}

struct Damage {
    std::string name;
    // apply damages the fresh backup's day folder; passing names a file that must still pass,
    // which shows verify goes on after a failure.
    std::function<void(const fs::path& day)> apply;
    std::string line;  // the failing file's line, after "Prüfe <day>/"
    std::string passing;
};

TEST_F(Commands, VerifyFailsOnEveryDamageAndNamesTheFile) {
    // The truncated file is reported for its missing CR LF rather than a checksum mismatch.
    const Damage cases[] = {
        {"a changed byte",
         [](const fs::path& day) {
             std::string bytes = ReadFile(day / "9987.txt");
             bytes[bytes.find("Willkommen")] = 'w';
             WriteFile(day / "9987.txt", bytes);
         },
         "9987.txt... FEHLER: Prüfsumme weicht von SHA256SUMS ab: Datei verändert oder beschädigt",
         "9988.txt"},
        {"a truncated file",
         [](const fs::path& day) {
             WriteFile(day / "9988.txt", ReadFile(day / "9988.txt").substr(0, 30));
         },
         "9988.txt... FEHLER: endet nicht mit CR LF (abgeschnitten?)", "9987.txt"},
        {"a missing file", [](const fs::path& day) { fs::remove(day / "9988.txt"); },
         "9988.txt... FEHLER: in SHA256SUMS aufgeführt, aber nicht vorhanden", "9987.txt"},
        {"an extra unlisted file",
         [](const fs::path& day) { fs::copy_file(day / "9987.txt", day / "9990.txt"); },
         "9990.txt... FEHLER: fehlt in SHA256SUMS", "9987.txt"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh backup, so damages never add up across cases.
        fs::remove_all(DayFolder());
        BackUp();
        c.apply(DayFolder());
        const ToolRun run = Run({"verify"});
        EXPECT_THAT(run.out, HasSubstr("Prüfe " + Day() + "/" + c.line + "\n"));
        EXPECT_THAT(run.out, HasSubstr("Prüfe " + Day() + "/" + c.passing + "... OK\n"));
        // One failing file is enough for exit status 1.
        EXPECT_EQ(run.exitCode, 1);
    }
}

TEST_F(Commands, VerifyChecksTheFormOfAFolderWithoutChecksums) {
    Start();
    BackUp();
    // Without SHA256SUMS verify only notes the fact and still checks the form of each file.
    fs::remove(DayFolder() / "SHA256SUMS");
    const std::string d = Day();
    ToolRun run = Run({"verify"});
    EXPECT_EQ(run.out, "Hinweis: " + d + "/SHA256SUMS fehlt, Prüfsummen werden nicht verglichen\n" +
                           "Prüfe " + d + "/9987.txt... OK\nPrüfe " + d + "/9988.txt... OK\n");
    EXPECT_EQ(run.exitCode, 0);

    // Written without the mark, 9988.txt fails the mark check even though no hash is compared.
    WriteFile(DayFolder() / "9988.txt", kSnapshot3 + "\r\n");
    run = Run({"verify"});
    EXPECT_THAT(run.out, HasSubstr("Prüfe " + d +
                                   "/9988.txt... FEHLER: beginnt nicht mit der "
                                   "UTF-8-Kennung (BOM)\n"));
    EXPECT_EQ(run.exitCode, 1);
}

TEST(VerifyWithoutBackups, FailsAndSaysWhereItLooked) {
    ToolFolder tool;
    // With only this folder present verify finds no day folder and says where it looked.
    fs::create_directories(tool.Dir() / "2026-02-30");  // no real date
    ToolRun run = tool.Run({"verify"});
    EXPECT_EQ(run.out, "Kein Tagesordner (jjjj-mm-tt) in " + tool.Dir().string() + " gefunden\n");
    EXPECT_EQ(run.exitCode, 1);

    // A folder with a real date but no snapshot file is found and then fails.
    fs::create_directories(tool.Dir() / "2026-02-27");
    run = tool.Run({"verify"});
    EXPECT_EQ(run.out, "Prüfe 2026-02-27... FEHLER: keine Snapshot-Dateien darin\n");
    EXPECT_EQ(run.exitCode, 1);

    // A path that does not exist fails on its own line.
    run = tool.Run({"verify", "no-such-folder/9987.txt"});
    EXPECT_EQ(run.out, "Prüfe no-such-folder/9987.txt... FEHLER: nicht vorhanden\n");
    EXPECT_EQ(run.exitCode, 1);
}

// The simulator's own world is what a demo backs up: its snapshots must have the forms real
// servers write, or the demo's backup fails its own check.
TEST(DemoWorld, ABackupOfTheBuiltInWorldPassesVerify) {
    ToolFolder tool;
    // Without --world the simulator serves its built-in world.
    SimProcess sim;
    tool.WriteIniFor(sim.Port());
    const ToolRun backup = tool.Run();
    EXPECT_THAT(backup.out, EndsWith("Fertig\n"));
    EXPECT_EQ(backup.exitCode, 0);
    const fs::path day = tool.Dir() / Today();
    // The built-in world covers both snapshot forms, version=3 on 9987 and hash= on 9989.
    EXPECT_THAT(ReadFile(day / "9987.txt"), StartsWith(kMark + "version=3 data="));
    EXPECT_THAT(ReadFile(day / "9989.txt"), StartsWith(kMark + "hash="));

    const ToolRun verify = tool.Run({"verify"});
    const std::string d = Today();
    // 10000.txt is checked first because names are ordered bytewise and '1' sorts before '9'.
    EXPECT_EQ(verify.out, "Prüfe " + d + "/10000.txt... OK\nPrüfe " + d +
                              "/9987.txt... OK\nPrüfe " + d + "/9989.txt... OK\n");
    EXPECT_EQ(verify.exitCode, 0);
}

// The whole cycle: back up, another admin changes both servers, restore each, back up again.
TEST_F(Commands, RestoreBringsBackTheSavedServersByteForByte) {
    Start();
    BackUp();
    const std::string first9987 = ReadFile(DayFolder() / "9987.txt");
    const std::string first9988 = ReadFile(DayFolder() / "9988.txt");
    // Both servers are changed behind the tool's back after the backup.
    Deploy(7, kChanged7);
    Deploy(3, kChanged3);

    const std::string d = Day();
    // --yes answers the question restore would otherwise ask.
    ToolRun run = Run({"restore", d + "/9987.txt", "--yes"});
    // ASSERT stops the test here, because front() below needs exactly one copy.
    ASSERT_EQ(SafetyCopies().size(), 1u) << run.out;
    const std::string copy = SafetyCopies().front();
    EXPECT_THAT(copy, StartsWith("9987.before-restore-"));
    // The file is checked before any connection, and the server's current state is saved as a
    // safety copy before the snapshot is played in.
    EXPECT_EQ(run.out, "Prüfe Datei " + d + "/9987.txt... OK\nVerbinden... OK\nEinloggen... OK\n" +
                           "Suche Zielserver... OK\n" +
                           "Ziel: Server-ID 7, Port 9987, Name „Grüße aus München 🎧“" +
                           Instance() + "\n" +
                           "Betrete Server auf Port 9987... OK\n" + "Sichere jetzigen Stand nach " +
                           d + "/" + copy + "... OK\nSpiele Snapshot ein... OK\nFertig\n");
    EXPECT_EQ(run.exitCode, 0);
    // The server holds the saved snapshot without the mark and CR LF the file adds.
    EXPECT_EQ(SnapshotOf(7), kSnapshot7);
    // The state before the restore is kept, in our file format, and listed.
    EXPECT_EQ(ReadFile(DayFolder() / copy), kMark + kChanged7 + "\r\n");

    // --sid 3 names the server that the port 9988 in the file name would also pick.
    run = Run({"restore", d + "/9988.txt", "--sid", "3", "--yes"});
    EXPECT_THAT(run.out, HasSubstr("Ziel: Server-ID 3, Port 9988, Name „東京 ☕“" + Instance() + "\n"));
    EXPECT_THAT(run.out, EndsWith("Spiele Snapshot ein... OK\nFertig\n"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(SnapshotOf(3), kSnapshot3);
    EXPECT_EQ(SafetyCopies().size(), 2u);

    // A second backup today overwrites both files; matching the first backup byte for byte shows
    // the restore round-trips.
    BackUp();
    EXPECT_EQ(ReadFile(DayFolder() / "9987.txt"), first9987);
    EXPECT_EQ(ReadFile(DayFolder() / "9988.txt"), first9988);
    const ToolRun sums = CheckSums();
    EXPECT_EQ(sums.exitCode, 0) << sums.out;
    EXPECT_THAT(sums.out, HasSubstr(copy + ": OK\n"));
    // Four lines: the two snapshot files and the two safety copies, all listed in SHA256SUMS.
    EXPECT_EQ(std::count(sums.out.begin(), sums.out.end(), '\n'), 4);
    run = Run({"verify"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

// The files and SHA256SUMS exactly as the tool wrote them when it took each snapshot whole, in
// the simulator's large pieces and one byte at a time: the hashes of the generated snapshot's
// files are those of that earlier tool (the simulator gives the same bytes for the same size).
TEST_F(Commands, StreamedFilesAndChecksumsAreTheBytesTheToolHasAlwaysWritten) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::uintmax_t size9988;
        std::string sha9988;
    };
    // Each file size checked is five bytes over the number after "3=": the three bytes of the mark
    // plus CR LF. The hashes are fixed, so any change in the bytes the simulator sends or the tool
    // writes shows here.
    const Case cases[] = {
        {"3 MB in large pieces",
         {"--snapshot-bytes", "3=3000001"},
         3000006,
         "0a68a63388dd621b2116e8283b5a2563b78ecf8fd8aecfca24ed842b7784f63c"},
        {"20 kB one byte per write",
         {"--snapshot-bytes", "3=20011", "--byte-by-byte"},
         20016,
         "d238769ac799daee2b99617754f7382f859a9d1d48a298c038c429316e442f85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The day folder is removed and Start runs inside the loop, so each case has its own
        // simulator options and a fresh list.
        fs::remove_all(DayFolder());
        Start(c.options);
        BackUp();
        EXPECT_EQ(ReadFile(DayFolder() / "9987.txt"), kMark + kSnapshot7 + "\r\n");
        EXPECT_EQ(fs::file_size(DayFolder() / "9988.txt"), c.size9988);
        // Only the two online servers are listed, in name order.
        EXPECT_EQ(ReadFile(DayFolder() / "SHA256SUMS"),
                  "62c14978a12cde62622f3f74a90bc05fd6407f985d9b6211db823e5d823d51b3  9987.txt\n" +
                      c.sha9988 + "  9988.txt\n");
        EXPECT_EQ(CheckSums().exitCode, 0);
    }
}

// Snapshots far larger than any piece they travel in, both ways: backed up, changed, restored
// from the file (the large state before it saved as the safety copy), backed up again.
TEST_F(Commands, RestoreOfALargeSnapshotRoundTripsByteForByte) {
    Start({"--snapshot-bytes", "3=6000017"});
    BackUp();
    // The file is copied out of the day folder, since the next backup overwrites it there.
    const fs::path saved = tool.Dir() / "9988.txt";
    fs::copy_file(DayFolder() / "9988.txt", saved);
    std::string changed = kChanged3;
    // changed grows past two million bytes, so the safety copy is large as well.
    for (int i = 0; changed.size() < 2'000'000; ++i)
        changed += "|channel_id=" + std::to_string(i) + " channel_name=Ände\\srung\\s✓";
    Deploy(3, changed);

    // The port in the file's name picks the server.
    const ToolRun run = Run({"restore", saved.string(), "--yes"});
    EXPECT_THAT(run.out, HasSubstr("Ziel: Server-ID 3, Port 9988, Name „東京 ☕“" + Instance() + "\n"));
    EXPECT_THAT(run.out, EndsWith("Spiele Snapshot ein... OK\nFertig\n"));
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(SafetyCopies().size(), 1u);
    // EXPECT_TRUE on == keeps a failure from printing the multi-megabyte strings that EXPECT_EQ
    // would show.
    EXPECT_TRUE(ReadFile(DayFolder() / SafetyCopies().front()) == kMark + changed + "\r\n");

    BackUp();
    // 6000022 is the 6000017 bytes asked for plus the three mark bytes and CR LF.
    EXPECT_EQ(fs::file_size(DayFolder() / "9988.txt"), 6000022u);
    EXPECT_TRUE(ReadFile(DayFolder() / "9988.txt") == ReadFile(saved));
    const ToolRun sums = CheckSums();
    EXPECT_EQ(sums.exitCode, 0) << sums.out;
}

TEST_F(Commands, RestoreWithoutTerminalOrYesChangesNothing) {
    Start();
    BackUp();
    Deploy(7, kChanged7);
    const ToolRun run = Run({"restore", Day() + "/9987.txt"});
    EXPECT_EQ(run.out,
              "hulmaris: restore: ohne Terminal nur mit --yes; nichts verändert\n"
              "Hilfe: hulmaris --help\n");
    // Exit status 2 marks a refused call: the server keeps its changed state and no safety copy is
    // made.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(SnapshotOf(7), kChanged7);
    EXPECT_TRUE(SafetyCopies().empty());
}

TEST_F(Commands, RestoreOnATerminalAsksAndTakesOnlyYesForAnAnswer) {
    Start();
    BackUp();
    Deploy(7, kChanged7);
    const std::string question = "Diesen Server mit " + Day() +
                                 "/9987.txt überschreiben? Sein jetziger Stand wird vorher "
                                 "gesichert. [j/N] ";
    // Only "j" counts as yes: an empty answer, "n", "nein" and "jein" all abort with exit 1 and
    // leave server and folder as they were.
    for (const std::string answer : {"", "n", "nein", "jein"}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        const ToolRun run = tool.RunOnTerminal({"restore", Day() + "/9987.txt"}, answer);
        EXPECT_THAT(run.out, HasSubstr("Ziel: Server-ID 7, Port 9987"));
        EXPECT_THAT(run.out, HasSubstr(question));
        EXPECT_THAT(run.out, HasSubstr("Abgebrochen: nichts verändert"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(SnapshotOf(7), kChanged7);
        EXPECT_TRUE(SafetyCopies().empty());
    }
    const ToolRun run = tool.RunOnTerminal({"restore", Day() + "/9987.txt"}, "j");
    EXPECT_THAT(run.out, HasSubstr("Spiele Snapshot ein... OK"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(SnapshotOf(7), kSnapshot7);
}

struct RefusedFile {
    std::string name, bytes, reason;
    bool listedTwice = false;  // the folder's SHA256SUMS names the file twice, with its hash
};

TEST(RestoreRefuses, ABadFileBeforeConnecting) {
    // Offsets count from the file's first byte, mark included: 3 mark bytes plus "hash=a|b" put
    // the CR at 11; "hash=a|" without a mark puts the NUL at 7; mark, "hash=a|" and "Gr" put the
    // invalid byte at 12.
    const RefusedFile cases[] = {
        {"line break inside", kMark + "hash=a|b\r\nhash=c|d\r\n",
         "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 11)"},
        {"NUL byte", std::string("hash=a|\0b", 9), "enthält ein NUL-Byte (Byte-Offset 7)"},
        {"invalid UTF-8",
         kMark + "hash=a|Gr\xFC\xDF"
                 "e\r\n",
         "ist kein gültiges UTF-8 (Byte-Offset 12)"},
        {"empty file", "", "ist leer: kein Snapshot darin"},
        {"mark alone", kMark, "ist leer: kein Snapshot darin"},
        {"text of another kind", "hello world\n",
         "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)"},
        {"fields without the hash", kMark + "virtualserver_name=x|channel_id=1\r\n",
         "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)"},
        {"listed twice in SHA256SUMS", kMark + "hash=a|b\r\n",
         "steht mehrfach in SHA256SUMS: unklar, welche Prüfsumme gilt", true},
    };
    ToolFolder tool;
    // Nothing listens there: a run that got as far as connecting would say so.
    std::string closedPort;
    {
        // The block ends the simulator, so its port is known but free.
        SimProcess gone;
        closedPort = std::to_string(gone.Port());
    }
    tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=" + closedPort + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(tool.Dir() / "9987.txt", c.bytes);
        // SHA256SUMS is removed each time so that only the listed-twice case has a list.
        fs::remove(tool.Dir() / "SHA256SUMS");
        if (c.listedTwice) {
            // sha256sum's own output line, written twice, gives two entries with the right hash
            // for one name.
            const std::string line = RunShell(tool.Dir(), "sha256sum 9987.txt").out;
            WriteFile(tool.Dir() / "SHA256SUMS", line + line);
        }
        const ToolRun run = tool.Run({"restore", "9987.txt", "--yes"});
        // Every refusal names the file as given and ends in "nichts verändert".
        EXPECT_EQ(run.out, "Prüfe Datei 9987.txt... FEHLER: " + c.reason + "; nichts verändert\n");
        EXPECT_EQ(run.exitCode, 1);
    }
}

TEST_F(Commands, RestoreRefusesAFileThatNoLongerMatchesItsChecksum) {
    Start();
    BackUp();
    Deploy(7, kChanged7);
    std::string bytes = ReadFile(DayFolder() / "9987.txt");
    // One byte is changed after the backup, so the file no longer matches its hash in SHA256SUMS.
    bytes[bytes.find("Willkommen")] = 'w';
    WriteFile(DayFolder() / "9987.txt", bytes);
    const ToolRun run = Run({"restore", Day() + "/9987.txt", "--yes"});
    EXPECT_EQ(run.out, "Prüfe Datei " + Day() +
                           "/9987.txt... FEHLER: Prüfsumme weicht von SHA256SUMS ab: Datei "
                           "verändert oder beschädigt; nichts verändert\n");
    EXPECT_EQ(run.exitCode, 1);
    // The server keeps the state it had before the refused restore.
    EXPECT_EQ(SnapshotOf(7), kChanged7);
}

struct ForeignFile {
    std::string name, bytes;
};

TEST_F(Commands, RestoreTakesFilesOfOtherToolsAsTheyStand) {
    const std::string snapshot = "hash=fremd|virtualserver_name=Ünïcödé\\s👾 channel_name=a\\pb";
    // Files outside a day folder are accepted with or without the mark and with LF or no line end
    // at all; the server gets the snapshot without either.
    const ForeignFile cases[] = {
        {"no mark, LF", snapshot + "\n"},
        {"no mark, no line end", snapshot},
        {"mark, LF", kMark + snapshot + "\n"},
        {"mark, no line end", kMark + snapshot},
    };
    Start();
    fs::create_directories(tool.Dir() / "other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The day folder, where restore puts its safety copy, is removed so each case starts
        // without one.
        fs::remove_all(DayFolder());
        Deploy(3, kChanged3);
        WriteFile(tool.Dir() / "other" / "9988.txt", c.bytes);
        const ToolRun run = Run({"restore", "other/9988.txt", "--yes"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(SnapshotOf(3), snapshot);
    }
}

struct TargetCase {
    std::string name;
    std::vector<std::string> args;  // after "restore"
    std::string target;             // the "Ziel" line, or the failure's start
    std::int64_t changedSid;        // 0: none
};

TEST_F(Commands, RestorePicksTheServerByIdPortOrFileName) {
    // An explicit --port or --sid wins over the port in the file name, and a name without a port
    // needs --sid. An unknown port or id fails at the server search, each with its own error text.
    const TargetCase cases[] = {
        {"port from the name", {"saved/9988.txt"}, "Ziel: Server-ID 3, Port 9988", 3},
        {"port from a safety copy's name",
         {"saved/9987.before-restore-101530.txt"},
         "Ziel: Server-ID 7, Port 9987",
         7},
        {"--port before the name",
         {"saved/9988.txt", "--port", "9987"},
         "Ziel: Server-ID 7, Port 9987",
         7},
        {"--sid before the name",
         {"saved/9987.txt", "--sid", "3"},
         "Ziel: Server-ID 3, Port 9988",
         3},
        {"--sid for a name without port",
         {"saved/archiv.txt", "--sid", "7"},
         "Ziel: Server-ID 7",
         7},
        {"unknown port",
         {"saved/9988.txt", "--port", "12345"},
         "Suche Zielserver...TTS3Error: Die Abfrage konnte nicht ausgeführt werden.",
         0},
        {"unknown id",
         {"saved/9988.txt", "--sid", "99"},
         "Suche Zielserver...std::runtime_error: kein virtueller Server mit der ID 99\n",
         0},
    };
    Start();
    const std::string saved = "hash=saved|virtualserver_name=Gesichert";
    fs::create_directories(tool.Dir() / "saved");
    // All saved files hold the same snapshot, so only which server ends up holding it tells the
    // cases apart.
    for (const char* name :
         {"9987.txt", "9988.txt", "9987.before-restore-101530.txt", "archiv.txt"})
        WriteFile(tool.Dir() / "saved" / name, kMark + saved + "\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DayFolder());
        // Both servers get changed states before every case, so a restore's target is the only one
        // holding saved afterwards.
        Deploy(7, kChanged7);
        Deploy(3, kChanged3);
        std::vector<std::string> args{"restore"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--yes");
        const ToolRun run = Run(args);
        EXPECT_THAT(run.out, HasSubstr(c.target));
        // changedSid 0 means the run must fail with exit 1 and leave both servers changed.
        EXPECT_EQ(run.exitCode, c.changedSid ? 0 : 1) << run.out;
        EXPECT_EQ(SnapshotOf(7), c.changedSid == 7 ? saved : kChanged7);
        EXPECT_EQ(SnapshotOf(3), c.changedSid == 3 ? saved : kChanged3);
    }
}

TEST_F(Commands, RestoreDeploysNothingWhenTheSafetyCopyFails) {
    // No backup runs first, so the tool's safety copy is the first serversnapshotcreate this
    // simulator sees.
    Start({"--fail", "serversnapshotcreate#1=1024"});
    WriteFile(tool.Dir() / "9987.txt", kMark + kChanged7 + "\r\n");
    const ToolRun run = Run({"restore", "9987.txt", "--yes"});
    EXPECT_THAT(run.out,
                HasSubstr("Betrete Server auf Port 9987... OK\nSichere jetzigen Stand nach " +
                          Day() + "/9987.before-restore-"));
    EXPECT_THAT(run.out, HasSubstr(".txt...TTS3Error: Die Abfrage konnte nicht ausgeführt "
                                   "werden.\r\nBefehlsname: serversnapshotcreate\r\n"));
    EXPECT_EQ(run.exitCode, 1);
    // Server 7 still holds kWorld's snapshot, so nothing was deployed.
    EXPECT_EQ(SnapshotOf(7), kSnapshot7);
    EXPECT_TRUE(SafetyCopies().empty());
}

// A server that takes the deploy and then sends no byte for SnapshotTimeout seconds: the step
// fails like a lost connection, and the run ends.
TEST_F(Commands, AStalledDeployEndsWithinSnapshotTimeout) {
    Start({"--stall", "serversnapshotdeploy"});
    WriteFile(tool.Dir() / "9987.txt", kMark + kChanged7 + "\r\n");
    // The ini is rewritten after Start to set SnapshotTimeout=1.
    tool.WriteIniFor(sim->Port(), "", "SnapshotTimeout=1\n");
    const auto start = std::chrono::steady_clock::now();
    // The run is allowed 120 s; ending in under 60 s shows that the one-second timeout, not that
    // limit, ended it.
    const ToolRun run = tool.Run({"restore", "9987.txt", "--yes"}, 120s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // The safety copy succeeded; the deploy line gets no result and no Fertig follows.
    EXPECT_THAT(run.out, HasSubstr(".txt... OK\nSpiele Snapshot ein..."));
    EXPECT_THAT(run.out, Not(HasSubstr("Fertig")));
    EXPECT_EQ(run.exitCode, 1);
}

// The server's current state is no snapshot, so the safety copy would be none: nothing is
// deployed, and no copy is kept or listed.
TEST_F(Commands, RestoreDeploysNothingWhenTheSafetyCopyIsNoSnapshot) {
    // Only name, bytes and reason are used here; listedTwice stays false.
    const RefusedFile cases[] = {
        {"empty", "", "ist leer: kein Snapshot darin"},
        {"text of another kind", "hello\\sworld",
         "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)"},
    };
    Start();
    WriteFile(tool.Dir() / "9987.txt", kMark + kChanged7 + "\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes given become server 7's current state, which the safety copy then reads.
        Deploy(7, c.bytes);
        const ToolRun run = Run({"restore", "9987.txt", "--yes"});
        EXPECT_THAT(run.out, HasSubstr("Sichere jetzigen Stand nach " + Day() +
                                       "/9987.before-restore-"));
        EXPECT_THAT(run.out, EndsWith(".txt... FEHLGESCHLAGEN! Die Antwort des Servers " +
                                      c.reason + "; nichts eingespielt\n"));
        EXPECT_EQ(run.exitCode, 1);
        // The server keeps the bytes it held, since nothing was deployed.
        EXPECT_EQ(SnapshotOf(7), c.bytes);
        EXPECT_TRUE(SafetyCopies().empty());
        // Not even SHA256SUMS is written, so no list names a copy that does not exist.
        EXPECT_FALSE(fs::exists(DayFolder() / "SHA256SUMS"));
    }
}

struct ChangedFile {
    std::string name;
    std::function<void(const fs::path&)> change;  // while the tool asks its question
    bool deployed;  // the checked bytes still reach the server
};

// The file is checked and held open before the question; it changes while the tool waits for
// the answer. A change in the open file stops the deploy before its line end, so the server never
// runs it (the safety copy was made all the same); a file put in its place by name is not the
// one checked, which is what is deployed.
TEST_F(Commands, RestoreDeploysExactlyTheBytesItChecked) {
    // saved is built to one million bytes or more, so the changed byte near the end lies far past
    // the start of the file.
    std::string saved = "hash=saved";
    for (int i = 0; saved.size() < 1'000'000; ++i)
        saved += "|channel_id=" + std::to_string(i) + " channel_name=Gesichert\\s✓";
    const std::string bytes = kMark + saved + "\r\n";
    const ChangedFile cases[] = {
        {"one byte changed, same size",
         [&](const fs::path& p) {
             std::string other = bytes;
             // size() - 3 is the last byte before CR LF: the file keeps its size and differs in
             // one byte.
             other[other.size() - 3] = 'X';
             WriteFile(p, other);
         },
         false},
        {"a longer file in its place, the checked bytes first",
         [&](const fs::path& p) { WriteFile(p, bytes + "|channel_id=neu\r\n"); }, false},
        {"a longer file with other bytes",
         [&](const fs::path& p) { WriteFile(p, kMark + "hash=other|" + saved + "\r\n"); }, false},
        {"another file renamed over it",
         [&](const fs::path& p) {
             // A rename replaces the directory entry, not the file the tool holds open, so the
             // tool still reads the bytes it checked and deploys saved.
             WriteFile(p.parent_path() / "other.txt", kMark + kChanged3 + "\r\n");
             fs::rename(p.parent_path() / "other.txt", p);
         },
         true},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DayFolder());
        Deploy(7, kChanged7);
        const fs::path file = tool.Dir() / "9987.txt";
        WriteFile(file, bytes);
        // The callback changes the file while the tool waits for the answer j.
        const ToolRun run = tool.RunOnTerminal({"restore", "9987.txt"}, "j", 60s,
                                               [&] { c.change(file); });
        if (c.deployed) {
            // On a terminal the output's lines end in CR LF, as the expected text shows.
            EXPECT_THAT(run.out, HasSubstr("Spiele Snapshot ein... OK\r\nFertig\r\n"));
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(SnapshotOf(7) == saved);
        } else {
            EXPECT_THAT(run.out, EndsWith("Spiele Snapshot ein... FEHLER: 9987.txt wurde nach der "
                                          "Prüfung verändert; die Verbindung wurde vor dem Ende "
                                          "des Befehls getrennt, nichts eingespielt\r\n"));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(SnapshotOf(7), kChanged7);
        }
        // In every case the safety copy is made before the deploy starts.
        EXPECT_EQ(SafetyCopies().size(), 1u);
    }
}

// The deploy went out whole, and the connection ended before its reply: the server may have
// taken it or not. The tool says so, and where the state before it is.
TEST_F(Commands, RestoreWhoseConnectionIsLostAfterTheDeployNamesTheSafetyCopy) {
    // The test's own Deploy below is the first serversnapshotdeploy the simulator sees; the tool's
    // is the second.
    Start({"--close-mid-reply", "serversnapshotdeploy#2"});
    BackUp();
    Deploy(7, kChanged7);
    const ToolRun run = Run({"restore", Day() + "/9987.txt", "--yes"});
    ASSERT_EQ(SafetyCopies().size(), 1u) << run.out;
    const fs::path copy = DayFolder() / SafetyCopies().front();
    // The lost reply shows up as a TTimeoutError on the deploy line.
    EXPECT_THAT(run.out, HasSubstr("Spiele Snapshot ein...TTimeoutError: "));
    EXPECT_THAT(run.out, EndsWith("\nZustand des Servers unbekannt: die Verbindung ging beim "
                                  "Einspielen verloren. Sein Stand davor ist gesichert in " +
                                  copy.string() + "\n"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadFile(copy), kMark + kChanged7 + "\r\n");
    // The safety copy is listed in SHA256SUMS with its correct hash.
    EXPECT_EQ(CheckSums().exitCode, 0);
}

// A backup folder with day folders of many ages, names that only look like dates, and a link
// to a folder outside it.
class RetentionRun : public Commands {
protected:
    // SetUp runs before each test body, and so before Start; ToolFolder has already made
    // tool.Dir(). It lays out dated folders from 2025-12-31 to 2026-03-09, names that only look
    // like dates, a plain folder and a date-named link.
    void SetUp() override {
        for (const char* name : {"2025-12-31", "2026-02-28", "2026-03-02", "2026-03-03",
                                 "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07",
                                 "2026-03-08", "2026-03-09", "2026-02-30", "notes",
                                 "2026-01-01.alt"})
            fs::create_directories(tool.Dir() / name);
        WriteFile(tool.Dir() / "2025-12-31" / "9987.txt", "old");
        outside = tool.Dir() / "outside";
        fs::create_directories(outside);
        WriteFile(outside / "9987.txt", "not ours to remove");
        // The link is named like a date but leads outside the backup folder; retention must leave
        // both the link and its target alone.
        fs::create_directory_symlink(outside, tool.Dir() / "2026-01-02");
    }
    // Writes the ini with a comment line, the given KeepDays value and any extra lines in more.
    void KeepDays(const std::string& days, const std::string& more = "") const {
        tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(sim->Port()) +
                      "\nPass=quorvell-demo\n; comment\nKeepDays=" + days + "\n" + more);
    }
    // Lists what is left in tool.Dir() besides the tool's own files, in NamesIn's order.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        // The run's lock file stays in the backup folder (here the tool's own), as it should.
        for (const auto& name : NamesIn(tool.Dir()))
            if (name != "hulmaris" && name != "hulmaris.ini" && name != "world.txt" &&
                name != ".hulmaris.lock")
                names.push_back(name);
        return names;
    }
    fs::path outside;
};

TEST_F(RetentionRun, AGoodRunRemovesExactlyTheOldDayFolders) {
    Start();
    KeepDays("7");
    // With today 2026-03-10 and 7 days kept, 2026-03-03 is exactly seven days old and stays, while
    // 2026-03-02, 2026-02-28 and 2025-12-31 are older: those are the 3 removed. The invalid date,
    // the .alt folder, notes and the link are no day folders and stay.
    const ToolRun run = Run({"--today", "2026-03-10"});
    EXPECT_EQ(run.out, kBackupLines + "Lösche Sicherungen älter als 7 Tage... 3 Ordner gelöscht\n" +
                           "Fertig\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Left(),
              (std::vector<std::string>{"2026-01-01.alt", "2026-01-02", "2026-02-30", "2026-03-03",
                                        "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07",
                                        "2026-03-08", "2026-03-09", "2026-03-10", "notes",
                                        "outside"}));
    EXPECT_EQ(ReadFile(outside / "9987.txt"), "not ours to remove");
    EXPECT_TRUE(fs::is_symlink(tool.Dir() / "2026-01-02"));

    // With 1 day kept only 2026-03-09 and the new 2026-03-10 stay; 2026-03-03 to 2026-03-08 are
    // the 6 removed, and "Tag" is singular for 1.
    KeepDays("1");
    EXPECT_THAT(Run({"backup", "--today", "2026-03-10"}).out,
                HasSubstr("Lösche Sicherungen älter als 1 Tag... 6 Ordner gelöscht\nFertig\n"));
    EXPECT_EQ(Left(), (std::vector<std::string>{"2026-01-01.alt", "2026-01-02", "2026-02-30",
                                                "2026-03-09", "2026-03-10", "notes", "outside"}));
}

TEST_F(RetentionRun, AFailedRunOrNoKeepDaysRemovesNothing) {
    // A failing snapshot makes the run fail with exit 1, so retention must not run.
    Start({"--fail", "serversnapshotcreate#2=1024"});
    KeepDays("7");
    const std::vector<std::string> before = Left();
    ToolRun run = Run({"--today", "2026-03-10"});
    EXPECT_THAT(run.out, Not(HasSubstr("Lösche")));
    EXPECT_EQ(run.exitCode, 1);
    // The failed run only adds today's folder.
    std::vector<std::string> expected = before;
    expected.push_back("2026-03-10");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Left(), expected);

    // KeepDays of 0, a negative number or nothing turns retention off: no Lösche line and nothing
    // removed.
    for (const std::string days : {"0", "-3", ""}) {
        SCOPED_TRACE(days);
        KeepDays(days);
        run = Run({"--today", "2026-03-10"});
        EXPECT_EQ(run.out, kBackupLines + "Fertig\n");
        EXPECT_EQ(Left(), expected);
    }
}

TEST_F(RetentionRun, ARunThatSavedNothingRemovesNothing) {
    Start();
    const std::vector<std::string> before = Left();
    for (const std::string servers : {"42", "5"}) {  // no such server; one that is offline
        SCOPED_TRACE(servers);
        KeepDays("1", "Servers=" + servers + "\n");
        const ToolRun run = Run({"--today", "2026-03-10"});
        // The server list is fetched, no server is backed up, and retention is skipped with its
        // reason while the run still exits with 0.
        EXPECT_EQ(run.out,
                  "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n"
                  "Lösche Sicherungen älter als 1 Tag... übersprungen, dieser Lauf hat nichts "
                  "gesichert\nFertig\n");
        EXPECT_EQ(run.exitCode, 0);
        std::vector<std::string> expected = before;
        expected.push_back("2026-03-10");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Left(), expected);
        EXPECT_EQ(ReadFile(tool.Dir() / "2025-12-31" / "9987.txt"), "old");
    }
}

TEST_F(RetentionRun, AClockYearsAheadKeepsTheNewestFolders) {
    Start();
    KeepDays("7");
    // From 2031-03-10 every folder is older than 7 days, yet the 7 newest day folders are kept:
    // the new 2031-03-10 and 2026-03-04 to 2026-03-09. The 4 removed are 2025-12-31, 2026-02-28,
    // 2026-03-02 and 2026-03-03; the link is neither removed nor counted.
    const ToolRun run = Run({"--today", "2031-03-10"});
    std::string kept;
    for (const char* name :
         {"2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08", "2026-03-09"})
        kept += "Behalten: " + std::string(name) + " (unter den 7 neuesten Tagesordnern)\n";
    EXPECT_EQ(run.out, kBackupLines +
                           "Lösche Sicherungen älter als 7 Tage... 4 Ordner gelöscht, 6 trotz "
                           "Alter behalten:\n" +
                           kept + "Fertig\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Left(),
              (std::vector<std::string>{"2026-01-01.alt", "2026-01-02", "2026-02-30", "2026-03-04",
                                        "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08",
                                        "2026-03-09", "2031-03-10", "notes", "outside"}));
}

TEST_F(RetentionRun, ForeignFilesAndTheLastCopyOfAPortKeepTheirFolders) {
    Start();
    KeepDays("7");
    // A file that is no snapshot keeps 2026-02-28 even though the folder is old.
    WriteFile(tool.Dir() / "2026-02-28" / "holiday.jpg", "Urlaub");
    // A server no longer backed up: its last copy stays, an older one goes.
    WriteFile(tool.Dir() / "2025-12-31" / "9990.txt", kMark + kChanged3 + "\r\n");
    WriteFile(tool.Dir() / "2026-03-02" / "9990.before-restore-101530.txt",
              kMark + kChanged3 + "\r\n");
    // 2025-12-31 goes: its 9990.txt is not port 9990's last copy, since the safety copy in
    // 2026-03-02 is newer, and 9987 was just backed up. A safety copy therefore counts as a copy
    // of its port.
    const ToolRun run = Run({"--today", "2026-03-10"});
    EXPECT_EQ(run.out, kBackupLines +
                           "Lösche Sicherungen älter als 7 Tage... 1 Ordner gelöscht, 2 trotz "
                           "Alter behalten:\n"
                           "Behalten: 2026-02-28 (fremde Datei: holiday.jpg)\n"
                           "Behalten: 2026-03-02 (letzte Sicherung von Port 9990)\n"
                           "Fertig\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists(tool.Dir() / "2025-12-31"));
    EXPECT_EQ(ReadFile(tool.Dir() / "2026-02-28" / "holiday.jpg"), "Urlaub");
    EXPECT_TRUE(fs::exists(tool.Dir() / "2026-03-02" / "9990.before-restore-101530.txt"));
}

TEST_F(Commands, VerifyWithoutAPathSkipsAFolderDatedInTheFuture) {
    Start();
    BackUp();
    const std::string future = "2099-12-31";
    fs::create_directories(tool.Dir() / future);
    WriteFile(tool.Dir() / future / "9987.txt", "written while the clock ran ahead, and broken");
    // Without a path verify skips the folder dated after today and checks only today's.
    ToolRun run = Run({"verify"});
    EXPECT_EQ(run.out, "Prüfe " + Day() + "/9987.txt... OK\nPrüfe " + Day() + "/9988.txt... OK\n");
    EXPECT_EQ(run.exitCode, 0);
    // With --today set to that date the folder counts, and its broken file fails.
    run = Run({"verify", "--today", future});
    EXPECT_THAT(run.out, HasSubstr("Prüfe " + future + "/9987.txt... FEHLER: "));
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(Commands, ConfigFileAndFolderChooseWhereTheDayFoldersGo) {
    Start();
    const fs::path conf = tool.Dir() / "conf";
    const fs::path elsewhere = tool.Dir() / "Sicherung Ä€ü Ω";
    fs::create_directories(conf);
    const std::string connection =
        "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(sim->Port()) +
        "\nPass=quorvell-demo\n";
    // A relative Folder is taken from the ini file's folder: conf/../archiv becomes
    // tool.Dir()/archiv.
    WriteFile(conf / "relative.ini", connection + "Folder=../archiv\n");
    WriteFile(conf / "absolute.ini", connection + "Folder=" + elsewhere.string() + "\n");
    WriteFile(conf / "none.ini", connection);
    tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=1\n");  // never read here

    ToolRun run = Run({"--config", "conf/relative.ini"});
    EXPECT_EQ(run.out, kBackupLines + "Fertig\n");
    EXPECT_EQ(NamesIn(tool.Dir() / "archiv" / Today()),
              (std::vector<std::string>{"9987.txt", "9988.txt", "SHA256SUMS"}));
    // verify with the same --config looks in that folder too.
    run = Run({"verify", "--config", "conf/relative.ini"});
    EXPECT_EQ(run.out, "Prüfe " + Day() + "/9987.txt... OK\nPrüfe " + Day() + "/9988.txt... OK\n");
    EXPECT_EQ(run.exitCode, 0);

    run = Run({"backup", "--config", "conf/absolute.ini"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile(elsewhere / Today() / "9988.txt"), kMark + kSnapshot3 + "\r\n");

    // --config may also come before the subcommand; without Folder the day folder is made under
    // tool.Dir(), not beside the ini in conf.
    run = Run({"--config", (conf / "none.ini").string(), "backup"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(fs::exists(DayFolder() / "9987.txt"));
    EXPECT_FALSE(fs::exists(conf / Today()));
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // the first line's text after "hulmaris: "
};

TEST(Usage, ErrorsExitWithTwoBeforeAnythingElse) {
    // An empty message only requires the "hulmaris: " prefix; the rest of that line is not
    // compared.
    const UsageCase cases[] = {
        {{"bogus"}, "The following argument was not expected: bogus"},
        {{"backup", "9987"}, "The following argument was not expected: 9987"},
        {{"restore"}, "FILE is required"},
        {{"restore", "archiv.txt", "--yes"},
         "restore: Zielserver unbekannt: --sid oder --port angeben (der Dateiname nennt keinen "
         "Port)"},
        {{"restore", "9987.txt", "--sid", "1", "--port", "9987", "--yes"}, "--sid excludes --port"},
        {{"restore", "9987.txt", "--port", "70000", "--yes"}, ""},
        {{"restore", "9987.txt", "--sid", "eins", "--yes"}, ""},
        {{"--config", "missing.ini"}, ""},
        {{"verify", "--bogus"}, ""},
        {{"--today", "2026-02-30"}, "--today: kein Datum jjjj-mm-tt: 2026-02-30"},
    };
    ToolFolder tool;
    tool.WriteIni("[Settings]\nHost=127.0.0.1\nPort=1\n");
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const ToolRun run = tool.Run(c.args);
        // Each error's first line starts with "hulmaris: " and the output ends with the help hint.
        EXPECT_THAT(run.out, StartsWith("hulmaris: " + c.message));
        EXPECT_THAT(run.out, EndsWith("\nHilfe: hulmaris --help\n"));
        EXPECT_EQ(run.exitCode, 2);
    }
}

TEST(Usage, HelpAndVersionExitWithZero) {
    ToolFolder tool;
    ToolRun run = tool.Run({"--version"});
    EXPECT_EQ(run.out, "hulmaris 1.0.0\n");
    EXPECT_EQ(run.exitCode, 0);
    run = tool.Run({"--help"});
    EXPECT_THAT(run.out, HasSubstr("Usage: hulmaris [OPTIONS] [SUBCOMMAND]"));
    EXPECT_THAT(run.out, HasSubstr("restore"));
    EXPECT_THAT(run.out,
                HasSubstr("Exit-Status: 0 erfolgreich, 1 fehlgeschlagen, 2 falscher Aufruf"));
    EXPECT_EQ(run.exitCode, 0);
    // restore --help lists restore's own options, --yes among them, and also exits with 0.
    run = tool.Run({"restore", "--help"});
    EXPECT_THAT(run.out, HasSubstr("--yes"));
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace quorvell::testing
