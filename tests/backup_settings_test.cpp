/*
 * Tests the configuration layer from raw bytes to typed values. IniFile::Parse turns text in
 * UTF-8, or in UTF-8 or UTF-16 with a byte-order mark, into sections and keys that are matched
 * without regard to case. Settings::From checks the [Settings] section and fills typed fields, or
 * throws a SettingsError whose message names the key and value. ToolConfig::Load reads a file from
 * disk and resolves KnownHosts. Further tests cover ServerFilter, the
 * ParseFloodControl/FormatFloodControl pair, IsLoopbackHost and the ini samples of the README; the
 * disk tests work in their own folder under the temp directory and remove it at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flood_setting.h"
#include "settings.h"

namespace hulmaris {
namespace {

using ::testing::StartsWith;

// The input mixes a leading UTF-8 byte-order mark, CRLF line ends, ';' and '#' comment lines,
// blanks around keys and values, a repeated key, one section named in two letter cases and a line
// without '='. The expectations show that [settings] and [SETTINGS] merge into one section and
// that IniFile ignores a keyless line rather than refusing it.
TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
    const IniFile ini = IniFile::Parse(
        "\xEF\xBB\xBF; comment\r\n[settings]\r\nHOST = ts.example.org \r\nuser=admin\r\n"
        "user=second\r\n# another comment\r\n[Other]\r\nPass=wrong\r\n[SETTINGS]\r\n"
        "pass=\" with blanks \"\r\nnovalue\r\n");
    // The blank after the value in the input is trimmed, so only the host name is returned.
    EXPECT_EQ(ini.ReadString("Settings", "Host", "x"), "ts.example.org");
    EXPECT_EQ(ini.ReadString("Settings", "User", "x"), "admin");  // the first one wins
    // Surrounding double quotes are removed but the blanks inside them stay, so a value can keep
    // leading and trailing blanks.
    EXPECT_EQ(ini.ReadString("Settings", "Pass", "x"), " with blanks ");
    EXPECT_EQ(ini.ReadString("Other", "pass", "x"), "wrong");
    // "novalue" has no '=', so no key is stored and the default comes back.
    EXPECT_EQ(ini.ReadString("Settings", "novalue", "x"), "x");
    EXPECT_EQ(ini.ReadString("Missing", "Host", "dflt"), "dflt");
}

// A fingerprint as OpenSSH shows it.
const std::string kKey = "SHA256:UH9CAPK2C4mP7R1y73Rfg8EHOAQ3JTMtHpsKUEOcAE8";

// `text` as UTF-16 with byte-order mark, as Windows Notepad saves "Unicode" (little endian) and
// "Unicode big endian".
std::string Utf16(std::u16string_view text, bool bigEndian) {
    // The byte-order mark comes first, with its two bytes in the same order as every character
    // that follows.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        // Each UTF-16 code unit splits into a high and a low byte; e.g. 'ü' (0x00FC) becomes FC 00
        // little endian and 00 FC big endian. The emoji already arrives as two surrogate units in
        // the u16string, so no pairing happens here.
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The same text in four encodings must give identical Host and Pass values; the password holds
// non-ASCII letters and an emoji, so multibyte UTF-8 sequences and a UTF-16 surrogate pair are
// both exercised.
TEST(IniFile, ReadsUtf8AndUtf16WithByteOrderMark) {
    const std::string utf8 = "[Settings]\r\nHost=ts.example.org\r\nPass=Grüße🎧\r\n";
    const std::u16string utf16 = u"[Settings]\r\nHost=ts.example.org\r\nPass=Grüße🎧\r\n";
    const auto folder = std::filesystem::temp_directory_path() / "hulmaris-encoding-test";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string name, bytes;
    };
    const Case cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 little endian", Utf16(utf16, false)},
        {"UTF-16 big endian", Utf16(utf16, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream flushes and closes at the end of the statement, so Load sees the
        // complete bytes; binary mode prevents newline translation, which would insert stray 0x0D
        // bytes into the UTF-16 data.
        std::ofstream(folder / "hulmaris.ini", std::ios::binary) << c.bytes;
        // Only the parsed Settings are checked here; the file is overwritten by the next case.
        const Settings s = ToolConfig::Load(folder / "hulmaris.ini", folder).settings;
        EXPECT_EQ(s.host, "ts.example.org");
        EXPECT_EQ(s.password, "Grüße🎧");
    }
    std::filesystem::remove_all(folder);
}

// Each case breaks a character: a trailing lone byte, a high surrogate as the last unit, a high
// surrogate followed by an ordinary unit, and a low surrogate standing first. All four must give
// the same message.
TEST(IniFile, RefusesBrokenUtf16) {
    struct Case {
        std::string name, bytes;
    };
    const Case cases[] = {
        {"an odd number of bytes", Utf16(u"[Settings]\n", false) + "x"},
        {"a high surrogate at the end", Utf16(u"[Settings]\nPass=\xD83C", true)},
        {"a high surrogate without its partner", Utf16(u"[Settings]\nPass=\xD83Cx", false)},
        {"a low surrogate first", Utf16(u"[Settings]\nPass=\xDC00\xD800", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IniFile::Parse(c.bytes);
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run and report.
            ADD_FAILURE() << "no SettingsError";
        } catch (const SettingsError& error) {
            EXPECT_STREQ(error.what(), "kein gültiges UTF-16: ein Zeichen ist unvollständig");
        }
    }
}

// A missing file is not an error and gives default Settings; a path that exists but cannot be read
// stops the tool, and the message begins with that path.
TEST(ToolConfig, AMissingFileGivesTheDefaultsAndAnUnreadableOneStopsNamingIt) {
    const auto folder = std::filesystem::temp_directory_path() / "hulmaris-missing-test";
    // Clearing first ensures that a leftover from an earlier run cannot make the file present.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(ToolConfig::Load(folder / "hulmaris.ini", folder).settings, Settings{});
    // A folder where the file should be: it exists but cannot be read.
    std::filesystem::create_directory(folder / "hulmaris.ini");
    try {
        ToolConfig::Load(folder / "hulmaris.ini", folder);
        ADD_FAILURE() << "no SettingsError";
    } catch (const SettingsError& error) {
        // Only the start of the message is checked, so whatever follows the path and reason is
        // left free.
        EXPECT_THAT(error.what(),
                    StartsWith((folder / "hulmaris.ini").string() + ": nicht lesbar"));
    }
    std::filesystem::remove_all(folder);
}

// Each case's lines are appended below "[Settings]\n"; expect turns a default Settings into the
// result the parse must give.
struct GoodCase {
    std::string name, lines;
    std::function<void(Settings&)> expect;  // what differs from the defaults
};

// Every key the tool knows, with values it can use: the whole settings are compared, so a value
// that lands in the wrong setting shows too.
TEST(Settings, ReadsEveryValueItCanUse) {
    // Edge cases accepted here: an empty value for Port, Servers or Files counts as unset; a
    // leading zero is allowed in Port; KeepDays takes a '+' sign; a negative KeepDays leaves the
    // default 0; and the password default is already empty, so only the user changes in "empty
    // user and password".
    const GoodCase cases[] = {
        {"no keys", "", [](Settings&) {}},
        {"host, user and password as written",
         "host=ts.example.org\nUSER=admin\nPass= \" a;b \" \n",
         [](Settings& s) {
             s.host = "ts.example.org";
             s.user = "admin";
             s.password = " a;b ";
         }},
        {"empty user and password", "User=\nPass=\n", [](Settings& s) { s.user = ""; }},
        {"port", "Port=9987\n", [](Settings& s) { s.port = 9987; }},
        {"lowest port", "Port=1\n", [](Settings& s) { s.port = 1; }},
        {"highest port", "Port=65535\n", [](Settings& s) { s.port = 65535; }},
        {"port with a leading zero", "Port=09987\n", [](Settings& s) { s.port = 9987; }},
        {"empty port is the default", "Port=\n", [](Settings&) {}},
        {"servers", "Servers=1,3\n",
         [](Settings& s) {
             s.servers = {1, 3};
         }},
        {"blanks around servers", "Servers= 1 ,\t3 \n",
         [](Settings& s) {
             // Blanks and tabs around each id are trimmed before the number is read.
             s.servers = {1, 3};
         }},
        {"empty servers: all", "Servers=\n", [](Settings&) {}},
        {"keep days", "KeepDays=30\n", [](Settings& s) { s.keepDays = 30; }},
        {"keep days with a sign", "KeepDays=+7\n", [](Settings& s) { s.keepDays = 7; }},
        {"negative keep days keep all", "KeepDays=-5\n", [](Settings&) {}},
        {"snapshot timeout", "SnapshotTimeout=30\n",
         [](Settings& s) { s.snapshotTimeoutSeconds = 30; }},
        {"no snapshot timeout", "SnapshotTimeout=0\n",
         [](Settings& s) { s.snapshotTimeoutSeconds = 0; }},
        {"longest snapshot timeout", "SnapshotTimeout=86400\n",
         [](Settings& s) { s.snapshotTimeoutSeconds = 86400; }},
        {"host keys", "HostKey= " + kKey + " , " + kKey + "=\n",
         [](Settings& s) {
             // kKey has 43 characters after "SHA256:"; the same key with a trailing '=' (44
             // characters) is accepted too, and both entries are kept even though they are nearly
             // the same.
             s.hostKeys = {kKey, kKey + "="};
         }},
        {"folder and known hosts", "Folder=D:\\Sicherungen\nKnownHosts=known_hosts\n",
         [](Settings& s) {
             // Backslashes are kept as written: values get no escape processing.
             s.folder = "D:\\Sicherungen";
             s.knownHosts = "known_hosts";
         }},
        {"files", "Files=yes\n", [](Settings& s) { s.files = true; }},
        {"files in other letter case", "Files=YES\n", [](Settings& s) { s.files = true; }},
        {"no files", "Files=no\n", [](Settings&) {}},
        {"empty files is no", "Files=\n", [](Settings&) {}},
        {"other sections are none of the tool's business",
         "[Other]\nPort=x\nnot a setting\n[Settings]\nPort=2\n", [](Settings& s) { s.port = 2; }},
    };
    // Whole-struct equality means a value stored in the wrong field fails the case, not only a
    // wrong value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(Settings::From(IniFile::Parse("[Settings]\n" + c.lines)), expected);
    }
}

// text is the whole file including any section header; message is the exact what() text expected.
struct BadCase {
    std::string name, text, message;
};

// What stops the tool: the message names key and value (ToolConfig adds the file).
TEST(Settings, RefusesWhatItCannotUseNamingKeyAndValue) {
    // Shared message tails; several cases attach them to their own "key=value: " prefix.
    const std::string ports = "erwartet eine ganze Zahl von 1 bis 65535";
    const std::string comment = "; ein Kommentar steht auf einer eigenen Zeile";
    const std::string ids = " (erwartet IDs ab 1, durch Kommas getrennt, z. B. 1,3)";
    const std::string days = "erwartet eine ganze Zahl von Tagen (0: alle behalten)";
    const std::string seconds =
        "erwartet eine ganze Zahl von Sekunden von 0 bis 86400 (0: ohne Grenze)";
    const std::string fingerprint =
        " ist kein SHA256-Fingerabdruck, wie OpenSSH ihn zeigt (SHA256: und 43 Zeichen Base64)";
    // These cases show that a comment after a value is not stripped but refused with a hint, that
    // Port refuses a '+' which KeepDays accepts, that oversized digits are refused rather than
    // wrapped, that the key is echoed in the case it was written, and that a repeat differing only
    // in case still counts as a duplicate.
    const BadCase cases[] = {
        {"a comment behind the port", "[Settings]\nPort=10012 ; Instanz B\n",
         "Port=10012 ; Instanz B: " + ports + comment},
        {"letters for digits", "[Settings]\nPort=1OO12\n", "Port=1OO12: " + ports},
        {"port above 65535", "[Settings]\nPort=75547\n", "Port=75547: " + ports},
        {"port 0", "[Settings]\nPort=0\n", "Port=0: " + ports},
        {"negative port", "[Settings]\nPort=-1\n", "Port=-1: " + ports},
        {"port with a sign", "[Settings]\nPort=+2000\n", "Port=+2000: " + ports},
        {"port with a fraction", "[Settings]\nPort=9987.5\n", "Port=9987.5: " + ports},
        {"a port far too large", "[Settings]\nport=99999999999999999999999\n",
         "port=99999999999999999999999: " + ports},
        {"a server that is no id", "[Settings]\nServers=1, drei\n",
         "Servers=1, drei: „drei“ ist keine ID eines virtuellen Servers" + ids},
        {"server 0", "[Settings]\nServers=0\n",
         "Servers=0: „0“ ist keine ID eines virtuellen Servers" + ids},
        {"a negative server", "[Settings]\nServers=-1\n",
         "Servers=-1: „-1“ ist keine ID eines virtuellen Servers" + ids},
        {"blanks inside an id", "[Settings]\nServers=1 3\n",
         "Servers=1 3: „1 3“ ist keine ID eines virtuellen Servers" + ids},
        {"commas alone", "[Settings]\nServers=,\n", "Servers=,: ein leerer Eintrag" + ids},
        {"a trailing comma", "[Settings]\nServers=2,\n", "Servers=2,: ein leerer Eintrag" + ids},
        {"keep days with a unit", "[Settings]\nKeepDays=30 days\n", "KeepDays=30 days: " + days},
        {"keep days as a fraction", "[Settings]\nKeepDays=1.5\n", "KeepDays=1.5: " + days},
        {"snapshot timeout with a unit", "[Settings]\nSnapshotTimeout=10s\n",
         "SnapshotTimeout=10s: " + seconds},
        {"negative snapshot timeout", "[Settings]\nSnapshotTimeout=-1\n",
         "SnapshotTimeout=-1: " + seconds},
        {"snapshot timeout above a day", "[Settings]\nSnapshotTimeout=86401\n",
         "SnapshotTimeout=86401: " + seconds},
        {"a host key in another form", "[Settings]\nHostKey=MD5:ab:cd\n",
         "HostKey=MD5:ab:cd: „MD5:ab:cd“" + fingerprint},
        {"the second host key cut short", "[Settings]\nHostKey=" + kKey + ",SHA256:abc\n",
         "HostKey=" + kKey + ",SHA256:abc: „SHA256:abc“" + fingerprint},
        {"files neither yes nor no", "[Settings]\nFiles=1\n", "Files=1: erwartet yes oder no"},
        {"files with a comment behind", "[Settings]\nFiles=yes ; alle\n",
         "Files=yes ; alle: erwartet yes oder no; ein Kommentar steht auf einer eigenen Zeile"},
        {"an unknown protocol", "[Settings]\nProtocol=telnet\n",
         "Protocol=telnet: erwartet raw oder ssh"},
        {"a bad flood control", "[Settings]\nFloodControl=10 pro 3\n",
         "FloodControl=10 pro 3: erwartet auto, off oder N/S (höchstens N Befehle in S Sekunden, N "
         "von 1 bis 10000, S bis 3600, z. B. 10/3)"},
        {"a typo in a key", "[Settings]\nHost=x\nKeepDay=30\n",
         "KeepDay=30: unbekannter Schlüssel (bekannt sind Host, Port, User, Pass, Servers, Folder, "
         "KeepDays, FloodControl, SnapshotTimeout, Protocol, HostKey, KnownHosts, Files)"},
        {"a key twice", "[Settings]\nPort=10011\nport=10012\n",
         "port=10012: steht zum zweiten Mal im Abschnitt [Settings]"},
        {"a line that is no setting", "[Settings]\nPort 10012\n",
         "Zeile „Port 10012“ im Abschnitt [Settings] ist keine Einstellung (Schlüssel=Wert)"},
        {"a key before the section", "Port=10012\n[Settings]\nHost=x\n",
         "Port=10012: steht vor dem Abschnitt [Settings]; Einstellungen gehören darunter"},
        {"no section", "Port=10012\nHost=x\n",
         "kein Abschnitt [Settings] darin; die Einstellungen stehen unter einer Zeile [Settings]"},
        {"an empty file", "",
         "kein Abschnitt [Settings] darin; die Einstellungen stehen unter einer Zeile [Settings]"},
        {"another section only", "[Einstellungen]\nPort=10012\n",
         "kein Abschnitt [Settings] darin; die Einstellungen stehen unter einer Zeile [Settings]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parse and From share one try block, so a case does not show which of the two refuses the
        // text.
        try {
            Settings::From(IniFile::Parse(c.text));
            ADD_FAILURE() << "no SettingsError";
        } catch (const SettingsError& error) {
            // The message is compared in full, so any change of wording must be made here as well.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// The default port follows the protocol, 10011 for raw and 10022 for ssh. An explicit Port wins
// whatever the line order, and an empty Port counts as absent, so the ssh default applies.
TEST(Settings, TheProtocolChoosesTheDefaultPort) {
    struct Case {
        std::string name, lines;
        Protocol protocol;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"no protocol", "", Protocol::kRaw, 10011},
        {"raw", "Protocol=raw\n", Protocol::kRaw, 10011},
        {"ssh", "Protocol=ssh\n", Protocol::kSsh, 10022},
        {"letter case ignored", "Protocol=SSH\n", Protocol::kSsh, 10022},
        {"empty is raw", "Protocol=\n", Protocol::kRaw, 10011},
        {"ssh with a port", "Protocol=ssh\nPort=2222\n", Protocol::kSsh, 2222},
        {"ssh with an empty port", "Protocol=ssh\nPort=\n", Protocol::kSsh, 10022},
        {"the port before the protocol", "Port=2222\nProtocol=ssh\n", Protocol::kSsh, 2222},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\n" + c.lines));
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.port, c.port);
    }
}

// Unlike Servers, which refuses empty entries, HostKey drops them. other is "SHA256:" with 43 'x'
// characters, which passes the format check.
TEST(Settings, HostKeysAreCommaSeparated) {
    const std::string other = "SHA256:" + std::string(43, 'x');
    struct Case {
        std::string name, value;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"none", "", {}},
        {"one", kKey, {kKey}},
        {"two with blanks", " " + kKey + " , " + other + " ", {kKey, other}},
        {"empty entries dropped", "," + kKey + ",,", {kKey}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\nHostKey=" + c.value + "\n"));
        EXPECT_EQ(s.hostKeys, c.keys);
    }
}

// A relative KnownHosts is resolved against the folder holding the ini file ("conf"), not against
// Load's second argument; an absent key gives an empty path.
TEST(ToolConfig, KnownHostsIsTakenFromTheIniFilesFolder) {
    const auto folder = std::filesystem::temp_directory_path() / "hulmaris-known-hosts-test";
    std::filesystem::create_directories(folder / "conf");
    const auto ini = folder / "conf" / "hulmaris.ini";
    struct Case {
        std::string name, value;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"absent", "", {}},
        {"relative", "keys/known_hosts", folder / "conf" / "keys" / "known_hosts"},
        // Absolute on Linux and on Windows alike: "/etc/..." is not absolute on Windows.
        {"absolute", (folder / "elsewhere" / "known_hosts").string(),
         folder / "elsewhere" / "known_hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so every case reads only its own KnownHosts line.
        std::ofstream(ini, std::ios::binary) << "[Settings]\nKnownHosts=" << c.value << "\n";
        EXPECT_EQ(ToolConfig::Load(ini, folder).knownHostsFile, c.expected);
    }
    std::filesystem::remove_all(folder);
}

TEST(Settings, DefaultsWithoutAFile) {
    // IniFile::Load on a path that does not exist returns without throwing, so From sees no
    // section and gives the defaults.
    const Settings s = Settings::From(IniFile::Load("/nonexistent/dir/hulmaris.ini"));
    EXPECT_EQ(s.port, 10011);
    EXPECT_EQ(s.host, "localhost");
    EXPECT_EQ(s.user, "serveradmin");
    EXPECT_EQ(s.password, "");
    EXPECT_TRUE(s.servers.empty());
    EXPECT_EQ(s.protocol, Protocol::kRaw);
    EXPECT_TRUE(s.hostKeys.empty());
    EXPECT_EQ(s.knownHosts, "");
    EXPECT_EQ(s.keepDays, 0);
    EXPECT_EQ(s.snapshotTimeoutSeconds, 600);
    // The values checked above are therefore exactly what a default-constructed Settings holds.
    EXPECT_EQ(s, Settings{});
}

// An empty list passes any id, even 99; a non-empty list passes only its members, so 0, 2 and 13
// are refused by {1, 3}.
TEST(ServerFilter, PassesTheListedIdsOrAllForAnEmptyList) {
    const ServerFilter all({});
    for (const std::int64_t sid : {1, 2, 99}) EXPECT_TRUE(all.Passes(sid)) << sid;
    const ServerFilter some({1, 3});
    for (const std::int64_t sid : {1, 3}) EXPECT_TRUE(some.Passes(sid)) << sid;
    for (const std::int64_t sid : {0, 2, 13}) EXPECT_FALSE(some.Passes(sid)) << sid;
}

using Mode = FloodControl::Mode;

// flood is nullopt when the value must be refused.
struct FloodControlCase {
    std::string name, value;
    std::optional<FloodControl> flood;
};

// FloodControl{} is auto. N/S stores S in milliseconds with at most three decimal places: "4 /
// 1.5" gives 4 and 1500, "1/0.001" gives the smallest window of 1 ms and "10000/3600" gives the
// largest, 3600000. "3600.001" exceeds that limit, and "1.0005" is refused for its fourth decimal
// place.
TEST(FloodControlSetting, ReadsAutoOffAndNPerSAndNothingElse) {
    const FloodControlCase cases[] = {
        {"auto", "auto", FloodControl{}},
        {"letter case", "AUTO", FloodControl{}},
        {"empty is the default", "", FloodControl{}},
        {"off", "Off", FloodControl{Mode::kOff}},
        {"the server's default", "10/3", FloodControl{Mode::kPaced, 10, 3000}},
        {"blanks around the numbers", " 4 / 1.5 ", FloodControl{Mode::kPaced, 4, 1500}},
        {"milliseconds", "1/0.001", FloodControl{Mode::kPaced, 1, 1}},
        {"two places", "20/2.25", FloodControl{Mode::kPaced, 20, 2250}},
        {"the largest", "10000/3600", FloodControl{Mode::kPaced, 10000, 3600000}},
        {"no commands", "0/3", std::nullopt},
        {"too many commands", "10001/3", std::nullopt},
        {"no time", "10/0", std::nullopt},
        {"a window too long", "10/3600.001", std::nullopt},
        {"four places", "10/1.0005", std::nullopt},
        {"a fraction of a command", "2.5/3", std::nullopt},
        {"negative", "-10/3", std::nullopt},
        {"sign", "+10/3", std::nullopt},
        {"point without places", "10/3.", std::nullopt},
        {"no slash", "10", std::nullopt},
        {"two slashes", "10/3/1", std::nullopt},
        {"a number only on one side", "/3", std::nullopt},
        {"a unit", "10/3s", std::nullopt},
        {"a word", "on", std::nullopt},
        {"far too many digits", "99999999999999999999999/3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseFloodControl(c.value), c.flood);
        // Each accepted value must survive formatting and reparsing unchanged.
        if (c.flood) {
            EXPECT_EQ(ParseFloodControl(FormatFloodControl(*c.flood)), c.flood);
        }
    }
    // Formatting drops trailing zeros: 1500 ms prints as "1.5", 3000 as "3" and 1 as "0.001".
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 4, 1500}), "4/1.5");
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 10, 3000}), "10/3");
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 1, 1}), "1/0.001");
}

TEST(FloodControlSetting, IsAutoWithoutTheKeyAndABadValueIsRefusedByName) {
    // Without the key, FloodControl is auto, the same as writing "auto".
    EXPECT_EQ(Settings::From(IniFile::Parse("[Settings]\nHost=x\n")).floodControl, FloodControl{});
    EXPECT_EQ(Settings::From(IniFile::Parse("[Settings]\nFloodControl=5/2\n")).floodControl,
              (FloodControl{Mode::kPaced, 5, 2000}));
    // Settings turns a refused FloodControl value into a SettingsError that names the key and
    // value; FAIL ends the test if nothing is thrown.
    try {
        Settings::From(IniFile::Parse("[Settings]\nFloodControl=10 per 3\n"));
        FAIL() << "no exception";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "FloodControl=10 per 3: erwartet auto, off oder N/S (höchstens N Befehle in S "
                  "Sekunden, N von 1 bis 10000, S bis 3600, z. B. 10/3)");
    }
}

// loopback is the result IsLoopbackHost must give for host.
struct HostCase {
    std::string_view host;
    bool loopback;
};

TEST(LoopbackHost, KnowsLoopbackNamesAndAddressesAndCountsTheRestAsRemote) {
    const HostCase cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"localhost.", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"0000:0000:0000:0000:0000:0000:0000:0001", true},
        {"::0:1", true},
        {"::1%lo", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:127.9.8.7]", true},
        {"::FFFF:7f00:1", true},
        {"0:0:0:0:0:ffff:127.0.0.1", true},
        {"ts.example.org", false},
        {"localhost.example.org", false},
        {"127.0.0.1.example.org", false},
        {"mylocalhost", false},
        {"10.0.0.1", false},
        {"192.168.1.10", false},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"0.0.0.0", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"127.1", false},
        {"0127.0.0.1", false},
        {"127.0.0.1.", false},
        {"::", false},
        {"::2", false},
        {"::1:0", false},
        {"1::1", false},
        {"fe80::1", false},
        {"::ffff:10.0.0.1", false},
        {"::127.0.0.1", false},
        {"::ffff:127.0.0.1:1", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"::1::", false},
        {":::1", false},
        {"[::1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
    }
}

// The ini samples of the README, taken from the README as it stands: the full hulmaris.ini first.
std::vector<std::string> ReadmeIniSamples() {
    // If the file named by QUORVELL_README cannot be opened, readme is empty and no samples are
    // returned.
    std::ifstream in(QUORVELL_README, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    std::vector<std::string> samples;
    // body skips the seven characters of "```ini\n". If a closing fence is missing, end is npos
    // and substr takes the rest; start then becomes npos, find returns npos and the loop ends.
    for (std::size_t start = 0; (start = readme.find("```ini\n", start)) != std::string::npos;) {
        const std::size_t body = start + 7;
        const std::size_t end = readme.find("```", body);
        samples.push_back(readme.substr(body, end - body));
        start = end;
    }
    return samples;
}

std::string ReadmeSampleIni() {
    const auto samples = ReadmeIniSamples();
    // An empty string lets the caller report "no ini sample" instead of indexing into an empty
    // vector.
    return samples.empty() ? "" : samples.front();
}

// Every sample stands on its own as a whole hulmaris.ini the tool accepts.
TEST(ReadmeSample, EveryIniSampleIsValid) {
    const auto samples = ReadmeIniSamples();
    // At least two samples are required because the second one is checked below as the ssh
    // example.
    ASSERT_GE(samples.size(), 2u);
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample);
        EXPECT_NO_THROW(Settings::From(IniFile::Parse(sample)));
    }
    const Settings ssh = Settings::From(IniFile::Parse(samples[1]));
    EXPECT_EQ(ssh.protocol, Protocol::kSsh);
    EXPECT_EQ(ssh.port, 10022);
    EXPECT_EQ(ssh.hostKeys.size(), 1u);
    EXPECT_EQ(ssh.knownHosts, "known_hosts");
}

TEST(ReadmeSample, ReadsAsTheReadmeDocumentsIt) {
    const std::string sample = ReadmeSampleIni();
    ASSERT_NE(sample.find("[Settings]"), std::string::npos) << "no ini sample in the README";
    // Comments stand on lines of their own: a value line holds no comment sign.
    std::istringstream lines(sample);
    for (std::string line; std::getline(lines, line);) {
        // Blank, comment and section lines are skipped; every remaining line is a setting and must
        // hold no ';' or '#', since such text would become part of the value and be refused.
        if (line.empty() || line[0] == ';' || line[0] == '[') continue;
        EXPECT_EQ(line.find_first_of(";#"), std::string::npos) << line;
    }
    const IniFile ini = IniFile::Parse(sample);
    const Settings s = Settings::From(ini);
    EXPECT_EQ(s.host, "ts.example.org");
    EXPECT_EQ(s.port, 10011);
    EXPECT_EQ(s.user, "serveradmin");
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.servers, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(s.folder, "D:\\Sicherungen\\ts-main");
    EXPECT_EQ(s.keepDays, 30);
    EXPECT_EQ(s.snapshotTimeoutSeconds, 600);
    EXPECT_TRUE(s.files);
    // The raw value is read too, because an absent key would give the same FloodControl{} as
    // "auto"; this proves the sample spells out "auto".
    EXPECT_EQ(ini.ReadString("Settings", "FloodControl", ""), "auto");
    EXPECT_EQ(s.floodControl, FloodControl{});
    // The filter built from the sample's "1,3" must pass only those ids.
    const ServerFilter filter(s.servers);
    EXPECT_TRUE(filter.Passes(1));
    EXPECT_FALSE(filter.Passes(2));
    EXPECT_TRUE(filter.Passes(3));
}

}  // namespace
}  // namespace hulmaris
