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

// The day folders in `backupFolder` that retention removes: real directories (not links to
// one) whose names are dates more than `keepDays` days before `today`. Sorted by name.
std::vector<std::filesystem::path> ExpiredDayFolders(const std::filesystem::path& backupFolder,
                                                     std::chrono::year_month_day today,
                                                     std::int64_t keepDays);

// The day folder with the latest date in `backupFolder`, if any.
std::optional<std::filesystem::path> NewestDayFolder(const std::filesystem::path& backupFolder);

}  // namespace hulmaris
