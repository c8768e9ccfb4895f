/*
 * Maps between day folder names and calendar dates, and finds the day folders in a backup folder.
 * DayFoldersIn lists them and sorts them by the date their name parses to. NewestDayFolder walks
 * that list from its newest end.
 */
#include "day_folders.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <platform.h>
#include "utf8_path.h"

namespace hulmaris {
namespace {

using namespace std::chrono;

std::optional<int> Digits(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        // Signs, blanks and every other non-digit are refused.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<year_month_day> DateOfFolderName(std::string_view name) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    const auto y = Digits(name.substr(0, 4)), m = Digits(name.substr(5, 2)),
               d = Digits(name.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                              day{static_cast<unsigned>(*d)}};
    // ok() rejects a 13th month or a day the month lacks, which the digit checks above let
    // through.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string FolderNameOf(year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

year_month_day LocalToday() {
    const std::tm local = quorvell::platform::LocalTime(std::time(nullptr));
    // tm counts years from 1900 and months from 0.
    return year_month_day{year{local.tm_year + 1900},
                          month{static_cast<unsigned>(local.tm_mon + 1)},
                          day{static_cast<unsigned>(local.tm_mday)}};
}

std::vector<DayFolder> DayFoldersIn(const std::filesystem::path& backupFolder) {
    std::vector<DayFolder> folders;
    for (const auto& entry : std::filesystem::directory_iterator(backupFolder)) {
        const auto date = DateOfFolderName(Utf8Of(entry.path().filename()));
        // is_symlink looks at the entry itself while is_directory follows a link, so without the
        // first test a link to a directory would pass.
        if (!date || entry.is_symlink() || !entry.is_directory()) continue;
        folders.push_back({*date, entry.path()});
    }
    std::sort(folders.begin(), folders.end(),
              [](const DayFolder& a, const DayFolder& b) { return a.date < b.date; });
    return folders;
}

std::optional<std::filesystem::path> NewestDayFolder(const std::filesystem::path& backupFolder,
                                                     year_month_day notAfter) {
    const auto folders = DayFoldersIn(backupFolder);
    // From the newest down, the first folder not after notAfter wins. With folders for the 1st and
    // 5th of a month and notAfter the 3rd, the 1st's folder is returned. An empty folder list
    // gives nothing.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (folder->date <= notAfter) return folder->path;
    return std::nullopt;
}

}  // namespace hulmaris
