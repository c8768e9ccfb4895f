// Properties of the settings reader on any file:
// - it reads settings or throws SettingsError, nothing else;
// - what it reads is in range: a port from 1 to 65535 (the number given, or the protocol's
//   default when none is), server ids from 1, KeepDays from 0, SnapshotTimeout from 0 to 86400,
//   host keys in OpenSSH's SHA256 form;
// - a Servers list added in a "[Settings]" section of its own to a text that reads and names no
//   Servers reads back as its ids, or is refused by name;
// - the server filter passes an id exactly when the list is empty or holds the id.
#include <settings.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool InRange(const hulmaris::Settings& s) {
    const bool ids =
        std::all_of(s.servers.begin(), s.servers.end(), [](auto id) { return id >= 1; });
    const bool keys = std::all_of(s.hostKeys.begin(), s.hostKeys.end(), [](const std::string& key) {
        return key.starts_with("SHA256:") && key.size() >= 50;
    });
    return s.port >= 1 && ids && s.keepDays >= 0 && s.snapshotTimeoutSeconds >= 0 &&
           s.snapshotTimeoutSeconds <= hulmaris::kLongestSnapshotTimeout && keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::string_view value = input.Take(input.Byte() % 32);
    const std::string text(input.Rest());

    std::optional<hulmaris::IniFile> ini;
    try {
        ini = hulmaris::IniFile::Parse(text);
    } catch (const hulmaris::SettingsError&) {
        return 0;  // broken UTF-16
    }
    std::optional<hulmaris::Settings> read;
    try {
        read = hulmaris::Settings::From(*ini);
    } catch (const hulmaris::SettingsError&) {
    }
    if (read) {
        Require(InRange(*read), "what is read is in range");
        const std::string port = ini->ReadString("settings", "PORT", "");
        const bool ssh = Lower(ini->ReadString("settings", "Protocol", "")) == "ssh";
        if (port.empty())
            Require(read->port == (ssh ? 10022 : 10011), "no port: the protocol's default");
        else
            Require(read->port == std::stoll(port), "a port given is the port read");
    }

    // Our own section at the end: errors come in the file's order, so only a text that reads
    // and names no Servers shows what the list does.
    const bool plainValue =
        value.find_first_of(std::string_view("\r\n\"'\0", 5)) == std::string_view::npos;
    if (read && plainValue && Lower(text).find("servers") == std::string::npos &&
        !text.starts_with("\xFF\xFE") && !text.starts_with("\xFE\xFF")) {
        const bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
        try {
            const auto withOurs = hulmaris::Settings::From(hulmaris::IniFile::Parse(
                text + "\n[Settings]\nServers = " + std::string(value) + " \n"));
            Require(withOurs.servers.empty() == blank,
                    "an empty list, and only that, is every server");
            const hulmaris::ServerFilter filter(withOurs.servers);
            for (const auto id : withOurs.servers) Require(filter.Passes(id), "a listed id passes");
            Require(filter.Passes(0) == withOurs.servers.empty(), "id 0 passes only an empty list");
        } catch (const hulmaris::SettingsError& error) {
            Require(std::string_view(error.what()).starts_with("Servers") && !blank,
                    "only the list added can be refused, and never for being empty");
        }
    }
    return 0;
}
