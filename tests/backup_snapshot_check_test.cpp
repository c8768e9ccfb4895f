#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QuorvellTS3A.h>

#include "backup_fixture.h"
#include "fake_server.h"
#include "snapshot_check.h"
#include "snapshot_file.h"

// What restore and verify make of a file's bytes, whatever pieces they arrive in.
namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const std::string kMark = "\xEF\xBB\xBF";

// What the deploy reads from the file, in the client's large reads.
std::string ReadSource(std::istream& source) {
    std::string snapshot;
    std::string chunk(100 * 1024, '\0');
    while (source.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
           source.gcount() > 0)
        snapshot.append(chunk, 0, static_cast<std::size_t>(source.gcount()));
    return snapshot;
}

SnapshotScan ScanInPieces(const std::string& bytes, std::size_t piece) {
    SnapshotScanner scanner;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        scanner.Feed(std::string_view(bytes).substr(at, piece));
    return scanner.Finish();
}

struct ScanCase {
    std::string name, bytes;
    std::string snapshot;  // what a restore sends
    std::string refusal;   // restore's reason, empty: accepted; "form": not a snapshot's form
    std::string fault;     // verify's reason, empty: a good snapshot file; "same": restore's
};

const ScanCase kCases[] = {
    {"ours: mark, line, CR LF", kMark + "hash=a\\/b|channel_name=Ä\\s🎧\r\n",
     "hash=a\\/b|channel_name=Ä\\s🎧", "", ""},
    {"version form", kMark + "version=3 data=QUJD+/8=\r\n", "version=3 data=QUJD+/8=", "", ""},
    {"version form with a salt first", kMark + "version=3 salt=c2FsdA== data=QUJD\r\n",
     "version=3 salt=c2FsdA== data=QUJD", "", ""},
    {"without mark, ending in LF", "hash=x|y\n", "hash=x|y", "",
     "beginnt nicht mit der UTF-8-Kennung (BOM)"},
    {"without any line end", kMark + "hash=x|y", "hash=x|y", "",
     "endet nicht mit CR LF (abgeschnitten?)"},
    {"mark and LF", kMark + "hash=x|y\n", "hash=x|y", "", "endet nicht mit CR LF (abgeschnitten?)"},
    {"a mark inside is a character like others", kMark + "hash=x|" + kMark + "\r\n",
     "hash=x|" + kMark, "", ""},
    {"line break inside", kMark + "hash=x|y\nz\r\n", "",
     "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 11)", "same"},
    {"CR inside", "hash=x\r|y", "", "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 6)",
     "same"},
    {"CR alone at the end", "hash=x|y\r", "",
     "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 8)", "same"},
    {"two line ends", kMark + "hash=x|y\r\n\r\n", "",
     "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 11)", "same"},
    {"LF CR", "hash=x|y\n\r", "", "enthält einen Zeilenumbruch vor dem Ende (Byte-Offset 8)",
     "same"},
    {"NUL byte", kMark + std::string("hash=x|\0y\r\n", 11), "",
     "enthält ein NUL-Byte (Byte-Offset 10)", "same"},
    {"the first flaw is named", std::string("hash=\xFF|\0\n", 9), "",
     "ist kein gültiges UTF-8 (Byte-Offset 5)", "same"},
    {"lone continuation byte", "hash=\x80|y", "", "ist kein gültiges UTF-8 (Byte-Offset 5)",
     "same"},
    {"overlong two-byte form", "hash=\xC0\x80|y", "", "ist kein gültiges UTF-8 (Byte-Offset 5)",
     "same"},
    {"overlong three-byte form", "hash=\xE0\x80\x80|y", "",
     "ist kein gültiges UTF-8 (Byte-Offset 5)", "same"},
    {"surrogate", "hash=\xED\xA0\x80|y", "", "ist kein gültiges UTF-8 (Byte-Offset 5)", "same"},
    {"beyond U+10FFFF", "hash=\xF4\x90\x80\x80|y", "", "ist kein gültiges UTF-8 (Byte-Offset 5)",
     "same"},
    {"sequence cut short by ASCII", "hash=\xE2\x82|y", "",
     "ist kein gültiges UTF-8 (Byte-Offset 5)", "same"},
    {"sequence cut short by the end", "hash=x|y\xF0\x9F\x8E", "",
     "ist kein gültiges UTF-8 (Byte-Offset 8)", "same"},
    {"highest code point and the last before the surrogates",
     kMark + "hash=\xF4\x8F\xBF\xBF\xED\x9F\xBF|y\r\n", "hash=\xF4\x8F\xBF\xBF\xED\x9F\xBF|y", "",
     ""},
    {"empty file", "", "", "ist leer: kein Snapshot darin",
     "beginnt nicht mit der UTF-8-Kennung (BOM)"},
    {"mark alone (an empty snapshot)", kMark, "", "ist leer: kein Snapshot darin",
     "ist leer: kein Snapshot darin"},
    {"mark and line end", kMark + "\r\n", "", "ist leer: kein Snapshot darin",
     "ist leer: kein Snapshot darin"},
    {"line end alone", "\n", "", "ist leer: kein Snapshot darin",
     "beginnt nicht mit der UTF-8-Kennung (BOM)"},
    {"key=value fields without hash", kMark + "virtualserver_name=x|channel_id=1\r\n", "", "form",
     "same"},
    {"hash without sections", kMark + "hash=abc\r\n", "", "form", "same"},
    {"hash without value", kMark + "hash=|x\r\n", "", "form", "same"},
    {"version without number", kMark + "version= data=x\r\n", "", "form", "same"},
    {"version without data", kMark + "version=3 salt=x\r\n", "", "form", "same"},
    {"data without bytes", kMark + "version=3 data=\r\n", "", "form", "same"},
    {"text of another kind, without mark", "hello world\n", "", "form",
     "beginnt nicht mit der UTF-8-Kennung (BOM)"},
};

