/*
 * Tests for the virtual-server commands: serverlist, serveridgetbyport, servercreate, start, stop
 * and delete, and snapshot create and deploy. They pin the exact lines sent and check how replies
 * fill the response structs. Snapshot creation comes in a whole-string form and a streamed form
 * that hands the data line to a callback in pieces; the tests show both give the same text for any
 * piece size. Deploy takes a string or an input stream and refuses raw line breaks. The tests also
 * pin the time-out rules: the snapshot wait uses FLongTimeout, and after any snapshot call the
 * standard time-out from the connect options is back in force, even if the call failed. Replies
 * queued on the fake server are consumed one per call, in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// ServerList writes its flags in the order uid, all, short, onlyoffline. servercreate with no keys
// sends the bare command, and its values are escaped while non-ASCII letters pass unchanged. A
// snapshot given as a string or stream is sent exactly as it is, after the command and one space,
// even when empty. The mapping overload adds -mapping before the snapshot.
TEST(VirtualServerCommands, SendExactlyTheseLines) {
    // Shared by reference across the lambdas; only the sent lines are checked.
    TServerListResponse list;
    TServerIDGetByPortResponse ids;
    TServerCreateResponse created;
    ExpectLinesSent({
        {"serverlist, no options", [&](auto& c) { c.ServerList(false, false, false, false, list); },
         "serverlist"},
        {"serverlist, every option", [&](auto& c) { c.ServerList(true, true, true, true, list); },
         "serverlist -uid -all -short -onlyoffline"},
        {"serverlist -all", [&](auto& c) { c.ServerList(false, true, false, false, list); },
         "serverlist -all"},
        {"serverlist -onlyoffline", [&](auto& c) { c.ServerList(false, false, false, true, list); },
         "serverlist -onlyoffline"},
        {"serveridgetbyport", [&](auto& c) { c.ServerIDGetByPort(9987, ids); },
         "serveridgetbyport virtualserver_port=9987"},
        {"serverdelete", [](auto& c) { c.ServerDelete(3); }, "serverdelete sid=3"},
        {"serverstart negative", [](auto& c) { c.ServerStart(-1); }, "serverstart sid=-1"},
        {"serverstop", [](auto& c) { c.ServerStop(2147483647); }, "serverstop sid=2147483647"},
        {"serverprocessstop", [](auto& c) { c.ServerProcessStop(); }, "serverprocessstop"},
        {"servercreate, no keys", [&](auto& c) { c.ServerCreate({}, {}, created); },
         "servercreate"},
        {"servercreate, escaped values",
         [&](auto& c) {
             c.ServerCreate({"virtualserver_name", "virtualserver_password"},
                            {"Zwölf Boxkämpfer|1", "a/b"}, created);
         },
         R"(servercreate virtualserver_name=Zwölf\sBoxkämpfer\p1 virtualserver_password=a\/b)"},
        {"snapshot create", [](auto& c) { c.ServerSnapshotCreate(false); }, "serversnapshotcreate"},
        {"snapshot deploy, empty", [](auto& c) { c.ServerSnapshotDeploy("", false); },
         "serversnapshotdeploy "},
        {"snapshot deploy, sent as it is",
         [](auto& c) { c.ServerSnapshotDeploy(R"(hash=a\/b|channel_name=Ä\s🎧)", true); },
         R"(serversnapshotdeploy hash=a\/b|channel_name=Ä\s🎧)"},
        {"snapshot create, streamed",
         [](auto& c) { c.ServerSnapshotCreate(false, [](std::string_view) {}); },
         "serversnapshotcreate"},
        {"snapshot deploy from an empty source",
         [](auto& c) {
             std::istringstream source("");
             c.ServerSnapshotDeploy(source, false);
         },
         "serversnapshotdeploy "},
        {"snapshot deploy from a source, sent as it is",
         [](auto& c) {
             std::istringstream source(R"(hash=a\/b|channel_name=Ä\s🎧)");
             c.ServerSnapshotDeploy(source, true);
         },
         R"(serversnapshotdeploy hash=a\/b|channel_name=Ä\s🎧)"},
        {"snapshot deploy with the channels' new ids",
         [](auto& c) {
             std::istringstream source(R"(hash=a\/b|channel_id=1)");
             TServerSnapshotDeployMappingResponse mapping;
             c.ServerSnapshotDeploy(source, true, mapping);
         },
         R"(serversnapshotdeploy -mapping hash=a\/b|channel_id=1)"},
    });
}

// The second entry has only id, port, status, autostart and name, so its other number columns must
// read -1. machine_id is present with an empty value.
constexpr std::string_view kServerListReply =
    "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_clientsonline=3 virtualserver_queryclientsonline=1 virtualserver_maxclients=32 "
    "virtualserver_uptime=86400 virtualserver_name=Zwölf\\sBoxkämpfer virtualserver_autostart=1 "
    "virtualserver_machine_id= virtualserver_unique_identifier=abc\\/def=|"
    "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline "
    "virtualserver_autostart=0 virtualserver_name=🎧"
    "\n\rerror id=0 msg=ok\n\r";

// The uid and short_ options to pass, and which column groups the reply should fill: the long
// columns and the unique identifier.
struct ListCase {
    std::string name;
    bool uid, short_;
    bool longColumns, uidColumn;
};

// With -short only id, port and status are read, and the other columns stay as the caller left
// them. When short and uid are both set, short wins, so the unique identifier is not read either.
TEST(ServerList, FillsTheColumnsOfItsOptions) {
    const ListCase cases[] = {
        {"default", false, false, true, false},
        {"uid", true, false, true, true},
        {"short", false, true, false, false},
        {"short beats uid", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(kServerListReply);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TServerListResponse r;
        // These columns are filled beforehand so the test can see whether the list call wrote
        // them.
        r.virtualserver_name = {"caller's"};
        r.virtualserver_unique_identifier = {"caller's"};
        client.ServerList(c.uid, false, c.short_, false, r);
        EXPECT_EQ(r.virtualserver_id, (std::vector<std::int64_t>{1, 2}));
        EXPECT_EQ(r.virtualserver_port, (std::vector<std::int64_t>{9987, 9988}));
        EXPECT_EQ(r.virtualserver_status, (std::vector<std::string>{"online", "offline"}));
        if (c.longColumns) {
            // The second server lacks these keys, so each of them gives -1.
            EXPECT_EQ(r.virtualserver_clientsonline, (std::vector<std::int64_t>{3, -1}));
            EXPECT_EQ(r.virtualserver_maxclients, (std::vector<std::int64_t>{32, -1}));
            EXPECT_EQ(r.virtualserver_uptime, (std::vector<std::int64_t>{86400, -1}));
            EXPECT_EQ(r.virtualserver_name, (std::vector<std::string>{"Zwölf Boxkämpfer", "🎧"}));
            EXPECT_EQ(r.virtualserver_autostart, (std::vector<bool>{true, false}));
            EXPECT_EQ(r.virtualserver_machine_id, (std::vector<std::string>{"", ""}));
        } else {
            EXPECT_EQ(r.virtualserver_name, std::vector<std::string>{"caller's"});
            EXPECT_TRUE(r.virtualserver_clientsonline.empty());
        }
        if (c.uidColumn)
            EXPECT_EQ(r.virtualserver_unique_identifier,
                      (std::vector<std::string>{"abc/def=", ""}));
        else
            EXPECT_EQ(r.virtualserver_unique_identifier, std::vector<std::string>{"caller's"});
    }
}

using VirtualServers = ClientTest;

// After the thrown error, the caller's list must be unchanged.
TEST_F(VirtualServers, ErrorReplyLeavesTheListAsItWas) {
    server.Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=4\n\r")
        .Reply("error id=1 msg=x\n\r");
    auto& c = Connect();
    TServerListResponse r;
    r.virtualserver_id = {42};
    EXPECT_THROW(c.ServerList(false, false, false, false, r), TTS3Error);
    EXPECT_EQ(r.virtualserver_id, std::vector<std::int64_t>{42});
}

// The sid is kept to its low 32 bits: 4294967298 is 4294967296 + 2, so it reads as 2. The second
// reply has no sid or token, so they fall back to -1 and "" rather than keeping the first call's
// values.
TEST_F(VirtualServers, CreateReadsIdsPortAndTheUnescapedToken) {
    server.Reply("sid=4294967298 virtualserver_port=9990 token=ab\\/c+d=\n\rerror id=0 msg=ok\n\r")
        .Reply("virtualserver_port=5\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TServerCreateResponse r;
    c.ServerCreate({"virtualserver_name"}, {"x"}, r);
    EXPECT_EQ(r.sid, 2);  // low 32 bits
    EXPECT_EQ(r.virtualserver_port, 9990);
    EXPECT_EQ(r.token, "ab/c+d=");
    c.ServerCreate({}, {}, r);
    EXPECT_EQ(r.sid, -1);
    EXPECT_EQ(r.token, "");
}

// Two keys with one value are refused with invalid_argument before anything is sent, so the server
// then sees only the logout.
TEST_F(VirtualServers, CreateRefusesMissingValuesBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    TServerCreateResponse r;
    EXPECT_THROW(c.ServerCreate({"a", "b"}, {"1"}, r), std::invalid_argument);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

// server_id is kept as text, not parsed into a number.
TEST_F(VirtualServers, IdGetByPortReadsTheIdAsText) {
    server.Reply("server_id=7\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TServerIDGetByPortResponse r;
    c.ServerIDGetByPort(9987, r);
    EXPECT_EQ(r.server_id, std::vector<std::string>{"7"});
}

// The created snapshot is the data line with its escapes left in place. Deploying it sends it back
// byte for byte, while LastCommand names only the command, not the payload.
TEST_F(VirtualServers, SnapshotRoundTripsByteForByte) {
    const std::string snapshot =
        R"(hash=Zm9v\/YmFy virtualserver_name=Grüße\s🎧\s中文|channel_id=1 channel_name=a\pb)";
    server.Reply(WithOk(snapshot)).Reply(FakeServer::kOk);
    auto& c = Connect();
    const std::string taken = c.ServerSnapshotCreate(true);
    EXPECT_EQ(taken, snapshot);
    c.ServerSnapshotDeploy(taken, false);
    EXPECT_EQ(c.LastCommand(), "serversnapshotdeploy");
    EXPECT_THAT(server.Received(),
                ElementsAre("serversnapshotcreate", "serversnapshotdeploy " + snapshot));
}

// The three replies answer the three deploys in turn. Each entry pairs an old channel id (ocid)
// with its new one (ncid), in reply order.
TEST_F(VirtualServers, DeployWithMappingReadsEachOldIdWithItsNewOne) {
    server.Reply("ocid=1 ncid=61|ocid=4 ncid=62|ocid=17 ncid=63\n\rerror id=0 msg=ok\n\r")
        .Reply(FakeServer::kOk)
        .Reply("error id=1541 msg=invalid\\sparameter\\ssize\n\r");
    auto& c = Connect();
    TServerSnapshotDeployMappingResponse mapping;
    std::istringstream first("hash=x|channel_id=1");
    c.ServerSnapshotDeploy(first, false, mapping);
    EXPECT_THAT(mapping.ocid, ElementsAre(1, 4, 17));
    EXPECT_THAT(mapping.ncid, ElementsAre(61, 62, 63));
    // No channels: no data line, an empty mapping.
    std::istringstream second("hash=x");
    c.ServerSnapshotDeploy(second, false, mapping);
    EXPECT_TRUE(mapping.ocid.empty() && mapping.ncid.empty());
    // A refused deploy leaves the mapping as it was.
    mapping.ocid = {5};
    std::istringstream third("hash=x");
    EXPECT_THROW(c.ServerSnapshotDeploy(third, false, mapping), TTS3Error);
    EXPECT_THAT(mapping.ocid, ElementsAre(5));
}

// A raw \n or \r anywhere in the snapshot is refused before anything is sent, so nothing could
// turn into a second command. Only the logout reaches the server.
TEST_F(VirtualServers, DeployRefusesARawLineBreak) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.ServerSnapshotDeploy("a=1\n\rserverprocessstop", false), std::invalid_argument);
    EXPECT_THROW(c.ServerSnapshotDeploy("a=1\rb", false), std::invalid_argument);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

// A long time-out of 30 against a 200 ms stall must end the snapshot wait with TTimeoutError.
TEST_F(VirtualServers, LongTimeoutGovernsTheSnapshotWait) {
    server.Expect().Stall(200ms).Send("x\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    c.FLongTimeout = 30;
    EXPECT_THROW(c.ServerSnapshotCreate(true), TTimeoutError);
}

// SetTimeout(20) sets the time-out now in force, not the standard one. The first snapshot fails
// with an error reply, and after it the standard time-out is back, so the 100 ms stalls on the
// second snapshot and the logout still pass.
TEST_F(VirtualServers, StandardTimeoutIsBackAfterASnapshotHoweverItEnded) {
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r")
        .Expect().Stall(100ms).Send("x\n\rerror id=0 msg=ok\n\r")
        .Expect().Stall(100ms).Send(FakeServer::kOk);
    auto& c = Connect();
    c.SetTimeout(20);
    EXPECT_THROW(c.ServerSnapshotCreate(false), TTS3Error);
    // Had the 20 ms stayed in force, the stalled replies below would time out.
    EXPECT_EQ(c.ServerSnapshotCreate(false), "x");
    c.Logout();
}

// The standard time-out a snapshot puts back is the one the options set.
TEST_F(VirtualServers, TheOptionsReadTimeOutIsTheOneASnapshotPutsBack) {
    // ReadTimeoutMs becomes the standard time-out. The snapshot reply comes at once, and
    // afterwards the 50 ms is in force again, so the logout's 1000 ms stall times out.
    server.Reply("x\n\rerror id=0 msg=ok\n\r").Expect().Stall(1000ms).Send(FakeServer::kOk);
    TConnectOptions options;
    options.Host = "127.0.0.1";
    options.Port = server.Port();
    options.ReadTimeoutMs = 50;
    TQuorvellTS3 c(options);
    EXPECT_EQ(c.StandardTimeout(), 50);
    c.FLongTimeout = 0;
    EXPECT_EQ(c.ServerSnapshotCreate(true), "x");
    EXPECT_THROW(c.Logout(), TTimeoutError);
}

TEST_F(VirtualServers, DeployRestoresTheStandardTimeoutAlsoWhenItRefuses) {
    // Only the logout gets a reply; the refused deploy sends nothing.
    server.Expect().Stall(100ms).Send(std::string(FakeServer::kOk));
    auto& c = Connect();
    c.SetTimeout(20);
    // Even a deploy refused before sending puts back the standard time-out, so the 100 ms stall on
    // the logout passes.
    EXPECT_THROW(c.ServerSnapshotDeploy("a=1\nb=2", true), std::invalid_argument);
    // Had the 20 ms stayed in force, the stalled reply would time out.
    c.Logout();
}

// Snapshots as a server might send them, and what both forms must give for them: escapes,
// letters of two to four bytes and ill-formed bytes, in a data line long enough to be streamed
// and in a short one that is kept whole.
struct SnapshotCase {
    std::string name, wire, snapshot;
};

// The long case repeats the section 200 times, so its data line is long enough to be streamed. The
// short case adds a cut-off letter at the very end. The empty case has no data at all.
std::vector<SnapshotCase> SnapshotCases() {
    const std::string wireSection =
        "channel_name=Gr\xC3\xBC\xC3\x9F\x65\\sund\\p\xF0\x9F\x8E\xA7 topic=\xE2\x82\xAC\xC3 "
        "bad=\xED\xA0\x80\xF0\x9F|";
    const std::string section =
        "channel_name=Gr\xC3\xBC\xC3\x9F\x65\\sund\\p\xF0\x9F\x8E\xA7 topic=\xE2\x82\xAC\uFFFD "
        "bad=\uFFFD\uFFFD\uFFFD\uFFFD|";
    std::string longWire, longSnapshot;
    // The comma operator adds one section to each of the two strings on every pass.
    for (int i = 0; i < 200; ++i) longWire += wireSection, longSnapshot += section;
    // The line ends in a letter of four bytes, right before the line end.
    longWire += "end=\xF0\x9F\x8E\xA7";
    longSnapshot += "end=\xF0\x9F\x8E\xA7";
    return {
        {"long", longWire, longSnapshot},
        {"short", wireSection + "x=\xC3", section + "x=\uFFFD"},
        {"empty", "", ""},
    };
}

// Each case is sent twice, once for the streamed call and once for the whole call, split into
// pieces of 1, 3 and 4096 bytes. Pieces of 1 and 3 bytes cut letters of several bytes apart, so
// both forms must give the expected text however the bytes arrive. No callback piece may be empty,
// and an empty snapshot must call the callback zero times.
TEST(Snapshots, StreamedSnapshotEqualsTheWholeOneWhateverThePieces) {
    for (const auto& c : SnapshotCases()) {
        for (std::size_t pieceSize : {1, 3, 4096}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieceSize));
            const std::string reply = c.wire + "\n\rerror id=0 msg=ok\n\r";
            FakeServer server;
            server.Send(std::string(FakeServer::kGreeting))
                .Expect()
                .SendInPieces(reply, pieceSize)
                .Expect()
                .SendInPieces(reply, pieceSize);
            TQuorvellTS3 client("127.0.0.1", server.Port(), false);
            std::string streamed;
            std::size_t pieces = 0;
            client.ServerSnapshotCreate(false, [&](std::string_view piece) {
                EXPECT_FALSE(piece.empty());
                streamed += piece;
                ++pieces;
            });
            const std::string whole = client.ServerSnapshotCreate(false);
            EXPECT_TRUE(streamed == whole);
            EXPECT_TRUE(whole == c.snapshot);
            if (c.snapshot.empty()) {
                EXPECT_EQ(pieces, 0u);
            }
        }
    }
}

// The 10000-byte data line is passed on in part before the error line is read. The TTS3Error must
// still carry id 1024 and the command name. Because the standard time-out is back, the logout
// waits out its 100 ms stall.
TEST_F(VirtualServers, AnErrorAfterPartOfAStreamedDataLineRaisesAndRestoresTheTimeout) {
    const std::string data(10000, 'a');
    server.Expect()
        .Send(data + "\n\rerror id=1024 msg=invalid\\sserverID\n\r")
        .Expect()
        .Stall(100ms)
        .Send(std::string(FakeServer::kOk));
    auto& c = Connect();
    c.SetTimeout(20);
    std::string sunk;
    try {
        c.ServerSnapshotCreate(false, [&](std::string_view piece) { sunk += piece; });
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1024);
        EXPECT_EQ(e.Error.command, "serversnapshotcreate");
    }
    EXPECT_FALSE(sunk.empty());
    // The connection stays usable, under the standard time-out again.
    c.Logout();
}

// The long line is passed to the callback, but another line follows it before the status line. So
// it wasn't the data line, and the call throws TQuorvellError with this exact message. The
// connection stays in step: the logout still gets its own reply, and the server saw just the two
// commands.
TEST_F(VirtualServers, AStreamedLineThatIsNotTheDataLineRaisesAndKeepsTheConnection) {
    server.Reply(std::string(10000, 'a') + "\n\rb=1\n\rerror id=0 msg=ok\n\r")
        .Reply(std::string(FakeServer::kOk));
    auto& c = Connect();
    try {
        c.ServerSnapshotCreate(false, [](std::string_view) {});
        FAIL() << "no exception";
    } catch (const TQuorvellError& e) {
        EXPECT_STREQ(e.what(),
                     "Die Antwort des Servers hat nicht die erwartete Form: die weitergereichte "
                     "lange Zeile war nicht die Datenzeile.\r\nBefehlsname: serversnapshotcreate");
    }
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("serversnapshotcreate", "logout"));
}

// A 30000-section snapshot read from a stream must still arrive as one line equal to the command,
// a space and the whole snapshot.
TEST_F(VirtualServers, DeployFromASourceSendsItInPieces) {
    std::string snapshot;
    for (int i = 0; i < 30000; ++i)
        snapshot += "channel_name=Gr\xC3\xBC\xC3\x9F\x65\\s" + std::to_string(i) + "|";
    server.Reply(std::string(FakeServer::kOk));
    auto& c = Connect();
    std::istringstream source(snapshot);
    c.ServerSnapshotDeploy(source, false);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0] == "serversnapshotdeploy " + snapshot);
    EXPECT_EQ(c.LastCommand(), "serversnapshotdeploy");
}

// A line break found part-way through the source: what was sent must never become a command.
TEST_F(VirtualServers, DeployFromASourceWithALineBreakEndsTheConnectionBeforeTheLineEnd) {
    // 600 KiB of 'a' come before the line break, so part of the line has gone out before the break
    // is found.
    const std::string before(600 * 1024, 'a');
    server.Expect();
    auto& c = Connect();
    std::istringstream source(before + "\nserverprocessstop\n\r" + std::string(1000, 'b'));
    EXPECT_THROW(c.ServerSnapshotDeploy(source, false), std::invalid_argument);
    // The client is not left busy, and the server has received no complete line, since no line end
    // was ever written.
    EXPECT_FALSE(c.Busy());
    EXPECT_TRUE(server.Received().empty());
    const std::string unread = server.Unread();
    // What did reach the server is the command, its 21-character prefix "serversnapshotdeploy ",
    // then only 'a' bytes, and no more than the prefix plus the text before the break.
    EXPECT_THAT(unread.substr(0, 30), StartsWith("serversnapshotdeploy aaa"));
    // Nothing of the piece that holds the line break went out.
    EXPECT_LE(unread.size(), std::string("serversnapshotdeploy ").size() + before.size());
    EXPECT_EQ(unread.find_first_not_of('a', 21), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    // The logout must fail with a time-out in under 100 ms, not wait out a long time-out, since
    // the test expects the connection to have been ended.
    EXPECT_THROW(c.Logout(), TTimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(VirtualServers, DeployFromASourceThatCannotBeReadSendsNothing) {
    server.Reply(std::string(FakeServer::kOk));
    auto& c = Connect();
    // The file can't be opened, so the stream is in a failed state before the call and the deploy
    // must throw invalid_argument without sending anything.
    std::ifstream missing("/nonexistent/quorvell/snapshot.txt", std::ios::binary);
    EXPECT_THROW(c.ServerSnapshotDeploy(missing, false), std::invalid_argument);
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

}  // namespace
}  // namespace quorvell::testing
