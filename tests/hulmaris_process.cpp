/*
 * Provides a throwaway folder holding a copy of the hulmaris binary and runs it there as a child
 * process, with standard input on /dev/null and its output and error captured through two pipes.
 * Run polls both pipes until each reaches end of file or the time limit passes, kills a run that
 * overstays, then reaps the child and folds a signal death into the exit code. FileNames and
 * ReadFile let tests inspect what a run left behind.
 */
#include "hulmaris_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorvell::testing {
namespace {

void CloseBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

HulmarisFolder::HulmarisFolder() {
    std::random_device random;
    // The process id and a random number keep folders of parallel test processes, and of several
    // objects in one process, apart.
    FDir = std::filesystem::temp_directory_path() /
           ("hulmaris-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(FDir);
    std::filesystem::copy_file(HULMARIS_EXE, FDir / "hulmaris");
}

HulmarisFolder::~HulmarisFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FDir, ignored);
}

void HulmarisFolder::WriteIni(const std::string& text) const {
    std::ofstream(FDir / "hulmaris.ini", std::ios::binary) << text;
}

std::filesystem::path HulmarisFolder::DateFolder() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    // YYYY-MM-DD takes 10 characters plus the terminator, inside the 16-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return FDir / text;
}

HulmarisFolder::Result HulmarisFolder::Run(std::chrono::milliseconds limit) const {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd tool; the copies dup2 puts on descriptors 1
    // and 2 do not carry the flag, so only those survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        CloseBoth(out);
        throw std::runtime_error("pipe failed");
    }
    const std::string exe = (FDir / "hulmaris").string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        CloseBoth(out);
        CloseBoth(err);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Run from elsewhere: the tool must find its files beside itself, not in the working folder.
        if (::chdir("/") != 0) ::_exit(126);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    Result result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    // Counts pipes not yet at end of file; the loop ends once the tool has closed both or the
    // deadline passes.
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips entries whose fd is negative, so closed pipes can stay in the array; an
        // interrupted poll simply loops again.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            // A read of 0 is end of file; it and a read error both close that pipe and drop it
            // from the count.
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    // The child is reaped even after SIGKILL, retrying whenever a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death maps above 128, so a hung run killed with SIGKILL reports 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string FileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    // Names are joined with single blanks, e.g. b and a become "a b".
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quorvell::testing
