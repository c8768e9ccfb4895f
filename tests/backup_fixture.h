#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "console.h"
#include "sha256.h"
#include "snapshot_file.h"

// What the tests of the tool's parts share: a console that keeps what it is given, a folder of
// their own and the files in it.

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

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names of what a folder holds, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A snapshot handed to the writer in one piece; returns the file's SHA-256.
inline std::string WriteWhole(const std::filesystem::path& path, std::string_view snapshot) {
    SnapshotFileWriter writer(path);
    writer.Append(snapshot);
    return writer.Commit();
}

inline std::string Sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

}  // namespace hulmaris::testing
