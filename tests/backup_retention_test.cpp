#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "day_folders.h"

// Which day folders retention removes, and which one verify takes as the newest.
namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct DateCase {
    std::string name;
    bool date;
};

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
        if (date) {
            EXPECT_EQ(FolderNameOf(*date), c.name);
        }
    }
}

// A backup folder holding day folders and other things, and a folder outside it.
class Retention : public ::testing::Test {
protected:
    Retention() {
        std::random_device random;
        root = fs::temp_directory_path() / ("quorvell-retention-" + std::to_string(random()));
        backups = root / "backups";
        outside = root / "2026-01-01-outside";
        fs::create_directories(outside / "kept.txt.d");
        for (const char* name :
             {"2025-12-31", "2026-02-28", "2026-03-02", "2026-03-03", "2026-03-09", "2026-03-10",
              "2026-03-11", "2026-02-30", "2026-02-01.old", "old-2026-02-01", "logs"})
            fs::create_directories(backups / name);
        std::ofstream(backups / "2026-03-10" / "9987.txt") << "today's file";
        std::ofstream(backups / "2026-01-05") << "a file with a date for a name";
    }
    ~Retention() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::vector<std::string> Names(const std::vector<fs::path>& paths) const {
        std::vector<std::string> names;
        for (const auto& path : paths) names.push_back(path.filename().string());
        return names;
    }
    fs::path root, backups, outside;
    const year_month_day today{year{2026}, March, day{10}};
};

TEST_F(Retention, RemovesOnlyDayFoldersOlderThanTheDaysKept) {
    EXPECT_EQ(Names(ExpiredDayFolders(backups, today, 7)),
              (std::vector<std::string>{"2025-12-31", "2026-02-28", "2026-03-02"}));
    // 2026-03-03 is exactly seven days back: kept.
    EXPECT_EQ(Names(ExpiredDayFolders(backups, today, 8)),
              (std::vector<std::string>{"2025-12-31", "2026-02-28"}));
    // One day kept: everything before yesterday goes, never today or a day to come.
    EXPECT_EQ(Names(ExpiredDayFolders(backups, today, 1)),
              (std::vector<std::string>{"2025-12-31", "2026-02-28", "2026-03-02", "2026-03-03"}));
    EXPECT_TRUE(ExpiredDayFolders(backups, today, 0).empty());
    EXPECT_TRUE(ExpiredDayFolders(backups, today, -5).empty());
    EXPECT_TRUE(ExpiredDayFolders(backups, today, 1'000'000'000'000).empty());
    // Across a leap day and a year's end.
    EXPECT_EQ(Names(ExpiredDayFolders(backups, year_month_day{year{2026}, January, day{1}}, 1)),
              std::vector<std::string>{});
    EXPECT_EQ(Names(ExpiredDayFolders(backups, year_month_day{year{2026}, January, day{2}}, 1)),
              std::vector<std::string>{"2025-12-31"});
}

TEST_F(Retention, LeavesLinksAndWhatTheyPointToAlone) {
    std::error_code ec;
    fs::create_directory_symlink(outside, backups / "2026-01-01", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(Names(ExpiredDayFolders(backups, today, 7)),
              (std::vector<std::string>{"2025-12-31", "2026-02-28", "2026-03-02"}));
}

TEST_F(Retention, NewestDayFolderIsTheLatestRealDate) {
    EXPECT_EQ(NewestDayFolder(backups)->filename().string(), "2026-03-11");
    fs::remove_all(backups / "2026-03-11");
    fs::remove_all(backups / "2026-03-10");
    EXPECT_EQ(NewestDayFolder(backups)->filename().string(), "2026-03-09");
    EXPECT_FALSE(NewestDayFolder(outside));
}

}  // namespace
}  // namespace hulmaris
