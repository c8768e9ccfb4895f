#include "failure_text.h"

#include <QuorvellTS3A.h>

#include <memory>
#include <typeinfo>

#include "console.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace hulmaris {

std::string ClassNameOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const quorvell::TQuorvellError*>(&error))
        return own->ClassName();
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) {
        std::string name = demangled.get();
        // libstdc++ keeps some classes in an inline namespace that is no part of their name.
        for (const std::string_view inner : {"__cxx11::", "_V2::"})
            for (std::size_t at; (at = name.find(inner)) != std::string::npos;)
                name.erase(at, inner.size());
        return name;
    }
#endif
    return mangled;
}

std::string FailureText(const std::exception& error) {
    return ClassNameOf(error) + ": " + ShownMessage(error);
}

std::string ShownMessage(const std::exception& error) {
    using namespace quorvell;
    const auto oneLine = [](const std::string& text) { return Printable(text, LineBreaks::kShow); };
    // The reason may be the SSH server's own text; the rest of the message is ours.
    if (const auto* failed = dynamic_cast<const TSshAuthError*>(&error))
        return TSshAuthError(oneLine(failed->Error.msg), oneLine(failed->User),
                             oneLine(failed->Server))
            .what();
    if (const auto* failed = dynamic_cast<const TTS3Error*>(&error)) {
        TError shown = failed->Error;
        shown.command = oneLine(shown.command);
        shown.msg = oneLine(shown.msg);
        shown.failed_permission = oneLine(shown.failed_permission);
        return TTS3Error(shown).what();
    }
    if (const auto* failed = dynamic_cast<const TTS3FtInitError*>(&error)) {
        TFtInitError shown = failed->Error;
        shown.msg = oneLine(shown.msg);
        return TTS3FtInitError(shown).what();
    }
    // These carry no text of the server's: their line breaks are their own.
    if (dynamic_cast<const TTimeoutError*>(&error) ||
        dynamic_cast<const TReplyTooLargeError*>(&error) || typeid(error) == typeid(TQuorvellError))
        return error.what();
    return oneLine(error.what());
}

}  // namespace hulmaris
