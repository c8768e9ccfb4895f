#pragma once

#include <filesystem>
#include <string_view>

#include <platform.h>

namespace hulmaris {

// One run at a time in a backup folder: the lock is the file kFileName in the folder, held with
// an exclusive lock of the operating system (flock, LockFileEx), which it frees when the holder
// ends in whatever way, so a killed run never leaves the folder locked. The file itself stays;
// it holds nothing.
class FolderLock {
public:
    static constexpr std::string_view kFileName = ".hulmaris.lock";

    // Takes the lock of `folder` without waiting. Held() tells whether it was free.
    // Throws std::filesystem::filesystem_error when the lock file cannot be opened or locked.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const noexcept { return FHeld; }

private:
    quorvell::platform::NativeFile FFile;
    bool FHeld = false;
};

}  // namespace hulmaris
