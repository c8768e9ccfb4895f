#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "backup_fixture.h"
#include "executable_dir.h"
#include "folder_lock.h"
#include "settings.h"
#include "snapshot_file.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using testing::WriteWhole;

// A fresh folder whose name no single legacy Windows code page can hold (umlauts, a euro sign,
// a Greek letter), as a user's backup folder may well be; removed with all in it afterwards.
class BackupFolderTest : public ::testing::Test {
protected:
    BackupFolderTest() { fs::create_directories(folder); }
    TempFolder temp{"quorvell-files-"};
    const fs::path root = temp.Path();
    const fs::path folder = root / fs::path(u8"Sicherung Ä€ü Ω");
};

struct SnapshotCase {
    std::string name, snapshot, bytes;
};

TEST_F(BackupFolderTest, SnapshotFileHoldsMarkSnapshotAndLineEndAndReplacesTheOldOne) {
    const SnapshotCase cases[] = {
        {"plain", "hash=a|virtualserver_name=Test", "\xEF\xBB\xBFhash=a|virtualserver_name=Test\r\n"},
        {"UTF-8 passes unchanged",
         "hash=a|virtualserver_name=Gr\xC3\xBC\xC3\x9F"
         "e\\s\xE2\x80\x93",
         "\xEF\xBB\xBFhash=a|virtualserver_name=Gr\xC3\xBC\xC3\x9F"
         "e\\s\xE2\x80\x93\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "9987.txt";
        WriteFile(file, "an older, longer snapshot of the same server\r\n");
        WriteWhole(file, c.snapshot);
        EXPECT_EQ(ReadFile(file), c.bytes);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"9987.txt"});  // no temporary left
    }
}

TEST_F(BackupFolderTest, AFailedWriteLeavesNothingBehind) {
    // The target name is taken by a folder: the rename fails after the bytes are written.
    fs::create_directory(folder / "9987.txt");
    EXPECT_THROW(WriteWhole(folder / "9987.txt", "hash=x|y"), fs::filesystem_error);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"9987.txt"});
    EXPECT_TRUE(fs::is_directory(folder / "9987.txt"));

    EXPECT_THROW(WriteWhole(folder / "missing" / "9987.txt", "hash=x|y"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// The folder's lock excludes every other holder, also a second one in the same process (as
// another run's would), and is free again once its holder is gone; another folder has its own.
TEST_F(BackupFolderTest, TheFolderLockHasOneHolderAtATime) {
    const fs::path other = root / "other";
    fs::create_directories(other);
    {
        const FolderLock first(folder);
        EXPECT_TRUE(first.Held());
        EXPECT_FALSE(FolderLock(folder).Held());
        EXPECT_TRUE(FolderLock(other).Held());
        EXPECT_FALSE(FolderLock(folder).Held());
    }
    EXPECT_TRUE(FolderLock(folder).Held());
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{".hulmaris.lock"});
    EXPECT_THROW(FolderLock(root / "missing"), fs::filesystem_error);
}

struct LeftoverCase {
    std::string name;
    bool removed;
};

// What a killed run leaves is known by the name AtomicFile gives it, and only that goes.
TEST_F(BackupFolderTest, LeftoverTemporaryFilesGoAndNothingElse) {
    std::string live;
    {
        AtomicFile file(folder / "9987.txt", "snapshot file");
        const auto names = NamesIn(folder);
        ASSERT_EQ(names.size(), 1u);
        live = names[0];
    }
    EXPECT_TRUE(live.starts_with("9987.txt.")) << live;
    EXPECT_TRUE(IsTemporaryFileName(live)) << live;

    const LeftoverCase cases[] = {
        {live, true},
        {"SHA256SUMS.hulmaris-tmp-0123456789abcdef", true},
        {"9987.before-restore-101530.txt.hulmaris-tmp-ffffffffffffffff", true},
        {"9987.txt", false},
        {"SHA256SUMS", false},
        {"holiday.jpg", false},
        {"9987.txt.tmp-12345", false},
        {".hulmaris-tmp-0123456789abcdef", false},
        {"9987.txt.hulmaris-tmp-0123456789abcde", false},
        {"9987.txt.hulmaris-tmp-0123456789abcdef0", false},
        {"9987.txt.hulmaris-tmp-0123456789ABCDEF", false},
        {"9987.txt.hulmaris-tmp-0123456789abcdeg", false},
    };
    for (const auto& c : cases) WriteFile(folder / c.name, "x");
    fs::create_directory(folder / "2026.hulmaris-tmp-0123456789abcdef");  // a folder stays
    RemoveLeftoverTemporaries(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTemporaryFileName(c.name), c.removed);
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed);
    }
    EXPECT_TRUE(fs::is_directory(folder / "2026.hulmaris-tmp-0123456789abcdef"));
    RemoveLeftoverTemporaries(root / "missing");  // nothing to do, nothing thrown
}

TEST_F(BackupFolderTest, CreateFoldersMakesTheMissingOnesAndReportsWhatCannotBeMade) {
    std::error_code ec;
    CreateFolders(folder / "a" / "b" / "2026-12-15", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "2026-12-15"));
    CreateFolders(folder / "a" / "b" / "2026-12-15", ec);  // already there
    EXPECT_FALSE(ec) << ec.message();

    WriteFile(folder / "a-file", "x");
    CreateFolders(folder / "a-file" / "2026-12-15", ec);
    EXPECT_TRUE(ec);
    EXPECT_THROW(CreateFolders(folder / "a-file" / "2026-12-15"), fs::filesystem_error);
}

TEST_F(BackupFolderTest, SettingsFileIsReadFromAFolderWithAnyName) {
    WriteFile(folder / "hulmaris.ini", "[Settings]\r\nPort=9999\r\nHost=127.0.0.1\r\n");
    const Settings s = Settings::From(IniFile::Load(folder / "hulmaris.ini"));
    EXPECT_EQ(s.port, 9999);
    EXPECT_EQ(s.host, "127.0.0.1");
}

TEST(ExecutableDirectory, IsTheFolderOfTheRunningProgram) {
#ifdef _WIN32
    const char* const self = "backup_files_test.exe";
#else
    const char* const self = "backup_files_test";
#endif
    const fs::path folder = quorvell::ExecutableDirectory();
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder / self)) << folder;
}

}  // namespace
}  // namespace hulmaris
