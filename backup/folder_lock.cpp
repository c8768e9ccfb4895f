#include "folder_lock.h"

#include <system_error>

namespace hulmaris {

FolderLock::FolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    FFile = quorvell::platform::NativeFile(path, quorvell::platform::NativeFile::Mode::kOpenShared,
                                           ec);
    if (ec) throw std::filesystem::filesystem_error("cannot open the lock file", path, ec);
    FHeld = FFile.TryLock(ec);
    if (ec) throw std::filesystem::filesystem_error("cannot lock", path, ec);
}

// Closing the file frees the lock; the file stays, as another run may have it open already.
FolderLock::~FolderLock() = default;

}  // namespace hulmaris
