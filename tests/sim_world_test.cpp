/*
 * Tests the world file parser and the stored and generated snapshots directly, without a process
 * or a socket. The parser tests feed text to sim::ParseWorld and compare the WorldError messages,
 * which give the file name and line, or inspect the parsed event script. Other tests put a parsed
 * world into a SharedWorld and drive a Session with command lines, then compare the exact reply
 * bytes. The snapshot tests check that SnapshotText::Generated yields exactly the requested size,
 * stays the same for the same size, and streams through ForEachPiece in bounded pieces.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "codec.h"
#include "session.h"
#include "sim_test_worlds.h"
#include "snapshot.h"
#include "world.h"

// World files and stored snapshots, read and made without a process or a socket.
namespace quorvell::testing {
namespace {

using sim::SnapshotText;
using ::testing::StartsWith;

// Turns a parse into one comparable string: the WorldError message, or "(no error)" when parsing
// succeeds. An exception of any other type escapes and fails the test.
std::string ErrorOfParsing(std::string_view text) {
    try {
        sim::ParseWorld(text, "bad.txt");
    } catch (const sim::WorldError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SimWorldFile, BadFilesAreRefusedWithFileAndLine) {
    struct Case {
        std::string name, text, where;
    };
    // Each expected text is appended to "bad.txt". Errors tied to a line read ":N: ...". The
    // missing-login error reads ": ..." with no number, because it concerns the whole file.
    const Case cases[] = {
        {"unknown line kind", "login a b\nplanet x\n",
         ":2: unknown line kind \"planet\" (expected login, server, snapshot, perm, deny, event, "
         "events, channel, file or folder)"},
        {"no login", "# nothing here\n", ": no \"login\" line"},
        {"second login", "login a b\nlogin c d\n", ":2: a second \"login\" line"},
        {"login without password", "login a\n", ":1: expected: login NAME PASSWORD"},
        {"server without port",
         "login a b\nserver virtualserver_id=1 virtualserver_status=online\n",
         ":2: server line without virtualserver_port"},
        {"unknown server key",
         "login a b\nserver virtualserver_id=1 virtualserver_port=5 virtualserver_status=online "
         "virtualserver_colour=red\n",
         ":2: unknown server key \"virtualserver_colour\""},
        {"id not a number",
         "login a b\nserver virtualserver_id=one virtualserver_port=5 "
         "virtualserver_status=online\n",
         ":2: virtualserver_id is not a number: \"one\""},
        {"uptime not a number",
         "login a b\nserver virtualserver_id=1 virtualserver_port=5 virtualserver_status=online "
         "virtualserver_uptime=soon\n",
         ":2: virtualserver_uptime is not a number: \"soon\""},
        {"port out of range",
         "login a b\nserver virtualserver_id=1 virtualserver_port=70000 "
         "virtualserver_status=online\n",
         ":2: virtualserver_port must be 1 to 65535"},
        {"port twice",
         "login a b\nserver virtualserver_id=1 virtualserver_port=5 virtualserver_status=online\n"
         "server virtualserver_id=2 virtualserver_port=5 virtualserver_status=online\n",
         ":3: virtualserver_port 5 given twice"},
        {"key twice",
         "login a b\nserver virtualserver_id=1 virtualserver_id=2 virtualserver_port=5 "
         "virtualserver_status=online\n",
         ":2: server key \"virtualserver_id\" given twice"},
        {"snapshot of no server", "login a b\nsnapshot 3 x\n",
         ":2: snapshot for server 3, which no server line gives"},
        {"snapshot without text",
         "login a b\nserver virtualserver_id=3 virtualserver_port=5 virtualserver_status=online\n"
         "snapshot 3\n",
         ":3: expected: snapshot SID TEXT"},
        {"second snapshot",
         "login a b\nserver virtualserver_id=3 virtualserver_port=5 virtualserver_status=online\n"
         "snapshot 3 a\nsnapshot 3 b\n",
         ":4: a second snapshot for server 3"},
        {"bad permission name", "login a b\nperm 1 bad-name 1\n",
         ":2: bad permission name \"bad-name\""},
        {"permission value", "login a b\nperm 1 b_x yes\n",
         ":2: the permission value is not a number: \"yes\""},
        {"deny without permid", "login a b\ndeny use\n", ":2: expected: deny COMMAND PERMID"},
        {"event without a line", "login a b\nevent 10\n",
         ":2: expected: event AFTER_MS notifyNAME KEY=VALUE ..."},
        {"events without a count", "login a b\nevents 10 notifytokenused\n",
         ":2: expected: events COUNT AFTER_MS notifyNAME KEY=VALUE ..."},
        {"event time not a number", "login a b\nevent soon notifytokenused token=x\n",
         ":2: AFTER_MS is not a number: \"soon\""},
        {"event time negative", "login a b\nevent -1 notifytokenused\n",
         ":2: AFTER_MS must be 0 to 86400000 (a day)"},
        {"events count zero", "login a b\nevents 0 5 notifytokenused\n",
         ":2: the count must be 1 to 10^12"},
        {"event that is no notify line", "login a b\nevent 5 error id=0 msg=ok\n",
         ":2: an event line begins with notify and the event's name in small letters, got "
         "\"error\""},
        {"event without a name", "login a b\nevent 5 notify clid=1\n",
         ":2: an event line begins with notify and the event's name in small letters, got "
         "\"notify\""},
        {"event with a raw CR inside", "login a b\nevent 5 notifytextmessage msg=a\rb x=1\n",
         ":2: an event line holds no raw CR or tab: write them escaped (\\r, \\t)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is parsed on its own, so every case reports one error from a fresh parse.
        EXPECT_EQ(ErrorOfParsing(c.text), "bad.txt" + c.where);
    }
    // A path that cannot be opened gives the path followed by "cannot be read". If nothing is
    // thrown, the test fails explicitly.
    try {
        sim::LoadWorldFile("/nonexistent/world.txt");
        ADD_FAILURE() << "no error";
    } catch (const sim::WorldError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/world.txt: cannot be read");
    }
}

TEST(SimWorldFile, EventLinesKeepTheirWireTextAndOrder) {
    // Shows how an event line is normalised. Trailing spaces and a trailing CR are dropped and
    // leading indentation is accepted. Escapes such as \s, \p and \/ are kept as written, and each
    // stored line ends in "\n\r", the same ending the session's replies use.
    const sim::World world = sim::ParseWorld(
        "login a b\n"
        "event 250 notifycliententerview cfid=0 ctid=5 reasonid=0 clid=9 "
        "client_nickname=Zoë\\sWeiß\\s\\p\\s🎧   \n"
        "  events 1000000 0 notifytextmessage targetmode=3 msg=a\\/b invokerid=2\r\n"
        "event 0 notifytokenused\n",
        "events.txt");
    ASSERT_EQ(world.script.size(), 3u);
    EXPECT_EQ(world.script[0].after, std::chrono::milliseconds(250));
    // A single "event" line gets a count of 1. An "events" line carries its count before AFTER_MS.
    EXPECT_EQ(world.script[0].count, 1u);
    EXPECT_EQ(world.script[0].line,
              "notifycliententerview cfid=0 ctid=5 reasonid=0 clid=9 "
              "client_nickname=Zoë\\sWeiß\\s\\p\\s🎧\n\r");
    EXPECT_EQ(world.script[1].after, std::chrono::milliseconds(0));
    EXPECT_EQ(world.script[1].count, 1'000'000u);
    EXPECT_EQ(world.script[1].line, "notifytextmessage targetmode=3 msg=a\\/b invokerid=2\n\r");
    EXPECT_EQ(world.script[2].line, "notifytokenused\n\r");
}

TEST(SimWorldFile, CrLfLineEndsReadLikeLf) {
    std::string crlf;
    // Rewrites every '\n' of kSmallWorld as "\r\n". Parsing must then give the same login, server
    // list and snapshot as the LF text does.
    for (char c : kSmallWorld) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    sim::SharedWorld shared;
    shared.world = sim::ParseWorld(crlf, "crlf.txt");
    sim::Session session(shared, 1);
    // The password is compared in its escaped form: the world file's "geheim\\sWort" matches the
    // sent "geheim\\sWort".
    EXPECT_EQ(session.Handle("login tester geheim\\sWort").Bytes(), "error id=0 msg=ok\n\r");
    // With -short only id, port and status appear. Servers are joined by '|' and the list ends in
    // "\n\r" before the status line.
    EXPECT_EQ(session.Handle("serverlist -short").Bytes(),
              "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online|"
              "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline\n\r"
              "error id=0 msg=ok\n\r");
    // The stored snapshot has no trailing CR, so the CR of the CRLF ending was not kept as part of
    // the text.
    EXPECT_EQ(shared.world.ServerById(7)->snapshot.Text(),
              "virtualserver_name=Prüfstand\\s🎧|channel_id=1 channel_name=Ü\\s\\p\\s😀");
}

// Two sessions, one on DefaultWorld and one on the demo file, get the same command sequence. Every
// reply must match byte for byte: the login, the listings, deleting and stopping server 1,
// snapshots of servers 1 to 6, and permget for permids 0 to 34.
TEST(SimWorldFile, DemoFileServesExactlyTheBuiltInWorld) {
    sim::SharedWorld builtIn, fromFile;
    builtIn.world = sim::DefaultWorld();
    fromFile.world = sim::LoadWorldFile(QUORVELL_DEMO_WORLD);
    sim::Session a(builtIn, 1), b(fromFile, 1);
    std::vector<std::string> lines = {"login serveradmin quorvell-demo",
                                      "serverlist -all -uid",
                                      "whoami",
                                      "serverdelete sid=1",
                                      "serverstop sid=1",
                                      "version",
                                      "instanceinfo"};
    for (int sid = 1; sid <= 6; ++sid) {
        lines.push_back("use sid=" + std::to_string(sid) + " -virtual");
        lines.push_back("serversnapshotcreate");
    }
    for (int permid = 0; permid <= 34; ++permid)
        lines.push_back("permget permid=" + std::to_string(permid));
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // Both sessions see the commands in the same order, so any state an earlier command
        // changes also applies to the later ones in both.
        EXPECT_EQ(a.Handle(line).Bytes(), b.Handle(line).Bytes());
    }
}

// What makes a generated snapshot pass for a real one: well-formed UTF-8, one line, only the
// escapes a server writes.
void ExpectValidLooking(const std::string& text) {
    bool illFormed = false;
    // The check passes only if CheckUtf8, starting at offset 0, accounts for every byte and leaves
    // illFormed false.
    EXPECT_EQ(CheckUtf8(text, 0, illFormed), text.size());
    EXPECT_FALSE(illFormed);
    // The string is built with an explicit length of 3 so that the NUL byte is part of the search
    // set.
    EXPECT_EQ(text.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
    // Steps two bytes past each backslash, so the second byte of an escaped backslash is not taken
    // as a new escape. In "a\\\\s", the backslash at 1 is checked and the next search starts at 3.
    for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2)) {
        ASSERT_LT(at + 1, text.size()) << "an escape cut at the end";
        EXPECT_NE(std::string_view("\\/spnrtabfv").find(text[at + 1]), std::string_view::npos)
            << "\\" << text[at + 1] << " at " << at;
    }
}

TEST(SimGeneratedSnapshot, ExactSizeValidLookingAndTheSameForTheSameSize) {
    // The search starts at offset 300 to skip the first section, so it finds where the second
    // round begins. The sizes then land just before, on and just after that point.
    const std::uint64_t blockish = SnapshotText::Generated(1'000'000).Text().find(
        "|channel_id=2 ", 300);  // where the second round of sections begins
    const std::vector<std::uint64_t> sizes = {SnapshotText::kMinGeneratedSize,
                                              SnapshotText::kMinGeneratedSize + 1,
                                              1000,
                                              4097,
                                              blockish - 1,
                                              blockish,
                                              blockish + 1,
                                              3 * SnapshotText::kPieceSize + 7};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const SnapshotText snapshot = SnapshotText::Generated(size);
        const std::string text = snapshot.Text();
        EXPECT_EQ(snapshot.Size(), size);
        EXPECT_EQ(text.size(), size);
        EXPECT_THAT(text, StartsWith("hash="));
        ExpectValidLooking(text);
        // Generating the same size twice must give identical bytes.
        EXPECT_EQ(SnapshotText::Generated(size).Text(), text);
    }
    const std::string large = SnapshotText::Generated(3'000'000).Text();
    for (std::string_view script : {"Ü", "日本語", "🎧", "\\s", "\\p", "\\/"})
        EXPECT_NE(large.find(script), std::string::npos) << script;
    // A text of 999,999 bytes is not the 3,000,000-byte text cut short: the layout depends on the
    // requested size.
    EXPECT_NE(SnapshotText::Generated(999'999).Text(), large.substr(0, 999'999));
    EXPECT_THROW(SnapshotText::Generated(SnapshotText::kMinGeneratedSize - 1),
                 std::invalid_argument);
}

// Wherever the size puts the end of the repeated sections, the end stays whole.
TEST(SimGeneratedSnapshot, EverySizeOverARoundOfSectionsEndsWell) {
    const std::string sample = SnapshotText::Generated(1'000'000).Text();
    const std::size_t first = sample.find("|channel_id=2 ");
    // One round is the distance between the first two "|channel_id=2 " sections of a large sample.
    const std::size_t round = sample.find("|channel_id=2 ", first + 1) - first;
    // Walks every size across one whole round plus 64 bytes, so the cut point passes through every
    // offset inside a round.
    for (std::uint64_t size = first + round; size < first + 2 * round + 64; ++size) {
        const std::string text = SnapshotText::Generated(size).Text();
        ASSERT_EQ(text.size(), size);
        SCOPED_TRACE(size);
        // Checks only the tail starting at the last '|' at or before size-600, since that part
        // holds the end.
        ASSERT_NO_FATAL_FAILURE(ExpectValidLooking(text.substr(text.rfind('|', size - 600))));
        // Stops at the first failing size instead of reporting thousands of them.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(SimGeneratedSnapshot, PiecesAreBoundedAndAnyPrefixIsTheTextsPrefix) {
    const std::uint64_t size = 5 * SnapshotText::kPieceSize + 12345;
    const SnapshotText snapshot = SnapshotText::Generated(size);
    const std::string text = snapshot.Text();
    // Covers an empty limit, tiny limits, a limit in the middle, and limits just under, at and
    // over the size. A limit past the size yields the whole text, because substr clamps.
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{150},
                                      std::uint64_t{2'500'000}, size - 1, size, size + 1}) {
        SCOPED_TRACE(limit);
        std::string prefix;
        snapshot.ForEachPiece(limit, [&](std::string_view piece) {
            EXPECT_GT(piece.size(), 0u);
            EXPECT_LE(piece.size(), SnapshotText::kPieceSize);
            prefix += piece;
        });
        EXPECT_EQ(prefix, text.substr(0, static_cast<std::size_t>(limit)));
    }
}

TEST(SimGeneratedSnapshot, AGibibyteIsCountedNotBuilt) {
    // 2^30 = 1,073,741,824 bytes are only streamed and counted, never gathered into one string.
    const std::uint64_t size = std::uint64_t{1} << 30;
    const SnapshotText snapshot = SnapshotText::Generated(size);
    std::uint64_t total = 0;
    std::size_t pieces = 0;
    std::string last;
    snapshot.ForEachPiece(size, [&](std::string_view piece) {
        total += piece.size();
        ++pieces;
        // Keeps the last piece shorter than 4096 bytes. With only a few short pieces that is the
        // final, short one, and it must begin with the closing channel section.
        if (piece.size() < 4096) last = piece;
    });
    EXPECT_EQ(total, size);
    // The piece count stays close to the size divided by kPieceSize, so nearly every piece is
    // full.
    EXPECT_LE(pieces, size / SnapshotText::kPieceSize + 3);
    EXPECT_THAT(last, StartsWith("|channel_id=1 channel_description="));
}

TEST(SimGeneratedSnapshot, StoredBytesArePassedOnInPieces) {
    // 2*kPieceSize+5 bytes must split into two full pieces and one piece of 5 bytes.
    const std::string bytes(SnapshotText::kPieceSize * 2 + 5, 'x');
    const SnapshotText snapshot(bytes);
    std::vector<std::size_t> sizes;
    snapshot.ForEachPiece(snapshot.Size(),
                          [&](std::string_view piece) { sizes.push_back(piece.size()); });
    EXPECT_EQ(sizes,
              (std::vector<std::size_t>{SnapshotText::kPieceSize, SnapshotText::kPieceSize, 5}));
    EXPECT_EQ(snapshot.Text(), bytes);
    // A default-constructed SnapshotText has size 0 and empty text.
    EXPECT_EQ(SnapshotText().Size(), 0u);
    EXPECT_EQ(SnapshotText().Text(), "");
}

}  // namespace
}  // namespace quorvell::testing
