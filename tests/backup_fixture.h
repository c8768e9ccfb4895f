#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "atomic_file.h"
#include "console.h"

// What the tests of the tool's parts share: a console that keeps what it is given, and a folder
// of their own.

// The line end the tool's console writes: Windows consoles and files take CR LF.
#ifdef _WIN32
#define QV_LINE_END "\r\n"
#else
#define QV_LINE_END "\n"
#endif

namespace hulmaris::testing {

class RecordingConsole : public Console {
public:
    std::string text;

protected:
    void Put(std::string_view utf8) override { text += utf8; }
};

// A fresh folder in the temporary folder, named `prefix` and a random number, removed with all
// in it afterwards: by the tool's own removal, which takes every name the tool may write (a
// trailing dot, a reserved device name on Windows), else by the standard library's.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
        : FPath(std::filesystem::temp_directory_path() /
                (prefix + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(FPath);
    }
    ~TempFolder() {
        try {
            RemoveFolderTree(FPath);
        } catch (const std::filesystem::filesystem_error&) {
            std::error_code ignored;
            std::filesystem::remove_all(FPath, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

}  // namespace hulmaris::testing
