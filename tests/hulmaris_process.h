#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvell::testing {

using namespace std::chrono_literals;

// A copy of the hulmaris binary of this build in a fresh temporary folder, run as a user would:
// "hulmaris.ini" beside it, no arguments, no input. The folder goes with the object.
class HulmarisFolder {
public:
    HulmarisFolder();
    ~HulmarisFolder();
    HulmarisFolder(const HulmarisFolder&) = delete;
    HulmarisFolder& operator=(const HulmarisFolder&) = delete;

    const std::filesystem::path& Dir() const { return FDir; }
    void WriteIni(const std::string& text) const;
    // The folder a run started now writes its snapshots to: today's local date.
    std::filesystem::path DateFolder() const;

    struct Result {
        int exitCode = -1;  // 128 + signal number when a signal ended the run
        std::string out;    // standard output
        std::string err;    // standard error (sanitizer reports land here)
        bool hung = false;  // still running after the limit, then killed
    };
    // Runs the tool to its end; a run still going after `limit` is killed and marked as hung.
    Result Run(std::chrono::milliseconds limit = 30s) const;

private:
    std::filesystem::path FDir;
};

// The files in `folder` (names only), sorted.
std::string FileNames(const std::filesystem::path& folder);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace quorvell::testing
