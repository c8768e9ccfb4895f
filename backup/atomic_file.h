#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <platform.h>

namespace hulmaris {

// The temporary files of AtomicFile are named "<target's name>.hulmaris-tmp-<16 hex digits>":
// one left behind by a run that was killed is known by its name.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files that runs left in `folder` (never another file, nor what a link
// points to). Only under the folder's lock: a live run's file would go too. What cannot be
// removed stays; nothing throws.
void RemoveLeftoverTemporaries(const std::filesystem::path& folder) noexcept;

// Makes `folder` and its missing parents, as create_directories does, and syncs each new name
// into its parent (the platform's SyncFolder), so a folder made before a crash is there after it.
void CreateFolders(const std::filesystem::path& folder, std::error_code& ec);
void CreateFolders(const std::filesystem::path& folder);

// Removes `folder` and all it holds, as remove_all does (a link goes, not what it leads to), also
// where the paths inside pass Windows' 260 characters. Throws std::filesystem::filesystem_error
// at the first entry that cannot be removed.
void RemoveFolderTree(const std::filesystem::path& folder);

// The target's name of a temporary file's name (IsTemporaryFileName, or the ".tmp-<number>" of
// older builds), or nothing for any other name.
std::optional<std::string_view> TargetOfTemporaryName(std::string_view name);

// A file that appears whole or not at all: the bytes go to a new temporary file beside the
// target, which Commit flushes to disk, closes and renames over the target, and then syncs the
// folder (the platform's SyncFolder) so the new name survives a crash too. A file dropped before
// Commit, or whose Commit failed before the rename, is removed again; the target is then as it
// was. Failures throw std::filesystem::filesystem_error naming `kind` ("snapshot file", ...). On
// Linux the disk starts writing while bytes still come, so that Commit's flush of a large file
// is short.
class AtomicFile {
public:
    AtomicFile(std::filesystem::path target, std::string kind);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Whether Commit syncs the folder, or leaves that to a caller that commits many files into
    // one folder: it then syncs the folder once, after their renames and before anything names
    // the files.
    enum class FolderSync { kNow, kByCaller };

    void Write(std::string_view bytes);
    void Commit(FolderSync folderSync = FolderSync::kNow);

private:
    [[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path,
                           std::error_code error) const;

    std::filesystem::path FTarget;
    std::filesystem::path FTemporary;
    std::string FKind;
    quorvell::platform::NativeFile FFile;
    std::uint64_t FWritten = 0;
    std::uint64_t FWrittenBack = 0;  // bytes whose write to disk has been started
    bool FCommitted = false;
};

}  // namespace hulmaris
