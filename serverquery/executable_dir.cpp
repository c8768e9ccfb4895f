/*
 * Gives the folder of the running program, the parent of its path.
 */
#include "executable_dir.h"

#include <platform.h>

namespace quorvell {

std::filesystem::path ExecutableDirectory() { return platform::ExecutablePath().parent_path(); }

}  // namespace quorvell
