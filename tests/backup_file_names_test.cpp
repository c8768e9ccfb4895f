// Safe stored names for a server's files, and the manifest that names them: hostile names from
// the server never lead outside the files folder, on Linux and on Windows alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file_names.h"
#include "files_manifest.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names a hostile or careless server may list.
const std::vector<std::string>& HostileNames() {
    static const std::vector<std::string> names = {
        "..", ".", "", "a/b", "../../etc/passwd", "/abs", "back\\slash", "C:\\Windows",
        "ctl\x01name", "esc\x1b[31mred", "tab\tname", "line\nbreak", "del\x7f", "c1\xc2\x9bname",
        "CON", "con", "Con.txt", "NUL", "nul.tar.gz", "AUX", "PRN", "COM1", "com9.log", "LPT1",
        "COM\xc2\xb9", "CONIN$", "conout$", "CON .txt", "a:b", "stream:$DATA", "wild*",
        "what?", "say\"hi\"", "<tag>", "pipe|", "trailing.", "trailing ", "...", " . ",
        "%41", "%", "100%", "~x", "bad\xff utf8", "\xc0\xaf", "\xed\xa0\x80", "Grüße 🎧.txt",
        "Ünïcödé", "ÜNÏCÖDÉ", std::string(225, 'x'), std::string(226, 'x'),
        std::string(255, 'y'), std::string(300, 'z') + ".png",
        std::string(80, 'x') + "ä" + std::string(200, 'y'), std::string(100, '\x01'),
        std::string(250, '.'), "rtl\u202Egnp.exe"};
    return names;
}

// The invariants every stored path keeps, checked without the module's own predicate.
void ExpectStaysBelowItsBase(const std::string& relative) {
    // SCOPED_TRACE labels every failure reported below with the path being checked, so a bad name
    // among many can be found.
    SCOPED_TRACE(relative);
    // ASSERT rather than EXPECT, because front() and the split loop below both need at least one
    // character.
    ASSERT_FALSE(relative.empty());
    EXPECT_NE(relative.front(), '/');
    // Converting through PathFromUtf8 lets the platform's own path type judge root names and root
    // directories, for example a drive prefix on Windows.
    const fs::path path = PathFromUtf8(relative);
    EXPECT_FALSE(path.is_absolute());
    EXPECT_FALSE(path.has_root_name());
    EXPECT_FALSE(path.has_root_directory());
    std::size_t at = 0;
    for (;;) {
        // find gives npos for the last name, and min clamps that to size(), so the last name runs
        // to the end. For "a/b": at=0 gives slash=1 and name "a"; at=2 gives slash=3 and name "b";
        // then the loop breaks.
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        const std::string name = relative.substr(at, slash - at);
        // An empty name would come from "//" or from a slash at either end.
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // The limit applies to each name's bytes, not to the whole path.
        EXPECT_LE(name.size(), kMaxStoredNameBytes);
        for (const char c : name) {
            EXPECT_NE(c, '\\');
            EXPECT_NE(c, ':');
            // Backslash and colon are refused because Windows reads them as a separator and as a
            // drive or stream marker; bytes below 0x20 and DEL are refused as control bytes.
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        }
        // Windows drops trailing dots and spaces, so "a." and "a" would become one file.
        EXPECT_NE(name.back(), '.');
        EXPECT_NE(name.back(), ' ');
        if (slash == relative.size()) break;
        at = slash + 1;
    }
    // Each name is one component of the platform's own path, too.
    for (const fs::path& part : path) {
        EXPECT_NE(part, "..");
        EXPECT_NE(part, ".");
    }
    // Only after the independent checks must the module's own predicate agree.
    EXPECT_TRUE(IsSafeRelativePath(relative));
}

