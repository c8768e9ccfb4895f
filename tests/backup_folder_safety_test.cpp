#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backup_fixture.h"
#include "folder_lock.h"
#include "sim_process.h"
#include "tool_run.h"

// One run at a time in a backup folder: a second backup or restore stops at once, says why and
// changes nothing; a run that was killed frees the folder and its temporary file goes with the
// next run. What the tool writes keeps its name through a crash.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::hulmaris::testing::NamesIn;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Server 1 and 3 are online.
constexpr std::string_view kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "server virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online\n"
    "snapshot 1 hash=Xk9\\/2mBq|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧\n"
    "snapshot 3 version=3 data=KLUv\\/QBYbQEA\n";
constexpr std::string_view kSnapshot1 =
    "\xEF\xBB\xBFhash=Xk9\\/2mBq|virtualserver_name=Grüße\\saus\\sMünchen\\s🎧\r\n";

constexpr std::string_view kGoodRun =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n"
    "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n"
    "Betrete Server auf Port 9989... OK\nErstelle Backup... OK\nFertig\n";

class FolderSafety : public ::testing::Test {
protected:
    void Start(std::vector<std::string> faults = {}) {
        const auto world = tool.Dir() / "world.txt";
        WriteFile(world, std::string(kWorld));
        faults.insert(faults.begin(), {"--world", world.string()});
        sim = std::make_unique<SimProcess>(faults);
        tool.WriteIniFor(sim->Port());
    }
    fs::path DayFolder() const { return tool.Dir() / Today(); }
    std::string BusyLine() const {
        return "Ein anderer Lauf arbeitet gerade im Ordner " + tool.Dir().string() +
               " (Sperre .hulmaris.lock); nichts verändert\n";
    }
    // SHA256SUMS names exactly the snapshot files of the day folder, with their hashes.
    void ExpectChecksumsMatchTheFiles() const {
        const ToolRun check = RunShell(DayFolder(), "sha256sum --check --strict SHA256SUMS");
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_EQ(check.out, "9987.txt: OK\n9989.txt: OK\n");
        EXPECT_EQ(NamesIn(DayFolder()),
                  (std::vector<std::string>{"9987.txt", "9989.txt", "SHA256SUMS"}));
    }

    ToolFolder tool;
    std::unique_ptr<SimProcess> sim;
};

// A slow server keeps the first backup going; the second, started meanwhile, stops before it
// connects. The first ends as if alone.
TEST_F(FolderSafety, ASecondBackupStopsAtOnceAndTheFirstEndsAsIfAlone) {
    Start({"--delay", "400"});
    ToolRun first;
    std::thread firstRun([&] { first = tool.Run(); });
    // The day folder appears after the login, long after the lock was taken; then at least five
    // slow replies are left.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(DayFolder()) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    const ToolRun second = tool.Run();
    firstRun.join();

    EXPECT_EQ(second.out, BusyLine());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(first.out, kGoodRun);
    EXPECT_EQ(first.exitCode, 0);
    ExpectChecksumsMatchTheFiles();
}

struct HeldCase {
    std::string name;
    std::vector<std::string> args;
};

// The lock held by another holder (here this test, with the tool's own lock): backup and restore
// stop before anything connects or is written; once it is free, the server is as it was.
TEST_F(FolderSafety, BackupAndRestoreStopWhileTheLockIsHeldAndChangeNothing) {
    Start();
    fs::create_directories(tool.Dir() / "other");
    WriteFile(tool.Dir() / "other" / "9987.txt", "hash=changed|virtualserver_name=Anders\r\n");
    const HeldCase cases[] = {
        {"backup", {}},
        {"backup named", {"backup"}},
        {"restore", {"restore", "other/9987.txt", "--yes"}},
    };
    {
        const hulmaris::FolderLock held(tool.Dir());
        ASSERT_TRUE(held.Held());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ToolRun run = tool.Run(c.args);
            EXPECT_EQ(run.out, BusyLine());
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_FALSE(fs::exists(DayFolder()));
        }
    }
    // Free again: nothing was deployed.
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, kGoodRun);
    EXPECT_EQ(ReadFile(DayFolder() / "9987.txt"), kSnapshot1);
    ExpectChecksumsMatchTheFiles();
}

