#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "console.h"

namespace hulmaris {

// One backup run: reads "hulmaris.ini" in `home`, backs up the chosen online virtual servers into
// home/<date>, and reports each step on the console. Returns the exit status: 0 when the run
// ended with "Fertig", 1 after any failure.
int RunBackup(const std::filesystem::path& home, const std::string& date, Console& console);

// Today's local date as "yyyy-mm-dd".
std::string LocalDate();

// The name a failure is shown under: the library's own class names, the demangled type of a
// standard exception.
std::string ClassNameOf(const std::exception& error);

}  // namespace hulmaris