TEST(StoredNames, KeepsOrdinaryNamesAsTheyStand) {
    // None of these needs escaping: COM10, CONSOLE and nul_ are not device names, ".hidden" keeps
    // its leading dot, and 225 bytes stay within the name limit.
    const std::string ordinary[] = {"readme.txt", "Grüße 🎧.txt", "東京.png", "a b c",
                                    "name.with.dots", ".hidden", "COM10", "CONSOLE", "nul_",
                                    std::string(225, 'x')};
    for (const auto& name : ordinary) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsPlainStorable(name));
        EXPECT_EQ(DecodeStoredName(name), name);
    }
    StoredPaths paths;
    // ChannelFile puts the server's names, in order, under "channel-<id>"; encoded stays false
    // while no name needed escaping.
    const StoredPath stored = paths.ChannelFile(5, {"docs", "Grüße 🎧.txt"});
    EXPECT_EQ(stored.relative, "channel-5/docs/Grüße 🎧.txt");
    EXPECT_FALSE(stored.encoded);
    // Icon and Avatar each take a single name and place it under icons/ and avatars/.
    EXPECT_EQ(paths.Icon("icon_123456").relative, "icons/icon_123456");
    EXPECT_EQ(paths.Avatar("avatar_dXNlcg==").relative, "avatars/avatar_dXNlcg==");
}

