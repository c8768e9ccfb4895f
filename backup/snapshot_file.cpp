#include "snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hulmaris {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::random_device random;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(random());
    return temporary;
}

// Removes the temporary file unless the rename has taken it over.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : FPath(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        if (!FKept) std::filesystem::remove(FPath, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    void Keep() { FKept = true; }

private:
    std::filesystem::path FPath;
    bool FKept = false;
};

void WriteAll(std::FILE* file, std::string_view bytes, const std::filesystem::path& path) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        Fail("cannot write the snapshot file", path, errno);
}

void FlushToDisk(std::FILE* file, const std::filesystem::path& path) {
    if (std::fflush(file) != 0) Fail("cannot write the snapshot file", path, errno);
#ifdef _WIN32
    if (_commit(_fileno(file)) != 0) Fail("cannot write the snapshot file", path, errno);
#else
    if (::fsync(fileno(file)) != 0) Fail("cannot write the snapshot file", path, errno);
#endif
}

void ReplaceWith(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::filesystem::filesystem_error(
            "cannot replace the snapshot file", from, to,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    std::filesystem::rename(from, to);
#endif
}

}  // namespace

void WriteSnapshotFile(const std::filesystem::path& path, std::string_view snapshot) {
    TemporaryFile temporary(TemporaryBeside(path));
#ifdef _WIN32
    std::FILE* file = _wfopen(temporary.Path().c_str(), L"wbx");
#else
    std::FILE* file = std::fopen(temporary.Path().c_str(), "wbx");
#endif
    if (!file) Fail("cannot create the snapshot file", temporary.Path(), errno);
    try {
        WriteAll(file, kByteOrderMark, path);
        if (!snapshot.empty()) {
            WriteAll(file, snapshot, path);
            WriteAll(file, kLineEnd, path);
        }
        FlushToDisk(file, path);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) Fail("cannot write the snapshot file", path, errno);
    ReplaceWith(temporary.Path(), path);
    temporary.Keep();
}

}  // namespace hulmaris
