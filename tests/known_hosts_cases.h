/*
 * Holds one table of known_hosts files with the verdict each should give for the server's RSA key,
 * plus the expansion that turns an entry into a real file. Entries carry placeholders, so the same
 * entry can be filled with a fixed port, fixed keys and precomputed hashes for the matcher on its
 * own, or with the live simulator's port, generated keys and ssh-keygen hashes when run against
 * OpenSSH. Both users walk KnownHostsCases in order and pass each entry through ExpandKnownHosts
 * before judging it.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "known_hosts.h"

// One table of known_hosts files and the verdict OpenSSH's ssh gives on each, for the server's
// RSA key: the matcher is held to it on its own, and OpenSSH and the client against the
// simulator are held to it line by line.
namespace quorvell::testing {

// name labels the trace; verdict is what OpenSSH gives for the expanded file and host.
struct KnownHostsCase {
    const char* name;
    // The file. {port}: the server's port; {key}: the server's key ("ssh-rsa AAAA..."); {keyBlob}:
    // its base64 alone; {other}: another RSA key; {ed}: an Ed25519 key; {hash:NAME}: NAME hashed
    // as OpenSSH hashes it.
    const char* lines;
    const char* host;  // as the client is given it
    // When true the host is judged on port 22, where a host is looked up under its plain name
    // instead of [host]:port.
    bool onPort22;     // the server's port is 22 (else: {port})
    KnownHostVerdict verdict;
};

// Built once and returned by reference, so callers may index it by position, as the OpenSSH test
// does to pair each case with the file and ssh it started in the same order.
inline const std::vector<KnownHostsCase>& KnownHostsCases() {
    using enum KnownHostVerdict;
    // Entries with several lines depend on line order: a plain-name line holding the key followed
    // by a [host]:port line holding another gives changed, and a @revoked line for the key gives
    // revoked though another line trusts it. A lone negation, a @cert-authority line and an
    // unknown marker all leave the host unknown.
    static const std::vector<KnownHostsCase> cases = {
        // Names and patterns.
        {"the host and port", "[127.0.0.1]:{port} {key}\n", "127.0.0.1", false, kTrusted},
        {"among other names", "otherhost,[127.0.0.1]:{port},10.0.0.1 {key}\n", "127.0.0.1", false,
         kTrusted},
        {"the same name twice", "[127.0.0.1]:{port},[127.0.0.1]:{port} {key}\n", "127.0.0.1", false,
         kTrusted},
        {"'*' in the host", "[127.0.*]:{port} {key}\n", "127.0.0.1", false, kTrusted},
        {"'*' for the port", "[127.0.0.1]:* {key}\n", "127.0.0.1", false, kTrusted},
        {"'*' alone", "* {key}\n", "127.0.0.1", false, kTrusted},
        {"'?' for one character", "[127.0.0.?]:{port} {key}\n", "127.0.0.1", false, kTrusted},
        {"'?' is exactly one character", "[127.0.0.??]:{port} {key}\n", "127.0.0.1", false,
         kUnknown},
        {"a name is matched whole", "[127.0.0.1]:{port}0 {key}\n", "127.0.0.1", false, kUnknown},
        {"another port", "[127.0.0.1]:1 {key}\n", "127.0.0.1", false, kUnknown},
        {"a name is not its address", "[127.0.0.1]:{port} {key}\n", "localhost", false, kUnknown},
        // Negation, wherever it stands.
        {"a negated pattern last", "[127.0.0.1]:*,![127.0.0.1]:{port} {key}\n", "127.0.0.1", false,
         kUnknown},
        {"a negated pattern first", "![127.0.0.1]:{port},[127.0.0.1]:* {key}\n", "127.0.0.1", false,
         kUnknown},
        {"a negated wildcard", "[127.0.0.1]:*,!*:{port} {key}\n", "127.0.0.1", false, kUnknown},
        {"a negation that does not match", "[127.0.0.1]:{port},!otherhost {key}\n", "127.0.0.1",
         false, kTrusted},
        {"a negation alone never applies", "!otherhost {key}\n", "127.0.0.1", false, kUnknown},
        // The port.
        {"port 22: the plain name", "127.0.0.1 {key}\n", "127.0.0.1", true, kTrusted},
        {"port 22: no bracketed name", "[127.0.0.1]:22 {key}\n", "127.0.0.1", true, kUnknown},
        {"another port: the plain name holding the key", "127.0.0.1 {key}\n", "127.0.0.1", false,
         kTrusted},
        {"another port: the plain name holding another key", "127.0.0.1 {other}\n", "127.0.0.1",
         false, kUnknown},
        {"another port: its own line comes first", "127.0.0.1 {key}\n[127.0.0.1]:{port} {other}\n",
         "127.0.0.1", false, kChanged},
        // Keys.
        {"another key", "[127.0.0.1]:{port} {other}\n", "127.0.0.1", false, kChanged},
        {"a key of another type", "[127.0.0.1]:{port} {ed}\n", "127.0.0.1", false, kChanged},
        {"another key beside the key", "[127.0.0.1]:{port} {other}\n[127.0.0.1]:{port} {key}\n",
         "127.0.0.1", false, kTrusted},
        {"another key for another host", "otherhost {other}\n[127.0.0.1]:{port} {key}\n",
         "127.0.0.1", false, kTrusted},
        // Hashed names.
        {"a hashed name", "{hash:[127.0.0.1]:{port}} {key}\n", "127.0.0.1", false, kTrusted},
        {"a hashed name of another host", "{hash:[otherhost]:{port}} {key}\n", "127.0.0.1", false,
         kUnknown},
        {"a hashed name with another key", "{hash:[127.0.0.1]:{port}} {other}\n", "127.0.0.1",
         false, kChanged},
        // Case.
        {"a name in capitals in the file", "[LOCALHOST]:{port} {key}\n", "localhost", false,
         kTrusted},
        {"a name in capitals given", "[localhost]:{port} {key}\n", "LOCALHOST", false, kTrusted},
        {"a name in capitals given, hashed in the file", "{hash:[localhost]:{port}} {key}\n",
         "LocalHost", false, kTrusted},
        // Markers.
        {"revoked", "@revoked [127.0.0.1]:{port} {key}\n", "127.0.0.1", false, kRevoked},
        {"revoked, though another line holds the key",
         "[127.0.0.1]:{port} {key}\n@revoked [127.0.0.1]:{port} {key}\n", "127.0.0.1", false,
         kRevoked},
        {"revoked for every host", "@revoked * {key}\n[127.0.0.1]:{port} {key}\n", "127.0.0.1",
         false, kRevoked},
        {"revoked under the plain name", "@revoked 127.0.0.1 {key}\n127.0.0.1 {key}\n", "127.0.0.1",
         false, kRevoked},
        {"revoked for another host", "@revoked otherhost {key}\n[127.0.0.1]:{port} {key}\n",
         "127.0.0.1", false, kTrusted},
        {"another key revoked", "@revoked [127.0.0.1]:{port} {other}\n[127.0.0.1]:{port} {key}\n",
         "127.0.0.1", false, kTrusted},
        {"a certificate authority holds no host key", "@cert-authority [127.0.0.1]:{port} {key}\n",
         "127.0.0.1", false, kUnknown},
        {"a certificate authority's other key changes nothing",
         "@cert-authority [127.0.0.1]:{port} {other}\n", "127.0.0.1", false, kUnknown},
        {"an unknown marker", "@REVOKED [127.0.0.1]:{port} {key}\n", "127.0.0.1", false, kUnknown},
        // The file's form.
        {"comments, blank lines, blanks, tabs and a comment after the key",
         "# [127.0.0.1]:{port} {other}\n\n \t\n  \t[127.0.0.1]:{port}\t {key} a comment\n",
         "127.0.0.1", false, kTrusted},
        {"CR LF lines", "# a comment\r\n[127.0.0.1]:{port} {key}\r\n", "127.0.0.1", false,
         kTrusted},
        {"no line end after the last line", "[127.0.0.1]:{port} {key}", "127.0.0.1", false,
         kTrusted},
        {"lines that cannot be read",
         "[127.0.0.1]:{port}\n"
         "[127.0.0.1]:{port} ssh-rsa\n"
         "[127.0.0.1]:{port} ssh-rsa AAAAgarbage\n"
         "[127.0.0.1]:{port} ssh-ed25519 {keyBlob}\n"
         "[127.0.0.1]:{port} no-such-type {keyBlob}\n"
         "|1|notbase64|xx {other}\n"
         "|2|c2FsdA==|aGFzaA== {other}\n",
         "127.0.0.1", false, kUnknown},
    };
    return cases;
}

// The file of `c` for a server on `port` whose key is `keys.key`.
struct KnownHostsKeys {
    // Each is a public key line without comment, type then base64, e.g. "ssh-rsa AAAA..."; the
    // {keyBlob} expansion relies on the single blank.
    std::string key, other, ed;  // "type base64"
};

// Expands the placeholders of c.lines by plain text substitution; hash turns a host name into the
// hashed field written in its place.
inline std::string ExpandKnownHosts(const KnownHostsCase& c, std::uint16_t port,
                                    const KnownHostsKeys& keys,
                                    const std::function<std::string(const std::string&)>& hash) {
    std::string text = c.lines;
    const auto replaceAll = [&](const std::string& from, const std::string& to) {
        // Resuming after the inserted text keeps a replacement that contains its own pattern from
        // being rescanned forever.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    };
    replaceAll("{port}", std::to_string(port));
    // Everything after the first blank of the key line, e.g. "ssh-rsa AAAA" gives "AAAA".
    replaceAll("{keyBlob}", keys.key.substr(keys.key.find(' ') + 1));
    replaceAll("{key}", keys.key);
    replaceAll("{other}", keys.other);
    replaceAll("{ed}", keys.ed);
    // Each search restarts at the start of the text, so the loop ends only because the hashed
    // names put in contain no {hash:.
    for (std::size_t at; (at = text.find("{hash:")) != std::string::npos;) {
        const std::size_t end = text.find('}', at);
        text.replace(at, end + 1 - at, hash(text.substr(at + 6, end - at - 6)));
    }
    return text;
}

}  // namespace quorvell::testing
