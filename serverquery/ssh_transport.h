#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "transport.h"

namespace quorvell {

// What the client accepts as the server's host key: one of the pinned fingerprints, or a key
// that an OpenSSH known_hosts file holds for the host and port. With neither, no key is accepted.
struct HostKeyTrust {
    std::vector<std::string> pinned;  // "SHA256:..." as OpenSSH shows it
    std::filesystem::path knownHosts;  // empty: none
};

// ServerQuery over SSH: the SSH login is the query login, and a shell channel without a pty
// carries the plain protocol. libssh does the SSH work, never blocking: the TCP socket is the raw
// transport's, and every wait goes through it with the raw transport's time-outs.
class SshTransport : public Transport {
public:
    // A host beginning with "[" is IPv6, as over raw. Pins that are not in the "SHA256:" form
    // are refused with std::invalid_argument.
    SshTransport(std::string host, std::uint16_t port, HostKeyTrust trust);
    ~SshTransport() override;
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;

    // Connects (resolution included) within `timeout`, then exchanges keys within `timeout`
    // again and checks the host key. A key not trusted ends the connection with TConnectionError
    // naming host, port and the key's fingerprint, before anything of a login is sent.
    void Connect(std::chrono::milliseconds timeout);
    // Authenticates by password, or by keyboard-interactive answered with the password when the
    // server offers only that; then opens the session channel and its shell, without a pty. A
    // refusal raises TSshAuthError; each wait for the server has the read time-out, and running
    // out of it, or losing the connection, raises TConnectionError. The password is not kept.
    void LogIn(const std::string& user, const std::string& password);
    // Throws TConnectionError until LogIn has opened the channel.
    void RequireChannel() const;

    std::size_t ReadSome(std::span<char> into) override;
    void Write(std::span<const char> bytes) override;
    void SetReadTimeout(std::chrono::milliseconds timeout) override;
    bool Connected() const override;
    // Sends the channel's end of data.
    void NotifyDisconnect() noexcept override;
    void Close() noexcept override;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell
