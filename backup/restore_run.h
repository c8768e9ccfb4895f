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
};

// Deploys a saved snapshot to a virtual server. The file is checked before anything connects;
// the target's current state is saved into the day folder of `today` (and listed in its
// SHA256SUMS) before the deploy, and nothing is deployed when that fails. Without `confirmed`
// the question goes to `terminal`. Returns 0 after "Fertig", 1 otherwise.
int RunRestore(const ToolConfig& config, const RestoreRequest& request,
               std::chrono::year_month_day today, Console& console, Terminal& terminal);

}  // namespace hulmaris
