#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "console.h"

namespace hulmaris {

// The whole program behind main: reads the command line (`args` in UTF-8, the program's name
// first), runs the subcommand it names (the backup without one) and returns the exit status:
// 0 success, 1 failure, 2 a usage error (or a restore refused for want of a terminal).
int RunTool(const std::vector<std::string>& args, const std::filesystem::path& executableFolder,
            Console& out, Console& err, Terminal& terminal);

}  // namespace hulmaris
