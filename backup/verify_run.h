#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "console.h"

namespace hulmaris {

// Checks snapshot files without a server: each must be a snapshot file as the backup writes it
// and, where its folder has a SHA256SUMS, be listed there with its hash. `paths` names folders
// (all snapshot files in them, and every file SHA256SUMS lists) or single files; without any,
// the newest day folder in `backupFolder` not dated after `today` is checked. One console line per
// file. Returns 0 when every check passed, 1 otherwise.
int RunVerify(const std::vector<std::filesystem::path>& paths,
              const std::filesystem::path& backupFolder, std::chrono::year_month_day today,
              Console& console);

}  // namespace hulmaris
