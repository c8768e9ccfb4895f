#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    // An ini that points the tool at 127.0.0.1:port as the simulator's query user; `more` is
    // appended as it stands ("FloodControl=off\n").
    void WriteIniFor(std::uint16_t port, const std::string& servers = "",
                     const std::string& more = "") const;
    // Runs the tool to its end; a run still going after `limit` is killed. Its standard input
    // is /dev/null: no terminal.
    ToolRun Run(std::chrono::seconds limit = 60s) const;
    ToolRun Run(const std::vector<std::string>& args, std::chrono::seconds limit = 60s) const;
    // Runs the tool on a pseudo terminal that types `input` once the tool asks its question
    // (after calling `beforeAnswer`, if given, while the tool waits); `out` is what the terminal
    // showed.
    ToolRun RunOnTerminal(const std::vector<std::string>& args, const std::string& input,
                          std::chrono::seconds limit = 60s,
                          const std::function<void()>& beforeAnswer = {}) const;

private:
    std::filesystem::path FDir;
};

// Today's date as the tool names its folder, "yyyy-mm-dd".
std::string Today();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Runs a shell command line in `folder`; standard output and error together.
ToolRun RunShell(const std::filesystem::path& folder, const std::string& command);

// Quotes a word for the shell.
std::string ShellQuoted(const std::string& word);

}  // namespace quorvell::testing
