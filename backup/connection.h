#pragma once

#include <QuorvellTS3A.h>

#include <memory>

#include "settings.h"

namespace hulmaris {

// The run's client, connected as the settings say: over raw or SSH, where over SSH the host key
// is checked against HostKey and KnownHosts before anything else. A Protocol that is neither
// raw nor ssh is refused with std::invalid_argument before anything is sent.
std::unique_ptr<quorvell::TQuorvellTS3> ConnectAsConfigured(const ToolConfig& config);

}  // namespace hulmaris
