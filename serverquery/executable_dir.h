#pragma once

#include <filesystem>

namespace quorvell {

// The folder that holds the running program.
std::filesystem::path ExecutableDirectory();

}  // namespace quorvell
