#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flood_setting.h"

namespace hulmaris {

// A setting whose value cannot be used: the run does not start.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI file of the usual form: "[Section]" lines and "key=value" lines; section and key names
// without regard to letter case, blanks around names and values dropped, ";" and "#" start a
// comment line. The first of two equal keys wins.
class IniFile {
public:
    IniFile() = default;
    // A missing or unreadable file gives an empty IniFile: every read then gives its default.
    static IniFile Load(const std::filesystem::path& path);
    static IniFile Parse(std::string_view text);

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // A value that is not a whole number (optional sign, decimal digits) gives the default.
    std::int64_t ReadInteger(std::string_view section, std::string_view key,
                             std::int64_t defaultValue) const;

private:
    std::map<std::string, std::string> FValues;  // "section\nkey", both lower case
};

// How the tool reaches the server's query interface: a plain TCP connection or SSH.
enum class Protocol { kRaw, kSsh };

struct Settings {
    std::uint16_t port = 10011;
    std::string host = "localhost";
    std::string user = "serveradmin";
    std::string password;
    std::string servers;
    // Where the day folders go; empty: beside the executable. A relative path is taken from the
    // folder of the ini file.
    std::string folder;
    // Day folders older than this many days are removed after a good run; 0 keeps all. A value
    // that is not a whole number of at least 0 keeps all too.
    std::int64_t keepDays = 0;
    FloodControl floodControl;
    // The connection: "raw" or "ssh" (letter case ignored; empty: raw). Without "Port", ssh
    // connects to 10022.
    Protocol protocol = Protocol::kRaw;
    // SSH: the host key fingerprints to accept ("HostKey", comma separated, blanks around each
    // dropped), and an OpenSSH known_hosts file ("KnownHosts"; a relative path is taken from
    // the folder of the ini file).
    std::vector<std::string> hostKeys;
    std::string knownHosts;

    // Throws SettingsError for a Protocol other than raw or ssh, and for a FloodControl value
    // that ParseFloodControl does not read.
    static Settings From(const IniFile& ini);
};

// The settings of one run and the folder that holds its day folders.
struct ToolConfig {
    Settings settings;
    std::filesystem::path backupFolder;
    std::filesystem::path knownHostsFile;  // empty: none

    // `iniFile` need not exist: every setting then has its default. A setting that cannot be
    // used throws SettingsError, naming the file.
    static ToolConfig Load(const std::filesystem::path& iniFile,
                           const std::filesystem::path& executableFolder);
};

// Which virtual servers to back up: the "Servers" value split at ","; an empty value lets every
// server pass, and entries are compared as text, ignoring letter case but not blanks.
class ServerFilter {
public:
    explicit ServerFilter(std::string_view servers);
    bool Passes(std::int64_t sid) const;

private:
    std::vector<std::string> FEntries;
};

}  // namespace hulmaris
