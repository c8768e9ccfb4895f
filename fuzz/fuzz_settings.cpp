// Properties of the settings reader on any file:
// - parsing fails only for a Protocol or FloodControl value the tool cannot use, with
//   SettingsError naming it; otherwise a bad line is passed over and a missing key gives its
//   default;
// - a "Port" that reads as an integer reaches the connection as its low 16 bits, anything else
//   gives 10011, or 10022 with Protocol=ssh;
// - a key set in a well-formed "[Settings]" section of its own is read back, blanks around it
//   dropped, whatever came before;
// - the server filter passes an id exactly when the list is empty or one of its ","-separated
//   entries is the id's decimal text.
#include <settings.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

bool ReadsAsInteger(const std::string& text, long long& value) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE;
}

bool PassesPlainly(std::string_view servers, std::int64_t sid) {
    if (servers.empty()) return true;
    const std::string id = std::to_string(sid);
    for (;;) {
        const std::size_t comma = servers.find(',');
        if (servers.substr(0, comma) == id) return true;
        if (comma == std::string_view::npos) return false;
        servers.remove_prefix(comma + 1);
    }
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::string_view value = input.Take(input.Byte() % 32);
    const std::string text(input.Rest());

    const auto ini = hulmaris::IniFile::Parse(text);
    const std::string flood = ini.ReadString("settings", "FloodControl", "auto");
    const std::string protocolText = ini.ReadString("settings", "Protocol", "");
    std::string protocol = protocolText;
    for (char& c : protocol)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool knownProtocol = protocol.empty() || protocol == "raw" || protocol == "ssh";
    std::optional<hulmaris::Settings> read;
    try {
        read = hulmaris::Settings::From(ini);
    } catch (const hulmaris::SettingsError& error) {
        // what() is a C string: it ends at a NUL inside the value.
        const std::string_view what = error.what();
        if (!knownProtocol) {
            Require(what.starts_with("Protocol=" + protocolText.substr(0, protocolText.find('\0'))),
                    "the error names the protocol");
            return 0;
        }
        Require(!hulmaris::ParseFloodControl(flood),
                "only a FloodControl value the tool cannot read stops the settings");
        Require(what.starts_with("FloodControl=" + flood.substr(0, flood.find('\0'))),
                "the error names the value");
        return 0;
    }
    Require(knownProtocol, "a protocol other than raw or ssh is never passed");
    Require(hulmaris::ParseFloodControl(flood).has_value(), "a bad FloodControl is never passed");
    const hulmaris::Settings& settings = *read;
    long long port = 0;
    const std::string portText = ini.ReadString("settings", "PORT", "");
    const std::uint16_t defaultPort = protocol == "ssh" ? 10022 : 10011;
    Require(settings.port ==
                (ReadsAsInteger(portText, port) ? static_cast<std::uint16_t>(port) : defaultPort),
            "the port is the low 16 bits of an integer, or the protocol's default");

    // The same file with a section of our own at its end: the key's first setting wins, so a
    // key the fuzzed text never names must read back.
    const bool plainValue = value.find_first_of("\r\n\"'") == std::string_view::npos;
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (plainValue && lower.find("servers") == std::string::npos) {
        const auto withOurs = hulmaris::IniFile::Parse(
            text + "\n[Settings]\nServers = " + std::string(value) + " \n");
        Require(hulmaris::Settings::From(withOurs).servers == Trimmed(value),
                "a key of a well-formed section reads back without its blanks");
    }

    const hulmaris::ServerFilter filter(settings.servers);
    for (const std::int64_t sid : {1LL, 2LL, 10LL, -1LL, static_cast<long long>(port)})
        Require(filter.Passes(sid) == PassesPlainly(settings.servers, sid),
                "the filter passes exactly the ids its entries name");
    return 0;
}
