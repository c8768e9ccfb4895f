#include <QuorvellTS3A.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "known_hosts_cases.h"
#include "sim_process.h"
#include "ssh_key_files.h"

// The known_hosts table against OpenSSH itself: for every file, OpenSSH's ssh and the client both
// connect to the simulator's SSH port and must reach the verdict the table gives.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A shell command started, its output and error read when asked for: many run at once.
class Started {
public:
    explicit Started(const std::string& command)
        : FPipe(popen((command + " 2>&1 </dev/null").c_str(), "r")) {}
    ~Started() {
        if (FPipe) pclose(FPipe);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    std::string Output() {
        if (!FPipe) return "popen failed";
        std::string out;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, FPipe)) > 0;)
            out.append(chunk, n);
        pclose(FPipe);
        FPipe = nullptr;
        return out;
    }

private:
    std::FILE* FPipe;
};

std::string Run(const std::string& command) { return Started(command).Output(); }

// "ssh-rsa AAAA...": a public key file without its comment.
std::string PublicKey(const fs::path& key) {
    const std::string text = ReadText(key.string() + ".pub");
    return text.substr(0, text.find(' ', text.find(' ') + 1));
}

// NAME as `ssh-keygen -H` hashes it.
std::string HashedByOpenSsh(const std::string& name) {
    static std::map<std::string, std::string> done;
    if (const auto found = done.find(name); found != done.end()) return found->second;
    const fs::path file = KeyFiles::Get().Folder() / "to_hash";
    WriteText(file, name + " " + PublicKey(KeyFiles::Get().OpenSsh()) + "\n");
    Run("ssh-keygen -q -H -f '" + file.string() + "'");
    const std::string hashed = ReadText(file);
    return done[name] = hashed.substr(0, hashed.find(' '));
}

const char* Verdict(KnownHostVerdict verdict) {
    switch (verdict) {
        case KnownHostVerdict::kTrusted:
            return "trusted";
        case KnownHostVerdict::kChanged:
            return "changed";
        case KnownHostVerdict::kUnknown:
            return "unknown";
        case KnownHostVerdict::kRevoked:
            return "revoked";
    }
    return "?";
}

// ssh with `file` as its only known_hosts file. With StrictHostKeyChecking it never asks; a key
// it trusts takes it on to the login, which BatchMode lets fail at once.
std::unique_ptr<Started> StartOpenSsh(const fs::path& file, const std::string& host,
                                      std::uint16_t port, bool asPort22) {
    std::string command =
        "ssh -F /dev/null -4 -o StrictHostKeyChecking=yes -o BatchMode=yes "
        "-o UserKnownHostsFile='" +
        file.string() +
        "' -o GlobalKnownHostsFile=/dev/null -o CheckHostIP=no -o UpdateHostKeys=no "
        "-o PubkeyAuthentication=no -o ConnectTimeout=20 -o ConnectionAttempts=1 ";
    // The alias is looked up as it stands, as a host on port 22 is.
    if (asPort22) command += "-o HostKeyAlias=" + host + " ";
    command += "-p " + std::to_string(port) + " " + host + " true";
    return std::make_unique<Started>(command);
}

// What ssh said of the server's key.
std::string OpenSshVerdict(Started& ssh) {
    const std::string out = ssh.Output();
    if (out.find("REVOKED HOST KEY DETECTED") != std::string::npos) return "revoked";
    if (out.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) return "changed";
    if (out.find("Host key verification failed") != std::string::npos) return "unknown";
    if (out.find("Permission denied") != std::string::npos) return "trusted";
    return "not understood: " + out;
}

// What the client says of the server's key with `file` as its known_hosts file.
std::string ClientVerdict(const fs::path& file, const std::string& host, std::uint16_t port) {
    TConnectOptions options;
    options.Transport = TTransportKind::Ssh;
    options.Host = host;
    options.Port = port;
    options.KnownHosts = file;
    try {
        TQuorvellTS3 client(options);
        return "trusted";
    } catch (const TConnectionError& e) {
        const std::string message = e.what();
        if (message.starts_with("Widerrufener Host-Schlüssel")) return "revoked";
        if (message.starts_with("Geänderter Host-Schlüssel")) return "changed";
        if (message.starts_with("Unbekannter Host-Schlüssel")) return "unknown";
        return "not understood: " + message;
    }
}

TEST(KnownHostsAgainstOpenSsh, SshAndTheClientReachTheTablesVerdict) {
    if (std::system("ssh -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "OpenSSH's ssh is not installed";
    KeyFiles& keys = KeyFiles::Get();
    SimProcess sim({"--host-key", keys.OpenSsh().string()}, SimFronts::kPlainAndSsh);
    const KnownHostsKeys known = {PublicKey(keys.OpenSsh()), PublicKey(keys.Pem()),
                                  PublicKey(keys.Ed25519())};
    // A file each, and every ssh started before the first is waited for.
    std::vector<fs::path> files;
    std::vector<std::unique_ptr<Started>> ssh;
    for (const auto& c : KnownHostsCases()) {
        files.push_back(keys.Folder() / ("known_hosts_" + std::to_string(files.size())));
        WriteText(files.back(), ExpandKnownHosts(c, sim.SshPort(), known, HashedByOpenSsh));
        ssh.push_back(StartOpenSsh(files.back(), c.host, sim.SshPort(), c.onPort22));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KnownHostsCase& c = KnownHostsCases()[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenSshVerdict(*ssh[i]), Verdict(c.verdict)) << "OpenSSH on\n"
                                                               << ReadText(files[i]);
        // The simulator cannot listen on port 22: that the client looks such a server up under
        // the plain name, the table of the matcher itself holds.
        if (!c.onPort22) {
            EXPECT_EQ(ClientVerdict(files[i], c.host, sim.SshPort()), Verdict(c.verdict))
                << "the client on\n"
                << ReadText(files[i]);
        }
    }
}

}  // namespace
}  // namespace quorvell::testing
