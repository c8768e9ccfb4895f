/*
 * Reads the tool's INI file into Settings. IniFile::Load reads the bytes, and Parse turns a UTF-8
 * or UTF-16 text with a byte-order mark into UTF-8 and splits it into section headers and lines.
 * Settings::From then walks the lines of the [Settings] section and hands each value to the reader
 * that the kKeys table gives for its key. A reader that rejects a value returns a reason, which
 * Refuse turns into a SettingsError naming the line. ToolConfig::Load puts the file's path before
 * any such error and resolves Folder and KnownHosts against the INI file's folder, and
 * ServerFilter decides which server ids pass.
 */
#include "settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <platform.h>

#include "utf8_path.h"

namespace hulmaris {
namespace {

// Compared through Lower everywhere, since HasSection matches the lowercased section names Parse
// stores.
constexpr std::string_view kSection = "Settings";

// The cast to unsigned char keeps bytes of UTF-8 text from reaching std::tolower as negative
// values.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Carriage returns count as blanks, so a file with CRLF line ends parses like one with LF.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A value in matching double or single quotes loses them, so blanks at its ends can be kept.
std::string_view Unquote(std::string_view value) {
    // "'a b'" becomes "a b"; a lone quote, or mismatched ones such as "a', stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// UTF-16 after its byte-order mark, as UTF-8; nothing when it is broken (an odd number of bytes,
// a surrogate without its partner).
std::optional<std::string> Utf8OfUtf16(std::string_view bytes, bool bigEndian) {
    // Each UTF-16 unit takes two bytes, so an odd count cannot be whole.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Little-endian bytes 0x41 0x00 give second<<8|first = 0x0041; big-endian ones are read
        // the other way round.
        units[i] = static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return quorvell::platform::Utf8FromUtf16(units);
}

// The file's text as UTF-8, without a byte-order mark.
std::string Utf8Text(std::string_view bytes) {
    // FF FE marks little-endian UTF-16 and FE FF big-endian; both marks are dropped by substr(2).
    const bool littleEndian = bytes.starts_with("\xFF\xFE");
    if (littleEndian || bytes.starts_with("\xFE\xFF")) {
        auto text = Utf8OfUtf16(bytes.substr(2), !littleEndian);
        if (!text) throw SettingsError("kein gültiges UTF-16: ein Zeichen ist unvollständig");
        return std::move(*text);
    }
    // A UTF-8 byte-order mark is dropped; without any mark the bytes are taken as UTF-8 unchecked.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
}

// Decimal digits with an optional sign, in the range of std::int64_t; nothing for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text, bool signAllowed) {
    // std::from_chars takes no '+', so it is dropped here; in "+-5" it stays, so the parse fails.
    // A lone "+" also stays and fails.
    if (signAllowed && text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    // Without a sign allowed the first character must be a digit, so "-1" and "+1" are refused.
    if (text.empty() || (!signAllowed && !(text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // Overflow returns an error code, and trailing text such as "12a" leaves ptr short of end;
    // both give nothing.
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

// The items of a comma separated list, blanks around each dropped.
std::vector<std::string_view> Items(std::string_view list) {
    std::vector<std::string_view> items;
    // Using <= makes a trailing comma yield a last empty item: "1,,3," gives "1", "", "3", "", and
    // an empty list gives one empty item.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(Trim(list.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

// German quotation marks, for the console messages.
std::string Quoted(std::string_view text) { return "„" + std::string(text) + "“"; }

// A fingerprint as OpenSSH shows it: "SHA256:" and 43 base64 digits, padding allowed.
bool IsFingerprint(std::string_view key) {
    // Trailing '=' padding is stripped first, so "SHA256:" plus 43 characters plus "=" still has
    // 50 characters and passes.
    constexpr std::string_view kPrefix = "SHA256:";
    while (!key.empty() && key.back() == '=') key.remove_suffix(1);
    if (!key.starts_with(kPrefix) || key.size() != kPrefix.size() + 43) return false;
    return std::all_of(key.begin() + kPrefix.size(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

// Each reader takes a key's value into the settings, or says why it cannot: the reason, in the
// words shown after "Key=value: ".
using Reason = std::optional<std::string>;

// A text taken as it stands, an empty one included.
template <std::string Settings::*field>
Reason Text(Settings& s, std::string_view value) {
    // Instantiated once per string member of Settings, so a single template serves Host, User,
    // Pass, Folder and KnownHosts.
    s.*field = value;
    return std::nullopt;
}

Reason ReadPort(Settings& s, std::string_view value) {
    // Leaves port at the 0 that From sets, so From later fills in the protocol's default.
    if (value.empty()) return std::nullopt;  // the protocol's default
    const auto port = WholeNumber(value, false);
    // "0", "65536" and "+22" are all refused; the sign is not allowed here.
    if (!port || *port < 1 || *port > 65535) return "erwartet eine ganze Zahl von 1 bis 65535";
    s.port = static_cast<std::uint16_t>(*port);
    return std::nullopt;
}

Reason ReadServers(Settings& s, std::string_view value) {
    // Only a blank value means no servers. Otherwise every item must be an id of 1 or more: "1,,3"
    // is refused as an empty entry, while "1,1" adds 1 twice.
    if (Trim(value).empty()) return std::nullopt;
    for (const std::string_view item : Items(value)) {
        const auto id = WholeNumber(item, false);
        if (!id || *id < 1)
            return (item.empty() ? std::string("ein leerer Eintrag")
                                 : Quoted(item) + " ist keine ID eines virtuellen Servers") +
                   " (erwartet IDs ab 1, durch Kommas getrennt, z. B. 1,3)";
        s.servers.push_back(*id);
    }
    return std::nullopt;
}

Reason ReadKeepDays(Settings& s, std::string_view value) {
    if (value.empty()) return std::nullopt;
    const auto days = WholeNumber(value, true);
    if (!days) return "erwartet eine ganze Zahl von Tagen (0: alle behalten)";
    // Negative days are clamped: "-5" becomes 0, which means keep all.
    s.keepDays = std::max<std::int64_t>(0, *days);
    return std::nullopt;
}

Reason ReadFloodControl(Settings& s, std::string_view value) {
    // The form accepted is ParseFloodControl's; the message quotes its limit constants.
    const auto flood = ParseFloodControl(value);
    if (!flood)
        return "erwartet auto, off oder N/S (höchstens N Befehle in S Sekunden, N von 1 bis " +
               std::to_string(kMostFloodCommands) + ", S bis " +
               std::to_string(kLongestFloodWindowMs / 1000) + ", z. B. 10/3)";
    s.floodControl = *flood;
    return std::nullopt;
}

Reason ReadProtocol(Settings& s, std::string_view value) {
    const std::string protocol = Lower(value);
    // Case does not matter ("SSH" works), and an empty value means raw.
    if (protocol.empty() || protocol == "raw")
        s.protocol = Protocol::kRaw;
    else if (protocol == "ssh")
        s.protocol = Protocol::kSsh;
    else
        return "erwartet raw oder ssh";
    return std::nullopt;
}

Reason ReadHostKey(Settings& s, std::string_view value) {
    // Empty items are skipped, so a blank value or "a,,b" is accepted; each other item must be a
    // fingerprint, and the keys accumulate in hostKeys.
    for (const std::string_view key : Items(value)) {
        if (key.empty()) continue;
        if (!IsFingerprint(key))
            return Quoted(key) +
                   " ist kein SHA256-Fingerabdruck, wie OpenSSH ihn zeigt (SHA256: und 43 "
                   "Zeichen Base64)";
        s.hostKeys.emplace_back(key);
    }
    return std::nullopt;
}

Reason ReadSnapshotTimeout(Settings& s, std::string_view value) {
    if (value.empty()) return std::nullopt;
    const auto seconds = WholeNumber(value, false);
    // Without a sign the value is at least 0, and it is capped at kLongestSnapshotTimeout before
    // being narrowed to std::int32_t.
    if (!seconds || *seconds > kLongestSnapshotTimeout)
        return "erwartet eine ganze Zahl von Sekunden von 0 bis " +
               std::to_string(kLongestSnapshotTimeout) + " (0: ohne Grenze)";
    s.snapshotTimeoutSeconds = static_cast<std::int32_t>(*seconds);
    return std::nullopt;
}

Reason ReadFiles(Settings& s, std::string_view value) {
    const std::string files = Lower(value);
    // An empty value means no.
    if (files.empty() || files == "no")
        s.files = false;
    else if (files == "yes")
        s.files = true;
    else
        return "erwartet yes oder no";
    return std::nullopt;
}

// Ties a key's name to the reader that checks and stores its value.
struct Key {
    std::string_view name;
    Reason (*read)(Settings&, std::string_view value);
};

// Every key of the "[Settings]" section: a key not listed here stops the run.
constexpr std::array kKeys{
    Key{"Host", Text<&Settings::host>},
    Key{"Port", ReadPort},
    Key{"User", Text<&Settings::user>},
    Key{"Pass", Text<&Settings::password>},
    Key{"Servers", ReadServers},
    Key{"Folder", Text<&Settings::folder>},
    Key{"KeepDays", ReadKeepDays},
    Key{"FloodControl", ReadFloodControl},
    Key{"SnapshotTimeout", ReadSnapshotTimeout},
    Key{"Protocol", ReadProtocol},
    Key{"HostKey", ReadHostKey},
    Key{"KnownHosts", Text<&Settings::knownHosts>},
    Key{"Files", ReadFiles},
};

// Case-insensitive linear search of kKeys; nullptr marks an unknown key.
const Key* FindKey(std::string_view name) {
    const std::string lower = Lower(name);
    for (const Key& key : kKeys)
        if (Lower(key.name) == lower) return &key;
    return nullptr;
}

// The names in table order, joined by ", ", for the unknown-key message.
std::string KnownKeyNames() {
    std::string names;
    for (const Key& key : kKeys) names += (names.empty() ? "" : ", ") + std::string(key.name);
    return names;
}

// "Key=value: reason", with a hint when the value seems to end in a comment.
[[noreturn]] void Refuse(const IniFile::Line& line, std::string reason) {
    // Parse treats ; and # as comments only at a line's start, so "Port=10011 ; default" keeps the
    // comment in the value; the hint then says why the value was refused.
    const std::string& value = line.value;
    if (value.find(" ;") != std::string::npos || value.find(" #") != std::string::npos ||
        value.find("\t;") != std::string::npos || value.find("\t#") != std::string::npos)
        reason += "; ein Kommentar steht auf einer eigenen Zeile";
    throw SettingsError(line.name + "=" + value + ": " + reason);
}

}  // namespace

IniFile IniFile::Load(const std::filesystem::path& path) {
    // Cleared first so that a stale errno is not reported when the open fails without setting it.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        std::error_code ec;
        // A file that is not there, with the check itself succeeding, gives an empty IniFile, and
        // From then returns default Settings.
        if (!std::filesystem::exists(path, ec) && !ec) return {};
        throw SettingsError("nicht lesbar: " +
                            std::generic_category().message(error != 0 ? error : EIO));
    }
    std::stringstream text;
    // The whole file is read into memory before decoding, since the byte-order mark decides how
    // every byte is read.
    text << in.rdbuf();
    // A folder of that name opens on some systems but reads nothing.
    if (in.bad() || std::filesystem::is_directory(path))
        throw SettingsError("nicht lesbar: keine Datei");
    return Parse(text.str());
}

IniFile IniFile::Parse(std::string_view bytes) {
    const std::string utf8 = Utf8Text(bytes);
    std::string_view text = utf8;
    IniFile ini;
    // Set even for an empty file, so From still asks for a [Settings] section.
    ini.FExists = true;
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // A last line without '\n' is taken whole and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Lines starting with ; or # after trimming are comments.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // The name runs to the first ']' or, without one, to the line's end; "[ Settings ]"
            // gives "Settings".
            const std::size_t close = line.find(']');
            section = std::string(Trim(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            ini.FSections.push_back(Lower(section));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            ini.FLines.push_back({section, std::string(line), "", false});
        else
            ini.FLines.push_back({section, std::string(Trim(line.substr(0, equals))),
                                  std::string(Unquote(Trim(line.substr(equals + 1)))), true});
    }
    return ini;
}

bool IniFile::HasSection(std::string_view section) const {
    return std::find(FSections.begin(), FSections.end(), Lower(section)) != FSections.end();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const {
    // The first matching assignment wins, both names compared case-insensitively.
    const std::string lowerSection = Lower(section), lowerKey = Lower(key);
    for (const Line& line : FLines)
        if (line.assignment && Lower(line.section) == lowerSection && Lower(line.name) == lowerKey)
            return line.value;
    return defaultValue;
}

Settings Settings::From(const IniFile& ini) {
    Settings s;
    if (!ini.Exists()) return s;
    // 0 marks that no Port was given; it is replaced at the end, once Protocol is known.
    s.port = 0;  // none given: the protocol's default
    if (!ini.HasSection(kSection))
        throw SettingsError(
            "kein Abschnitt [Settings] darin; die Einstellungen stehen unter "
            "einer Zeile [Settings]");
    std::vector<const Key*> seen;
    for (const IniFile::Line& line : ini.Lines()) {
        // Assignments before any header are refused; other text there falls through to the next
        // check and is ignored.
        if (line.section.empty() && line.assignment)
            Refuse(line, "steht vor dem Abschnitt [Settings]; Einstellungen gehören darunter");
        // Other sections are skipped whole.
        if (Lower(line.section) != Lower(kSection)) continue;
        if (!line.assignment)
            throw SettingsError("Zeile " + Quoted(line.name) +
                                " im Abschnitt [Settings] ist keine Einstellung (Schlüssel=Wert)");
        const Key* key = FindKey(line.name);
        if (!key) Refuse(line, "unbekannter Schlüssel (bekannt sind " + KnownKeyNames() + ")");
        // Duplicates are compared by table entry, so "port" and "Port" count as the same key.
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            Refuse(line, "steht zum zweiten Mal im Abschnitt [Settings]");
        seen.push_back(key);
        if (const Reason reason = key->read(s, line.value)) Refuse(line, *reason);
    }
    // For example, Protocol=ssh without Port gives 10022, and no Protocol gives 10011.
    if (s.port == 0) s.port = s.protocol == Protocol::kSsh ? 10022 : 10011;
    return s;
}

ToolConfig ToolConfig::Load(const std::filesystem::path& iniFile,
                            const std::filesystem::path& executableFolder) {
    ToolConfig config{{}, executableFolder, {}, std::filesystem::absolute(iniFile)};
    try {
        config.settings = Settings::From(IniFile::Load(iniFile));
    } catch (const SettingsError& error) {
        // The path goes before the message so the user knows which file is meant.
        throw SettingsError(Utf8Of(iniFile) + ": " + error.what());
    }
    const std::filesystem::path iniFolder = std::filesystem::absolute(iniFile).parent_path();
    // A relative Folder is taken below the INI file's folder; an absolute one replaces it under
    // operator/.
    if (!config.settings.folder.empty())
        config.backupFolder = iniFolder / PathFromUtf8(config.settings.folder);
    if (!config.settings.knownHosts.empty())
        config.knownHostsFile = iniFolder / PathFromUtf8(config.settings.knownHosts);
    return config;
}

ServerFilter::ServerFilter(std::vector<std::int64_t> ids) : FIds(std::move(ids)) {}

bool ServerFilter::Passes(std::int64_t sid) const {
    // An empty list lets every server id pass.
    return FIds.empty() || std::find(FIds.begin(), FIds.end(), sid) != FIds.end();
}

}  // namespace hulmaris
