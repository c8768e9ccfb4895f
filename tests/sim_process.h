#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvell::testing {

using namespace std::chrono_literals;

// The quorvell-sim binary of this build.
const char* SimulatorPath();

// What a quorvell-sim run that ends by itself (bad options, a bad world, --help) left behind.
struct SimRun {
    int exitCode = -1;  // 128 + signal number when a signal ended it
    std::string out;
    std::string err;
};

// Runs quorvell-sim with `args` to its end; a run still going after `limit` is killed.
SimRun RunSimToEnd(const std::vector<std::string>& args, std::chrono::milliseconds limit = 10s);

// The front ends a SimProcess asks for: the plain one always, SSH beside it if wanted.
enum class SimFronts { kPlain, kPlainAndSsh };

// A quorvell-sim child process listening on a free port of 127.0.0.1. The constructor adds
// "--port 0 --port-file DIR/port" (DIR: a fresh temporary folder) to `args`, and for SSH
// "--ssh-port 0 --ssh-port-file DIR/ssh-port --ssh-fingerprint-file DIR/fingerprint
// --ssh-known-hosts-file DIR/known_hosts --ssh-auth-log DIR/ssh-auth.log" (`args` may add
// --host-key and --ssh-auth; a --port or --ssh-port in `args` stands instead of 0). It starts
// the child and returns once it listens; it throws std::runtime_error (with the child's stderr)
// if the child does not get that far. The destructor kills a child still running, reaps it and
// removes DIR. The child is killed, too, when the thread that started it ends (Linux).
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args = {},
                        SimFronts fronts = SimFronts::kPlain);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::uint16_t Port() const { return FPort; }
    const std::filesystem::path& PortFile() const { return FPortFile; }
    // The first line the child printed to stdout, without its line end.
    const std::string& ListeningLine() const { return FLines.front(); }
    // All it printed at the start: with SSH, two more lines, the second the host key's
    // fingerprint.
    const std::vector<std::string>& StartLines() const { return FLines; }

    // SSH only: the port, the host key's "SHA256:..." fingerprint from its file, a known_hosts
    // file that holds the key for 127.0.0.1 and the port, and the lines of the authentication
    // log so far.
    std::uint16_t SshPort() const { return FSshPort; }
    const std::string& Fingerprint() const { return FFingerprint; }
    std::filesystem::path KnownHostsFile() const { return FDir / "known_hosts"; }
    std::vector<std::string> SshAuthLog() const;
    // Waits until the log tells that `count` SSH connections have ended; false after `limit`.
    bool WaitForSshConnectionsEnded(std::size_t count, std::chrono::milliseconds limit = 10s) const;

    // Sends `signal` and waits for the exit; the exit code, or nothing when the child is still
    // running after `limit` (it is then killed).
    std::optional<int> Signal(int signal, std::chrono::milliseconds limit = 10s);
    // Waits for the child to end by itself; the exit code, or nothing after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

private:
    void Cleanup() noexcept;

    std::filesystem::path FDir;
    std::filesystem::path FPortFile;
    pid_t FPid = -1;
    int FOut = -1;  // the child's stdout and stderr
    int FErr = -1;
    std::uint16_t FPort = 0;
    std::uint16_t FSshPort = 0;
    std::string FFingerprint;
    std::vector<std::string> FLines;
};

}  // namespace quorvell::testing
