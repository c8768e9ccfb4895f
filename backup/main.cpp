#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>
#endif

#include <executable_dir.h>

#include "console.h"
#include "failure_text.h"
#include "tool.h"

namespace {

// The arguments in UTF-8. Windows hands a narrow main its arguments in the ANSI code page,
// which cannot hold every file name: take the wide command line instead.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i) {
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), length, nullptr, nullptr);
        arg.resize(arg.size() - 1);  // the terminating NUL
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
#else
    return {argv, argv + argc};
#endif
}

}  // namespace

int main(int argc, char** argv) {
    hulmaris::StandardConsole out(stdout), err(stderr);
    hulmaris::StandardTerminal terminal;
    std::filesystem::path home;
    try {
        home = quorvell::ExecutableDirectory();
    } catch (const std::exception& error) {
        out.WriteLine(hulmaris::FailureText(error));
        return 1;
    }
    return hulmaris::RunTool(Arguments(argc, argv), home, out, err, terminal);
}
