#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
// carries the plain protocol. libssh does the SSH work, never blocking: it moves its bytes over a
// second handle of the transport's own Socket, and every wait goes through that Socket with this
// transport's time-outs. libssh is told the user and its SSH folder, so it never looks up the
// local user's passwd entry or home (a user id without one connects as well), and it reads no
// file of the machine.
class SshTransport : public Transport {
public:
    // A host beginning with "[" is IPv6, as over raw. Pins that are not in the "SHA256:" form
    // are refused with std::invalid_argument.
    SshTransport(std::string host, std::uint16_t port, HostKeyTrust trust);
    ~SshTransport() override;
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;

    // Connects (resolution included), exchanges keys and checks the host key, all three together
    // within `timeout`, whatever the server sends meanwhile; running out of it raises
    // TConnectionError naming the phase and the time-out. A key not trusted ends the connection
    // with TConnectionError naming host, port and the key's fingerprint, before anything of a
    // login is sent. Every failure closes every handle the attempt opened.
    void Connect(std::chrono::milliseconds timeout) override;
    // Authenticates by password, or by keyboard-interactive answered with the password when the
    // server offers only that; then opens the session channel and its shell, without a pty. All
    // of it together stays within the read time-out, whatever the server sends meanwhile (ignore
    // messages, keyboard-interactive rounds without a question). A refusal raises TSshAuthError;
    // running out of time, or losing the connection, raises TConnectionError naming the phase
    // (and the time-out); a second login raises std::logic_error. The password is not kept.
    // Returns true: the SSH login is the query's.
    bool Authenticate(const std::string& user, const std::string& password) override;
    // Throws TConnectionError until Authenticate has opened the channel.
    void RequireReady() const override;
    // What the server writes to the channel's stderr goes to `handler` as it arrives and is then
    // dropped, so it never piles up. An exception from the handler ends the connection and is
    // raised by the call during which the bytes came (ReadSome, Write or Authenticate).
    void OnSideBytes(std::function<void(std::string_view)> handler) override;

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
