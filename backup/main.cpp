/*
 * Starts the tool with the command line, the executable's folder and the standard console and
 * terminal.
 */
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <executable_dir.h>
#include <platform.h>

#include "console.h"
#include "failure_text.h"
#include "tool.h"

int main(int argc, char** argv) {
    hulmaris::StandardConsole out(stdout), err(stderr);
    hulmaris::StandardTerminal terminal;
    std::filesystem::path home;
    try {
        home = quorvell::ExecutableDirectory();
    } catch (const std::exception& error) {
        // Without that folder nothing runs; the failure goes to standard output and the exit code
        // is 1.
        out.WriteLine(hulmaris::FailureText(error));
        return 1;
    }
    return hulmaris::RunTool(quorvell::platform::CommandLineArguments(argc, argv), home, out, err,
                             terminal);
}
