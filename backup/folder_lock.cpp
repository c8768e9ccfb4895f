#include "folder_lock.h"

#include <cerrno>
#include <system_error>

#include "last_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace hulmaris {

FolderLock::FolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kFileName;
#ifdef _WIN32
    // Shared for every kind of access: the byte-range lock is what excludes, not the open.
    FHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error("cannot open the lock file", path, LastError());
    OVERLAPPED whole{};
    if (LockFileEx(FHandle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
        FHeld = true;
    } else if (GetLastError() != ERROR_LOCK_VIOLATION) {
        const std::error_code error = LastError();
        ::CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
        throw std::filesystem::filesystem_error("cannot lock", path, error);
    }
#else
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0)
        throw std::filesystem::filesystem_error("cannot open the lock file", path, LastError());
    int locked;
    do {
        locked = ::flock(FFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        FHeld = true;
    } else if (errno != EWOULDBLOCK) {
        const std::error_code error = LastError();
        ::close(FFd);
        FFd = -1;
        throw std::filesystem::filesystem_error("cannot lock", path, error);
    }
#endif
}

// Closing the file frees the lock; the file stays, as another run may have it open already.
FolderLock::~FolderLock() {
#ifdef _WIN32
    // Windows frees the lock of a closed handle only some time later: at once here.
    OVERLAPPED whole{};
    if (FHeld) UnlockFileEx(FHandle, 0, MAXDWORD, MAXDWORD, &whole);
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
#else
    if (FFd >= 0) ::close(FFd);
#endif
}

}  // namespace hulmaris
