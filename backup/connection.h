#pragma once

#include <QuorvellTS3A.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console.h"
#include "settings.h"

namespace hulmaris {

// The most a reply other than a snapshot may hold: the server list of thousands of virtual
// servers fits, and a server whose reply never ends costs the tool no more memory than this.
// Snapshots keep the library's own limit; they go to their file in pieces.
inline constexpr std::uint64_t kMostReplyBytes = std::uint64_t{2} << 20;

// The run's client, connected as the settings say: over raw or SSH, where over SSH the host key
// is checked against HostKey and KnownHosts before anything else; a snapshot command may go
// SnapshotTimeout without a byte from the server.
std::unique_ptr<quorvell::TQuorvellTS3> ConnectAsConfigured(const ToolConfig& config);

// Logs in with the settings' user and password, flood control set up before and after as
// their FloodControl asks. Gives the line to show once the login is through when the server's
// own limit was of no use (the default paced instead), else an empty text.
[[nodiscard]] std::string LogIn(quorvell::TQuorvellTS3& client, const Settings& settings);

// The first two steps of a run that talks to the server, each on its console line
// ("Verbinden... OK", "Einloggen... OK", then LogIn's line if it has one): the client,
// connected and logged in.
std::unique_ptr<quorvell::TQuorvellTS3> ConnectAndLogIn(const ToolConfig& config, Console& console);

}  // namespace hulmaris
