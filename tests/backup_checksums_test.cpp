/*
 * Checks the hashing and checksum pieces beneath the tool's day folders: an incremental SHA-256
 * against known digests however its input is split, the rule that tells snapshot file names and
 * their ports from other names, the reading and writing of SHA256SUMS lines, and the snapshot file
 * writer. The writer takes a snapshot in pieces, puts the byte-order mark before it and CR LF
 * after it, refuses anything that is no snapshot at Commit, and returns the hash of the file it
 * wrote. DayFolderChecksums then records such hashes in the folder's list. Tests on files run in a
 * fresh temporary folder and use NamesIn to check that no stray file is left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "checksums.h"
#include "sha256.h"
#include "snapshot_file.h"

// SHA-256, the SHA256SUMS list of a day folder and the snapshot file writer that feeds it.
namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using testing::WriteWhole;

// Known digests (FIPS 180-2 examples and the digest of the byte-order mark).
struct DigestCase {
    // name labels the trace, input is what gets hashed, and sha256 is the expected digest as 64
    // lowercase hex digits.
    std::string name, input, sha256;
};
// The two-block input is 56 bytes, which leaves too little room in one 64-byte block for SHA-256's
// padding and length, so a second block is needed; the million-byte input crosses many blocks.
const DigestCase kDigests[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"byte-order mark", "\xEF\xBB\xBF",
     "f1945cd6c19e56b3c1c78943ef5ec18116907a4ca1efc40a57d48ab1db7adfc5"},
};

TEST(Sha256, GivesTheKnownDigestsHoweverTheBytesArrive) {
    for (const auto& c : kDigests) {
        // Pieces of 1 and 3 bytes split inside a block, 64 matches the block size, 65 overruns it
        // by one byte, and size + 1 hands the whole input to a single Update. For the empty input
        // no Update runs at all, so Finish alone must give the empty digest.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64},
                                        std::size_t{65}, c.input.size() + 1}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            if (piece == 1 && c.input.size() > 10000) continue;  // a million calls add nothing
            Sha256 hash;
            for (std::size_t at = 0; at < c.input.size(); at += piece)
                hash.Update(std::string_view(c.input).substr(at, piece));
            EXPECT_EQ(hash.Finish(), c.sha256);
        }
    }
}

struct NameCase {
    std::string name;
    std::optional<std::int64_t> port;  // nothing: no snapshot file name
};

TEST(SnapshotFileName, NamesThePortOfOurFilesOnly) {
    // The accepted names are a port from 1 to 65535 followed by .txt, optionally with
    // .before-restore- and exactly six digits in between. Each refused name varies one thing: a
    // temporary-file suffix, letter case, a leading or trailing character, five or seven digits,
    // letters in place of digits, or a port of six digits.
    const NameCase cases[] = {
        {"9987.txt", 9987},
        {"1.txt", 1},
        {"65535.before-restore-235959.txt", 65535},
        {"9987.before-restore-101530.txt", 9987},
        {"SHA256SUMS", std::nullopt},
        {"9987.txt.tmp-12345", std::nullopt},
        {"9987.TXT", std::nullopt},
        {"x9987.txt", std::nullopt},
        {".txt", std::nullopt},
        {"9987.before-restore-10153.txt", std::nullopt},
        {"9987.before-restore-1015300.txt", std::nullopt},
        {"9987.before-restore-abcdef.txt", std::nullopt},
        {"9987.before-restore-101530.txt.tmp-1", std::nullopt},
        {"123456.txt", std::nullopt},  // no port has six digits
        {"9987.txt ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two functions must agree: a name counts as a snapshot file exactly when a port can
        // be read from it.
        EXPECT_EQ(IsSnapshotFileName(c.name), c.port.has_value());
        EXPECT_EQ(PortInFileName(c.name), c.port);
    }
}

const std::string kHashA = "59e5ca8c151f345d4724f29416c21a9ef97fe8d2728b0271f2ba250b9a522191";
const std::string kHashB = "3513ead70c5e0a723f5fad25da9e95feac46f78770d5deec3a8c62bf90e1d312";

TEST(ChecksumList, ReadsTheLinesOfSha256sumAndPassesOverOthers) {
    // Only the first two lines and the last become entries. The second shows that uppercase hex is
    // stored lowercased, that '*' in place of the second blank is accepted and that a CR before
    // the LF is not part of the name; the last shows that a final line without LF still counts.
    // The remaining lines are passed over without an error.
    const ChecksumList list = ChecksumList::Parse(
        kHashA + "  9987.txt\n" +
        "3513EAD70C5E0A723F5FAD25DA9E95FEAC46F78770D5DEEC3A8C62BF90E1D312 *9988.txt\r\n" +
        kHashA.substr(1) + "  short.txt\n" +                     // 63 digits
        "g" + kHashA.substr(1) + "  nonhex.txt\n" +              // not hex
        kHashA + " 9989.txt\n" +                                 // one blank
        kHashA + "  \n" +                                        // no name
        "\n# a comment\n" + kHashB + "  name with blanks.txt");  // no final LF
    // Entries is a map keyed by file name, so the expected order is the names' and not the lines'.
    EXPECT_EQ(list.Entries(), (std::map<std::string, std::string>{
                                  {"9987.txt", kHashA},
                                  {"9988.txt", kHashB},
                                  {"name with blanks.txt", kHashB},
                              }));
}

TEST(ChecksumList, WritesSortedLinesWithTwoBlanksAndLf) {
    // The names are set out of order. Format sorts them bytewise, so 10000.txt comes before
    // 9987.before-restore-101530.txt because '1' sorts before '9', and every line is hash, two
    // blanks, name and LF.
    ChecksumList list;
    list.Set("9989.txt", kHashB);
    list.Set("10000.txt", kHashA);
    list.Set("9987.before-restore-101530.txt", kHashA);
    EXPECT_EQ(list.Format(), kHashA + "  10000.txt\n" + kHashA +
                                 "  9987.before-restore-101530.txt\n" + kHashB + "  9989.txt\n");
}

// A fresh folder, removed with all in it afterwards.
class DayFolder : public ::testing::Test {
protected:
    TempFolder temp{"quorvell-sums-"};
    // folder must be declared after temp: members are initialised in declaration order, so
    // swapping the two would call Path() on a TempFolder not yet constructed.
    const fs::path folder = temp.Path();
};

TEST_F(DayFolder, SnapshotFileIsTheSameWhetherWrittenWholeOrInPieces) {
    // The literal is split after \x9F because a hex escape takes every hex digit that follows it,
    // and 'e' would otherwise join the escape. With three-byte pieces, the multi-byte sequence
    // that starts at offset 35 is cut across two Append calls.
    const std::string snapshot =
        "hash=x|virtualserver_name=Gr\xC3\xBC\xC3\x9F"
        "e\\s\xF0\x9F\x8E\xA7";
    const std::string bytes = "\xEF\xBB\xBF" + snapshot + "\r\n";
    // WriteWhole writes the file in one call and returns its hash; the writer below must produce
    // the same bytes from pieces.
    const std::string whole = WriteWhole(folder / "9987.txt", snapshot);
    EXPECT_EQ(ReadFile(folder / "9987.txt"), bytes);

    SnapshotFileWriter writer(folder / "9988.txt");
    for (std::size_t at = 0; at < snapshot.size(); at += 3) writer.Append(snapshot.substr(at, 3));
    // An empty piece must change nothing in the file or its hash.
    writer.Append("");
    // Commit returns the hash of the file as written, which must equal the one WriteWhole gave.
    const std::string pieces = writer.Commit();
    EXPECT_EQ(ReadFile(folder / "9988.txt"), bytes);

    // The hash is the file's, mark and line end included.
    EXPECT_EQ(whole, Sha256OfFile(folder / "9987.txt"));
    EXPECT_EQ(pieces, whole);
    // Only the two snapshot files remain: neither way of writing leaves a temporary file behind.
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"9987.txt", "9988.txt"}));
}

struct RefusedSnapshot {
    std::string name;
    std::vector<std::string> pieces;
    std::string reason;
};

// What the server handed over is checked as verify checks a file, as the pieces pass: anything
// but a snapshot is refused at Commit, and the file of an earlier run stays as it was.
TEST_F(DayFolder, OnlyARealSnapshotIsPutInPlace) {
    const std::string form =
        "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)";
    // Offsets count from the start of the file, the three-byte mark the writer puts first
    // included: "hash=a|" then fills bytes 3 to 9, so the NUL and the stray lead byte both sit at
    // 10, whichever piece they arrived in.
    const RefusedSnapshot cases[] = {
        {"nothing", {}, "ist leer: kein Snapshot darin"},
        {"empty pieces", {"", ""}, "ist leer: kein Snapshot darin"},
        {"plain text", {"hello\\sworld"}, form},
        {"fields without hash", {"virtualserver_name=x", "|channel_id=1"}, form},
        {"hash without sections", {"hash=abc"}, form},
        {"version without data", {"version=3 ", "salt=x"}, form},
        {"NUL byte", {"hash=a|", std::string(1, '\0'), "b"}, "enthält ein NUL-Byte (Byte-Offset 10)"},
        {"ill-formed UTF-8 across pieces", {"hash=a|\xC3", "x"},
         "ist kein gültiges UTF-8 (Byte-Offset 10)"},
    };
    // The earlier file is written once; after all eight refusals it must still read "earlier", so
    // no refused Commit may replace or change it.
    WriteFile(folder / "9987.txt", "earlier");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer on the same path for each case, dropped after its refused Commit.
        SnapshotFileWriter writer(folder / "9987.txt");
        for (const auto& piece : c.pieces) writer.Append(piece);
        try {
            writer.Commit();
            // Reached only when Commit accepted bytes it should have refused.
            ADD_FAILURE() << "committed";
        } catch (const NotASnapshot& refused) {
            EXPECT_EQ(refused.what(), c.reason);
        }
    }
    EXPECT_EQ(ReadFile(folder / "9987.txt"), "earlier");
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"9987.txt"});
}

// Pieces smaller and larger than the writer's writes, and pieces that fill a write exactly or
// overrun it by one byte: the file and its hash are the same.
TEST_F(DayFolder, PiecesGatheredIntoWritesOfAnySizeMakeTheSameFile) {
    // Repeating the channel segment until the snapshot has at least 10000 bytes makes it span
    // several 4096-byte writes, while pieces of 20000 still deliver it in a single Append.
    std::string snapshot = "hash=x";
    while (snapshot.size() < 10000)
        snapshot +=
            "|channel_name=Gr\xC3\xBC\xC3\x9F"
            "e\\s\xF0\x9F\x8E\xA7";
    const std::string bytes = "\xEF\xBB\xBF" + snapshot + "\r\n";
    const std::string sha256 = WriteWhole(folder / "whole.txt", snapshot);
    // Writes of 1 and 16 bytes make nearly every piece cross write boundaries; pieces of 15, 16
    // and 17 fall one short of, fill and overrun a 16-byte write, 13 never lines up with it, and
    // 5000 and 20000 exceed a 4096-byte write.
    for (const std::size_t writeBytes :
         {std::size_t{1}, std::size_t{16}, std::size_t{4096}, SnapshotFileWriter::kWriteBytes})
        for (const std::size_t piece : {1, 13, 15, 16, 17, 5000, 20000}) {
            SCOPED_TRACE("writes of " + std::to_string(writeBytes) + ", pieces of " +
                         std::to_string(piece));
            // The second constructor argument sets the size of the writer's writes.
            SnapshotFileWriter writer(folder / "9987.txt", writeBytes);
            for (std::size_t at = 0; at < snapshot.size(); at += piece)
                writer.Append(std::string_view(snapshot).substr(at, piece));
            // Every iteration replaces 9987.txt, so the read below checks this iteration's file.
            EXPECT_EQ(writer.Commit(), sha256);
            EXPECT_EQ(ReadFile(folder / "9987.txt"), bytes);
        }
}

TEST_F(DayFolder, AWriterDroppedBeforeCommitLeavesTheOldFile) {
    WriteFile(folder / "9987.txt", "old");
    {
        // The writer goes out of scope without Commit: the old file must stay as it was and no
        // temporary file may remain.
        SnapshotFileWriter writer(folder / "9987.txt");
        writer.Append("hash=new|x");
    }
    EXPECT_EQ(ReadFile(folder / "9987.txt"), "old");
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"9987.txt"});
}

TEST_F(DayFolder, ChecksumsNameExactlyTheSnapshotFilesPresent) {
    // Left by an older version of the tool, by hand, or by a file removed since.
    WriteFile(folder / "9987.txt", "old version's file");
    // A safety copy's name counts as a snapshot file name, so this one is kept in the list.
    WriteFile(folder / "9990.before-restore-010203.txt", "safety copy");
    WriteFile(folder / "notes.txt", "the admin's notes");
    // The old list names a file that no longer exists (9989.txt), a file that is no snapshot
    // (notes.txt), and the safety copy with a hash that is not its file's.
    WriteFile(folder / ChecksumList::kFileName, kHashB + "  9989.txt\n" + kHashB + "  notes.txt\n" +
                                                    kHashA + "  9990.before-restore-010203.txt\n");

    DayFolderChecksums checksums(folder);
    // Nothing is rewritten before a snapshot file is.
    EXPECT_EQ(ReadFile(folder / ChecksumList::kFileName).substr(0, 64), kHashB);

    // Recording 9988.txt rewrites the whole list: 9987.txt, unlisted until now, is added with the
    // hash of the file as it stands, while 9989.txt and notes.txt are dropped.
    checksums.Record("9988.txt", WriteWhole(folder / "9988.txt", "hash=a|b"));
    const std::string listed = ReadFile(folder / ChecksumList::kFileName);
    EXPECT_EQ(listed, Sha256OfFile(folder / "9987.txt") + "  9987.txt\n" +
                          Sha256OfFile(folder / "9988.txt") + "  9988.txt\n" +
                          // A listed hash is kept, not recomputed: a file changed since shows.
                          kHashA + "  9990.before-restore-010203.txt\n");

    // Recording the same name again replaces its hash rather than adding a second line.
    checksums.Record("9988.txt", WriteWhole(folder / "9988.txt", "hash=c|d"));
    EXPECT_NE(ReadFile(folder / ChecksumList::kFileName), listed);
    EXPECT_EQ(ChecksumList::Load(folder).Find("9988.txt"), Sha256OfFile(folder / "9988.txt"));
    // SHA256SUMS sorts between the digit names and notes.txt because uppercase letters come before
    // lowercase ones in byte order; no temporary list file is left.
    EXPECT_EQ(NamesIn(folder),
              (std::vector<std::string>{"9987.txt", "9988.txt", "9990.before-restore-010203.txt",
                                        "SHA256SUMS", "notes.txt"}));
}

TEST_F(DayFolder, AChecksumFileThatIsNoFileFailsAndIsLeftAsItIs) {
    // A directory named SHA256SUMS, with something inside it, takes the list file's place.
    fs::create_directories(folder / ChecksumList::kFileName / "inside");
    EXPECT_THROW(DayFolderChecksums{folder}, fs::filesystem_error);
    // The failed constructor neither removes nor replaces the directory.
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"SHA256SUMS"}));
    EXPECT_TRUE(fs::is_directory(folder / ChecksumList::kFileName / "inside"));
}

}  // namespace
}  // namespace hulmaris
