#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvell {

// What an OpenSSH known_hosts file says of the key a server showed, as OpenSSH's `ssh` with
// StrictHostKeyChecking decides it.
enum class KnownHostVerdict {
    kTrusted,  // a line for the host holds the key
    kChanged,  // lines for the host hold other keys only (of any type)
    kUnknown,  // no line is for the host
    kRevoked,  // an "@revoked" line for the host holds the key: refused whatever else trusts it
};

struct KnownHostFinding {
    KnownHostVerdict verdict;
    std::string name;  // the name the verdict was found under: "host", or "[host]:port"
};

// An OpenSSH known_hosts file, read the way OpenSSH reads it. A line applies to a host when one
// of its comma-separated patterns ("*" and "?" as wildcards) matches the host's name and none of
// its negated patterns ("!pattern") does, or when its hashed name ("|1|salt|hash", HMAC-SHA1) is
// the name's. The name is "host" on port 22 and "[host]:port" elsewhere, compared without regard
// to case. Off port 22, when no line is for "[host]:port", a line for plain "host" holding the
// very key still trusts it. "@cert-authority" lines, comments, blank lines and lines that cannot
// be read (a marker, name or key OpenSSH would not take) count for nothing.
class KnownHosts {
public:
    // The lines of `text`; libssh must be initialised while the object lives.
    explicit KnownHosts(std::string_view text);
    // nullopt when the file cannot be read.
    static std::optional<KnownHosts> Load(const std::filesystem::path& file);

    // The name known_hosts gives host:port, in lower case; a host is given without brackets.
    static std::string EntryName(std::string_view host, std::uint16_t port);

    KnownHostFinding Judge(std::string_view host, std::uint16_t port, ssh_key key) const;

    // The host key algorithms to offer, most wanted first: those of the keys the file holds for
    // host:port, in the order of the file, then the others. RSA means rsa-sha2-512 and then
    // rsa-sha2-256; SHA-1 "ssh-rsa" never.
    std::string HostKeyAlgorithms(std::string_view host, std::uint16_t port) const;
    // The order when nothing is known of the host.
    static std::string DefaultHostKeyAlgorithms();

private:
    struct Line;
    std::vector<const Line*> LinesFor(const std::string& name) const;
    KnownHostVerdict JudgeUnder(const std::string& name, ssh_key key) const;

    std::vector<std::shared_ptr<const Line>> FLines;
};

}  // namespace quorvell
