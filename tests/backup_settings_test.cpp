#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flood_setting.h"
#include "settings.h"

namespace hulmaris {
namespace {

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
    const IniFile ini = IniFile::Parse(
        "\xEF\xBB\xBF; comment\r\n[settings]\r\nHOST = ts.example.org \r\nuser=admin\r\n"
        "user=second\r\n# another comment\r\n[Other]\r\nPass=wrong\r\n[SETTINGS]\r\n"
        "pass=\" with blanks \"\r\nnovalue\r\n");
    EXPECT_EQ(ini.ReadString("Settings", "Host", "x"), "ts.example.org");
    EXPECT_EQ(ini.ReadString("Settings", "User", "x"), "admin");  // the first one wins
    EXPECT_EQ(ini.ReadString("Settings", "Pass", "x"), " with blanks ");
    EXPECT_EQ(ini.ReadString("Other", "pass", "x"), "wrong");
    EXPECT_EQ(ini.ReadString("Settings", "novalue", "x"), "x");
    EXPECT_EQ(ini.ReadString("Missing", "Host", "dflt"), "dflt");
}

struct PortCase {
    std::string name, value;
    std::uint16_t port;
};

TEST(Settings, PortIsAWholeNumberCutToSixteenBits) {
    const PortCase cases[] = {
        {"plain", "9987", 9987},
        {"above 65535", "75547", 10011 + 0},  // 75547 = 65536 + 10011
        {"not a number", "10O11", 10011},
        {"empty", "", 10011},
        {"fraction", "9987.5", 10011},
        {"negative", "-1", 65535},
        {"explicit plus", "+2000", 2000},
        {"two signs", "+-2000", 10011},
        {"far too large", "99999999999999999999999", 10011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\nPort=" + c.value + "\n"));
        EXPECT_EQ(s.port, c.port);
    }
}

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
        {"ssh with a port that is no number", "Protocol=ssh\nPort=x\n", Protocol::kSsh, 10022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\n" + c.lines));
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.port, c.port);
    }
}

TEST(Settings, AnotherProtocolIsRefusedNamingIt) {
    try {
        Settings::From(IniFile::Parse("[Settings]\nProtocol=Telnet\n"));
        FAIL() << "no SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_STREQ(error.what(), "Protocol=Telnet: erwartet raw oder ssh");
    }
}

TEST(Settings, HostKeysAreCommaSeparated) {
    struct Case {
        std::string name, value;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"none", "", {}},
        {"one", "SHA256:abc", {"SHA256:abc"}},
        {"two with blanks", " SHA256:abc , SHA256:def ", {"SHA256:abc", "SHA256:def"}},
        {"empty entries dropped", ",SHA256:abc,,", {"SHA256:abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\nHostKey=" + c.value + "\n"));
        EXPECT_EQ(s.hostKeys, c.keys);
    }
}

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
        std::ofstream(ini, std::ios::binary) << "[Settings]\nKnownHosts=" << c.value << "\n";
        EXPECT_EQ(ToolConfig::Load(ini, folder).knownHostsFile, c.expected);
    }
    std::filesystem::remove_all(folder);
}

TEST(Settings, DefaultsWithoutAFile) {
    const Settings s = Settings::From(IniFile::Load("/nonexistent/dir/hulmaris.ini"));
    EXPECT_EQ(s.port, 10011);
    EXPECT_EQ(s.host, "localhost");
    EXPECT_EQ(s.user, "serveradmin");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.servers, "");
    EXPECT_EQ(s.protocol, Protocol::kRaw);
    EXPECT_TRUE(s.hostKeys.empty());
    EXPECT_EQ(s.knownHosts, "");
}

struct FilterCase {
    std::string name, servers;
    std::vector<std::int64_t> passing, blocked;
};

TEST(ServerFilter, ComparesEntriesAsText) {
    const FilterCase cases[] = {
        {"empty lets all pass", "", {1, 2, 99}, {}},
        {"two ids", "1,3", {1, 3}, {2, 13}},
        {"a blank belongs to the entry", "1, 3", {1}, {3}},
        {"commas alone let none pass", ",", {}, {1, 0}},
        {"trailing comma", "2,", {2}, {1}},
        {"leading zero is another text", "01", {}, {1}},
        {"negative id", "-1", {-1}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerFilter filter(c.servers);
        for (auto sid : c.passing) EXPECT_TRUE(filter.Passes(sid)) << sid;
        for (auto sid : c.blocked) EXPECT_FALSE(filter.Passes(sid)) << sid;
    }
}

using Mode = FloodControl::Mode;

struct FloodControlCase {
    std::string name, value;
    std::optional<FloodControl> flood;
};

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
        if (c.flood) {
            EXPECT_EQ(ParseFloodControl(FormatFloodControl(*c.flood)), c.flood);
        }
    }
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 4, 1500}), "4/1.5");
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 10, 3000}), "10/3");
    EXPECT_EQ(FormatFloodControl(FloodControl{Mode::kPaced, 1, 1}), "1/0.001");
}

TEST(FloodControlSetting, IsAutoWithoutTheKeyAndABadValueIsRefusedByName) {
    EXPECT_EQ(Settings::From(IniFile::Parse("[Settings]\nHost=x\n")).floodControl, FloodControl{});
    EXPECT_EQ(Settings::From(IniFile::Parse("[Settings]\nFloodControl=5/2\n")).floodControl,
              (FloodControl{Mode::kPaced, 5, 2000}));
    try {
        Settings::From(IniFile::Parse("[Settings]\nFloodControl=10 per 3\n"));
        FAIL() << "no exception";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "FloodControl=10 per 3: erwartet auto, off oder N/S (höchstens N Befehle in S "
                  "Sekunden, N von 1 bis 10000, S bis 3600, z. B. 10/3)");
    }
}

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

// The sample hulmaris.ini of the README, taken from the README as it stands.
std::string ReadmeSampleIni() {
    std::ifstream in(QUORVELL_README, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::size_t start = readme.find("```ini\n");
    if (start == std::string::npos) return "";
    const std::size_t body = start + 7;
    return readme.substr(body, readme.find("```", body) - body);
}

TEST(ReadmeSample, ReadsAsTheReadmeDocumentsIt) {
    const std::string sample = ReadmeSampleIni();
    ASSERT_NE(sample.find("[Settings]"), std::string::npos) << "no ini sample in the README";
    // Comments stand on lines of their own: a value line holds no comment sign.
    std::istringstream lines(sample);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ';' || line[0] == '[') continue;
        EXPECT_EQ(line.find_first_of(";#"), std::string::npos) << line;
    }
    const IniFile ini = IniFile::Parse(sample);
    const Settings s = Settings::From(ini);
    EXPECT_EQ(s.host, "ts.example.org");
    EXPECT_EQ(s.port, 10011);
    EXPECT_EQ(s.user, "serveradmin");
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.servers, "1,3");
    EXPECT_EQ(s.folder, "D:\\Sicherungen\\ts-main");
    EXPECT_EQ(s.keepDays, 30);
    EXPECT_EQ(ini.ReadString("Settings", "FloodControl", ""), "auto");
    EXPECT_EQ(s.floodControl, FloodControl{});
    const ServerFilter filter(s.servers);
    EXPECT_TRUE(filter.Passes(1));
    EXPECT_FALSE(filter.Passes(2));
    EXPECT_TRUE(filter.Passes(3));
}

}  // namespace
}  // namespace hulmaris
