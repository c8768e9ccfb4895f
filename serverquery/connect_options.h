#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvell {

// How long, in milliseconds, a reply may take to arrive, unless a snapshot command is asked to
// wait under FLongTimeout.
inline constexpr std::int32_t kStandardReadTimeout = 5000;

enum class TTransportKind { Raw, Ssh };

// Where and how the client connects.
struct TConnectOptions {
    TTransportKind Transport = TTransportKind::Raw;
    std::string Host;
    std::uint16_t Port = 10011;  // over SSH, servers listen on 10022 by default
    bool WriteLog = false;
    // SSH only: the server's host key is accepted when its fingerprint is one of these
    // ("SHA256:..." as OpenSSH shows it), or when the OpenSSH known_hosts file KnownHosts holds
    // it for this host and port. With neither, no key is accepted.
    std::vector<std::string> HostKey;
    std::filesystem::path KnownHosts;
    // Milliseconds for connecting (name resolution included); over SSH the key exchange and the
    // host key check share it. Above 0.
    std::int32_t ConnectTimeoutMs = 5000;
    // The standard read time-out, as SetTimeout sets it (<= 0: no limit). Over SSH the login
    // (authentication, channel and shell together) stays within it.
    std::int32_t ReadTimeoutMs = kStandardReadTimeout;
};

}  // namespace quorvell
