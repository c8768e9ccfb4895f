#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace hulmaris {

// The progress console. Every piece of text is handed to the console at once, so a step's
// line is visible while the step runs.
class Console {
public:
    virtual ~Console() = default;
    virtual void Write(std::string_view utf8) = 0;
    void WriteLine(std::string_view utf8);
};

// Standard output (or standard error): UTF-8 bytes, or on a Windows console its own
// wide-character text.
class StandardConsole : public Console {
public:
    explicit StandardConsole(std::FILE* stream = stdout);
    void Write(std::string_view utf8) override;

private:
    std::FILE* FStream;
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