// Killed in the middle of a snapshot, a run leaves its temporary file; the operating system
// frees its lock, and the next run succeeds and removes that file. Another file that merely
// looks like one stays.
TEST_F(FolderSafety, AKilledRunFreesTheFolderAndItsTemporaryFileGoesWithTheNextRun) {
    Start({"--stall", "serversnapshotcreate#1"});
    const ToolRun killed = tool.Run(3s);  // killed (SIGKILL) while the server stalls
    EXPECT_EQ(killed.exitCode, 128 + 9);
    const auto left = NamesIn(DayFolder());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left[0], MatchesRegex("9987\\.txt\\.hulmaris-tmp-[0-9a-f]{16}"));
    WriteFile(DayFolder() / "9987.txt.tmp-1", "not the tool's");

    const ToolRun next = tool.Run();
    EXPECT_EQ(next.out, kGoodRun);
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(NamesIn(DayFolder()),
              (std::vector<std::string>{"9987.txt", "9987.txt.tmp-1", "9989.txt", "SHA256SUMS"}));
    EXPECT_EQ(ReadFile(DayFolder() / "9987.txt"), kSnapshot1);
}

// A restore removes leftovers of the day folder it writes its safety copy into, too.
TEST_F(FolderSafety, ARestoreRemovesTheLeftoversOfItsDayFolder) {
    Start();
    fs::create_directories(DayFolder());
    const std::string leftover = "9987.before-restore-101530.txt.hulmaris-tmp-00ff00ff00ff00ff";
    WriteFile(DayFolder() / leftover, "half a safety copy");
    fs::create_directories(tool.Dir() / "other");
    WriteFile(tool.Dir() / "other" / "9987.txt", "hash=changed|virtualserver_name=Anders\r\n");
    const ToolRun run = tool.Run({"restore", "other/9987.txt", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(fs::exists(DayFolder() / leftover));
}

// The lock file cannot be opened: the run names it and stops before connecting. A backup folder
// that cannot be made is reported by the step that makes the day folder, as always.
TEST_F(FolderSafety, ALockThatCannotBeTakenStopsTheRunAndAMissingFolderIsReportedAsBefore) {
    Start();
    fs::create_directory(tool.Dir() / ".hulmaris.lock");
    ToolRun run = tool.Run();
    EXPECT_THAT(run.out, StartsWith("std::filesystem::filesystem_error: "));
    EXPECT_THAT(run.out, HasSubstr(".hulmaris.lock"));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_EQ(run.exitCode, 1);
    fs::remove(tool.Dir() / ".hulmaris.lock");

    WriteFile(tool.Dir() / "a-file", "no folder");
    tool.WriteIniFor(sim->Port(), "", "Folder=a-file/backups\n");
    run = tool.Run();
    EXPECT_THAT(run.out,
                StartsWith("Verbinden... OK\nEinloggen... OK\nErstelle Ordner... FEHLGESCHLAGEN!\n"));
    EXPECT_EQ(run.exitCode, 1);
}

// The steps that matter for a crash, in the order the tool made them, from strace's record
// (fds shown as paths): "mkdir P", "rename P" (the new name), "fsync P", "send WORD" (the first
// word of a command sent to the server).
std::vector<std::string> FileSystemSteps(const std::string& trace) {
    // Hand-parsed: std::regex trips g++ 12's uninitialised-use warning in sanitizer builds.
    constexpr auto npos = std::string_view::npos;
    std::vector<std::string> steps;
    std::istringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        const std::string_view line = text;
        const std::size_t open = line.find('(');
        if (open == npos) continue;
        std::string_view call = line.substr(0, open);
        call.remove_prefix(call.find_last_of(' ') + 1);  // the pid strace -f puts first
        const std::string_view args = line.substr(open + 1);
        const bool succeeded = line.ends_with(" = 0");
        const auto quoted = [&](std::size_t closing) -> std::string {
            const std::size_t opening = args.rfind('"', closing - 1);
            return std::string(args.substr(opening + 1, closing - opening - 1));
        };
        if (call == "mkdir" && succeeded && args.starts_with('"')) {
            steps.push_back("mkdir " + quoted(args.find('"', 1)));
        } else if ((call == "rename" || call == "renameat" || call == "renameat2") && succeeded) {
            const std::size_t closing = args.rfind('"');  // the new name is the last quoted one
            if (closing != npos && closing > 0) steps.push_back("rename " + quoted(closing));
        } else if (call == "fsync" && succeeded) {
            const std::size_t from = args.find('<'), to = args.rfind('>');
            if (from != npos && to != npos && to > from)
                steps.push_back("fsync " + std::string(args.substr(from + 1, to - from - 1)));
        } else if (call == "send" || call == "sendto" || call == "sendmsg") {
            const std::size_t quote = args.find(">, \"");
            if (quote == npos) continue;
            const std::size_t first = quote + 4;
            std::size_t end = first;
            while (end < args.size() &&
                   (std::isalnum(static_cast<unsigned char>(args[end])) || args[end] == '_'))
                ++end;
            if (end > first) steps.push_back("send " + std::string(args.substr(first, end - first)));
        }
    }
    return steps;
}

// Every new name in the backup folder is synced into its folder before the tool goes on: a
// renamed file, a made day folder; the restore's safety copy, name and listing, before the deploy
// is sent.
TEST_F(FolderSafety, EveryNewNameIsSyncedIntoItsFolderBeforeTheToolGoesOn) {
    if (RunShell(tool.Dir(), "strace -o /dev/null true").exitCode != 0)
        GTEST_SKIP() << "strace cannot run here (not installed, or tracing not allowed)";
    Start();
    fs::create_directories(tool.Dir() / "other");
    WriteFile(tool.Dir() / "other" / "9987.txt", "hash=changed|virtualserver_name=Anders\r\n");
    // LeakSanitizer cannot run under a tracer; a sanitizer build would fail the traced run.
    const std::string traced = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" "
                               "strace -f -y -qq -o trace.txt -e "
                               "trace=mkdir,rename,renameat,renameat2,fsync,sendto,sendmsg,write ";
    for (const std::string command : {"./hulmaris", "./hulmaris restore other/9987.txt --yes"}) {
        SCOPED_TRACE(command);
        if (command.find("restore") == std::string::npos) fs::remove_all(DayFolder());
        const ToolRun run = RunShell(tool.Dir(), traced + command + " </dev/null");
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const auto steps = FileSystemSteps(ReadFile(tool.Dir() / "trace.txt"));
        std::size_t renamed = 0, made = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const bool isRename = steps[i].starts_with("rename ");
            const bool isMkdir = steps[i].starts_with("mkdir ");
            if (!isRename && !isMkdir) continue;
            renamed += isRename;
            made += isMkdir;
            const fs::path name = steps[i].substr(steps[i].find(' ') + 1);
            ASSERT_LT(i + 1, steps.size()) << steps[i];
            EXPECT_EQ(steps[i + 1], "fsync " + name.parent_path().string()) << steps[i];
        }
        if (command == "./hulmaris") {
            EXPECT_EQ(made, 1u);     // the day folder
            EXPECT_EQ(renamed, 4u);  // two snapshots, each with SHA256SUMS
        } else {
            EXPECT_EQ(renamed, 2u);  // the safety copy and SHA256SUMS
            const auto deploy = std::find(steps.begin(), steps.end(), "send serversnapshotdeploy");
            ASSERT_NE(deploy, steps.end());
            // Both renames, each with its sync (checked above), come before it.
            EXPECT_EQ(std::count_if(steps.begin(), deploy,
                                    [](const std::string& step) { return step.starts_with("rename "); }),
                      2);
            EXPECT_EQ(deploy[-1], "fsync " + DayFolder().string());
        }
    }
}

}  // namespace
}  // namespace quorvell::testing
