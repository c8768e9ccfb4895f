#include "console.h"

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace hulmaris {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

void Console::WriteLine(std::string_view utf8) {
    Write(utf8);
    Write(kLineEnd);
}

StandardConsole::StandardConsole(std::FILE* stream) : FStream(stream) {
#ifdef _WIN32
    // Redirected output gets the bytes as they are: text mode would turn the CR LF of a line
    // end into CR CR LF.
    _setmode(_fileno(FStream), _O_BINARY);
#endif
}

void StandardConsole::Write(std::string_view utf8) {
#ifdef _WIN32
    HANDLE out = GetStdHandle(FStream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
        DWORD written;
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), FStream);
    std::fflush(FStream);
}

bool StandardTerminal::Interactive() const {
#ifdef _WIN32
    // _isatty holds for any character device, the NUL device too: only a console will do.
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> StandardTerminal::ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

}  // namespace hulmaris
