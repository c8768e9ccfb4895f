#pragma once

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace hulmaris {

// The error the last failed system call left: GetLastError on Windows, errno elsewhere.
inline std::error_code LastError() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::generic_category());
#endif
}

}  // namespace hulmaris
