#include "tool_run.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace quorvell::testing {

ToolFolder::ToolFolder() {
    std::random_device random;
    FDir = std::filesystem::temp_directory_path() / ("hulmaris-test-" + std::to_string(random()));
    std::filesystem::create_directories(FDir);
    std::filesystem::copy_file(QUORVELL_HULMARIS_PATH, FDir / "hulmaris");
}

ToolFolder::~ToolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
}

void ToolFolder::WriteIni(const std::string& text) const {
    std::ofstream(FDir / "hulmaris.ini", std::ios::binary) << text;
}

void ToolFolder::WriteIniFor(std::uint16_t port, const std::string& servers) const {
    WriteIni("[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
             "\nUser=serveradmin\nPass=quorvell-demo\nServers=" + servers + "\n");
}

ToolRun ToolFolder::Run(std::chrono::seconds limit) const {
    const std::string command = "cd '" + FDir.string() + "' && timeout -s KILL " +
                                std::to_string(limit.count()) + " ./hulmaris 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start hulmaris");
    ToolRun run;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        run.out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quorvell::testing
