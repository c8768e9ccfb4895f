#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

namespace hulmaris {

// What retention needs to know of one day folder.
struct DayFolderContents {
    std::string name;  // "yyyy-mm-dd"
    std::chrono::year_month_day date;
    // The ports of the snapshot copies in it, "<port>.txt" and "<port>.before-restore-*.txt"
    // alike: regular files that hold more than a byte-order mark. Sorted, each port once.
    std::vector<std::int64_t> ports;
    // Entries the tool never writes into a day folder (a subfolder's name ends in "/").
    std::vector<std::string> foreign;
    // Why its entries could not be listed, if they could not.
    std::optional<std::string> unreadable;
    // The ports whose files it holds a copy of: those with a manifest ("<port>.files.txt",
    // "<port>.before-restore-*.files.txt"). Sorted, each port once.
    std::vector<std::int64_t> filePorts = {};
};

// What becomes of a day folder, and why it stays.
enum class Verdict {
    kRemove,
    kRecent,       // not more than KeepDays days before today (or after it)
    kAmongNewest,  // one of the KeepDays newest day folders
    kForeign,      // holds something the tool did not write
    kLastCopy,     // holds a port's newest copy that no newer folder kept has
    kUnreadable,
};

struct RetentionDecision {
    Verdict verdict = Verdict::kRecent;
    std::vector<std::int64_t> lastCopies;  // kLastCopy: the ports whose last copy it holds
    std::vector<std::int64_t> lastFileCopies;  // kLastCopy: ... of whose files
};

// Retention's rule, on what the folders hold: a day folder goes only when its date is more than
// `keepDays` days before `today`, it is not among the `keepDays` newest day folders, it holds
// nothing but the tool's own files, and every port it holds a copy of (of its snapshot, or of
// its files) has such a copy in a newer folder that stays. Folders are judged from the newest down, so "a newer folder that stays" is settled
// before an older one is looked at, and the newest copy of every port stays, whether the port is
// still backed up or not. One decision per folder, in the order given. `keepDays` of 0 or less
// keeps everything.
std::vector<RetentionDecision> DecideRetention(const std::vector<DayFolderContents>& folders,
                                               std::chrono::year_month_day today,
                                               std::int64_t keepDays);

// Reads the day folders of `backupFolder` (real directories named by a date; a symbolic link is
// no day folder, neither removed nor looked into), oldest first.
std::vector<DayFolderContents> ReadDayFolders(const std::filesystem::path& backupFolder);
DayFolderContents ReadDayFolder(const std::filesystem::path& folder,
                                std::chrono::year_month_day date);

// The short German reason shown for a folder kept though old; empty for kRemove and kRecent.
std::string KeptReason(const DayFolderContents& folder, const RetentionDecision& decision,
                       std::int64_t keepDays);

// Removes the day folders that retention lets go, after a run that saved `savedSnapshots` files
// without a failure, and reports on one console line how many went, followed by one line per
// folder kept though old, with the reason. A run that saved nothing removes nothing, nor does
// one whose files were not `allFilesSaved`.
void RemoveOldDayFolders(const std::filesystem::path& backupFolder,
                         std::chrono::year_month_day today, std::int64_t keepDays,
                         std::size_t savedSnapshots, bool allFilesSaved, Console& console);

}  // namespace hulmaris
