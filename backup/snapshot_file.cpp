#include "snapshot_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hulmaris {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

#ifdef _WIN32
std::error_code LastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}
#else
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }
#endif

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, std::error_code ec) {
    throw std::filesystem::filesystem_error(what, path, ec);
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::random_device random;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(random());
    return temporary;
}

// A new file, created exclusively (an existing one is never reused), written unbuffered and
// flushed to disk before it is closed. Unless kept, it is removed again when it goes.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : FPath(std::move(path)) {
#ifdef _WIN32
        FHandle = CreateFileW(FPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE)
            Fail("cannot create the snapshot file", FPath, LastError());
#else
        FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (FFd < 0) Fail("cannot create the snapshot file", FPath, LastError());
#endif
    }
    ~TemporaryFile() {
        Release();
        std::error_code ignored;
        if (!FKept) std::filesystem::remove(FPath, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

    void Write(std::string_view bytes, const std::filesystem::path& shownPath) {
        while (!bytes.empty()) {
#ifdef _WIN32
            // WriteFile takes at most 4 GiB less one byte at a time.
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(FHandle, bytes.data(), chunk, &written, nullptr))
                Fail("cannot write the snapshot file", shownPath, LastError());
#else
            const ssize_t written = ::write(FFd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) Fail("cannot write the snapshot file", shownPath, LastError());
#endif
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Flushes to disk and closes: the bytes are on disk before the rename makes them visible.
    void Finish(const std::filesystem::path& shownPath) {
#ifdef _WIN32
        if (!FlushFileBuffers(FHandle))
            Fail("cannot write the snapshot file", shownPath, LastError());
        const bool closed = ::CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
#else
        if (::fsync(FFd) != 0) Fail("cannot write the snapshot file", shownPath, LastError());
        const bool closed = ::close(FFd) == 0;
        FFd = -1;
#endif
        if (!closed) Fail("cannot write the snapshot file", shownPath, LastError());
    }

    void Keep() { FKept = true; }

private:
    void Release() noexcept {
#ifdef _WIN32
        if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
#else
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
#endif
    }

    std::filesystem::path FPath;
#ifdef _WIN32
    HANDLE FHandle = INVALID_HANDLE_VALUE;
#else
    int FFd = -1;
#endif
    bool FKept = false;
};

void ReplaceWith(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::filesystem::filesystem_error("cannot replace the snapshot file", from, to,
                                                LastError());
#else
    std::filesystem::rename(from, to);
#endif
}

}  // namespace

void WriteSnapshotFile(const std::filesystem::path& path, std::string_view snapshot) {
    TemporaryFile temporary(TemporaryBeside(path));
    temporary.Write(kByteOrderMark, path);
    if (!snapshot.empty()) {
        temporary.Write(snapshot, path);
        temporary.Write(kLineEnd, path);
    }
    temporary.Finish(path);
    ReplaceWith(temporary.Path(), path);
    temporary.Keep();
}

}  // namespace hulmaris
