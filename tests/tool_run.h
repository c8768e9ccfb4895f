#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvell::testing {

using namespace std::chrono_literals;

// What one run of the hulmaris binary left behind.
struct ToolRun {
    int exitCode = -1;
    std::string out;  // standard output and standard error, as written
};

// A fresh temporary folder holding a copy of the hulmaris binary of this build, so the tool
// finds its ini file and writes its date folder there. Removed again with everything in it.
class ToolFolder {
public:
    ToolFolder();
    ~ToolFolder();
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    const std::filesystem::path& Dir() const { return FDir; }
    void WriteIni(const std::string& text) const;
    // An ini that points the tool at 127.0.0.1:port as the simulator's query user.
    void WriteIniFor(std::uint16_t port, const std::string& servers = "") const;
    // Runs the tool to its end; a run still going after `limit` is killed.
    ToolRun Run(std::chrono::seconds limit = 60s) const;

private:
    std::filesystem::path FDir;
};

// Today's date as the tool names its folder, "yyyy-mm-dd".
std::string Today();

std::string ReadFile(const std::filesystem::path& path);

}  // namespace quorvell::testing
