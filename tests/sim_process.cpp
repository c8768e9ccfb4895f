/*
 * Starts the quorvell-sim binary as a child whose stdout and stderr come back through pipes, and
 * reads them with poll until a condition holds, the streams end or a deadline passes. RunSimToEnd
 * collects everything one run prints, plus its exit code. SimProcess adds port and file options
 * that point into a fresh temporary folder and waits for the start lines. It then reads the ports
 * and fingerprint from the files the child wrote. Cleanup and RunSimToEnd kill a child that still
 * runs and reap it with waitpid, and Cleanup also removes the folder.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvell::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The spawned child and the parent's read ends of its stdout and stderr pipes; -1 marks a pid or
// descriptor that is absent or already closed, which CloseFd and ReadUntil rely on.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Builds argv before fork so the child needs no allocation: the simulator path, then `args`, then
// the terminating null. execv does not write through the const_cast pointers.
Child Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(SimulatorPath()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Close-on-exec, so no other child of this process keeps our pipe ends open.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // If the second pipe fails, the first pipe's two ends are closed before throwing, so no
    // descriptor is left open.
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    // Taken before fork so the child can compare it with getppid.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl; if the parent died before
        // it, the child has been reparented and would never get SIGKILL, so it exits at once.
        if (getppid() != parent) _exit(127);
        // The descriptors dup2 creates lack close-on-exec, so stdout and stderr survive execv
        // while the original pipe ends close with it.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent then reaps 127.
        _exit(127);
    }
    // The parent drops its write ends, so its reads see end of stream once the child and whatever
    // inherited the ends have closed them.
    close(out[1]);
    close(err[1]);
    // Checked after closing the write ends, so a failed fork also closes the read ends and all
    // four descriptors are gone.
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("fork failed");
    }
    return {pid, out[0], err[0]};
}

// Reads from `fds` (closing each at its end of stream) until `done` holds or the deadline
// passes; the bytes go to the string of the same index.
template <class Done>
void ReadUntil(std::vector<int*> fds, std::vector<std::string*> into, Clock::time_point deadline,
               Done done) {
    // Each round polls only the streams still open, with the time left until the deadline. `done`
    // is checked before each round, so a condition already true at entry reads nothing.
    while (!done()) {
        std::vector<pollfd> polled;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (*fds[i] >= 0) {
                polled.push_back({*fds[i], POLLIN, 0});
                index.push_back(i);
            }
        // Every stream has ended, so nothing more can arrive to make `done` true.
        if (polled.empty()) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const int ready = poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        // A signal cut the wait short; the next round polls again with the time that remains.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            // A hung-up pipe sets POLLHUP in revents even though only POLLIN was asked for, so it
            // reaches read, which returns 0 and closes it.
            if (polled[k].revents == 0) continue;
            // One read of at most 4096 bytes per ready stream per round, so long output takes many
            // rounds.
            char chunk[4096];
            const ssize_t n = read(polled[k].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // End of stream or a read error: the descriptor is closed and set to -1 through the
            // caller's pointer, so the caller can tell which streams ended.
            if (n <= 0) {
                close(*fds[index[k]]);
                *fds[index[k]] = -1;
            } else {
                into[index[k]]->append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
}

// Turns a wait status into one number: the exit code, or 128 plus the signal, e.g. 128 + 9 = 137
// for SIGKILL; -1 for any other status.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Blocks until `pid` is waited for, retrying when a signal interrupts waitpid.
int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
}

// Closes and marks -1, so a second call on the same descriptor does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads up to the first '\n'. An absent or empty file gives an empty string, and std::stoul at the
// callers throws on that.
std::string FirstLineOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// Comes from the QUORVELL_SIM_PATH macro, which the build has to define for this file to compile.
const char* SimulatorPath() { return QUORVELL_SIM_PATH; }

// The condition is never true, so reading goes on until both streams end or `limit` runs out. A
// stream still open after that counts as a child still running.
SimRun RunSimToEnd(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    Child child = Spawn(args);
    SimRun run;
    ReadUntil({&child.out, &child.err}, {&run.out, &run.err}, Clock::now() + limit,
              [] { return false; });
    if (child.out >= 0 || child.err >= 0) kill(child.pid, SIGKILL);  // still running
    CloseFd(child.out);
    CloseFd(child.err);
    // A run cut off by the kill above reaps as 137.
    run.exitCode = Reap(child.pid);
    return run;
}

SimProcess::SimProcess(const std::vector<std::string>& args, SimFronts fronts) {
    std::string dir = (std::filesystem::temp_directory_path() / "quorvell-sim-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so `dir` then names the folder it
    // created.
    if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    FDir = dir;
    FPortFile = FDir / "port";
    const bool ssh = fronts == SimFronts::kPlainAndSsh;
    std::vector<std::string> all = args;
    // A port `args` names is kept (a simulator started again where the last one listened).
    const auto names = [&](const char* option) {
        // Matches whole arguments only, so an option written as "--port=N" is not seen.
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (!names("--port")) all.insert(all.end(), {"--port", "0"});
    all.insert(all.end(), {"--port-file", FPortFile.string()});
    if (ssh && !names("--ssh-port")) all.insert(all.end(), {"--ssh-port", "0"});
    if (ssh)
        all.insert(all.end(), {"--ssh-port-file", (FDir / "ssh-port").string(),
                               "--ssh-fingerprint-file", (FDir / "fingerprint").string(),
                               "--ssh-known-hosts-file", (FDir / "known_hosts").string(),
                               "--ssh-auth-log", (FDir / "ssh-auth.log").string()});
    // The SSH front end prints its port's line and a fingerprint per host key (one when none is
    // given).
    const auto keys = static_cast<std::size_t>(std::count(args.begin(), args.end(), "--host-key"));
    // E.g. with SSH, two --host-key options give 2 + 2 = 4 lines and none gives 2 + 1 = 3; the
    // plain front alone gives 1.
    const std::size_t lineCount = ssh ? 2 + std::max<std::size_t>(keys, 1) : 1;
    // Anything thrown below reaches the catch, including stoul on an empty or non-numeric port
    // file. The catch kills the child and removes the folder, because the destructor does not run
    // for a constructor that throws.
    try {
        const Child child = Spawn(all);
        FPid = child.pid;
        FOut = child.out;
        FErr = child.err;
        // The child writes its files before it prints its lines.
        std::string out, err;
        const auto complete = [&] {
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lineCount;
        };
        // Only stdout is read while starting; the condition counts the line ends that have arrived
        // so far.
        ReadUntil({&FOut}, {&out}, Clock::now() + 10s, complete);
        if (!complete()) {
            // A short read of stderr gives the error its text; Cleanup in the catch then kills the
            // child.
            ReadUntil({&FErr}, {&err}, Clock::now() + 1s, [] { return false; });
            throw std::runtime_error("quorvell-sim did not start: " + err);
        }
        // Splits the output at each '\n'; the parts keep no line end.
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            FLines.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        // Ports and fingerprint are read from the files, not parsed from FLines.
        FPort = static_cast<std::uint16_t>(std::stoul(FirstLineOf(FPortFile)));
        if (ssh) {
            FSshPort = static_cast<std::uint16_t>(std::stoul(FirstLineOf(FDir / "ssh-port")));
            FFingerprint = FirstLineOf(FDir / "fingerprint");
        }
    } catch (...) {
        Cleanup();
        throw;
    }
}

SimProcess::~SimProcess() { Cleanup(); }

// Each step is guarded or resets its member, so a second call finds FPid -1, closed descriptors
// and an empty FDir and does nothing. remove_all reports through `ec` instead of throwing, as
// noexcept needs.
void SimProcess::Cleanup() noexcept {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        Reap(FPid);
        FPid = -1;
    }
    CloseFd(FOut);
    CloseFd(FErr);
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
    FDir.clear();
}

// Reads the whole file again on each call; a missing file gives an empty list.
std::vector<std::string> SimProcess::SshAuthLog() const {
    std::ifstream in(FDir / "ssh-auth.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The simulator appends to the log as it goes: each change of the file wakes the wait.
bool SimProcess::WaitForSshConnectionsEnded(std::size_t count,
                                            std::chrono::milliseconds limit) const {
    // The watch is added before the log is first read, so a line appended between a read and the
    // poll still wakes the poll.
    const Clock::time_point deadline = Clock::now() + limit;
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) throw std::runtime_error("inotify_init1 failed");
    inotify_add_watch(watch, (FDir / "ssh-auth.log").c_str(), IN_MODIFY);
    bool ended = false;
    for (;;) {
        const auto lines = SshAuthLog();
        // Only lines that begin "ssh connection ended " count; e.g. with `count` 2 and one such
        // line, the loop waits again.
        ended = static_cast<std::size_t>(
                    std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.starts_with("ssh connection ended ");
                    })) >= count;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The deadline is checked after the log, so a log that is already complete returns true
        // even when `limit` is 0.
        if (ended || left.count() <= 0) break;
        pollfd changed{watch, POLLIN, 0};
        if (poll(&changed, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            // Draining the queued events lets the next poll block until a new change; their
            // contents are not used, because the log is read again instead.
            static_cast<void>(read(watch, events, sizeof events));
        }
    }
    close(watch);
    return ended;
}

std::optional<int> SimProcess::WaitForExit(std::chrono::milliseconds limit) {
    // Nothing to wait for once the child has been reaped, here or by Signal.
    if (FPid <= 0) return std::nullopt;
    // The child's stdout reaches its end when the child is gone.
    std::string ignored;
    // Output that arrives meanwhile is thrown away; draining stdout also keeps the child from
    // blocking on a full pipe.
    ReadUntil({&FOut}, {&ignored}, Clock::now() + limit, [] { return false; });
    // stdout is still open after `limit`: the child is left running and FPid is kept, so a later
    // call or Cleanup can still end it.
    if (FOut >= 0) return std::nullopt;
    const int code = Reap(FPid);
    FPid = -1;
    return code;
}

// If the child outlives `limit`, it is killed and reaped here and the result stays empty; either
// way FPid is -1 afterwards.
std::optional<int> SimProcess::Signal(int signal, std::chrono::milliseconds limit) {
    if (FPid <= 0) return std::nullopt;
    kill(FPid, signal);
    auto code = WaitForExit(limit);
    if (!code) {
        kill(FPid, SIGKILL);
        Reap(FPid);
        FPid = -1;
    }
    return code;
}

}  // namespace quorvell::testing
