#pragma once

#include <exception>
#include <string>

namespace hulmaris {

// The name a failure is shown under: the library's own class names, the demangled type of a
// standard exception.
std::string ClassNameOf(const std::exception& error);

// The handler's line for a failure: class name, ": ", message.
std::string FailureText(const std::exception& error);

// The message of a failure as the console shows it. A text that the server supplied (an error
// reply's message, a permission's name) keeps no line break of its own, so the only line breaks
// left are those of the library's multi-line texts; a message of any other kind is one line.
// Other control characters are the console's business (Printable).
std::string ShownMessage(const std::exception& error);

}  // namespace hulmaris
