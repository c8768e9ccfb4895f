#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace hulmaris {

// Whether Printable keeps line breaks (LF, and CR LF) or shows them like the other controls.
enum class LineBreaks { kKeep, kShow };

// `text` made safe for a terminal: every C0 control character (line breaks only if asked), DEL,
// every C1 control character (U+0080 to U+009F, which arrive as UTF-8) and every byte that is no
// part of well-formed UTF-8 becomes U+FFFD, the replacement character, so that no escape
// sequence from a server reaches the terminal while a person still sees that something stood
// there. Everything else, umlauts included, stays as it is.
std::string Printable(std::string_view text, LineBreaks lineBreaks);

// The progress console. Every piece of text is handed to the console at once, so a step's
// line is visible while the step runs. All text passes Printable on its way, line breaks kept:
// text from a server can carry control characters, and no caller can forget to clean it.
class Console {
public:
    virtual ~Console() = default;
    void Write(std::string_view utf8);
    void WriteLine(std::string_view utf8);

    // Whether the console can show progress: a terminal, where a line can be written over.
    virtual bool ShowsProgress() const { return false; }
    // Where it can: the current line shows `line` (the step's text and how far it got) instead
    // of what it showed before; EndProgress shows `line` (the step's text) again, without the
    // progress, so the step's result follows it. Elsewhere both do nothing.
    void Progress(std::string_view line);
    void EndProgress(std::string_view line);

protected:
    // Takes text that is safe to show.
    virtual void Put(std::string_view utf8) = 0;

private:
    std::size_t FProgressWidth = 0;  // characters the progress line showed
};

// Standard output (or standard error): UTF-8 bytes, or on a Windows console its own
// wide-character text.
class StandardConsole : public Console {
public:
    explicit StandardConsole(std::FILE* stream = stdout);
    bool ShowsProgress() const override { return FTerminal; }

protected:
    void Put(std::string_view utf8) override;

private:
    std::FILE* FStream;
    bool FTerminal;
};

// Where a question is answered: a person at a terminal, or nobody.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual bool Interactive() const = 0;
    // One line typed, without its line end; nothing at the end of the input.
    virtual std::optional<std::string> ReadLine() = 0;
};

// Standard input, when it is a terminal.
class StandardTerminal : public Terminal {
public:
    bool Interactive() const override;
    std::optional<std::string> ReadLine() override;
};

}  // namespace hulmaris
