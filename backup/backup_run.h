#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "console.h"
#include "settings.h"

namespace hulmaris {

// One backup run: backs up the chosen online virtual servers into the day folder of `today`,
// keeps its SHA256SUMS in step, removes expired day folders when KeepDays asks for it, and
// reports each step on the console. Returns the exit status: 0 when the run ended with
// "Fertig", 1 after any failure.
int RunBackup(const ToolConfig& config, std::chrono::year_month_day today, Console& console);

// The name a failure is shown under: the library's own class names, the demangled type of a
// standard exception.
std::string ClassNameOf(const std::exception& error);

// The handler's line for a failure: class name, ": ", message.
std::string FailureText(const std::exception& error);

}  // namespace hulmaris
