#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hulmaris {

// A day folder's name, "yyyy-mm-dd", read as a real calendar date (no 2026-02-30).
std::optional<std::chrono::year_month_day> DateOfFolderName(std::string_view name);
std::string FolderNameOf(std::chrono::year_month_day date);

// Today's local date.
std::chrono::year_month_day LocalToday();

// A folder in the backup folder named by a date.
struct DayFolder {
    std::chrono::year_month_day date;
    std::filesystem::path path;
};

// The real directories (not links to one) in `backupFolder` whose names are dates, oldest first.
// Symbolic links are left out, so nothing outside the backup folder is ever looked at or removed.
std::vector<DayFolder> DayFoldersIn(const std::filesystem::path& backupFolder);

// The day folder with the latest date not after `notAfter` in `backupFolder`, if any: a folder
// dated in the future (written while the clock ran ahead) is not the newest backup.
std::optional<std::filesystem::path> NewestDayFolder(const std::filesystem::path& backupFolder,
                                                     std::chrono::year_month_day notAfter);

}  // namespace hulmaris
