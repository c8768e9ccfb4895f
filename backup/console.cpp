/*
 * Cleans text for the terminal and writes it. Write and WriteLine keep line breaks, while Progress
 * and EndProgress show them as U+FFFD and redraw one line in place. Every path ends in the
 * subclass's Put. FProgressWidth holds the widest progress line drawn, so shorter lines and
 * EndProgress can blank what is left over.
 */
#include "console.h"

#include <codec.h>

#include <algorithm>
#include <iostream>

#include <platform.h>

namespace hulmaris {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool NeedsCleaning(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Every byte from 0x80 up counts, so any non-ASCII text takes the slow path below even
        // when it is already clean.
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
        // A CR counts as a line break only right before an LF: with kKeep, "a\r\nb" keeps both
        // bytes, while "a\rb" shows its CR as U+FFFD.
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
    Put(quorvell::platform::LineEnd());
}

namespace {

// Characters as a terminal shows them, roughly: code points.
std::size_t Width(std::string_view utf8) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "ä" (two bytes) and
    // U+FFFD (three bytes) each count as one.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

void Console::Progress(std::string_view line) {
    if (!ShowsProgress()) return;
    const std::string shown = Printable(line, LineBreaks::kShow);
    const std::size_t width = Width(shown);
    std::string text = "\r";
    text += shown;
    // Pads to the widest line drawn so far, so no rest of a longer line stays visible: after 12
    // characters, an 8-character line gets 4 blanks.
    text.append(FProgressWidth > width ? FProgressWidth - width : 0, ' ');
    Put(text);
    FProgressWidth = std::max(FProgressWidth, width);
}

void Console::EndProgress(std::string_view line) {
    // Nothing was drawn since the last EndProgress, so there is nothing to blank.
    if (!ShowsProgress() || FProgressWidth == 0) return;
    const std::string shown = Printable(line, LineBreaks::kShow);
    std::string text = "\r";
    text.append(FProgressWidth, ' ');
    text += '\r';
    text += shown;
    Put(text);
    FProgressWidth = 0;
}

// Redirected output gets the bytes as they are.
StandardConsole::StandardConsole(std::FILE* stream)
    : FStream(stream), FTerminal(quorvell::platform::StreamIsTerminal(stream)) {
    quorvell::platform::SetBinaryMode(FStream);
}

void StandardConsole::Put(std::string_view utf8) {
    // When WriteToConsole reports it did not write, the bytes go to the stream and are flushed at
    // once, so a step's line shows while the step runs.
    if (quorvell::platform::WriteToConsole(FStream, utf8)) return;
    std::fwrite(utf8.data(), 1, utf8.size(), FStream);
    std::fflush(FStream);
}

bool StandardTerminal::Interactive() const { return quorvell::platform::StandardInputIsTerminal(); }

std::optional<std::string> StandardTerminal::ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

}  // namespace hulmaris