TEST(SnapshotScan, RestoreAndVerifyJudgeEveryFileAlikeInAnyPieces) {
    const std::string kForm =
        "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)";
    for (const auto& c : kCases) {
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            const SnapshotScan scan = ScanInPieces(c.bytes, piece);
            const std::string refusal = c.refusal == "form" ? kForm : c.refusal;
            EXPECT_EQ(RestoreRefusal(scan).value_or(""), refusal);
            const std::string fault = c.fault == "same" ? refusal : c.fault;
            EXPECT_EQ(SnapshotFileFault(scan).value_or(""), fault);
            EXPECT_EQ(scan.fileBytes, c.bytes.size());
            if (c.refusal.empty()) {
                EXPECT_EQ(c.bytes.substr(scan.begin, scan.end - scan.begin), c.snapshot);
            }
        }
    }
}

// The scan passes over plain ASCII eight bytes at a time: a byte that needs a look is found at
// every place within those eight, also when it is the first of a long run's last word.
TEST(SnapshotScan, FindsEachByteThatNeedsALookWhereverItLies) {
    struct Special {
        std::string name, bytes, flaw;
    };
    const Special specials[] = {
        {"NUL", std::string(1, '\0'), "enthält ein NUL-Byte"},
        {"LF", "\n", "enthält einen Zeilenumbruch vor dem Ende"},
        {"CR", "\r", "enthält einen Zeilenumbruch vor dem Ende"},
        {"invalid byte", "\xFF", "ist kein gültiges UTF-8"},
        {"cut sequence", "\xE2\x82", "ist kein gültiges UTF-8"},
        {"umlaut", "\xC3\xBC", ""},
        {"emoji", "\xF0\x9F\x8E\xA7", ""},
    };
    const std::string head = "hash=x|";
    for (const auto& special : specials)
        for (std::size_t at = head.size(); at < head.size() + 24; ++at) {
            SCOPED_TRACE(special.name + " at " + std::to_string(at));
            std::string bytes = head + std::string(40, 'a');
            bytes.insert(at, special.bytes);
            const SnapshotScan scan = ScanInPieces(bytes, 4096);
            EXPECT_EQ(scan.flaw.value_or(""),
                      special.flaw.empty() ? ""
                                           : special.flaw + " (Byte-Offset " +
                                                 std::to_string(at) + ")");
        }
}

