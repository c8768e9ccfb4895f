/*
 * Checks the query client's request and reply exchange against a scripted fake server: how values
 * are escaped, how replies that arrive in pieces are put together, how error lines are read and
 * turned into exceptions, and how time-outs, reply caps and slow readers are handled. Most tests
 * use the ClientTest fixture, here named Exchange, and script its `server` before Connect() hands
 * back the client; the rest build their own FakeServer and send the greeting first. Script steps
 * and client calls pair up in order, so a test reads as the script, then the calls, then the
 * checks on what the server received and what the client kept. Many tests also check that after a
 * failure the connection is either dropped or still in step, so that a later command never reads a
 * stale reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The exact text TTimeoutError::what() must give, checked in ErrorTexts; the CR LF pairs are part
// of the expected text.
constexpr const char* kTimeoutText =
    "Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\nEntweder hast du die "
    "Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\nTritt "
    "der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis Flood“.";

using Exchange = ClientTest;

// The fixture's greeting comes before this reply, so the first command's reply holds the two
// greeting lines ahead of its error line; Login escapes the space as \s and the pipe as \p.
TEST_F(Exchange, FirstReplyCarriesTheGreetingAndLoginEscapesItsValues) {
    // Server lines end in LF CR; the lines kept in c.Reply() carry neither character.
    server.Reply("error id=0 msg=ok\n\r");
    auto& c = Connect();
    c.Login("server admin", "p|w");
    EXPECT_THAT(server.Received(),
                ElementsAre(R"(login client_login_name=server\sadmin client_login_password=p\pw)"));
    EXPECT_THAT(c.Reply(), ElementsAre("TS3", "Welcome to the TeamSpeak 3 ServerQuery interface.",
                                       "error id=0 msg=ok"));
    // LastCommand keeps only the command word, without its parameters.
    EXPECT_EQ(c.LastCommand(), "login");
}

TEST_F(Exchange, RepliesInPiecesAndByteByByteAreCollected) {
    // The first reply comes byte by byte and the second in small pieces with pauses, so multi-byte
    // UTF-8 characters such as Ü and 🎧 are split across reads; the values are still read whole.
    server.Expect().SendInPieces("version=3.13.7 build=1655727713 platform=Linux\n\rerror id=0 msg=ok\n\r", 1)
        .Expect().SendInPieces("virtualserver_id=1 client_nickname=Ü\\s🎧\n\rerror id=0 msg=ok\n\r", 3, 1ms);
    auto& c = Connect();
    TVersionResponse version;
    c.Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_EQ(version.build, 1655727713);
    EXPECT_EQ(version.platform, "Linux");
    TWhoAmIResponse me;
    c.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, 1);
    EXPECT_EQ(me.client_nickname, "Ü 🎧");
    // The reply names no client_id, so the field keeps its default of -1.
    EXPECT_EQ(me.client_id, -1);
}

TEST_F(Exchange, ErrorFirstReplyLeavesTheRestForTheNextCommand) {
    // Logout's reply ends at the first error line after the greeting; the client_id line and the
    // second error line stay buffered and become WhoAmI's reply.
    server.Expect().Send("error id=0 msg=ok\n\rclient_id=7\n\rerror id=0 msg=ok\n\r").Expect();
    auto& c = Connect();
    // The greeting came first, so it is the head of this reply.
    c.Logout();
    EXPECT_THAT(c.Reply(), ElementsAre("TS3", "Welcome to the TeamSpeak 3 ServerQuery interface.",
                                       "error id=0 msg=ok"));
    TWhoAmIResponse me;
    c.WhoAmI(me);
    EXPECT_EQ(me.client_id, 7);
}

TEST_F(Exchange, ErrorReplyRaisesAndLeavesTheRecordAlone) {
    // The error line holds no failed_permid, so the exception reports -1 for it.
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r");
    auto& c = Connect();
    TWhoAmIResponse me;
    me.client_nickname = "before";
    try {
        c.WhoAmI(me);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1024);
        EXPECT_EQ(e.Error.msg, "invalid serverID");
        EXPECT_EQ(e.Error.command, "whoami");
        EXPECT_EQ(e.Error.failed_permid, -1);
        // The message joins a fixed heading, the command word, the unescaped message text and the
        // id, each on its own CR LF line.
        EXPECT_STREQ(e.what(),
                     "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: whoami\r\n"
                     "Fehlertext: invalid serverID\r\nFehlercode: 1024");
    }
    // WhoAmI throws before writing any field, so the record keeps its old value.
    EXPECT_EQ(me.client_nickname, "before");
}

// Unlike WhoAmI, Version resets its fields before the error check, so a failing call leaves empty
// and -1 values rather than the old ones.
TEST_F(Exchange, VersionWritesItsFieldsBeforeTheErrorCheck) {
    server.Reply("error id=5 msg=no\n\r");
    auto& c = Connect();
    TVersionResponse v;
    v.version = "old";
    v.build = 9;
    EXPECT_THROW(c.Version(v), TTS3Error);
    EXPECT_EQ(v.version, "");
    EXPECT_EQ(v.build, -1);
}

// The first 1281 reply throws and leaves p untouched; once FIgnoreEmptyResult is set, the same
// reply counts as success and PermGet writes its defaults into p.
TEST_F(Exchange, IgnoreEmptyResultLetsId1281Pass) {
    server.Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r")
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    TPermGetResponse p;
    p.permsid = "keep";
    EXPECT_THROW(c.PermGet(5, p), TTS3Error);
    EXPECT_EQ(p.permsid, "keep");
    c.FIgnoreEmptyResult = true;
    c.PermGet(5, p);
    EXPECT_EQ(p.permsid, "");
    EXPECT_EQ(p.permid, -1);
}

// Use sends the id with no range check, so -2 goes out as written, and UsePort sends the port;
// "-virtual" is appended only when the flag is true.
TEST_F(Exchange, UseSendsIdOrPortWithOptionalVirtualFlag) {
    server.Reply(FakeServer::kOk).Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.Use(1, false);
    c.Use(-2, true);
    c.UsePort(9987, false);
    c.UsePort(65535, true);
    EXPECT_THAT(server.Received(), ElementsAre("use sid=1", "use sid=-2 -virtual",
                                               "use port=9987", "use port=65535 -virtual"));
}

// One permission-failure scenario: permid is the failed_permid in the scripted error line, resolve
// sets FResolvePermNames, sent lists the commands the server must have received, and
// failedPermission is the text expected in the exception.
struct LookupCase {
    std::string name;
    std::string failingCommand;  // "logout" or "permget"
    std::string permid;
    bool resolve;
    std::string lookupReply;  // empty: no look-up is expected
    std::string failedPermission;
    std::vector<std::string> sent;
};

// With resolving on, the client sends permget for the failed id and names the permission from the
// server's permsid; if that look-up fails it falls back to a built-in table and marks the name
// with "?". An id not in the table shows only as "#id". A failing permget is not looked up again
// but still gets the table's name, and with resolving off the field stays empty.
TEST(PermissionLookup, NamesTheMissingPermission) {
    const LookupCase cases[] = {
        {"server names it", "logout", "4", true,
         "permsid=b_serverinstance_virtualserver_list permid=4 permvalue=1\n\rerror id=0 msg=ok\n\r",
         "#4 (b_serverinstance_virtualserver_list)", {"logout", "permget permid=4"}},
        {"look-up fails: table guess", "logout", "4", true,
         "error id=2568 msg=no failed_permid=4\n\r", "#4 (b_serverinstance_virtualserver_list?)",
         {"logout", "permget permid=4"}},
        {"second id of the table", "logout", "4621", true, "error id=2568 msg=no\n\r",
         "#4621 (b_virtualserver_change_template?)", {"logout", "permget permid=4621"}},
        {"not in the table", "logout", "20", true, "error id=1 msg=no\n\r", "#20",
         {"logout", "permget permid=20"}},
        {"a failing permget is not looked up", "permget", "4", true, "",
         "#4 (b_serverinstance_virtualserver_list?)", {"permget permid=4"}},
        {"not resolving", "logout", "4", false, "", "", {"logout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, so scripts and received commands never mix between cases.
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=" +
                   c.permid + "\n\r");
        if (!c.lookupReply.empty()) server.Reply(c.lookupReply);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FResolvePermNames = c.resolve;
        try {
            if (c.failingCommand == "permget") {
                TPermGetResponse p;
                client.PermGet(4, p);
            } else {
                client.Logout();
            }
            ADD_FAILURE() << "no exception";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Error.command, c.failingCommand);
            EXPECT_EQ(e.Error.failed_permission, c.failedPermission);
            // The "Fehlendes Recht" line is present even when the permission text is empty.
            EXPECT_EQ(std::string(e.what()),
                      "Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte "
                      "besitzt.\r\nBefehlsname: " + c.failingCommand +
                          "\r\nFehlertext: insufficient client permissions\r\nFehlercode: "
                          "2568\r\nFehlendes Recht: " + c.failedPermission);
        }
        EXPECT_EQ(server.Received(), c.sent);
    }
}

// The TFtInitError values are shown as status, message text and file size, in that order.
TEST(ErrorTexts, FileTransferAndTimeout) {
    TFtInitError ft{2568, "no perm", 1024};
    EXPECT_STREQ(TTS3FtInitError(ft).what(),
                 "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: 2568"
                 "\r\nFehlertext: no perm\r\nDateigröße: 1024 Bytes");
    // TTimeoutError takes no arguments, so its message is always the same fixed text.
    EXPECT_STREQ(TTimeoutError().what(), kTimeoutText);
    EXPECT_STREQ(TTimeoutError().ClassName(), "TTimeoutError");
    // A "%s" inside an argument is not a placeholder.
    TError e{1, "100%s %d", "cmd", -1, ""};
    EXPECT_THAT(TTS3Error(e).what(), HasSubstr("Fehlertext: 100%s %d\r\nFehlercode: 1"));
}

// The server sends part of a line with no line end and then goes quiet for 300 ms, well past the
// 50 ms time-out. WhoAmI must give up long before the stall ends, and the client must drop the
// connection.
TEST_F(Exchange, StallPastTheReadTimeoutRaisesAndDropsTheConnection) {
    server.Expect().Send("virtualserver_id=1").Stall(300ms);
    auto& c = Connect();
    c.SetTimeout(50);
    const auto start = std::chrono::steady_clock::now();
    TWhoAmIResponse me;
    EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(c.Busy());
    // The late rest of that reply must never pass for the next command's reply.
    EXPECT_THROW(c.Logout(), TTimeoutError);
    EXPECT_TRUE(c.Reply().empty());
    EXPECT_EQ(server.Received().size(), 1u);
}

// A connection closed in the middle of a line is reported as a time-out too, and the partial line
// is never applied to the record.
TEST_F(Exchange, ConnectionClosedMidReplyRaisesTimeout) {
    server.Expect().Send("virtualserver_id=1 client").Close();
    auto& c = Connect();
    TWhoAmIResponse me;
    EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
    EXPECT_EQ(me.virtualserver_id, -1);
    // After the close the client no longer sends, so the next command fails at once as well.
    EXPECT_THROW(c.Logout(), TTimeoutError);
}

// The reply trickles in with 20 ms pauses; none of them reaches the 200 ms time-out, so the
// time-out limits each wait rather than the whole reply.
TEST_F(Exchange, AReplyTricklingInWithinTheReadTimeoutSucceeds) {
    server.Expect().SendInPieces("client_id=5\n\rerror id=0 msg=ok\n\r", 4, 20ms);
    auto& c = Connect();
    c.SetTimeout(200);
    TWhoAmIResponse me;
    c.WhoAmI(me);
    EXPECT_EQ(me.client_id, 5);
}

// An error reply throws but keeps the connection in step, so the next Use reads its own reply.
TEST_F(Exchange, WorksOnAfterAnErrorReply) {
    server.Reply("error id=512 msg=invalid\\sclientID\n\r").Reply("error id=0 msg=ok\n\r");
    auto& c = Connect();
    EXPECT_THROW(c.Use(9, false), TTS3Error);
    c.Use(1, false);
    EXPECT_THAT(server.Received(), ElementsAre("use sid=9", "use sid=1"));
}

// Neither call waits for a reply; the keep-alive is an empty line and leaves LastCommand empty.
TEST_F(Exchange, KeepAliveAndQuitSendWithoutWaiting) {
    server.Expect().Expect();
    auto& c = Connect();
    c.SendKeepAlive();
    EXPECT_EQ(c.LastCommand(), "");
    c.Quit();
    EXPECT_THAT(server.Received(), ElementsAre("", "quit"));
    EXPECT_FALSE(c.Busy());
}

// After a lost connection Quit stays quiet, so it can be called on any path that cleans up.
TEST_F(Exchange, QuitOnALostConnectionStaysQuiet) {
    server.Expect().Close();
    auto& c = Connect();
    TWhoAmIResponse me;
    EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
    EXPECT_NO_THROW(c.Quit());
}

// The callback runs only while FWaitCursor is non-zero: once it is -11, the hook gets -11 before
// the wait and 0 after it, even when the wait ends in a time-out on the partial "half" line.
TEST_F(Exchange, WaitCursorIsShownWhileAwaitingAndResetAfterwards) {
    server.Reply("error id=0 msg=ok\n\r").Expect().Send("half");
    auto& c = Connect();
    std::vector<int> calls;
    c.OnWaitCursor = [&](std::int16_t cursor) { calls.push_back(cursor); };
    c.Logout();
    EXPECT_TRUE(calls.empty());  // FWaitCursor 0: never touched
    c.FWaitCursor = -11;
    c.SetTimeout(30);
    EXPECT_THROW(c.Logout(), TTimeoutError);
    EXPECT_THAT(calls, ElementsAre(-11, 0));
}

// With no reply read yet, CheckError reports success, leaves the id at -1 and keeps no data line.
TEST_F(Exchange, CheckErrorBeforeAnyReplyIsSuccess) {
    auto& c = Connect();
    TError e;
    EXPECT_NO_THROW(c.CheckError(e));
    EXPECT_EQ(e.id, -1);
    EXPECT_EQ(c.LastDataLine(), "");
}

// How a CheckError call ends: no throw, a TTS3Error, or any other TQuorvellError; the catch order
// tests TTS3Error first.
enum class Outcome { kSuccess, kServerError, kUnreadable };

struct ErrorIdCase {
    std::string name, line;
    Outcome outcome;
    std::string detail;  // the id for kServerError; the message's view of the id for kUnreadable
};

// An error line whose id reads as 0 or less is success; an id that reads as a larger number is
// the server's error; an id the client cannot read (or none) never passes for success.
TEST_F(Exchange, OnlyAnIdThatReadsAsZeroOrLessIsSuccess) {
    // The id must be a whole signed 64-bit decimal with at most one sign: 9223372036854775807 is
    // the largest value accepted and one more is refused, and so are 0x10 and 0.5. The message
    // quotes at most 32 bytes of the value and never cuts inside a character, so 31 'a's followed
    // by the two-byte 'ü' (33 bytes in all) are cut to the 31 'a's plus "…". A missing id is shown
    // as "ohne id".
    const ErrorIdCase cases[] = {
        {"success", "error id=0 msg=ok", Outcome::kSuccess, ""},
        {"zero written with a sign", "error id=+0 msg=ok", Outcome::kSuccess, ""},
        {"an error", "error id=1024 msg=invalid\\sserverID", Outcome::kServerError, "1024"},
        {"a negative id", "error id=-5 msg=odd", Outcome::kSuccess, ""},
        {"the largest id", "error id=9223372036854775807 msg=x", Outcome::kServerError,
         "9223372036854775807"},
        {"past 64 bits", "error id=18446744073709551616 msg=too\\sbig", Outcome::kUnreadable,
         "id=18446744073709551616"},
        {"just past the largest", "error id=9223372036854775808 msg=x", Outcome::kUnreadable,
         "id=9223372036854775808"},
        {"letters", "error id=abc msg=x", Outcome::kUnreadable, "id=abc"},
        {"a number followed by more", "error id=0x10 msg=ok", Outcome::kUnreadable, "id=0x10"},
        {"a fraction", "error id=0.5 msg=ok", Outcome::kUnreadable, "id=0.5"},
        {"two signs", "error id=+-0 msg=ok", Outcome::kUnreadable, "id=+-0"},
        {"empty", "error id= msg=ok", Outcome::kUnreadable, "id="},
        {"no id", "error msg=ok", Outcome::kUnreadable, "ohne id"},
        {"an id too long to show", "error id=" + std::string(40, '9') + "\\s msg=x",
         Outcome::kUnreadable, "id=" + std::string(32, '9') + "…"},
        {"cut where a character ends", "error id=" + std::string(31, 'a') + "ü msg=x",
         Outcome::kUnreadable, "id=" + std::string(31, 'a') + "…"},
    };
    // There is one scripted reply per case, in order, and a final ok for Logout; if any case read
    // too much or too little, that Logout would fail.
    for (const auto& c : cases) server.Reply(c.line + "\n\r");
    server.Reply(FakeServer::kOk);
    auto& client = Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the command word "use" matters here, since the error message quotes it.
        client.SendCommand("use sid=1", true, true);
        TError e;
        try {
            client.CheckError(e);
            EXPECT_EQ(c.outcome, Outcome::kSuccess);
            EXPECT_LE(e.id, 0);
        } catch (const TTS3Error& error) {
            EXPECT_EQ(c.outcome, Outcome::kServerError);
            EXPECT_EQ(std::to_string(error.Error.id), c.detail);
        } catch (const TQuorvellError& error) {
            EXPECT_EQ(c.outcome, Outcome::kUnreadable);
            EXPECT_EQ(std::string(error.what()),
                      "Die Antwort des Servers hat nicht die erwartete Form: ihre Fehlerzeile "
                      "nennt keine lesbare Fehlernummer (" +
                          c.detail + ").\r\nBefehlsname: use");
        }
    }
    // The connection stays in step.
    EXPECT_NO_THROW(client.Logout());
}

// A raw line break inside the error line splits it: the part before would pass for the data
// line and the part after for a successful error line. Such a reply is refused, nothing reaches
// a sink, and the next command is read in step.
TEST_F(Exchange, AnErrorLineSplitByARawLineBreakIsRefused) {
    // A raw CR, a raw LF, and a raw CR after a correct error line. Each reply is scripted twice,
    // once for the plain call and once for the streamed call, followed by an ok for Logout; the
    // first ok takes the greeting.
    const char* const replies[] = {
        "error id=1024 msg=invalid\\sserverID\rX\n\r",
        "error id=1024 msg=invalid\nX\n\r",
        "hash=abc|def\n\rerror id=0 msg=ok\rextra\n\r",
    };
    server.Reply(FakeServer::kOk);
    for (const char* reply : replies) server.Reply(reply).Reply(reply).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.Logout();  // takes the greeting
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        try {
            c.ServerSnapshotCreate(false);
            FAIL() << "no exception";
        } catch (const TTS3Error&) {
            FAIL() << "raised as a server's error";
        } catch (const TQuorvellError& e) {
            // A refused reply is a TQuorvellError of its own kind rather than a server error, but
            // it still names the command.
            EXPECT_THAT(e.what(), HasSubstr("Befehlsname: serversnapshotcreate"));
        }
        std::string streamed;
        EXPECT_THROW(c.ServerSnapshotCreate(
                         false, [&](std::string_view piece) { streamed.append(piece); }),
                     TQuorvellError);
        EXPECT_EQ(streamed, "");
        // This Logout succeeds only if the refused reply was read to its end.
        EXPECT_NO_THROW(c.Logout());
    }
}

// Too few values, or a name with a space, throws invalid_argument before anything is sent. Values
// beyond the names are ignored, a space in a value is escaped, and "-32" passes unchanged; the
// server receives a single command.
TEST_F(Exchange, ExecuteParamsRefusesMissingValuesBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.ExecuteParams("serveredit", {"a", "b"}, {"1"}), std::invalid_argument);
    EXPECT_THROW(c.ExecuteParam("serveredit", "bad key", "1"), std::invalid_argument);
    c.ExecuteParams("serveredit", {"virtualserver_name", "virtualserver_maxclients"},
                    {"My Server", "-32", "surplus"});
    EXPECT_THAT(server.Received(),
                ElementsAre(R"(serveredit virtualserver_name=My\sServer virtualserver_maxclients=-32)"));
}

// The server is destroyed when its block ends, which leaves a port that was just freed and that
// refuses the connection; the error text names host and port.
TEST(Connecting, RefusedConnectionNamesHostAndPort) {
    std::uint16_t port;
    {
        FakeServer closed;
        port = closed.Port();
    }
    try {
        TQuorvellTS3 client("127.0.0.1", port, false);
        FAIL() << "connected";
    } catch (const TConnectionError& e) {
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(port)));
    }
}

TEST(Connecting, BracketedHostSelectsIpv6) {
    // The fake server listens on IPv4 only, so the IPv6 form cannot reach it.
    FakeServer server;
    EXPECT_THROW(TQuorvellTS3("[127.0.0.1]", server.Port(), false), TConnectionError);
    // A host name that cannot be resolved also ends in TConnectionError.
    EXPECT_THROW(TQuorvellTS3(std::string(kUnresolvableHost), server.Port(), false), TConnectionError);
}

// Dispose deletes the client and sets the caller's pointer to null, so calling it a second time
// does nothing.
TEST(Dispose, DeletesAndNullsAndIgnoresNull) {
    FakeServer server;
    server.Send(FakeServer::kGreeting);
    TQuorvellTS3* client = new TQuorvellTS3("127.0.0.1", server.Port(), false);
    TQuorvellTS3::Dispose(client);
    EXPECT_EQ(client, nullptr);
    EXPECT_NO_THROW(TQuorvellTS3::Dispose(client));
}

// Only Host and Port are set, so the default transport is raw TCP, as the plain logout line the
// server receives shows.
TEST(Connecting, TheOptionsConnectOverRawTcpAndSshFailsOnARawServer) {
    FakeServer server;
    server.Send(std::string(FakeServer::kGreeting)).Reply(std::string(FakeServer::kOk));
    TConnectOptions options;
    options.Host = "127.0.0.1";
    options.Port = server.Port();
    TQuorvellTS3 client(options);
    client.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));

    // A raw server greets in its own way, which is no SSH banner, and hangs up: the SSH
    // constructor fails on connecting.
    FakeServer raw;
    raw.Send(std::string(FakeServer::kGreeting)).Close();
    options.Port = raw.Port();
    options.Transport = TTransportKind::Ssh;
    // A SHA256 fingerprint in base64 without padding is 43 characters; the handshake fails before
    // the key is ever compared.
    options.HostKey = {"SHA256:" + std::string(43, 'A')};
    EXPECT_THROW(TQuorvellTS3 ssh(options), TConnectionError);
}

// The server sends data without ever ending a line. Once 64 KiB have gathered, the client throws
// TReplyTooLargeError naming the limit and the command, and drops the connection.
TEST_F(Exchange, AReplyPastTheLimitDropsTheConnectionAndNamesTheLimit) {
    server.Expect().SendEndlessly(std::string(1000, 'x'));
    auto& c = Connect();
    c.FMaxReplyBytes = 64 * 1024;
    TWhoAmIResponse me;
    try {
        c.WhoAmI(me);
        FAIL() << "no exception";
    } catch (const TReplyTooLargeError& e) {
        EXPECT_STREQ(e.ClassName(), "TReplyTooLargeError");
        EXPECT_EQ(e.Limit, 64u * 1024);
        EXPECT_EQ(std::string(e.what()),
                  "Die Antwort des Servers ist größer als erlaubt, die Verbindung wurde "
                  "getrennt.\r\nServer: 127.0.0.1:" +
                      std::to_string(server.Port()) +
                      "\r\nBefehlsname: whoami\r\nHöchstgröße: 65536 Bytes");
    }
    EXPECT_FALSE(c.Busy());
    const auto start = Clock::now();
    // Because the connection is gone, Logout fails at once rather than after a read time-out, and
    // sends nothing.
    EXPECT_THROW(c.Logout(), TTimeoutError);
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_EQ(server.Received().size(), 1u);
}

// One capped call: maxReplyBytes and maxSnapshotBytes set the client's two caps (0 means no cap),
// and limitHit is the Limit the exception must name, or 0 when the call must pass.
struct CapCase {
    std::string name;
    std::function<void(TQuorvellTS3&)> call;
    std::uint64_t maxReplyBytes, maxSnapshotBytes;
    std::uint64_t limitHit;  // 0: the reply passes
};

// A snapshot's reply is held to its own cap, streamed or whole, however it was sent; every other
// reply to the cap for small ones.
TEST(ReplyCaps, ASnapshotHasACapOfItsOwnAndEveryOtherReplyTheSmallOne) {
    // The payload is 300 KiB, larger than 64 KiB. A snapshot sent through ServerSnapshotCreate,
    // streamed or whole, or through SendCommand with the command text, is held only to
    // FMaxSnapshotBytes, and every other reply only to FMaxReplyBytes. In the last case the reply
    // cap is 640 KiB, so the list passes, and the 64 KiB snapshot cap plays no part.
    constexpr std::uint64_t kSmall = 64 * 1024;
    const std::string data(300 * 1024, 'x');
    const auto whole = [](TQuorvellTS3& c) { c.ServerSnapshotCreate(false); };
    const auto streamed = [](TQuorvellTS3& c) {
        c.ServerSnapshotCreate(false, [](std::string_view) {});
    };
    const auto sent = [](TQuorvellTS3& c) { c.SendCommand("serversnapshotcreate", true, true); };
    const auto list = [](TQuorvellTS3& c) {
        TServerListResponse servers;
        c.ServerList(false, false, false, false, servers);
    };
    const CapCase cases[] = {
        {"a snapshot past the small cap", whole, kSmall, 0, 0},
        {"a streamed snapshot past the small cap", streamed, kSmall, 0, 0},
        {"a snapshot sent as a plain command", sent, kSmall, 0, 0},
        {"a list past the small cap", list, kSmall, 0, kSmall},
        {"a snapshot past its own cap", whole, 0, kSmall, kSmall},
        {"a streamed snapshot past its own cap", streamed, 0, kSmall, kSmall},
        {"a snapshot as a plain command past its own cap", sent, 0, kSmall, kSmall},
        {"a list under the small cap, the snapshot's being smaller", list, 2 * kSmall * 5, kSmall,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(WithOk("virtualserver_name=" + data));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        client.FMaxReplyBytes = c.maxReplyBytes;
        client.FMaxSnapshotBytes = c.maxSnapshotBytes;
        if (c.limitHit == 0) {
            EXPECT_NO_THROW(c.call(client));
            continue;
        }
        try {
            c.call(client);
            ADD_FAILURE() << "no exception";
        } catch (const TReplyTooLargeError& e) {
            EXPECT_EQ(e.Limit, c.limitHit);
        }
    }
}

// With FMaxReplyBytes at 0, the full 300 KiB value is read and kept.
TEST_F(Exchange, ALimitOfZeroMeansNoLimit) {
    const std::string data(300 * 1024, 'x');
    server.Reply("client_nickname=" + data + "\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    c.FMaxReplyBytes = 0;
    TWhoAmIResponse me;
    c.WhoAmI(me);
    EXPECT_EQ(me.client_nickname.size(), data.size());
}

// Writes fail only when they make no progress for the read time-out. The fake server's small
// receive buffer makes the client's write wait for the server's reads.
TEST(Writing, APeerThatStopsReadingFailsTheWriteAfterTheReadTimeout) {
    // With a small receive buffer and a 5 s stall, a 16 MiB command cannot be written in full. The
    // write must fail after about the 50 ms time-out, not after the stall, and leave the
    // connection dropped.
    FakeServer server;
    server.SmallReceiveBuffer().Send(std::string(FakeServer::kGreeting)).Stall(5s);
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.SetTimeout(50);
    const std::string command = "serversnapshotdeploy " + std::string(16 << 20, 'x');
    const auto start = Clock::now();
    try {
        client.SendCommand(command, true, true);
        FAIL() << "written";
    } catch (const TConnectionError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Senden fehlgeschlagen an 127.0.0.1:"));
        EXPECT_THAT(e.what(), HasSubstr("Zeitüberschreitung"));
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 50ms);
    EXPECT_LT(elapsed, 2s);
    EXPECT_FALSE(client.Busy());
    EXPECT_THROW(client.Logout(), TTimeoutError);
}

// On loopback the kernel lets a blocked writer go on only when about a third of its send buffer
// (megabytes) has drained, so the server reads fast enough for that to take well under one read
// time-out, even on a loaded machine, and the command is large enough to take several in all.
TEST(Writing, ALargeCommandToASlowButSteadyReaderSucceeds) {
    FakeServer server;
    server.Send(std::string(FakeServer::kGreeting)).ExpectSlowly(64 * 1024, 10ms);
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    constexpr auto kReadTimeout = 1000ms;
    client.SetTimeout(static_cast<std::int32_t>(kReadTimeout.count()));
    // 24 << 20 is 25,165,824 bytes of payload, so the write blocks and resumes many times over.
    const std::string command = "serversnapshotdeploy " + std::string(24 << 20, 'x');
    const auto start = Clock::now();
    client.SendCommand(command, false, true);
    // Taking longer than three read time-outs without failing shows that the time-out bounds each
    // stall, not the whole write.
    EXPECT_GT(Clock::now() - start, 3 * kReadTimeout);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    // The comparison is inside EXPECT_TRUE so that a failure does not print two 24 MiB strings.
    EXPECT_TRUE(received[0] == command);
}

// When the sink throws, its own exception reaches the caller unchanged; the client drops the
// connection, so the next Logout fails without sending anything.
TEST_F(Exchange, ASinksOwnFailureReachesTheCallerAndDropsTheConnection) {
    server.Expect().Send(std::string(8000, 'a')).Close();
    auto& c = Connect();
    const auto sink = [](std::string_view) { throw std::runtime_error("disk full"); };
    try {
        c.ServerSnapshotCreate(false, sink);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_FALSE(c.Busy());
    EXPECT_THROW(c.Logout(), TTimeoutError);
    EXPECT_EQ(server.Received().size(), 1u);
}

}  // namespace
}  // namespace quorvell::testing
