/*
 * Runs the hulmaris binary from a throwaway folder and collects its output and exit code.
 * ToolFolder copies the built binary into a randomly named temporary folder, and WriteIni or
 * WriteIniFor place the ini beside it. Run wraps the tool in `timeout -s KILL` and hands the line
 * to RunShell, which changes into the folder and merges standard error into standard output.
 * RunOnTerminal instead forks the tool onto a pseudo terminal, reads until the tool closes it or
 * the time runs out, and types the answer when the "[j/N] " prompt appears. Both paths turn the
 * wait status into exitCode, using 128 plus the signal number for a killed run.
 */
#include "tool_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorvell::testing {

ToolFolder::ToolFolder() {
    std::random_device random;
    // The name carries one random_device draw, e.g. hulmaris-test-3141592653.
    FDir = std::filesystem::temp_directory_path() / ("hulmaris-test-" + std::to_string(random()));
    std::filesystem::create_directories(FDir);
    std::filesystem::copy_file(QUORVELL_HULMARIS_PATH, FDir / "hulmaris");
}

ToolFolder::~ToolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
}

void ToolFolder::WriteIni(const std::string& text) const {
    // The stream is a temporary, so the file is written and closed within this statement,
    // replacing any earlier ini. Binary mode keeps the bytes unchanged.
    std::ofstream(FDir / "hulmaris.ini", std::ios::binary) << text;
}

void ToolFolder::WriteIniFor(std::uint16_t port, const std::string& servers,
                             const std::string& more) const {
    // For port 10011 and servers "1,2", the ini holds "Port=10011" and "Servers=1,2", with `more`
    // appended after the last newline.
    WriteIni("[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
             "\nUser=serveradmin\nPass=quorvell-demo\nServers=" + servers + "\n" + more);
}

ToolRun ToolFolder::Run(std::chrono::seconds limit) const { return Run({}, limit); }

ToolRun ToolFolder::Run(const std::vector<std::string>& args, std::chrono::seconds limit) const {
    // With args {"a b"} the line becomes `timeout -s KILL 60 ./hulmaris 'a b' </dev/null`.
    std::string command = "timeout -s KILL " + std::to_string(limit.count()) + " ./hulmaris";
    for (const auto& arg : args) command += " " + ShellQuoted(arg);
    return RunShell(FDir, command + " </dev/null");
}

ToolRun ToolFolder::RunOnTerminal(const std::vector<std::string>& args, const std::string& input,
                                  std::chrono::seconds limit,
                                  const std::function<void()>& beforeAnswer) const {
    const std::string program = (FDir / "hulmaris").string();
    // execv wants non-const char*. The pointers stay valid because program and args outlive the
    // exec in the child.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    // The parent gets the terminal's master side in `terminal`. The child's standard input, output
    // and error are the slave side.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // _exit skips the parent's atexit handlers and stream flushing in the forked copy. Exit
        // code 127 marks a failed chdir or exec.
        if (::chdir(FDir.c_str()) != 0) _exit(127);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the tool is killed and later reaped, so exitCode becomes 128 + 9 =
        // 137.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd polled{terminal, POLLIN, 0};
        // Waits at most the time left. A timeout returns 0 and loops back to the deadline check.
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break;  // the tool has gone: its side of the terminal is closed
        run.out.append(chunk, static_cast<std::size_t>(n));
        // Type the answer once the question is on the screen.
        if (!typed && run.out.find("[j/N] ") != std::string::npos) {
            if (beforeAnswer) beforeAnswer();
            const std::string line = input + "\n";
            if (::write(terminal, line.data(), line.size()) < 0) break;
            typed = true;
        }
    }
    ::close(terminal);
    int status = 0;
    // Waiting reaps the child. Interrupted waits are retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit keeps its code. Death by signal N gives 128 + N.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ToolRun RunShell(const std::filesystem::path& folder, const std::string& command) {
    // Only the folder is quoted, because `command` is shell syntax from the caller. The trailing
    // 2>&1 applies to the command after &&.
    const std::string line = "cd " + ShellQuoted(folder.string()) + " && " + command + " 2>&1";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start: " + command);
    ToolRun run;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        run.out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // pclose returns the shell's wait status, decoded as in RunOnTerminal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    // Each ' becomes '\'': close the quote, add an escaped quote, reopen. For example, it's
    // becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    // "yyyy-mm-dd" takes 10 characters plus the terminator, which fits in 16.
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quorvell::testing
