#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "last_error.h"
#include "utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hulmaris {
namespace {

#ifdef __linux__
// How much written data may wait in memory before the disk is asked to start on it.
constexpr std::uint64_t kWriteBackBytes = 8u << 20;
#endif

constexpr std::string_view kTemporaryMark = ".hulmaris-tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// The mark of temporary files written before they carried the tool's name.
constexpr std::string_view kOldTemporaryMark = ".tmp-";

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::random_device random;
    const std::uint64_t number = (std::uint64_t{random()} << 32) ^ random();
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    std::filesystem::path temporary = path;
    temporary += std::string(kTemporaryMark) + digits;
    return temporary;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::optional<std::string_view> TargetOfTemporaryName(std::string_view name) {
    if (IsTemporaryFileName(name)) return name.substr(0, name.rfind(kTemporaryMark));
    const std::size_t mark = name.rfind(kOldTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view number = name.substr(mark + kOldTemporaryMark.size());
    if (number.empty() || number.size() > 20 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return name.substr(0, mark);
}

bool IsTemporaryFileName(std::string_view name) {
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view digits = name.substr(mark + kTemporaryMark.size());
    return digits.size() == kTemporaryDigits &&
           std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RemoveLeftoverTemporaries(const std::filesystem::path& folder) noexcept {
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code kindUnknown;
        if (IsTemporaryFileName(Utf8Of(entry->path().filename())) &&
            entry->is_regular_file(kindUnknown) && !entry->is_symlink(kindUnknown))
            leftovers.push_back(entry->path());
    }
    for (const auto& path : leftovers) std::filesystem::remove(path, ec);
}

void SyncFolder(const std::filesystem::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("cannot open the folder to sync it", folder,
                                                LastError());
    const bool synced = ::fsync(fd) == 0;
    const std::error_code error = LastError();
    ::close(fd);
    // A file system that cannot sync a folder says so; its names are then as safe as it makes them.
    if (!synced && error != std::errc::invalid_argument && error != std::errc::not_supported)
        throw std::filesystem::filesystem_error("cannot sync the folder", folder, error);
#else
    (void)folder;
#endif
}

void CreateFolders(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    // The missing folders, innermost first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path path = folder.lexically_normal();; path = path.parent_path()) {
        if (!path.has_filename()) path = path.parent_path();  // a trailing separator
        if (path.empty() || std::filesystem::exists(path, ec) || ec) break;
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    if (ec) return;
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (!std::filesystem::create_directory(*path, ec)) {
            if (ec) return;
            continue;  // made meanwhile by someone else
        }
        try {
            SyncFolder(FolderOf(*path));
        } catch (const std::filesystem::filesystem_error& error) {
            ec = error.code();
            return;
        }
    }
}

void CreateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    CreateFolders(folder, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the folder", folder, ec);
}

void AtomicFile::Fail(const std::string& what, const std::filesystem::path& path) const {
    throw std::filesystem::filesystem_error(what + " the " + FKind, path, LastError());
}

// Created exclusively (an existing file is never reused) and written unbuffered.
AtomicFile::AtomicFile(std::filesystem::path target, std::string kind)
    : FTarget(std::move(target)), FTemporary(TemporaryBeside(FTarget)), FKind(std::move(kind)) {
#ifdef _WIN32
    FHandle = CreateFileW(FTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) Fail("cannot create", FTemporary);
#else
    FFd = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FFd < 0) Fail("cannot create", FTemporary);
#endif
}

AtomicFile::~AtomicFile() {
    Release();
    std::error_code ignored;
    if (!FCommitted) std::filesystem::remove(FTemporary, ignored);
}

void AtomicFile::Release() noexcept {
#ifdef _WIN32
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
#else
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
#endif
}

void AtomicFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        // WriteFile takes at most 4 GiB less one byte at a time.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(FHandle, bytes.data(), chunk, &written, nullptr))
            Fail("cannot write", FTarget);
#else
        const ssize_t written = ::write(FFd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) Fail("cannot write", FTarget);
#endif
        bytes.remove_prefix(static_cast<std::size_t>(written));
#ifndef _WIN32
        FWritten += static_cast<std::uint64_t>(written);
#endif
    }
#ifdef __linux__
    // The disk writes what has come so far while more arrives, so the fsync of Commit finds
    // little left to do. Only a hint: a failure shows at the fsync.
    if (FWritten - FWrittenBack >= kWriteBackBytes) {
        ::sync_file_range(FFd, static_cast<off64_t>(FWrittenBack),
                          static_cast<off64_t>(FWritten - FWrittenBack), SYNC_FILE_RANGE_WRITE);
        FWrittenBack = FWritten;
    }
#endif
}

// The bytes are on disk before the rename makes them visible.
void AtomicFile::Commit() {
#ifdef _WIN32
    if (!FlushFileBuffers(FHandle)) Fail("cannot write", FTarget);
    const bool closed = ::CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    if (!closed) Fail("cannot write", FTarget);
    if (!MoveFileExW(FTemporary.c_str(), FTarget.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::filesystem::filesystem_error("cannot replace the " + FKind, FTemporary, FTarget,
                                                LastError());
#else
    if (::fsync(FFd) != 0) Fail("cannot write", FTarget);
    const bool closed = ::close(FFd) == 0;
    FFd = -1;
    if (!closed) Fail("cannot write", FTarget);
    std::filesystem::rename(FTemporary, FTarget);
#endif
    FCommitted = true;
    SyncFolder(FolderOf(FTarget));
}

}  // namespace hulmaris
