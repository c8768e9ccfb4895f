#pragma once

#include <cstdint>
#include <filesystem>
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
// comment line. The first of two equal keys wins. The text is UTF-8, with or without byte-order
// mark, or UTF-16 (little or big endian) with byte-order mark, as Windows editors save it.
class IniFile {
public:
    // One line that is neither blank nor a comment nor a section header, as written (name and
    // value trimmed, the value unquoted). A line without "=" has only a name: the whole line.
    struct Line {
        std::string section;
        std::string name;
        std::string value;
        bool assignment = false;
    };

    // No file: no sections, and every read gives its default.
    IniFile() = default;
    // A missing file gives the empty IniFile above. A file that exists but cannot be read, or
    // whose UTF-16 is broken, throws SettingsError.
    static IniFile Load(const std::filesystem::path& path);
    // Throws SettingsError for UTF-16 that is broken.
    static IniFile Parse(std::string_view text);

    // Whether there was a file (or a text) at all.
    bool Exists() const { return FExists; }
    bool HasSection(std::string_view section) const;
    const std::vector<Line>& Lines() const { return FLines; }

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;

private:
    bool FExists = false;
    std::vector<std::string> FSections;  // lower case
    std::vector<Line> FLines;
};

// How the tool reaches the server's query interface: a plain TCP connection or SSH.
enum class Protocol { kRaw, kSsh };

struct Settings {
    std::uint16_t port = 10011;
    std::string host = "localhost";
    std::string user = "serveradmin";
    std::string password;
    // The virtual servers to back up, by id ("Servers", comma separated, blanks around each
    // allowed); empty: every one.
    std::vector<std::int64_t> servers;
    // Where the day folders go; empty: beside the executable. A relative path is taken from the
    // folder of the ini file.
    std::string folder;
    // Day folders older than this many days are removed after a good run; 0 keeps all, and so
    // does a negative number.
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
    // How long a snapshot create or deploy may go without a byte arriving ("SnapshotTimeout",
    // seconds); 0: no limit.
    std::int32_t snapshotTimeoutSeconds = 600;
    // After each server's snapshot, also its channels' files, icons and avatars ("Files",
    // yes or no; empty: no).
    bool files = false;

    bool operator==(const Settings&) const = default;

    // The settings of the "[Settings]" section; without a file, the defaults. A value
    // the tool cannot use, a key it does not know (or finds twice), a line in the section that
    // is not "key=value", a key before the section and a file without the section throw
    // SettingsError, naming key and value. An empty value is the key's default, except for
    // Host, User and Pass, whose value it is.
    static Settings From(const IniFile& ini);
};

// The longest SnapshotTimeout, in seconds: a day.
inline constexpr std::int32_t kLongestSnapshotTimeout = 86400;

// The settings of one run and the folder that holds its day folders.
struct ToolConfig {
    Settings settings;
    std::filesystem::path backupFolder;
    std::filesystem::path knownHostsFile;  // empty: none
    std::filesystem::path iniFile;         // the settings' file, absolute; it need not exist

    // `iniFile` need not exist: every setting then has its default. A setting that cannot be
    // used throws SettingsError, naming the file.
    static ToolConfig Load(const std::filesystem::path& iniFile,
                           const std::filesystem::path& executableFolder);
};

// Which virtual servers to back up: those the list names, or every one when it is empty.
class ServerFilter {
public:
    explicit ServerFilter(std::vector<std::int64_t> ids);
    bool Passes(std::int64_t sid) const;

private:
    std::vector<std::int64_t> FIds;
};

}  // namespace hulmaris
