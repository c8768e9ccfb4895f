#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "console.h"
#include "settings.h"

namespace hulmaris {

struct RestoreRequest {
    std::filesystem::path file;
    // The target: by id, or by port (looked up on the server).
    std::optional<std::int64_t> sid;
    std::optional<std::int64_t> port;
    bool confirmed = false;  // --yes: no question
    // --files: the files saved with the snapshot are uploaded after the deploy too.
    bool files = false;
};

// Deploys a saved snapshot to a virtual server. The file is checked before anything connects;
// the target's current state is saved into the day folder of `today` (and listed in its
// SHA256SUMS) before the deploy, and nothing is deployed when that fails. Without `confirmed`
// the question goes to `terminal`. With `files`, the saved files are checked before anything
// connects, the target's files go into the safety copy too, the deploy gives the channels new ids
// and each file follows its channel (icons and avatars to channel 0; a file whose channel is
// gone is named and skipped). Returns 0 after "Fertig" with every file in place, 1 otherwise.
int RunRestore(const ToolConfig& config, const RestoreRequest& request,
               std::chrono::year_month_day today, Console& console, Terminal& terminal);

}  // namespace hulmaris
