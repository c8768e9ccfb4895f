#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
        std::string name, lines, protocol;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"no protocol", "", "raw", 10011},
        {"raw", "Protocol=raw\n", "raw", 10011},
        {"ssh", "Protocol=ssh\n", "ssh", 10022},
        {"letter case ignored", "Protocol=SSH\n", "ssh", 10022},
        {"empty is raw", "Protocol=\n", "raw", 10011},
        {"ssh with a port", "Protocol=ssh\nPort=2222\n", "ssh", 2222},
        {"ssh with a port that is no number", "Protocol=ssh\nPort=x\n", "ssh", 10022},
        {"another protocol is kept for the run to refuse", "Protocol=telnet\n", "telnet", 10011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = Settings::From(IniFile::Parse("[Settings]\n" + c.lines));
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.port, c.port);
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
    EXPECT_EQ(s.protocol, "raw");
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

}  // namespace
}  // namespace hulmaris
