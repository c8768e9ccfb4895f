#pragma once

#include <libssh/libssh.h>

#include <asio/ip/tcp.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instance.h"

// ServerQuery over SSH, as servers since 3.3 offer it: the SSH login is the query login, and a
// shell channel without a pty carries the plain query protocol.
namespace quorvell::sim {

// A host key file that cannot serve; the message names the file and what is wrong.
class HostKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One of the server's host keys: RSA (what ServerQuery servers have), Ed25519 or ECDSA (what an
// SSH server in front of one may have beside it).
class HostKey {
public:
    // An unencrypted private key file in OpenSSH or PEM form; throws HostKeyError.
    static HostKey Load(const std::string& path);
    // A fresh key of 2048 bits: enough for a simulator, and quick to make.
    static HostKey Generate();

    // "SHA256:" and the unpadded base64 of the public key's SHA-256, as OpenSSH shows it.
    const std::string& Fingerprint() const { return FFingerprint; }
    // The public key as a known_hosts line gives it after the host: "ssh-rsa AAAA...".
    const std::string& PublicKey() const { return FPublicKey; }
    // A copy of the key for its new owner to free.
    ssh_key Copy() const;
    // "RSA", "Ed25519" or "ECDSA".
    std::string Kind() const;
    // The signature algorithms the key serves, best first: never SHA-1 "ssh-rsa".
    std::string Algorithms() const;

private:
    explicit HostKey(ssh_key key);

    struct Free {
        void operator()(ssh_key key) const { ssh_key_free(key); }
    };
    std::shared_ptr<ssh_key_struct> FKey;
    std::string FFingerprint;
    std::string FPublicKey;
};

// The methods offered for the query login.
enum class SshAuth { kPassword, kKeyboardInteractive, kBoth };

// A hostile SSH server's ways, for testing what a client bears.
enum class SshFault {
    kNone,
    // Never answers an authentication request; sends an ignore message every half second.
    kSilentAuth,
    // Offers keyboard-interactive alone and answers every request and every answer with a round
    // that asks nothing, without end.
    kEmptyKeyboardInteractive,
    // Once the shell runs, writes to the channel's stderr without end and serves nothing.
    kStderrFlood,
    // Writes 64 KiB to the channel's stderr before every write of the query protocol.
    kStderrChatter,
    // Offers zlib@openssh.com as the only compression: a client that does not offer it cannot
    // finish the key exchange. The auth log then tells why, naming what the client offered.
    kZlibOnly,
};

struct SshSettings {
    SshAuth auth = SshAuth::kBoth;
    SshFault fault = SshFault::kNone;
    // A line per authentication request and per connection's end goes here (never a
    // password), so that a test can see what a client tried; empty: no log.
    std::string authLogPath;
};

// Serves connections over SSH: key exchange with the host key, the query login by password or
// keyboard-interactive, then one session channel whose shell (without a pty) the instance
// serves, logged in already. The bytes in the channel are exactly those of a plain connection.
class SshFrontEnd {
public:
    // Throws std::runtime_error when the auth log cannot be written or libssh fails to start.
    // At most one key of each kind.
    SshFrontEnd(Instance& instance, const std::vector<HostKey>& keys, const SshSettings& settings);
    ~SshFrontEnd();

    // A Listener's Serve: runs on the connection's own thread until the connection ends.
    void Serve(asio::ip::tcp::socket& socket, const std::string& peer);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell::sim
