#include "connection.h"

#include "flood_setting.h"

namespace hulmaris {

std::unique_ptr<quorvell::TQuorvellTS3> ConnectAsConfigured(const ToolConfig& config) {
    const Settings& settings = config.settings;
    quorvell::TConnectOptions options;
    options.Transport = settings.protocol == Protocol::kSsh ? quorvell::TTransportKind::Ssh
                                                            : quorvell::TTransportKind::Raw;
    options.Host = settings.host;
    options.Port = settings.port;
    options.HostKey = settings.hostKeys;
    options.KnownHosts = config.knownHostsFile;
    auto client = std::make_unique<quorvell::TQuorvellTS3>(options);
    // Each wait for more of a snapshot reply, and for the server to take more of a deploy.
    client->FLongTimeout = settings.snapshotTimeoutSeconds * 1000;
    return client;
}

void LogIn(quorvell::TQuorvellTS3& client, const Settings& settings) {
    const FloodControl& flood = settings.floodControl;
    client.FResendOnFlood = flood.mode != FloodControl::Mode::kOff;
    if (flood.mode == FloodControl::Mode::kPaced) {
        client.FFloodCommands = flood.commands;
        client.FFloodWindowMs = flood.windowMs;
    }
    client.Login(settings.user, settings.password);
    if (flood.mode == FloodControl::Mode::kAuto && !IsLoopbackHost(settings.host))
        client.PaceFromServer();
}
std::unique_ptr<quorvell::TQuorvellTS3> ConnectAndLogIn(const ToolConfig& config,
                                                        Console& console) {
    console.Write("Verbinden...");
    auto client = ConnectAsConfigured(config);
    console.WriteLine(" OK");

    console.Write("Einloggen...");
    LogIn(*client, config.settings);
    console.WriteLine(" OK");
    return client;
}

}  // namespace hulmaris
