#include "settings.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "utf8_path.h"

namespace hulmaris {
namespace {

constexpr std::string_view kSection = "Settings";

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A value in matching double or single quotes loses them, so blanks at its ends can be kept.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string Slot(std::string_view section, std::string_view key) {
    return Lower(section) + '\n' + Lower(key);
}

// Unlike the other settings, a FloodControl value that cannot be read is refused: its default
// could get the host banned, or slow a run down for nothing.
FloodControl FloodControlFrom(const std::string& value) {
    if (const auto flood = ParseFloodControl(value)) return *flood;
    throw SettingsError("FloodControl=" + value +
                        ": erwartet auto, off oder N/S (höchstens N Befehle in S Sekunden, "
                        "N von 1 bis " +
                        std::to_string(kMostFloodCommands) + ", S bis " +
                        std::to_string(kLongestFloodWindowMs / 1000) + ", z. B. 10/3)");
}

Protocol ProtocolFrom(const std::string& value) {
    const std::string protocol = Lower(value);
    if (protocol.empty() || protocol == "raw") return Protocol::kRaw;
    if (protocol == "ssh") return Protocol::kSsh;
    throw SettingsError("Protocol=" + value + ": erwartet raw oder ssh");
}

}  // namespace

IniFile IniFile::Load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

IniFile IniFile::Parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    IniFile ini;
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            section = std::string(Trim(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        ini.FValues.try_emplace(Slot(section, Trim(line.substr(0, equals))),
                                Unquote(Trim(line.substr(equals + 1))));
    }
    return ini;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const {
    const auto found = FValues.find(Slot(section, key));
    return found == FValues.end() ? defaultValue : found->second;
}

std::int64_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int64_t defaultValue) const {
    const std::string text = ReadString(section, key, "");
    std::string_view number = text;
    if (number.size() > 1 && number[0] == '+' && number[1] != '-') number.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !number.empty() ? value : defaultValue;
}

Settings Settings::From(const IniFile& ini) {
    Settings s;
    s.protocol = ProtocolFrom(ini.ReadString(kSection, "Protocol", ""));
    // Only the low 16 bits of the port reach the connection.
    const std::int64_t defaultPort = s.protocol == Protocol::kSsh ? 10022 : s.port;
    s.port = static_cast<std::uint16_t>(ini.ReadInteger(kSection, "Port", defaultPort));
    s.host = ini.ReadString(kSection, "Host", s.host);
    s.user = ini.ReadString(kSection, "User", s.user);
    s.password = ini.ReadString(kSection, "Pass", s.password);
    s.servers = ini.ReadString(kSection, "Servers", s.servers);
    s.folder = ini.ReadString(kSection, "Folder", s.folder);
    s.keepDays = std::max<std::int64_t>(0, ini.ReadInteger(kSection, "KeepDays", s.keepDays));
    const std::string hostKeys = ini.ReadString(kSection, "HostKey", "");
    for (std::size_t start = 0; start <= hostKeys.size();) {
        const std::size_t comma = std::min(hostKeys.find(',', start), hostKeys.size());
        const std::string_view key = Trim(std::string_view(hostKeys).substr(start, comma - start));
        if (!key.empty()) s.hostKeys.emplace_back(key);
        start = comma + 1;
    }
    s.knownHosts = ini.ReadString(kSection, "KnownHosts", s.knownHosts);
    s.floodControl = FloodControlFrom(ini.ReadString(kSection, "FloodControl", "auto"));
    return s;
}

ToolConfig ToolConfig::Load(const std::filesystem::path& iniFile,
                            const std::filesystem::path& executableFolder) {
    ToolConfig config{{}, executableFolder, {}};
    try {
        config.settings = Settings::From(IniFile::Load(iniFile));
    } catch (const SettingsError& error) {
        throw SettingsError(Utf8Of(iniFile) + ": " + error.what());
    }
    const std::filesystem::path iniFolder = std::filesystem::absolute(iniFile).parent_path();
    if (!config.settings.folder.empty())
        config.backupFolder = iniFolder / PathFromUtf8(config.settings.folder);
    if (!config.settings.knownHosts.empty())
        config.knownHostsFile = iniFolder / PathFromUtf8(config.settings.knownHosts);
    return config;
}

ServerFilter::ServerFilter(std::string_view servers) {
    if (servers.empty()) return;
    // An entry that commas leave empty matches no server: "," alone lets none pass.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = servers.find(',', start);
        FEntries.push_back(Lower(servers.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

bool ServerFilter::Passes(std::int64_t sid) const {
    if (FEntries.empty()) return true;
    const std::string id = std::to_string(sid);
    return std::find(FEntries.begin(), FEntries.end(), id) != FEntries.end();
}

}  // namespace hulmaris
