// Properties of escaping and of building a parameter:
// - Unescape(Escape(x)) == x for any bytes;
// - an escaped value holds no blank, no "|" and no control character of the escape table, so a
//   value can never end its field, its entry or its line;
// - a value read back from a reply line by ValueOf, and from a list entry, is the value written;
// - FormatParam refuses any key that is not letters, digits and "_" (before anything is built),
//   and otherwise gives " key=" followed by the escaped value;
// - Unescape never grows its input.
#include <codec.h>
#include <command_text.h>

#include <stdexcept>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

bool IsPlainKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::string key(input.Take(input.Byte() % 24));
    const std::string_view value = input.Rest();

    const std::string escaped = quorvell::Escape(value);
    Require(quorvell::Unescape(escaped) == value, "Unescape(Escape(x)) == x");
    Require(escaped.find_first_of(" |\a\b\f\n\r\t\v") == std::string::npos,
            "an escaped value holds no separator and no control character of the table");
    Require(quorvell::Unescape(value).size() <= value.size(), "Unescape never grows its input");

    const std::string line = "a=1 text=" + escaped + " z=2";
    Require(quorvell::ValueOf("text", line) == value, "ValueOf reads back the value written");
    const std::string dataLine = "text=" + escaped + "|text=" + escaped;
    const auto entries = quorvell::SplitEntries(dataLine);
    Require(entries.size() == 2, "an escaped value never splits a list entry");
    Require(quorvell::ValueOf("text", entries[1]) == value, "a list entry reads back its value");

    std::string param;
    bool refused = false;
    try {
        param = quorvell::CommandText("cmd").Param(key, value).Text();
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    Require(refused == !IsPlainKey(key), "exactly the keys that are not plain words are refused");
    if (!refused) {
        Require(param == "cmd " + key + "=" + escaped, "a parameter is \" key=\" + Escape(value)");
        Require(param.find_first_of("\r\n|") == std::string::npos,
                "a parameter never adds a line or an entry to the command");
    }
    return 0;
}
