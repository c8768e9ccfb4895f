/*
 * Opens the query connection with the configured transport, host, host keys and timeouts, then
 * logs in with the chosen flood pacing. ConnectAndLogIn runs ConnectAsConfigured and then LogIn,
 * writing each step to the console. LogIn returns a warning line when the server's flood limit is
 * out of bounds, and an empty string otherwise.
 */
#include "connection.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "flood_setting.h"

namespace hulmaris {
namespace {

// The line for a server limit outside what a client can keep to.
std::string UnusableFloodLimitLine(std::int64_t commands, std::int64_t seconds) {
    // Gives "key=number", or "key fehlt" for -1.
    const auto value = [](std::string_view key, std::int64_t number) {
        std::string text(key);
        // -1 is what a value the server did not send reads as.
        if (number == -1) return text.append(" fehlt");
        return text.append("=").append(std::to_string(number));
    };
    return "Flood-Werte des Servers unbrauchbar (" +
           value("serverinstance_serverquery_flood_commands", commands) + ", " +
           value("serverinstance_serverquery_flood_time", seconds) +
           "), nutze 10 Befehle in 3 Sekunden";
}

}  // namespace

std::unique_ptr<quorvell::TQuorvellTS3> ConnectAsConfigured(const ToolConfig& config) {
    const Settings& settings = config.settings;
    quorvell::TConnectOptions options;
    // Any protocol other than SSH uses the raw transport.
    options.Transport = settings.protocol == Protocol::kSsh ? quorvell::TTransportKind::Ssh
                                                            : quorvell::TTransportKind::Raw;
    options.Host = settings.host;
    options.Port = settings.port;
    options.HostKey = settings.hostKeys;
    options.KnownHosts = config.knownHostsFile;
    auto client = std::make_unique<quorvell::TQuorvellTS3>(options);
    // Each wait for more of a snapshot reply, and for the server to take more of a deploy.
    client->FLongTimeout = settings.snapshotTimeoutSeconds * 1000;
    client->FMaxReplyBytes = kMostReplyBytes;
    return client;
}

std::string LogIn(quorvell::TQuorvellTS3& client, const Settings& settings) {
    const FloodControl& flood = settings.floodControl;
    // Resending after a flood reply is on in every mode but off.
    client.FResendOnFlood = flood.mode != FloodControl::Mode::kOff;
    if (flood.mode == FloodControl::Mode::kPaced) {
        // Only paced mode sets limits before login; auto mode takes them from the server
        // afterwards.
        client.FFloodCommands = flood.commands;
        client.FFloodWindowMs = flood.windowMs;
    }
    client.Login(settings.user, settings.password);
    // Returns no line for off or paced mode, and for a loopback host, where the server's limit is
    // not read.
    if (flood.mode != FloodControl::Mode::kAuto || IsLoopbackHost(settings.host)) return {};
    const quorvell::TServerFloodLimit limit = client.PaceFromServer();
    // A limit within bounds needs no warning.
    if (!limit.OutOfBounds()) return {};
    return UnusableFloodLimitLine(limit.serverinstance_serverquery_flood_commands,
                                  limit.serverinstance_serverquery_flood_time);
}

std::unique_ptr<quorvell::TQuorvellTS3> ConnectAndLogIn(const ToolConfig& config,
                                                        Console& console) {
    console.Write("Verbinden...");
    auto client = ConnectAsConfigured(config);
    console.WriteLine(" OK");

    console.Write("Einloggen...");
    const std::string floodLimitLine = LogIn(*client, config.settings);
    console.WriteLine(" OK");
    // The warning follows the login's " OK", on its own line.
    if (!floodLimitLine.empty()) console.WriteLine(floodLimitLine);
    return client;
}

}  // namespace hulmaris
