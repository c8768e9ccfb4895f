#include "console.h"

#include <codec.h>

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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool NeedsCleaning(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c >= 0x80) return true;
    }
    return false;
}

}  // namespace

std::string Printable(std::string_view text, LineBreaks lineBreaks) {
    // Plain ASCII text without controls, the common case, needs no work.
    if (!NeedsCleaning(text)) return std::string(text);
    const std::string valid = quorvell::DecodeUtf8(std::string(text));
    const bool keep = lineBreaks == LineBreaks::kKeep;
    std::string shown;
    shown.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const bool lineBreak =
            c == '\n' || (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n');
        if ((c < 0x20 && !(keep && lineBreak)) || c == 0x7F) {
            shown += kReplacement;
        } else if (c == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // U+0080 to U+009F; a second byte below 0x80 cannot follow 0xC2 in valid UTF-8.
            shown += kReplacement;
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

void Console::Write(std::string_view utf8) { Put(Printable(utf8, LineBreaks::kKeep)); }

void Console::WriteLine(std::string_view utf8) {
    Write(utf8);
    Put(kLineEnd);
}

StandardConsole::StandardConsole(std::FILE* stream) : FStream(stream) {
#ifdef _WIN32
    // Redirected output gets the bytes as they are: text mode would turn the CR LF of a line
    // end into CR CR LF.
    _setmode(_fileno(FStream), _O_BINARY);
#endif
}

void StandardConsole::Put(std::string_view utf8) {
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
