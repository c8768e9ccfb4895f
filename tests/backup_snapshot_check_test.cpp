#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "snapshot_check.h"
#include "snapshot_file.h"

// What restore and verify make of a file's bytes, whatever pieces they arrive in.
namespace hulmaris {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xEF\xBB\xBF";

// What the deploy reads from the file, in the client's large reads.
std::string ReadSource(const fs::path& path, const SnapshotScan& scan) {
    SnapshotSource source(path, scan.begin, scan.end);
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
    std::string refusal;   // restore's reason, empty: accepted
    std::string fault;     // verify's reason, empty: a good snapshot file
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
    {"key=value fields without hash", kMark + "virtualserver_name=x|channel_id=1\r\n",
     "virtualserver_name=x|channel_id=1", "", "form"},
    {"hash without sections", kMark + "hash=abc\r\n", "hash=abc", "", "form"},
    {"hash without value", kMark + "hash=|x\r\n", "hash=|x", "", "form"},
    {"version without number", kMark + "version= data=x\r\n", "version= data=x", "", "form"},
    {"version without data", kMark + "version=3 salt=x\r\n", "version=3 salt=x", "", "form"},
    {"data without bytes", kMark + "version=3 data=\r\n", "version=3 data=", "", "form"},
};

TEST(SnapshotScan, RestoreAndVerifyJudgeEveryFileAlikeInAnyPieces) {
    const std::string kForm =
        "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)";
    for (const auto& c : kCases) {
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            const SnapshotScan scan = ScanInPieces(c.bytes, piece);
            EXPECT_EQ(RestoreRefusal(scan).value_or(""), c.refusal);
            const std::string fault = c.fault == "same"   ? c.refusal
                                      : c.fault == "form" ? kForm
                                                          : c.fault;
            EXPECT_EQ(SnapshotFileFault(scan).value_or(""), fault);
            EXPECT_EQ(scan.fileBytes, c.bytes.size());
            if (c.refusal.empty()) {
                EXPECT_EQ(c.bytes.substr(scan.begin, scan.end - scan.begin), c.snapshot);
            }
        }
    }
}

TEST(SnapshotScan, HashesTheWholeFile) {
    const SnapshotScan scan = ScanInPieces("abc", 1);
    EXPECT_EQ(scan.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A fresh folder, removed with all in it afterwards.
class SnapshotFolder : public ::testing::Test {
protected:
    SnapshotFolder() {
        std::random_device random;
        folder = fs::temp_directory_path() / ("quorvell-check-" + std::to_string(random()));
        fs::create_directories(folder);
    }
    ~SnapshotFolder() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void Write(const std::string& bytes) const {
        std::ofstream(folder / "9987.txt", std::ios::binary) << bytes;
    }
    fs::path folder;
};

TEST_F(SnapshotFolder, TheDeployGetsTheSnapshotWithoutMarkAndLineEnd) {
    // Larger than the source's chunks, so it is read in several.
    std::string snapshot = "hash=x";
    while (snapshot.size() < 700 * 1024) snapshot += "|channel_name=Lobby\\sÜ🎧";
    for (const std::string& bytes : {kMark + snapshot + "\r\n", snapshot + "\n", snapshot}) {
        Write(bytes);
        const SnapshotScan scan = ScanSnapshotFile(folder / "9987.txt");
        ASSERT_FALSE(RestoreRefusal(scan));
        EXPECT_EQ(ReadSource(folder / "9987.txt", scan), snapshot);
    }
}

// Reads of one byte fill the source's own buffer; larger reads take what it holds first and the
// rest from the file: in any mix the bytes come in order, none twice, none lost.
TEST_F(SnapshotFolder, SmallAndLargeReadsGetTheSnapshotInOrder) {
    std::string snapshot = "hash=x";
    for (int i = 0; snapshot.size() < 700 * 1024; ++i)
        snapshot += "|channel_id=" + std::to_string(i) + " channel_name=Lobby\\sÜ🎧";
    Write(kMark + snapshot + "\r\n");
    const SnapshotScan scan = ScanSnapshotFile(folder / "9987.txt");
    const std::vector<std::size_t> patterns[] = {
        {1}, {300 * 1024}, {1, 300 * 1024}, {7, 1, 65536}, {1, 1, 256 * 1024 - 1}};
    for (const auto& sizes : patterns) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        SnapshotSource source(folder / "9987.txt", scan.begin, scan.end);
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
    const SnapshotScan scan = ScanSnapshotFile(folder / "9987.txt");
    for (const std::size_t readFirst : {std::size_t{0}, std::size_t{1}, std::size_t{300 * 1024},
                                        snapshot.size(), snapshot.size() + 1}) {
        SCOPED_TRACE(readFirst);
        SnapshotSource source(folder / "9987.txt", scan.begin, scan.end);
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

TEST_F(SnapshotFolder, AFileCutShortAfterItsCheckIsNeverSentShorter) {
    const std::string snapshot = "hash=x|" + std::string(600 * 1024, 'y');
    Write(kMark + snapshot + "\r\n");
    const SnapshotScan scan = ScanSnapshotFile(folder / "9987.txt");
    Write(kMark + snapshot.substr(0, 300 * 1024));
    EXPECT_THROW(ReadSource(folder / "9987.txt", scan), fs::filesystem_error);
}

}  // namespace
}  // namespace hulmaris