TEST(StoredNames, EncodesEachHostileNameSafelyAndReversibly) {
    struct Case {
        std::string name;
        std::string stored;
    };
    // A leading '%' marks an encoded name, and escapes use upper-case hex. ".." escapes only its
    // trailing dot, "CON" escapes every letter, and "nul.txt" gets only the marker. "%41" escapes
    // its '%' as %25, so a plain stored name never starts with '%'.
    const Case cases[] = {
        {"..", "%.%2E"},
        {".", "%%2E"},
        {"", "%"},
        {"a/b", "%a%2Fb"},
        {"CON", "%%43%4F%4E"},
        {"nul.txt", "%nul.txt"},
        {"a:b", "%a%3Ab"},
        {"trailing.", "%trailing%2E"},
        {"trailing ", "%trailing%20"},
        {"ctl\x01", "%ctl%01"},
        {"%41", "%%2541"},
        {"ä:", "%%C3%A4%3A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsPlainStorable(c.name));
        EXPECT_EQ(EncodeName(c.name), c.stored);
        EXPECT_EQ(DecodeStoredName(c.stored), c.name);
    }
    // Every hostile name passes the invariants, whether stored plain or encoded. Stored names
    // containing '~', which include the shortened ones, are left out of the round trip because
    // they cannot be decoded.
    for (const auto& name : HostileNames()) {
        SCOPED_TRACE(name);
        const std::string stored = IsPlainStorable(name) ? name : EncodeName(name);
        ExpectStaysBelowItsBase(stored);
        if (stored.find('~') == std::string::npos) {
            EXPECT_EQ(DecodeStoredName(stored), name);
        }
    }
}

// A name too long for a file system keeps a readable start and the hash of the whole name, so
// two long names that begin alike stay apart.
TEST(StoredNames, ShortensLongNamesWithTheirHash) {
    // The two names share their first 300 bytes and differ only after the cut.
    const std::string a = std::string(300, 'z') + "-a.png", b = std::string(300, 'z') + "-b.png";
    const std::string storedA = EncodeName(a), storedB = EncodeName(b);
    // The shortened name fills the limit exactly: the marker, a readable run of 'z', a '~' at
    // size-17, then 16 lower-case hex digits of the hash.
    EXPECT_EQ(storedA.size(), kMaxStoredNameBytes);
    EXPECT_NE(storedA, storedB);
    EXPECT_TRUE(storedA.starts_with("%zzzz"));
    // Searching from index 1 skips the marker, so the first non-'z' is the '~'.
    EXPECT_EQ(storedA.find_first_not_of('z', 1), kMaxStoredNameBytes - 17);
    EXPECT_EQ(storedA[kMaxStoredNameBytes - 17], '~');
    EXPECT_EQ(storedA.find_first_not_of("0123456789abcdef", kMaxStoredNameBytes - 16),
              std::string::npos);
    // A hash cannot be reversed, so a shortened name never decodes.
    EXPECT_EQ(DecodeStoredName(storedA), std::nullopt);
    // An escape is never cut: as many whole "%01" as fit before the hash.
    const std::string escapes = EncodeName(std::string(300, '\x01'));
    // Removing the marker and the 17 bytes of '~' and hash leaves limit-18 bytes, split into whole
    // 3-byte "%01" escapes. When limit-18 is not a multiple of 3, the result ends up to 2 bytes
    // short of the limit, which is why the check at 150 counts from expected rather than from the
    // limit.
    const std::size_t whole = (kMaxStoredNameBytes - 18) / 3;
    std::string expected = "%";
    for (std::size_t i = 0; i < whole; ++i) expected += "%01";
    EXPECT_EQ(escapes.substr(0, escapes.find('~')), expected);
    EXPECT_EQ(escapes.size(), expected.size() + 17);
}

TEST(StoredNames, RefusesToDecodeWhatNoEncodingGives) {
    // Decoding accepts only the exact output of EncodeName, so each stored name has a single
    // source. Lower-case or truncated hex is refused. So are escapes of characters that never need
    // one ("%A", "%%61"), unescaped trailing dots and spaces, and unmarked names that are not
    // plain.
    for (const std::string stored : {"%%2e", "%%4", "%A", "%a%2", "%a/b", "%trailing.", "%a b",
                                     "%%61", "CON", "..", "a:b"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(DecodeStoredName(stored), std::nullopt);
    }
}

// Two names a case-blind file system takes for one get two stored names; the same name always
// gets the same one, so files share their folders.
TEST(StoredNames, KeepsNamesApartThatACaseBlindFileSystemWouldJoin) {
    StoredPaths paths;
    const std::vector<std::vector<std::string>> files = {
        {"Docs", "readme.txt"}, {"docs", "README.TXT"}, {"Docs", "Readme.txt"},
        {"Docs", "readme.txt"}, {"ünï", "a"},          {"ÜNÏ", "a"},
        {"Привет", "a"},       {"привет", "a"},        {"%ünï", "a"}};
    // folded holds the case-folded form of each stored path; a failed insert means a case-blind
    // file system would take two paths for one.
    std::set<std::string> folded;
    std::vector<std::string> stored;
    for (const auto& names : files) stored.push_back(paths.ChannelFile(1, names).relative);
    // StoredPaths keeps state across calls, so the first spelling stays plain. Later spellings
    // that differ only by case are encoded: "Readme.txt" escapes its 'R' as %52, and the folder
    // "docs" becomes "%docs".
    EXPECT_EQ(stored[0], "channel-1/Docs/readme.txt");
    EXPECT_EQ(stored[3], stored[0]);  // the same file again
    EXPECT_EQ(stored[2], "channel-1/Docs/%%52eadme.txt");
    EXPECT_TRUE(stored[1].starts_with("channel-1/%docs/"));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Index 3 repeats index 0, so its folded path is already in the set.
        if (i == 3) continue;
        ExpectStaysBelowItsBase(stored[i]);
        EXPECT_TRUE(folded.insert(FoldCase(stored[i])).second) << stored[i];
    }
}

TEST(StoredNames, SplitsAServerPathAtEverySlashButTheRootOne) {
    // Only one leading slash is dropped; every other slash splits. So "//" yields an empty first
    // name, and a trailing slash yields an empty last name.
    EXPECT_THAT(ServerPathNames("/docs/a.txt"), ElementsAre("docs", "a.txt"));
    EXPECT_THAT(ServerPathNames("//etc/passwd"), ElementsAre("", "etc", "passwd"));
    EXPECT_THAT(ServerPathNames("/a//b/"), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(ServerPathNames("relative"), ElementsAre("relative"));
    StoredPaths paths;
    // The four names "", "etc", ".." and "passwd" become "%", "etc", "%.%2E" and "passwd", so
    // nothing climbs out of channel-3.
    const StoredPath stored = paths.ChannelFile(3, ServerPathNames("//etc/../passwd"));
    EXPECT_EQ(stored.relative, "channel-3/%/etc/%.%2E/passwd");
    EXPECT_TRUE(stored.encoded);
}

// The files themselves, written where the stored paths say: every one lands below the base and
// none is lost to another (Windows' device names, streams and case included).
TEST(StoredNames, HostileNamesWrittenToDiskStayBelowTheBaseAndApart) {
    // A random suffix keeps concurrent runs apart. The path is made absolute because the
    // extended-length prefix works only with absolute paths.
    const fs::path root =
#ifdef _WIN32
        // The longest stored names need more than Windows' 260 characters of a plain path.
        fs::path(L"\\\\?\\") +=
#endif
        fs::absolute(fs::temp_directory_path() /
                     ("hulmaris-names-" + std::to_string(std::random_device{}())));
    // Clears anything left from an earlier run that drew the same number.
    fs::remove_all(root);
    const fs::path base = root / "files";
    fs::create_directories(base);
    StoredPaths paths;
    std::map<std::string, std::string> written;  // stored path -> what the file holds
    const auto write = [&](const StoredPath& stored, const std::string& serverName) {
        ExpectStaysBelowItsBase(stored.relative);
        // A stored path already written is skipped, so each path is written once with the content
        // first given for it.
        if (!written.emplace(stored.relative, serverName).second) return;
        // make_preferred: an extended-length path takes no "/" for a separator.
        const fs::path target = base / PathFromUtf8(stored.relative).make_preferred();
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out << serverName;
        EXPECT_TRUE(out.flush()) << stored.relative;
    };
    // Each hostile name is used four ways: as a channel file, as a folder holding "f", as an icon
    // and as an avatar. The content names its source, so a clash shows up as wrong content.
    for (const auto& name : HostileNames()) {
        write(paths.ChannelFile(7, {name}), "7/" + name);
        write(paths.ChannelFile(8, {name, "f"}), "8/" + name + "/f");
        write(paths.Icon(name), "icon " + name);
        write(paths.Avatar("avatar_" + name), "avatar " + name);
    }
    std::set<std::string> seen;
    // prefix is base plus one separator; every file found must begin with it.
    const std::u8string prefix =
        base.u8string() + static_cast<char8_t>(fs::path::preferred_separator);
    // Walks root rather than base, so a file that escaped base into root is still found and fails
    // the prefix check.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Compared as text: an extended-length path has no lexical relative on every platform.
        const std::u8string full = entry.path().u8string();
        ASSERT_TRUE(full.starts_with(prefix)) << Utf8Of(entry.path());
        // The rest after the prefix is put back into '/' form to look it up in written.
        std::string relative(full.begin() + static_cast<std::ptrdiff_t>(prefix.size()), full.end());
        std::replace(relative.begin(), relative.end(), '\\', '/');
        seen.insert(relative);
        const auto expected = written.find(relative);
        // EscapeManifestField keeps failure output printable for names with control bytes.
        ASSERT_NE(expected, written.end()) << EscapeManifestField(relative);
        // Each file holds what was written for it, so none overwrote another.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(content, expected->second) << EscapeManifestField(relative);
    }
    // Each one is where its stored path says. (Read directly: under Wine a folder's listing
    // passes over folders whose path is longer than 260 characters.)
    for (const auto& [relative, content] : written) {
        std::ifstream in(base / PathFromUtf8(relative).make_preferred(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content)
            << EscapeManifestField(relative);
    }
#ifndef _WIN32
    // The count of listed files must match only off Windows; on Windows the direct reads above
    // confirm every file instead.
    EXPECT_EQ(seen.size(), written.size());
#endif
    // Removed name by name, deepest first: under Wine remove_all cannot list the long ones.
    std::error_code ignored;
    // Collects every folder from each file's parent up to, but not including, base.
    std::set<fs::path> folders;
    for (const auto& [relative, content] : written) {
        const fs::path file = base / PathFromUtf8(relative).make_preferred();
        fs::remove(file, ignored);
        for (fs::path folder = file.parent_path(); folder != base; folder = folder.parent_path())
            folders.insert(folder);
    }
    std::vector<fs::path> deepestFirst(folders.begin(), folders.end());
    // A longer native path can never be the parent of a shorter one, so sorting by length, longest
    // first, empties each child before its parent. A remove that fails lands in ignored.
    std::sort(deepestFirst.begin(), deepestFirst.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& folder : deepestFirst) fs::remove(folder, ignored);
    // remove_all then takes base and root themselves.
    fs::remove_all(root, ignored);
    EXPECT_FALSE(fs::exists(root));
}

TEST(FilesManifest, WritesAndReadsEveryFieldBackExactly) {
    // Covers a negative channel id, empty names, a tab and backslash, CR, LF, C1 and escape bytes,
    // a bidirectional control, an invalid byte, a negative date and a channel name starting with
    // '#'.
    std::vector<FilesManifestEntry> entries = {
        {5, "Dateien – Grüße 🎧", "/docs/readme.txt", 1234, 1765800000,
         "channel-5/docs/readme.txt"},
        {0, "", "/icons/icon_123", 0, 0, "icons/icon_123"},
        {-1, "tab\there\\n", "/a\nb\r\x1b[31m\xc2\x9b\xff\u202E", 1, -5, "channel--1/%a%0Ab"},
        {7, "#not a comment", "/x", 9, 253402300799, "channel-7/x"},
        {7, "", "/y", 9, 253402300800, "channel-7/y"},
    };
    std::string text = FilesManifestHeader();
    for (const auto& entry : entries) text += FormatFilesManifestLine(entry);
    // Parsing the header plus one line per entry must give back equal entries, in order.
    EXPECT_EQ(ParseFilesManifest(text), entries);
    // CR LF line ends read the same.
    std::string crlf;
    // Turns every '\n', the header's included, into "\r\n".
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ParseFilesManifest(crlf), entries);

    // Six tab-separated fields end in '\n', and the date is shown as UTC text in
    // yyyy-mm-ddThh:mm:ssZ form.
    EXPECT_EQ(FormatFilesManifestLine(entries[0]),
              "5\tDateien – Grüße 🎧\t/docs/readme.txt\t1234\t2025-12-15T12:00:00Z\t"
              "channel-5/docs/readme.txt\n");
    // No tab, line break, control byte, bidirectional control or broken UTF-8 reaches the file.
    const std::string hostile = FormatFilesManifestLine(entries[2]);
    // Tab becomes \t, backslash is doubled, CR and LF become \r and \n, and other bytes become
    // upper-case \xHH, one per byte of the bidirectional control. The date -5 stays an integer.
    EXPECT_EQ(hostile,
              "-1\ttab\\there\\\\n\t/a\\nb\\r\\x1B[31m\\xC2\\x9B\\xFF\\xE2\\x80\\xAE\t1\t-5\t"
              "channel--1/%a%0Ab\n");
    // This entry's date is written as a plain integer; the parser accepts either form, as the date
    // error at 306 says.
    EXPECT_EQ(FormatFilesManifestLine(entries[4]).find("\t253402300800\t") != std::string::npos,
              true);
    EXPECT_EQ(FilesManifestName(9987), "9987.files.txt");
}

TEST(FilesManifest, RefusesBrokenLinesAndPathsThatLeaveTheFolder) {
    struct Case {
        std::string line;
        std::string error;
    };
    // Stored paths are checked after unescaping, so "\x2F" becomes a slash and "\\" a backslash
    // before the safety test. A leading zero in a channel id, an unknown or short escape and a
    // 30th of February are all refused. A duplicate stored path is reported on the later line.
    const Case cases[] = {
        {"5\tn\t/p\t1\t2026-01-01T00:00:00Z", "Zeile 2: erwartet 6 durch Tabulatoren getrennte Felder, gefunden 5"},
        {"x\tn\t/p\t1\t0\tchannel-5/p", "Zeile 2: Kanal-ID ist keine ganze Zahl"},
        {"05\tn\t/p\t1\t0\tchannel-5/p", "Zeile 2: Kanal-ID ist keine ganze Zahl"},
        {"5\tn\\q\t/p\t1\t0\tchannel-5/p", "Zeile 2: Kanalname ist falsch maskiert"},
        {"5\tn\t/p\\x4\t1\t0\tchannel-5/p", "Zeile 2: Pfad auf dem Server ist falsch maskiert"},
        {"5\tn\t/p\t-1\t0\tchannel-5/p", "Zeile 2: Größe ist keine ganze Zahl ab 0"},
        {"5\tn\t/p\t1\t2026-02-30T00:00:00Z\tchannel-5/p",
         "Zeile 2: Datum ist weder yyyy-mm-ddThh:mm:ssZ noch eine ganze Zahl"},
        {"5\tn\t/p\t1\t0\t../p", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\t/etc/passwd", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\tchannel-5\\x2F..\\x2F..\\x2Fp", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\tC:\\\\Windows", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\tchannel-5/CON", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\tchannel-5//p", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/p\t1\t0\t", "Zeile 2: Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein sicherer Name"},
        {"5\tn\t/q\t1\t0\tchannel-5/p\n5\tn\t/p\t1\t0\tchannel-5/p",
         "Zeile 3: Gespeichert-unter-Pfad steht zweimal in der Liste"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            // Each case follows the header; reaching ADD_FAILURE means the text parsed without an
            // error.
            ParseFilesManifest(FilesManifestHeader() + c.line + "\n");
            ADD_FAILURE() << "no error";
        } catch (const FilesManifestError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Every stored path the names of a random hostile server get is safe and parses back from the
// manifest unchanged.
TEST(FilesManifest, RandomHostileNamesRoundTrip) {
    // A fixed seed makes every run draw the same names.
    std::mt19937 random(20261215);
    // Mixes separators, dots, a colon, the '%' and '~' markers, characters Windows forbids,
    // control bytes, tab and newline. It also includes a whole "ä" and stray bytes that break
    // UTF-8.
    const std::string alphabet = std::string("aA.:/\\ %~*?\"<>|\x01\x7f\t\n") + "\xc3\xa4\xff\xc2";
    StoredPaths paths;
    std::string text = FilesManifestHeader();
    std::vector<FilesManifestEntry> entries;
    std::set<std::string> seen;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> names(1 + random() % 3);
        std::string serverPath;
        for (auto& name : names) {
            // About one name in twelve is 200 to 399 bytes long, so shortening happens; the rest
            // are 0 to 7 bytes, so empty names occur too.
            const std::size_t length = random() % 12 == 0 ? 200 + random() % 200 : random() % 8;
            for (std::size_t k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
            serverPath += "/" + name;
        }
        // All four channels share one StoredPaths, so names repeated across calls meet the case
        // checks.
        const StoredPath stored = paths.ChannelFile(i % 4, names);
        ExpectStaysBelowItsBase(stored.relative);
        // A repeated stored path would be a duplicate line that the parser refuses, so only its
        // first occurrence goes into the manifest.
        if (!seen.insert(stored.relative).second) continue;
        entries.push_back({i % 4, "Kanal " + std::to_string(i % 4), serverPath, i, i, stored.relative});
        text += FormatFilesManifestLine(entries.back());
        // Stops at the first failure instead of repeating it over 3000 iterations.
        if (HasFailure()) return;
    }
    EXPECT_EQ(ParseFilesManifest(text), entries);
}

}  // namespace
}  // namespace hulmaris
