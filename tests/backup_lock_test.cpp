#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "folder_lock.h"
#include "sim_process.h"
#include "tool_run.h"

// One run at a time in a backup folder: a second backup or restore stops at once, says why and
// changes nothing; a run that was killed frees the folder and its temporary file goes with the
// next run.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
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

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupLock : public ::testing::Test {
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
TEST_F(BackupLock, ASecondBackupStopsAtOnceAndTheFirstEndsAsIfAlone) {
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
TEST_F(BackupLock, BackupAndRestoreStopWhileTheLockIsHeldAndChangeNothing) {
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
TEST_F(BackupLock, AKilledRunFreesTheFolderAndItsTemporaryFileGoesWithTheNextRun) {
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
TEST_F(BackupLock, ARestoreRemovesTheLeftoversOfItsDayFolder) {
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
TEST_F(BackupLock, ALockThatCannotBeTakenStopsTheRunAndAMissingFolderIsReportedAsBefore) {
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

}  // namespace
}  // namespace quorvell::testing