TEST(SnapshotScan, HashesTheWholeFile) {
    const SnapshotScan scan = ScanInPieces("abc", 1);
    EXPECT_EQ(scan.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A fresh folder, removed with all in it afterwards.
class SnapshotFolder : public ::testing::Test {
protected:
    void Write(const std::string& bytes) const {
        std::ofstream(folder / "9987.txt", std::ios::binary) << bytes;
    }
    TempFolder temp{"quorvell-check-"};
    const fs::path folder = temp.Path();
};

TEST_F(SnapshotFolder, TheDeployGetsTheSnapshotWithoutMarkAndLineEnd) {
    // Larger than the source's chunks, so it is read in several.
    std::string snapshot = "hash=x";
    while (snapshot.size() < 700 * 1024) snapshot += "|channel_name=Lobby\\sÜ🎧";
    for (const std::string& bytes : {kMark + snapshot + "\r\n", snapshot + "\n", snapshot}) {
        Write(bytes);
        CheckedSnapshotFile source(folder / "9987.txt");
        ASSERT_FALSE(RestoreRefusal(source.Scan()));
        EXPECT_EQ(source.Scan().sha256, ScanSnapshotFile(folder / "9987.txt").sha256);
        EXPECT_EQ(ReadSource(source), snapshot);
    }
}

// Reads of one byte fill the source's own buffer; larger reads take what it holds first and the
// rest from the file: in any mix the bytes come in order, none twice, none lost.
TEST_F(SnapshotFolder, SmallAndLargeReadsGetTheSnapshotInOrder) {
    std::string snapshot = "hash=x";
    for (int i = 0; snapshot.size() < 700 * 1024; ++i)
        snapshot += "|channel_id=" + std::to_string(i) + " channel_name=Lobby\\sÜ🎧";
    Write(kMark + snapshot + "\r\n");
    const std::vector<std::size_t> patterns[] = {
        {1}, {300 * 1024}, {1, 300 * 1024}, {7, 1, 65536}, {1, 1, 256 * 1024 - 1}};
    for (const auto& sizes : patterns) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        CheckedSnapshotFile source(folder / "9987.txt");
        std::string got, chunk;
        for (std::size_t i = 0; got.size() < snapshot.size(); ++i) {
            const std::size_t size = sizes[i % sizes.size()];
            if (size == 1) {
                const int c = source.get();
                if (c == std::char_traits<char>::eof()) break;
                got += static_cast<char>(c);
                continue;
            }
            chunk.resize(size);
            source.read(chunk.data(), static_cast<std::streamsize>(size));
            if (source.gcount() == 0) break;
            got.append(chunk, 0, static_cast<std::size_t>(source.gcount()));
        }
        EXPECT_EQ(got.size(), snapshot.size());
        EXPECT_TRUE(got == snapshot);
        EXPECT_EQ(source.get(), std::char_traits<char>::eof());
    }
}

// A refused deploy goes out again: the source is wound back to where it began, after a read
// that stopped anywhere (in its buffer or past it) or ran to the end.
TEST_F(SnapshotFolder, WoundBackToItsStartTheSourceGivesTheWholeSnapshotAgain) {
    std::string snapshot = "hash=x";
    for (int i = 0; snapshot.size() < 700 * 1024; ++i)
        snapshot += "|channel_id=" + std::to_string(i);
    Write(kMark + snapshot + "\r\n");
    for (const std::size_t readFirst : {std::size_t{0}, std::size_t{1}, std::size_t{300 * 1024},
                                        snapshot.size(), snapshot.size() + 1}) {
        SCOPED_TRACE(readFirst);
        CheckedSnapshotFile source(folder / "9987.txt");
        const std::streampos start = source.tellg();
        EXPECT_EQ(start, std::streampos(0));
        std::string chunk(readFirst, '\0');
        source.read(chunk.data(), static_cast<std::streamsize>(readFirst));
        // A read that ran past the end leaves the stream failed, where tellg tells nothing.
        if (readFirst <= snapshot.size()) {
            EXPECT_EQ(source.tellg(), std::streampos(static_cast<std::streamoff>(readFirst)));
        }
        source.clear();
        ASSERT_TRUE(source.seekg(start));
        std::string again(snapshot.size() + 1, '\0');
        source.read(again.data(), static_cast<std::streamsize>(again.size()));
        again.resize(static_cast<std::size_t>(source.gcount()));
        EXPECT_TRUE(again == snapshot);
    }
}

// Overwrites part of the file in place: the open file sees the new bytes.
void Overwrite(const fs::path& path, std::uint64_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ChangeCase {
    std::string name;
    std::function<void(const fs::path&, const std::string& snapshot)> change;
};

// The file changes after its check, in the same file (the one the source holds open): however
// it changed, the read that would end the snapshot throws, so no sender ever gets to its line
// end. Each change lies beyond what the source may have read ahead (bytes read before the change
// are the checked ones), one of them only in the line end.
TEST_F(SnapshotFolder, AFileChangedAfterItsCheckNeverReachesItsEnd) {
    std::string snapshot = "hash=x";
    for (int i = 0; snapshot.size() < 600 * 1024; ++i)
        snapshot += "|channel_id=" + std::to_string(i) + " channel_name=Lobby\\sÜ🎧";
    const std::string file = kMark + snapshot + "\r\n";
    const ChangeCase cases[] = {
        {"one byte, same size",
         [](const fs::path& p, const std::string& s) { Overwrite(p, 3 + s.size() - 2, "X"); }},
        {"cut short", [](const fs::path& p, const std::string&) { fs::resize_file(p, 300 * 1024); }},
        {"cut to the snapshot's end",
         [](const fs::path& p, const std::string& s) { fs::resize_file(p, 3 + s.size()); }},
        {"line end changed",
         [](const fs::path& p, const std::string& s) { Overwrite(p, 3 + s.size(), "\n\n"); }},
        {"grown at the end",
         [](const fs::path& p, const std::string&) {
             std::ofstream(p, std::ios::binary | std::ios::app) << "hash=more|y\r\n";
         }},
        {"rewritten longer",
         [](const fs::path& p, const std::string& s) {
             std::ofstream(p, std::ios::binary) << kMark << "hash=other|" << s << "\r\n";
         }},
        {"rewritten, same size",
         [](const fs::path& p, const std::string& s) {
             std::string other = s;
             other[400 * 1024] = '~';
             std::ofstream(p, std::ios::binary) << kMark << other << "\r\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(file);
        CheckedSnapshotFile source(folder / "9987.txt");
        ASSERT_FALSE(RestoreRefusal(source.Scan()));
        c.change(folder / "9987.txt", snapshot);
        std::string got;
        EXPECT_THROW(got = ReadSource(source), SnapshotFileChanged);
        EXPECT_TRUE(got.empty());
    }
}

// A refused deploy sent again reads the file again: it is checked again, each time.
TEST_F(SnapshotFolder, EverySendingFromTheStartIsCheckedAgain) {
    const std::string snapshot = "hash=x|" + std::string(600 * 1024, 'y');
    Write(kMark + snapshot + "\r\n");
    CheckedSnapshotFile source(folder / "9987.txt");
    const std::streampos start = source.tellg();
    EXPECT_TRUE(ReadSource(source) == snapshot);
    source.clear();
    ASSERT_TRUE(source.seekg(start));
    EXPECT_TRUE(ReadSource(source) == snapshot);
    Overwrite(folder / "9987.txt", 3 + 100, "z");
    source.clear();
    ASSERT_TRUE(source.seekg(start));
    EXPECT_THROW(ReadSource(source), SnapshotFileChanged);
}

// The client sends the snapshot as it reads it and writes the line end only after the stream's
// end: the changed file stops it before, and the connection ends there, so the server holds a
// command without its end, which it never runs.
TEST_F(SnapshotFolder, TheDeployOfAChangedFileEndsTheConnectionBeforeItsLineEnd) {
    const std::string snapshot = "hash=x|" + std::string(600 * 1024, 'y');
    Write(kMark + snapshot + "\r\n");
    CheckedSnapshotFile source(folder / "9987.txt");
    Overwrite(folder / "9987.txt", 3 + snapshot.size() - 1, "z");

    quorvell::testing::FakeServer server;
    server.Send(quorvell::testing::FakeServer::kGreeting).Expect();
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    EXPECT_THROW(client.ServerSnapshotDeploy(source, true), SnapshotFileChanged);
    EXPECT_TRUE(server.Received().empty());
    const std::string unread = server.Unread();
    EXPECT_TRUE(unread.starts_with("serversnapshotdeploy hash=x|yyy"));
    EXPECT_LT(unread.size(), 21 + snapshot.size());
    EXPECT_EQ(unread.find_first_of("\r\n"), std::string::npos);
}

#ifndef _WIN32
// Another file put in its place by name is not the open one: the checked bytes are what is read.
TEST_F(SnapshotFolder, AFileReplacedByNameIsReadAsChecked) {
    const std::string snapshot = "hash=x|" + std::string(600 * 1024, 'y');
    Write(kMark + snapshot + "\r\n");
    CheckedSnapshotFile source(folder / "9987.txt");
    std::ofstream(folder / "other.txt", std::ios::binary) << kMark << "hash=z|other\r\n";
    fs::rename(folder / "other.txt", folder / "9987.txt");
    EXPECT_TRUE(ReadSource(source) == snapshot);
}
#endif

}  // namespace
}  // namespace hulmaris
