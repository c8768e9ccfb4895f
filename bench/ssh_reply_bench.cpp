// A 100 MiB snapshot fetched from the simulator by a fresh process, written to a file: by our
// client over raw, by our client over SSH, and by OpenSSH's own client through the simulator's
// SSH port (`ssh ... > file`), with its default cipher and with AES-GCM. Every run is a process
// of its own, the modes alternate, and the table gives the median wall time (process start to
// end, connecting and logging in included) and peak memory of each mode.
//
//   ssh_reply_bench [ROUNDS [MIB]]     every mode, ROUNDS rounds (default 5, 100 MiB)
//
// The simulator serves the snapshot of server 1; it runs beside the client and is the same
// server for every mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvellTS3A.h"
#include "fresh_process.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using quorvell::bench::Median;
using quorvell::bench::RunFresh;
using quorvell::bench::Sample;

constexpr const char* kUser = "serveradmin";
constexpr const char* kPassword = "quorvell-demo";

struct Target {
    std::uint16_t plainPort = 0;
    std::uint16_t sshPort = 0;
    std::string fingerprint;
    fs::path knownHosts;
    fs::path askPass;
    fs::path commands;
    fs::path out;
};

// Our client in this process: logs in over `kind`, streams server 1's snapshot into `out`.
int FetchWithQuorvell(quorvell::TTransportKind kind, const Target& target) {
    quorvell::TConnectOptions options;
    options.Transport = kind;
    options.Host = "127.0.0.1";
    options.Port = kind == quorvell::TTransportKind::Ssh ? target.sshPort : target.plainPort;
    options.HostKey = {target.fingerprint};
    quorvell::TQuorvellTS3 client(options);
    client.Login(kUser, kPassword);
    client.Use(1, false);
    std::FILE* out = std::fopen(target.out.c_str(), "wb");
    if (!out) return 1;
    client.ServerSnapshotCreate(
        false, [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
    client.Quit();
    return std::fclose(out) == 0 ? 0 : 1;
}

// OpenSSH's client, as an admin would run it: the commands on its input, the reply into a file,
// the password from SSH_ASKPASS (set in main), the simulator's key from a known_hosts file.
std::vector<std::string> OpenSshArgs(const Target& target, const char* cipher) {
    const std::string port = std::to_string(target.sshPort);
    const std::string knownHosts = "UserKnownHostsFile=" + target.knownHosts.string();
    std::vector<std::string> args = {"ssh",       "-F",
                                     "/dev/null", "-T",
                                     "-p",        port,
                                     "-o",        knownHosts,
                                     "-o",        "StrictHostKeyChecking=yes",
                                     "-o",        "GlobalKnownHostsFile=/dev/null",
                                     "-o",        "PubkeyAuthentication=no",
                                     "-o",        "PreferredAuthentications=password",
                                     "-o",        "LogLevel=ERROR"};
    if (cipher) args.insert(args.end(), {"-c", cipher});
    args.push_back("serveradmin@127.0.0.1");
    return args;
}

struct Mode {
    std::string_view name;
    const char* openSshCipher;  // for the OpenSSH modes; nullptr: its default order
};

const Mode kModes[] = {
    {"quorvell-raw", nullptr},
    {"quorvell-ssh", nullptr},
    {"openssh", nullptr},
    {"openssh-aes-gcm", "aes128-gcm@openssh.com"},
};

// Runs one mode as a child process, from fork to its end.
Sample RunOnce(const char* self, const Mode& mode, const Target& target) {
    const std::string name(mode.name);
    try {
        if (mode.name.starts_with("openssh"))
            return RunFresh(OpenSshArgs(target, mode.openSshCipher), target.commands, target.out);
        return RunFresh({self, "--one", name, std::to_string(target.plainPort),
                         std::to_string(target.sshPort), target.fingerprint, target.out.string()});
    } catch (const std::runtime_error&) {
        std::fprintf(stderr, "the run of %s failed\n", name.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[1]) == "--one") {
        Target target;
        target.plainPort = static_cast<std::uint16_t>(std::atoi(argv[3]));
        target.sshPort = static_cast<std::uint16_t>(std::atoi(argv[4]));
        target.fingerprint = argv[5];
        target.out = argv[6];
        const bool ssh = std::string_view(argv[2]) == "quorvell-ssh";
        try {
            return FetchWithQuorvell(
                ssh ? quorvell::TTransportKind::Ssh : quorvell::TTransportKind::Raw, target);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }

    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 5;
    const unsigned long mib = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::uintmax_t snapshotBytes = mib << 20;
    quorvell::testing::SimProcess sim({"--snapshot-bytes", "1=" + std::to_string(snapshotBytes)},
                                      quorvell::testing::SimFronts::kPlainAndSsh);

    const quorvell::bench::ScratchFolder scratch(fs::temp_directory_path() /
                                                 ("ssh-reply-bench-" + std::to_string(getpid())));
    const fs::path& dir = scratch.Path();
    Target target{sim.Port(),      sim.SshPort(),    sim.Fingerprint(), sim.KnownHostsFile(),
                  dir / "askpass", dir / "commands", dir / "snapshot"};
    std::ofstream(target.askPass) << "#!/bin/sh\necho " << kPassword << "\n";
    fs::permissions(target.askPass, fs::perms::owner_all);
    std::ofstream(target.commands) << "use sid=1\nserversnapshotcreate\nquit\n";
    // For OpenSSH's client; our client's runs pass it by.
    setenv("SSH_ASKPASS", target.askPass.c_str(), 1);
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);

    std::map<std::string_view, std::vector<double>> seconds, peakMib;
    for (int round = 0; round < rounds; ++round) {
        for (const Mode& mode : kModes) {
            const Sample sample = RunOnce(argv[0], mode, target);
            // Every mode must have fetched the whole snapshot (OpenSSH's file holds the reply
            // lines around it too).
            if (fs::file_size(target.out) < snapshotBytes) {
                std::fprintf(stderr, "%s fetched only %ju bytes\n", std::string(mode.name).c_str(),
                             fs::file_size(target.out));
                return 1;
            }
            fs::remove(target.out);
            seconds[mode.name].push_back(sample.seconds);
            peakMib[mode.name].push_back(sample.peakMib);
        }
    }

    std::printf("%-16s %10s %14s   (median of %d fresh processes, %lu MiB snapshot)\n", "mode",
                "seconds", "peak_rss_MiB", rounds, mib);
    for (const Mode& mode : kModes)
        std::printf("%-16.*s %10.3f %14.1f\n", static_cast<int>(mode.name.size()), mode.name.data(),
                    Median(seconds[mode.name]), Median(peakMib[mode.name]));
    const double ratio = Median(seconds["quorvell-ssh"]) / Median(seconds["openssh"]);
    std::printf("quorvell-ssh / openssh: %.2f\n", ratio);
    return 0;
}
