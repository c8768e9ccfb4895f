#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <platform.h>

namespace hulmaris {

// Paths from and to the UTF-8 text that every other part of the tool speaks (the command line
// arrives as UTF-8 on Windows too, and the console takes UTF-8).
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The file `relative` names below `base` ("9987.files/channel-2/a.txt", names separated by
// "/"), in a form that may be longer than Windows' 260 characters of a plain path.
inline std::filesystem::path FileBelow(const std::filesystem::path& base, std::string_view relative) {
    return quorvell::platform::ExtendedLengthPath(base / PathFromUtf8(relative).make_preferred());
}

}  // namespace hulmaris
