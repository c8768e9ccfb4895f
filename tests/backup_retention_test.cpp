/*
 * Checks the day-folder retention rule and the disk functions around it: parsing a folder name as
 * a calendar date, DecideRetention on layouts described in memory, and DayFoldersIn,
 * NewestDayFolder, ReadDayFolder and RemoveOldDayFolders against a temporary backup folder. The
 * table-driven cases go through Outcome, which turns each LayoutFolder into DayFolderContents,
 * runs DecideRetention, and formats every verdict that is not kRecent into one line. The Retention
 * fixture builds a fixed mix of real day folders and look-alikes before each test. The tests then
 * add files and compare the console text and what remains on disk. The last test runs the tool's
 * verify command on a folder given as a path from the root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "day_folders.h"
#include "retention.h"
#include "tool.h"

// Which day folders retention removes and why it keeps the others, and which folder verify takes.
namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::RecordingConsole;
using testing::TempFolder;

// One candidate folder name and whether DateOfFolderName must accept it.
struct DateCase {
    std::string name;
    bool date;
};

// The table covers the leap rules (2024 and 2000 have a 29 February; 2023 and 1900 do not), days
// and months out of range, fields that are not zero-padded, wrong separators, and extra, signed or
// blank characters.
TEST(DayFolderName, IsARealCalendarDate) {
    const DateCase cases[] = {
        {"2026-03-10", true},   {"2024-02-29", true},  {"2000-02-29", true},
        {"2023-02-29", false},  {"1900-02-29", false}, {"2026-02-30", false},
        {"2026-04-31", false},  {"2026-13-01", false}, {"2026-00-10", false},
        {"2026-01-00", false},  {"2026-1-10", false},  {"2026-01-1", false},
        {"26-01-10", false},    {"2026_01_10", false}, {"2026-01-10x", false},
        {"x2026-01-10", false}, {"2026-+1-10", false}, {"", false},
        {"20260110", false},    {"2026-01- 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto date = DateOfFolderName(c.name);
        EXPECT_EQ(date.has_value(), c.date);
        // Every accepted name must come back unchanged from FolderNameOf, so only the zero-padded
        // canonical spelling of a date is a day folder.
        if (date) {
            EXPECT_EQ(FolderNameOf(*date), c.name);
        }
    }
}

// A layout of day folders as retention sees them, and what becomes of them.
struct LayoutFolder {
    std::string name;
    // Ports that have a snapshot copy in the folder; an empty list means the folder holds none.
    std::vector<std::int64_t> ports;
    // Names of entries that are neither copies nor tool files; in the cases a trailing "/" marks a
    // folder, as ReadDayFolder reports it.
    std::vector<std::string> foreign = {};
    // When set, the folder could not be listed, and the text is the error that follows "nicht
    // lesbar: " in the outcome.
    std::optional<std::string> unreadable = {};
    // Counted apart from ports: a port's files and its snapshot each keep their own last copy, as
    // the cases with both lists show.
    std::vector<std::int64_t> filePorts = {};  // copies of the server's files
};

// today must be a valid folder name, because Outcome dereferences its parsed date without checking
// it.
struct LayoutCase {
    std::string what;
    std::string today;
    // May be zero, negative or far beyond the calendar; in each of those cases nothing is expected
    // to be removed.
    std::int64_t keepDays;
    std::vector<LayoutFolder> folders;
    // Every folder that is not kept for being recent, newest first: "name gelöscht" or
    // "name: reason".
    std::vector<std::string> outcome;
};

// DecideRetention's decisions are read by index, so decisions[i] belongs to folders[i] in the
// order of c.folders. A recent folder must have an empty KeptReason and is left out. Each other
// folder becomes "name gelöscht" when removed, or "name: reason" when kept.
std::vector<std::string> Outcome(const LayoutCase& c) {
    std::vector<DayFolderContents> folders;
    // Dereferences the parsed date unchecked, so every folder name in a case must be a real date.
    for (const auto& folder : c.folders)
        folders.push_back({folder.name, *DateOfFolderName(folder.name), folder.ports,
                           folder.foreign, folder.unreadable, folder.filePorts});
    const auto decisions = DecideRetention(folders, *DateOfFolderName(c.today), c.keepDays);
    std::vector<std::pair<std::string, std::string>> named;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (decisions[i].verdict == Verdict::kRecent) {
            EXPECT_EQ(KeptReason(folders[i], decisions[i], c.keepDays), "");
            continue;
        }
        named.emplace_back(folders[i].name,
                           decisions[i].verdict == Verdict::kRemove
                               ? folders[i].name + " gelöscht"
                               : folders[i].name + ": " +
                                     KeptReason(folders[i], decisions[i], c.keepDays));
    }
    // Sorting through reverse iterators orders by name, descending. Day-folder names have fixed
    // width, so text order is date order and the newest folder comes first, as the outcome lists
    // expect.
    std::sort(named.rbegin(), named.rend());
    std::vector<std::string> outcome;
    for (auto& [name, line] : named) outcome.push_back(line);
    return outcome;
}

// First case traced: today 2026-03-10 with KeepDays 3 keeps 2026-03-07, which is exactly 3 days
// old, and removes 2026-03-06, which is 4 days old. In "a clock years ahead", only 2031-03-10 is
// recent, so the two next newest folders are kept to make up the 3 newest.
TEST(RetentionRule, KeepsWhatMatters) {
    const std::vector<LayoutCase> cases = {
        {"more than KeepDays days old goes; exactly KeepDays days old stays",
         "2026-03-10", 3,
         {{"2026-02-01", {9987}}, {"2026-03-06", {9987}}, {"2026-03-07", {9987}},
          {"2026-03-08", {9987}}, {"2026-03-09", {9987}}, {"2026-03-10", {9987}}},
         {"2026-03-06 gelöscht", "2026-02-01 gelöscht"}},
        {"across a year's end", "2026-01-02", 1,
         {{"2025-12-31", {9987}}, {"2026-01-01", {9987}}, {"2026-01-02", {9987}}},
         {"2025-12-31 gelöscht"}},
        {"one day after, the same folder is still recent", "2026-01-01", 1,
         {{"2025-12-31", {9987}}, {"2026-01-01", {9987}}}, {}},
        {"across a leap day", "2024-03-01", 2,
         {{"2024-02-27", {9987}}, {"2024-02-28", {9987}}, {"2024-02-29", {9987}},
          {"2024-03-01", {9987}}},
         {"2024-02-27 gelöscht"}},
        {"a clock years ahead keeps the KeepDays newest", "2031-03-10", 3,
         {{"2026-03-05", {9987}}, {"2026-03-06", {9987}}, {"2026-03-07", {9987}},
          {"2026-03-08", {9987}}, {"2026-03-09", {9987}}, {"2031-03-10", {9987}}},
         {"2026-03-09: unter den 3 neuesten Tagesordnern",
          "2026-03-08: unter den 3 neuesten Tagesordnern", "2026-03-07 gelöscht",
          "2026-03-06 gelöscht", "2026-03-05 gelöscht"}},
        {"weeks without a run, and no folder for today yet", "2026-06-01", 2,
         {{"2026-03-01", {9987}}, {"2026-03-02", {9987}}, {"2026-03-03", {9987}}},
         {"2026-03-03: unter den 2 neuesten Tagesordnern",
          "2026-03-02: unter den 2 neuesten Tagesordnern", "2026-03-01 gelöscht"}},
        {"one day kept", "2026-06-01", 1,
         {{"2026-03-01", {9987}}, {"2026-03-02", {9987}}},
         {"2026-03-02: der neueste Tagesordner", "2026-03-01 gelöscht"}},
        {"a folder dated after today stays and holds copies", "2026-03-10", 1,
         {{"2026-01-01", {9990}}, {"2026-03-10", {9987}}, {"2027-01-01", {9990}}},
         {"2026-01-01 gelöscht"}},
        {"foreign files keep a folder, and its copies count", "2026-03-10", 1,
         {{"2026-01-01", {9990}},
          {"2026-01-02", {9990}, {"holiday.jpg"}},
          {"2026-01-03", {}, {"Fotos/", "a.txt", "b.txt", "c.txt", "d.txt"}},
          {"2026-01-04", {}, {"9987.txt/", "notes"}},
          {"2026-03-10", {9987}}},
         {"2026-01-04: fremde Dateien: 9987.txt/, notes",
          "2026-01-03: fremde Dateien: Fotos/, a.txt, b.txt und 2 weitere",
          "2026-01-02: fremde Datei: holiday.jpg", "2026-01-01 gelöscht"}},
        {"the last copy of a port stays, also of one no longer backed up", "2026-03-10", 1,
         {{"2026-01-01", {9987, 9989}}, {"2026-01-02", {9987, 9988, 9990}},
          {"2026-03-10", {9987}}},
         {"2026-01-02: letzte Sicherung der Ports 9988, 9990",
          "2026-01-01: letzte Sicherung von Port 9989"}},
        {"from the newest down: the newer of two old copies stays", "2026-03-10", 1,
         {{"2026-01-01", {9990}}, {"2026-01-02", {9990}}, {"2026-01-03", {9990}},
          {"2026-03-10", {9987}}},
         {"2026-01-03: letzte Sicherung von Port 9990", "2026-01-02 gelöscht",
          "2026-01-01 gelöscht"}},
        {"the last copy of a port's files stays, though its snapshot is newer elsewhere",
         "2026-03-10", 1,
         {{"2026-01-01", {9987, 9988}, {}, {}, {9987, 9988}},
          {"2026-01-02", {9987}, {}, {}, {9987}},
          {"2026-01-03", {9987, 9988}, {}, {}, {}},
          {"2026-03-10", {9987, 9988}}},
         {"2026-01-03 gelöscht", "2026-01-02: letzte Sicherung der Dateien von Port 9987",
          "2026-01-01: letzte Sicherung der Dateien von Port 9988"}},
        {"the last copy of a snapshot and of files named together", "2026-03-10", 1,
         {{"2026-01-01", {9987, 9990}, {}, {}, {9987, 9988}}, {"2026-03-10", {9987}}},
         {"2026-01-01: letzte Sicherung von Port 9990, letzte Sicherung der Dateien der Ports "
          "9987, 9988"}},
        {"an empty old folder goes", "2026-03-10", 1,
         {{"2026-01-01", {}}, {"2026-03-10", {9987}}}, {"2026-01-01 gelöscht"}},
        {"an unreadable folder stays, and what it may hold counts for nothing", "2026-03-10", 1,
         {{"2026-01-01", {9990}}, {"2026-01-02", {}, {}, "Permission denied"},
          {"2026-03-10", {9987}}},
         {"2026-01-02: nicht lesbar: Permission denied",
          "2026-01-01: letzte Sicherung von Port 9990"}},
        {"no KeepDays", "2026-03-10", 0, {{"2020-01-01", {9987}}, {"2026-03-10", {9987}}}, {}},
        {"a negative KeepDays", "2026-03-10", -5,
         {{"2020-01-01", {9987}}, {"2026-03-10", {9987}}}, {}},
        {"a KeepDays beyond the calendar", "2026-03-10", 1'000'000'000'000,
         {{"0001-01-01", {9987}}, {"2026-03-10", {9987}}}, {}},
    };
    // SCOPED_TRACE puts each case's description into any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Outcome(c), c.outcome);
    }
}

// A backup folder holding day folders and other things, and a folder outside it.
class Retention : public ::testing::Test {
protected:
    // Backups holds real dates, one after today (2026-03-11), an impossible date (2026-02-30),
    // names with a date plus a prefix or suffix, "logs", and a plain file named by a date. Only
    // the seven real-date folders count as day folders.
    Retention() {
        // The folder outside the backups gets a subfolder, so the link tests can see whether
        // anything behind a link was touched.
        fs::create_directories(outside / "kept.txt.d");
        for (const char* name :
             {"2025-12-31", "2026-02-28", "2026-03-02", "2026-03-03", "2026-03-09", "2026-03-10",
              "2026-03-11", "2026-02-30", "2026-02-01.old", "old-2026-02-01", "logs"})
            fs::create_directories(backups / name);
        // Gives today's folder a 9987.txt; tests that need it to be a real copy overwrite it with
        // kCopy.
        std::ofstream(backups / "2026-03-10" / "9987.txt") << "today's file";
        // A file, not a folder: DayFoldersIn must skip it and retention must leave it, as Left()
        // shows after removals.
        std::ofstream(backups / "2026-01-05") << "a file with a date for a name";
    }
    // Keeps the order DayFoldersIn returns, so the expected lists also check its ascending sort.
    std::vector<std::string> Names(const std::vector<DayFolder>& folders) const {
        std::vector<std::string> names;
        for (const auto& folder : folders) names.push_back(folder.path.filename().string());
        return names;
    }
    // Everything directly in backups, sorted, so comparisons do not depend on directory iteration
    // order.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(backups))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Members are initialised in declaration order, and each path below is built from the one
    // before it, so temp must stay first.
    TempFolder temp{"quorvell-retention-"};
    const fs::path root = temp.Path();
    const fs::path backups = root / "backups";
    // Named like a day folder but placed beside backups, so only a link from inside backups can
    // reach it.
    const fs::path outside = root / "2026-01-01-outside";
    // Matches a folder in backups, so that folder counts as today's and is always recent.
    const year_month_day today{year{2026}, March, day{10}};
};

// Content the tests write as a server's snapshot copy. ReadDayFolder counts a port's .txt holding
// it as a copy, unlike one holding only its first three bytes or nothing.
const std::string kCopy = "\xEF\xBB\xBFversion=3 data=KLUv\r\n";

// 2026-03-11 is listed although it is after today; 2026-02-30 and every name with extra text
// around a date are not.
TEST_F(Retention, DayFoldersAreRealDirectoriesNamedByADate) {
    EXPECT_EQ(Names(DayFoldersIn(backups)),
              (std::vector<std::string>{"2025-12-31", "2026-02-28", "2026-03-02", "2026-03-03",
                                        "2026-03-09", "2026-03-10", "2026-03-11"}));
}

TEST_F(Retention, LeavesLinksAndWhatTheyPointToAlone) {
    // A link may fail without rights to make one, as on some Windows accounts; the test is then
    // skipped instead of failing.
    std::error_code ec;
    fs::create_directory_symlink(outside, backups / "2026-01-01", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    Write(outside / "holiday.jpg", "not ours");
    // The link is named by a date older than every real folder, yet the list still starts at
    // 2025-12-31, so links are not day folders.
    EXPECT_EQ(Names(DayFoldersIn(backups)).front(), "2025-12-31");
    RecordingConsole console;
    // A run with KeepDays 1 would remove a real folder of that date. Here the link itself and both
    // files behind it must survive.
    RemoveOldDayFolders(backups, today, 1, 1, true, console);
    EXPECT_TRUE(fs::is_symlink(backups / "2026-01-01"));
    EXPECT_TRUE(fs::exists(outside / "holiday.jpg"));
    EXPECT_TRUE(fs::exists(outside / "kept.txt.d"));
}

// Folders dated after today are passed over unless the given date is later, as with 2031. When no
// folder is dated on or before the given date, or there is no day folder at all, as in outside,
// nothing is returned.
TEST_F(Retention, NewestDayFolderIsTheLatestRealDateNotAfterToday) {
    EXPECT_EQ(NewestDayFolder(backups, today)->filename().string(), "2026-03-10");
    EXPECT_EQ(NewestDayFolder(backups, year_month_day{year{2031}, March, day{1}})
                  ->filename()
                  .string(),
              "2026-03-11");
    // With today's folder gone, the next older real date is taken, not the later 2026-03-11.
    fs::remove_all(backups / "2026-03-10");
    EXPECT_EQ(NewestDayFolder(backups, today)->filename().string(), "2026-03-09");
    EXPECT_FALSE(NewestDayFolder(backups, year_month_day{year{2025}, December, day{30}}));
    EXPECT_FALSE(NewestDayFolder(outside, today));
}

// Copies are <port>.txt and <port>.before-restore-<digits>.txt with copy content. Tool leftovers
// (SHA256SUMS, .hulmaris-tmp- with sixteen hex digits, .tmp- with digits) are neither copies nor
// foreign, and any near-miss name counts as foreign.
TEST_F(Retention, ReadsWhatAFolderHoldsAsTheToolWroteIt) {
    const fs::path folder = backups / "2026-02-28";
    for (const char* name : {"9987.txt", "9988.before-restore-101530.txt"})
        Write(folder / name, kCopy);
    for (const char* name : {"SHA256SUMS", "9987.txt.hulmaris-tmp-0123456789abcdef",
                             "SHA256SUMS.hulmaris-tmp-fedcba9876543210", "9987.txt.tmp-3141592653",
                             "9991.before-restore-101530.txt.tmp-12"})
        Write(folder / name, "left by the tool");
    Write(folder / "9989.txt", "\xEF\xBB\xBF");  // no server's state in it: no copy
    Write(folder / "9990.txt", "");
    // Each of these misses a tool pattern by a little: a tmp suffix without digits or with a
    // letter, too short a hulmaris-tmp suffix, a six-digit number, another extension.
    for (const char* name : {"holiday.jpg", "notes.txt.tmp-5", "9987.txt.tmp-", "9987.txt.tmp-1x",
                             "9987.txt.hulmaris-tmp-12", "9987.txt.old", "123456.txt", "SHA256SUMS.bak"})
        Write(folder / name, "someone else's");
    fs::create_directories(folder / "Fotos");
    // A folder with a copy's name is foreign and reported with a trailing "/".
    fs::create_directories(folder / "9992.txt");
    // A server's saved files and their manifests, of a snapshot and of a safety copy.
    fs::create_directories(folder / "9987.files" / "channel-1");
    Write(folder / "9987.files" / "channel-1" / "holiday.jpg", "the server's file");
    // A manifest <port>.files.txt makes its port a file port. 9994 has only a before-restore
    // manifest and no files folder, and is still counted.
    Write(folder / "9987.files.txt", "# manifest\n");
    Write(folder / "9994.before-restore-101530.files.txt", "# manifest\n");
    Write(folder / "9987.files.txt.hulmaris-tmp-0123456789abcdef", "left by the tool");
    fs::create_directories(folder / "9995.files.txt");  // a folder of a manifest's name
    fs::create_directories(folder / "notes.files");
    // The expected list is sorted before the comparison below, so ReadDayFolder must return
    // foreign names in sorted byte order.
    std::vector<std::string> foreign{"9995.files.txt/", "notes.files/", "123456.txt",
                                     "9987.txt.hulmaris-tmp-12",
                                     "9987.txt.old",   "9987.txt.tmp-",
                                     "9987.txt.tmp-1x", "9992.txt/",    "Fotos/",
                                     "SHA256SUMS.bak",  "holiday.jpg",  "notes.txt.tmp-5"};
    std::error_code ec;
    // A link with a copy's name is foreign and has no "/" although it points to a folder, so links
    // are not followed. It is expected only where the link could be made.
    fs::create_symlink(outside / "kept.txt.d", folder / "9993.txt", ec);
    if (!ec) foreign.push_back("9993.txt");
    std::sort(foreign.begin(), foreign.end());

    const DayFolderContents contents =
        ReadDayFolder(folder, year_month_day{year{2026}, February, day{28}});
    EXPECT_EQ(contents.name, "2026-02-28");
    EXPECT_EQ(contents.ports, (std::vector<std::int64_t>{9987, 9988}));
    EXPECT_EQ(contents.filePorts, (std::vector<std::int64_t>{9987, 9994}));
    EXPECT_EQ(contents.foreign, foreign);
    EXPECT_FALSE(contents.unreadable);
}

// Retention must keep a folder it cannot list, because it cannot know what the folder holds.
TEST_F(Retention, AFolderThatCannotBeListedStays) {
    const fs::path folder = backups / "2026-02-28";
    Write(folder / "9987.txt", kCopy);
    fs::permissions(folder, fs::perms::none);
    std::error_code ec;
    // Counts as readable if the listing yielded an entry or raised no error, as it does for a
    // privileged user; the test is then skipped.
    const bool readable = fs::directory_iterator(folder, ec) != fs::directory_iterator() || !ec;
    if (readable) {
        // Rights go back before skipping, so the temporary folder can still be deleted.
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "permissions do not keep this user out";
    }
    RecordingConsole console;
    RemoveOldDayFolders(backups, today, 1, 1, true, console);
    // Rights go back before the checks, because looking for 9987.txt needs access to the folder
    // and TempFolder must be able to remove it.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folder / "9987.txt"));
    EXPECT_NE(console.text.find("Behalten: 2026-02-28 (nicht lesbar: "), std::string::npos)
        << console.text;
}

// KeepDays 2 from 2026-03-10 makes 03-09, 03-10 and 03-11 recent. Port 9987 has a copy today, so
// 2025-12-31 goes, and so does 03-03, whose SHA256SUMS and tmp file keep nothing. 02-28 stays for
// its foreign file and 03-02 as the only copy of 9988.
TEST_F(Retention, RemovesOnDiskAndSaysWhatItKeptAndWhy) {
    Write(backups / "2026-03-10" / "9987.txt", kCopy);
    for (const char* name : {"2025-12-31", "2026-02-28", "2026-03-03"})
        Write(backups / name / "9987.txt", kCopy);
    Write(backups / "2026-03-02" / "9988.txt", kCopy);
    Write(backups / "2026-02-28" / "holiday.jpg", "Urlaub");
    Write(backups / "2026-03-03" / "SHA256SUMS", "");
    Write(backups / "2026-03-03" / "9987.txt.tmp-99", "left by a killed run");

    RecordingConsole console;
    RemoveOldDayFolders(backups, today, 2, 1, true, console);
    EXPECT_EQ(console.text,
              "Lösche Sicherungen älter als 2 Tage... 2 Ordner gelöscht, 2 trotz Alter "
              "behalten:" QV_LINE_END
              "Behalten: 2026-02-28 (fremde Datei: holiday.jpg)" QV_LINE_END
              "Behalten: 2026-03-02 (letzte Sicherung von Port 9988)" QV_LINE_END);
    EXPECT_EQ(Left(), (std::vector<std::string>{"2026-01-05", "2026-02-01.old", "2026-02-28",
                                                "2026-02-30", "2026-03-02", "2026-03-09",
                                                "2026-03-10", "2026-03-11", "logs",
                                                "old-2026-02-01"}));
    // The kept foreign file still holds its bytes, not just its name.
    EXPECT_EQ(std::ifstream(backups / "2026-02-28" / "holiday.jpg").get(), 'U');

    // Nothing kept though old: the line as it always was.
    console.text.clear();
    // Second run: the foreign file is gone and 9988 now has a copy today, so 02-28 and 03-02 both
    // go. With nothing kept, the line has no kept part, and "1 Tag" is singular.
    fs::remove(backups / "2026-02-28" / "holiday.jpg");
    Write(backups / "2026-03-10" / "9988.txt", kCopy);
    RemoveOldDayFolders(backups, today, 1, 1, true, console);
    EXPECT_EQ(console.text, "Lösche Sicherungen älter als 1 Tag... 2 Ordner gelöscht" QV_LINE_END);
    EXPECT_FALSE(fs::exists(backups / "2026-02-28"));
    EXPECT_FALSE(fs::exists(backups / "2026-03-02"));
}

TEST_F(Retention, ARunThatSavedNothingRemovesNothing) {
    for (const char* name : {"2025-12-31", "2026-02-28"})
        Write(backups / name / "9987.txt", kCopy);
    const std::vector<std::string> before = Left();
    RecordingConsole console;
    // A fourth argument of 0 makes retention stop before it looks at any folder; the other tests
    // pass 1 and do remove.
    RemoveOldDayFolders(backups, today, 1, 0, true, console);
    EXPECT_EQ(console.text,
              "Lösche Sicherungen älter als 1 Tag... übersprungen, dieser Lauf hat nichts "
              "gesichert" QV_LINE_END);
    EXPECT_EQ(Left(), before);
    EXPECT_TRUE(fs::exists(backups / "2025-12-31" / "9987.txt"));
}

// Never interactive and yields no input, so RunTool cannot wait on a prompt.
class NoTerminal : public Terminal {
public:
    bool Interactive() const override { return false; }
    std::optional<std::string> ReadLine() override { return std::nullopt; }
};

// On Windows, "/Sicherungen/2026-12-14" is the folder of that name on the current drive.
TEST(VerifyArgument, APathFromTheRootIsNoOption) {
    // A random suffix keeps runs that share the working directory apart.
    std::random_device random;
    const fs::path base = fs::current_path() / ("quorvell-verify-" + std::to_string(random()));
    const fs::path day = base / "2026-12-14";
    fs::create_directories(day);
    std::ofstream(day / "9987.txt", std::ios::binary) << kCopy;
    // relative_path drops the root name and root directory (the drive on Windows), and the generic
    // form uses "/". Prefixing "/" then gives a path from the root of the current drive, which
    // must be read as a folder and not as an option.
    std::string fromRoot = day.relative_path().generic_string();
    fromRoot.insert(fromRoot.begin(), '/');
    RecordingConsole out, err;
    NoTerminal terminal;
    // base is passed as RunTool's second argument; the argument vector starts with the program
    // name, as argv does.
    const int status = RunTool({"hulmaris", "verify", fromRoot}, base, out, err, terminal);
    std::error_code ignored;
    // Removed before the checks, so the folder goes whatever they find.
    fs::remove_all(base, ignored);
    EXPECT_EQ(err.text, "");
    EXPECT_EQ(status, 0) << out.text;
    EXPECT_NE(out.text.find("9987.txt... OK"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace hulmaris
