#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "checksums.h"
#include "console.h"
#include "settings.h"

namespace quorvell {
class TQuorvellTS3;
}

namespace hulmaris {

// One backup run: backs up the chosen online virtual servers into the day folder of `today`,
// keeps its SHA256SUMS in step, removes expired day folders when KeepDays asks for it, and
// reports each step on the console. Returns the exit status: 0 when the run ended with
// "Fertig", 1 after any failure.
int RunBackup(const ToolConfig& config, std::chrono::year_month_day today, Console& console);

// Saves the snapshot of the server in use as `folder`/`name`, streamed from the connection to the
// file, and lists it in the folder's checksums. A failure leaves the folder as it was; a reply
// that is no snapshot throws NotASnapshot.
void SaveSnapshot(quorvell::TQuorvellTS3& client, const std::filesystem::path& folder,
                  const std::string& name, DayFolderChecksums& checksums);

}  // namespace hulmaris
