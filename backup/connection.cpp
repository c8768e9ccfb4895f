#include "connection.h"

#include <stdexcept>

namespace hulmaris {

std::unique_ptr<quorvell::TQuorvellTS3> ConnectAsConfigured(const ToolConfig& config) {
    const Settings& settings = config.settings;
    quorvell::TConnectOptions options;
    if (settings.protocol == "ssh")
        options.Transport = quorvell::TTransportKind::Ssh;
    else if (settings.protocol != "raw")
        throw std::invalid_argument("Protocol=" + settings.protocol + ": erwartet raw oder ssh");
    options.Host = settings.host;
    options.Port = settings.port;
    options.HostKey = settings.hostKeys;
    options.KnownHosts = config.knownHostsFile;
    return std::make_unique<quorvell::TQuorvellTS3>(options);
}

}  // namespace hulmaris
