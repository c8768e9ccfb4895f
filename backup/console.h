#pragma once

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

// Standard output: UTF-8 bytes, or on a Windows console its own wide-character text.
class StandardConsole : public Console {
public:
    StandardConsole();
    void Write(std::string_view utf8) override;
};

}  // namespace hulmaris
