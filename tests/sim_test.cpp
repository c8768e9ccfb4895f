/*
 * Runs the quorvell-sim simulator as a separate process and checks, from the outside, what it
 * sends back. Each test starts a SimProcess, or uses RunSimToEnd for runs that are meant to exit,
 * and then talks to it in one of two ways. It either uses the TQuorvellTS3 client through the
 * helpers Connect, LoggedIn, Exchange and DataOf, or uses a RawPeer that writes and reads exact
 * bytes. The raw tests fix the wire format: a greeting first, then every line ended with LF CR.
 * The client tests check how replies, errors and fault options look once the client has parsed
 * them. Fault options written as COMMAND#N count the Nth occurrence over all connections of one
 * process, so the order of calls across connections matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvellTS3A.h"
#include "codec.h"
#include "event_hub.h"
#include "raw_peer.h"
#include "sim_process.h"
#include "sim_test_worlds.h"
#include "snapshot.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The exact bytes that begin every connection, before any reply. Raw tests compare against this
// byte for byte, so the line ends are LF then CR ("\n\r"), not CR LF.
constexpr std::string_view kGreeting =
    "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of "
    "commands and \"help <command>\" for information on a specific command.\n\r";
// The success record, with the same LF CR ending. Raw tests append one of these for each command
// they expect to succeed.
constexpr std::string_view kOkLine = "error id=0 msg=ok\n\r";

// Opens a connection that is not yet logged in, on the loopback address and the port the simulator
// reported.
std::unique_ptr<TQuorvellTS3> Connect(const SimProcess& sim) {
    return std::make_unique<TQuorvellTS3>("127.0.0.1", sim.Port(), false);
}

// Login throws on a refusal, so any client this returns has a successful login behind it.
std::unique_ptr<TQuorvellTS3> LoggedIn(const SimProcess& sim) {
    auto client = Connect(sim);
    client->Login(kUser, kPassword);
    return client;
}

// Sends one command line and gives its error record, failed or not.
TError Exchange(TQuorvellTS3& client, const std::string& line) {
    // CheckError throws TTS3Error for a failed reply, and the catch below turns that into a return
    // value, so callers can compare error ids without a try block. Other exception types, such as
    // TTimeoutError, pass straight through, and tests use EXPECT_THROW to check for them.
    client.SendCommand(line, true, true);
    TError error;
    try {
        client.CheckError(error);
    } catch (const TTS3Error& e) {
        return e.Error;
    }
    return error;
}

// The reply's data line of a command that must succeed.
std::string DataOf(TQuorvellTS3& client, const std::string& line) {
    // EXPECT_EQ rather than ASSERT lets the helper still return the data line; the command text in
    // the message shows which exchange failed.
    const TError error = Exchange(client, line);
    EXPECT_EQ(error.id, 0) << line << ": " << error.msg;
    return client.LastDataLine();
}

// The process id keeps concurrent test processes from sharing a file; the name keeps files of one
// process apart.
std::filesystem::path WriteTempFile(const std::string& name, std::string_view text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvell-sim-test-" + std::to_string(getpid()) + "-" + name);
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // it, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A world file that lives as long as the test.
class TempWorld {
public:
    // Writes the file on construction and removes it on destruction. Tests declare it before their
    // SimProcess, so the simulator is destroyed first and never loses its world file while
    // running.
    TempWorld(const std::string& name, std::string_view text) : FPath(WriteTempFile(name, text)) {}
    ~TempWorld() { std::filesystem::remove(FPath); }
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

// One row of ExpectErrors: a trace name, the command line, and the expected id and msg. The msg is
// compared in its parsed form, with spaces rather than \s.
struct ErrorCase {
    std::string name;
    std::string line;
    std::int64_t id;
    std::string msg;
};

// Rows run in order on one client, so any counted fault the simulator applies carries over from
// one row to the next.
void ExpectErrors(TQuorvellTS3& client, const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TError error = Exchange(client, c.line);
        EXPECT_EQ(error.id, c.id);
        EXPECT_EQ(error.msg, c.msg);
    }
}

TEST(SimStart, PrintsItsPortAndWritesThePortFile) {
    SimProcess sim;
    // The listening line must name the same port that Port() reports.
    EXPECT_EQ(sim.ListeningLine(),
              "quorvell-sim listening on 127.0.0.1:" + std::to_string(sim.Port()));
    std::ifstream in(sim.PortFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The port file holds the port number followed by a single newline, e.g. "40123\n".
    EXPECT_EQ(text, std::to_string(sim.Port()) + "\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(sim.PortFile().parent_path()))
        files.push_back(entry.path().filename().string());
    // The port file's directory must hold that one file and nothing else.
    EXPECT_THAT(files, ElementsAre("port"));  // no temporary name left behind
}

TEST(SimLogin, GreetingComesWithTheFirstReplyAndOnlyTheRightPasswordPasses) {
    SimProcess sim;
    // A fresh connection, so the wrong password is the first command this connection sends.
    auto client = Connect(sim);
    try {
        client->Login(kUser, "wrong");
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 520);
        EXPECT_EQ(e.Error.msg, "invalid loginname or password");
        EXPECT_EQ(e.Error.command, "login");
    }
    // The greeting's two lines come back in the same Reply as the first answer. The raw error line
    // keeps its escapes (\s for each space), while e.Error.msg above holds the unescaped text.
    EXPECT_THAT(client->Reply(),
                ElementsAre("TS3",
                            "Welcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a "
                            "list of commands and \"help <command>\" for information on a "
                            "specific command.",
                            "error id=520 msg=invalid\\sloginname\\sor\\spassword"));
    // 518 shows that the failed login left the connection logged out.
    EXPECT_EQ(Exchange(*client, "serverlist").id, 518);
    client->Login(kUser, kPassword);
    // The greeting was already taken with the first reply, so only the ok line is left.
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    EXPECT_EQ(Exchange(*client, "serverlist").id, 0);
}

// As behind an SSH server that checked the login and relays the channel to the plain port.
TEST(SimLogin, RawLoggedInStartsEveryPlainConnectionLoggedIn) {
    // Two connections in turn show that the option applies to each new connection, not only the
    // first.
    SimProcess sim({"--raw-logged-in"});
    for (int connection = 0; connection < 2; ++connection) {
        auto client = Connect(sim);
        EXPECT_EQ(Exchange(*client, "serverlist").id, 0);
        EXPECT_EQ(Exchange(*client, "use sid=1").id, 0);
    }
}

TEST(SimLogin, GreetingBytesAndATerminalStyleLogin) {
    SimProcess sim;
    RawPeer peer(sim.Port());
    // RawPeer::Read returns exactly the requested count of bytes, so the greeting must arrive
    // whole before anything is sent.
    EXPECT_EQ(peer.Read(kGreeting.size()), kGreeting);
    // A person types "login NAME PASSWORD" and ends the line with CR LF.
    peer.Send("login serveradmin quorvell-demo\r\n");
    // Even though the command ended with CR LF, the reply still ends with LF CR.
    EXPECT_EQ(peer.Read(kOkLine.size()), kOkLine);
}

TEST(SimCommands, DefaultWorldServers) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    // With -short, each entry carries only id, port and status, and entries are joined by '|'.
    EXPECT_EQ(DataOf(*client, "serverlist -short"),
              "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online|"
              "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline|"
              "virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online|"
              "virtualserver_id=4 virtualserver_port=10000 virtualserver_status=online");
    const std::string list = DataOf(*client, "serverlist");
    // SplitEntries splits on '|'. The names below contain spaces, so ValueOf must return values in
    // their unescaped form.
    const auto entries = SplitEntries(list);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(ValueOf("virtualserver_name", entries[0]), "Quorvell Demo – Grüße aus München");
    EXPECT_EQ(ValueOf("virtualserver_name", entries[2]), "東京ゲーム部 🎧");
    EXPECT_EQ(ValueOf("virtualserver_name", entries[3]), "Große Lounge 🎧 Übersee");
    // A stopped server reports no clients and no uptime, as a real one does.
    EXPECT_EQ(Int64Of("virtualserver_clientsonline", entries[1]), -1);
    // The configured maximum is still reported for a stopped server.
    EXPECT_EQ(Int64Of("virtualserver_maxclients", entries[1]), 16);
}

TEST(SimCommands, PermGetByIdAndByName) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    // Looking a permission up by permid and by permsid gives the same three fields.
    EXPECT_EQ(DataOf(*client, "permget permid=4"),
              "permsid=b_serverinstance_virtualserver_list permid=4 permvalue=1");
    EXPECT_EQ(DataOf(*client, "permget permsid=b_virtualserver_delete"),
              "permsid=b_virtualserver_delete permid=9 permvalue=0");
    TPermGetResponse permission;
    // The typed call parses the same record into TPermGetResponse.
    client->PermGet(28, permission);
    EXPECT_EQ(permission.permsid, "b_virtualserver_snapshot_create");
    EXPECT_EQ(permission.permvalue, 1);
}

TEST(SimCommands, DeniedCommandNamesThePermissionTheServerCanLookUp) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    // The default login lacks permission 9 (b_virtualserver_delete), so the command is refused.
    client->SendCommand("serverdelete sid=1", true, true);
    EXPECT_THAT(
        client->Reply(),
        ElementsAre("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=9"));
    TError error;
    try {
        client->CheckError(error);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.failed_permid, 9);
        // The client turns failed_permid into "#ID (name)" by looking the id up; 9 is the id that
        // permget permsid=b_virtualserver_delete returned above.
        EXPECT_EQ(e.Error.failed_permission, "#9 (b_virtualserver_delete)");
        EXPECT_EQ(e.Error.command, "serverdelete");
    }
}

TEST(SimFraming, AcceptsLfAloneAndCrLfAndIgnoresKeepAlives) {
    SimProcess sim;
    // Not logged in: version is answered without a login.
    auto client = Connect(sim);
    client->SendKeepAlive();
    // The line end is written into the command text itself, so the simulator first sees LF alone
    // and then CR LF.
    client->SendCommand("version\n", true, false);
    EXPECT_EQ(client->LastDataLine(), "version=3.13.7 build=1655727713 platform=Linux");
    client->SendCommand("version\r\n", true, false);
    EXPECT_THAT(client->Reply(),
                ElementsAre("version=3.13.7 build=1655727713 platform=Linux", "error id=0 msg=ok"));
    client->SendKeepAlive();
    client->Login(kUser, kPassword);
    // Had the empty lines been answered, those answers would stand here instead.
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
}

TEST(SimFraming, QuitAnswersThenCloses) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    // quit gets an ok record before the socket is closed.
    client->SendCommand("quit", true, true);
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    client->SetTimeout(2000);
    // Once the connection is closed, the next exchange gets no answer and ends in a timeout after
    // the 2000 ms set above.
    EXPECT_THROW(Exchange(*client, "version"), TTimeoutError);
}

TEST(SimConnections, EachHasItsOwnLoginAndServer) {
    SimProcess sim;
    auto first = LoggedIn(sim);
    auto second = Connect(sim);
    // The first connection's login does not carry over: the second connection is still refused
    // with 518.
    EXPECT_EQ(Exchange(*second, "serverlist").id, 518);
    second->Login(kUser, kPassword);
    first->Use(3, false);
    second->Use(2, true);
    TWhoAmIResponse a, b;
    first->WhoAmI(a);
    second->WhoAmI(b);
    EXPECT_EQ(a.virtualserver_id, 3);
    EXPECT_EQ(b.virtualserver_id, 2);
    // Each connection gets its own client id as well as its own selected server.
    EXPECT_NE(a.client_id, b.client_id);
}

TEST(SimWorldFile, LoginSnapshotsPermissionsAndDenialsComeFromTheFile) {
    // kSmallWorld replaces the default world, so the default login below must fail.
    const TempWorld world("small.txt", kSmallWorld);
    SimProcess sim({"--world", world.Path()});
    auto client = Connect(sim);
    EXPECT_THROW(client->Login(kUser, kPassword), TTS3Error);
    // The password stands escaped in the file and arrives escaped on the wire.
    EXPECT_THROW(client->Login("tester", "geheim\\sWort"), TTS3Error);
    // Given the plain password, the client escapes the space to \s on the wire, which matches the
    // escaped form stored in the file.
    client->Login("tester", "geheim Wort");
    client->Use(7, false);
    // Server 7's snapshot comes from the file and is returned in its escaped form.
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"),
              "virtualserver_name=Prüfstand\\s🎧|channel_id=1 channel_name=Ü\\s\\p\\s😀");
    client->Use(8, true);
    // Server 8 has no snapshot in the file, so the data line is empty and the error id is 0.
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), "");
    // permid 50 exists only in this world's perm lines.
    EXPECT_EQ(DataOf(*client, "permget permid=50"), "permsid=b_test_perm permid=50 permvalue=3");
    try {
        client->SendCommand("serverstart sid=7", true, true);
        TError error;
        client->CheckError(error);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 2568);
        // This world lacks permission 10, so the client falls back on its own guess.
        EXPECT_EQ(e.Error.failed_permission, "#10 (b_virtualserver_start_any?)");
    }
}

// The table of bad worlds is read in-process; here the process reports one, as it reports all.
TEST(SimWorldFile, BadFilesEndTheRunWithTwoAndTheFileAndLine) {
    const TempWorld world("bad.txt", "login a b\nplanet x\n");
    const SimRun run = RunSimToEnd({"--world", world.Path()});
    EXPECT_EQ(run.exitCode, 2);
    // The whole of stderr is compared: the message is the file, the line and the reason, with no
    // usage text after it.
    EXPECT_EQ(run.err, "quorvell-sim: " + world.Path() +
                           ":2: unknown line kind \"planet\" (expected login, server, snapshot, "
                           "perm, deny, event, events, channel, file or folder)\n");
    EXPECT_EQ(run.out, "");
    // A file that cannot be read also ends the run with exit code 2.
    const SimRun missing = RunSimToEnd({"--world", "/nonexistent/world.txt"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "quorvell-sim: /nonexistent/world.txt: cannot be read\n");
}

TEST(SimOptions, HelpAndBadOptions) {
    const SimRun help = RunSimToEnd({"--help"});
    // --help prints the usage text to stdout and exits 0.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith("usage: quorvell-sim [options]\n"));
    EXPECT_EQ(help.err, "");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string firstLine;
    };
    // Each row's first stderr line gives the accepted range or form. For example, 70000 is above
    // 65535 for --port, and 255 is below 256 for --snapshot-bytes N.
    const Case cases[] = {
        {"unknown option", {"--bogus"}, "quorvell-sim: unknown option \"--bogus\""},
        {"port too large",
         {"--port", "70000"},
         "quorvell-sim: --port needs a number from 0 to 65535, got \"70000\""},
        {"value missing", {"--world"}, "quorvell-sim: --world needs a value"},
        {"fail without id",
         {"--fail", "use"},
         "quorvell-sim: --fail: expected COMMAND=ID or COMMAND#N=ID, got \"use\""},
        {"occurrence 0",
         {"--stall", "use#0"},
         "quorvell-sim: --stall: the occurrence after \"#\" must be 1 or more: \"use#0\""},
        {"empty command",
         {"--close-after", ""},
         "quorvell-sim: --close-after: expected a command word, got \"\""},
        {"negative delay",
         {"--delay", "-1"},
         "quorvell-sim: --delay needs a number from 0 to 3600000, got \"-1\""},
        {"no connections",
         {"--max-connections", "0"},
         "quorvell-sim: --max-connections needs a number from 1 to 1000000000, got \"0\""},
        {"flood without a window",
         {"--flood", "10"},
         "quorvell-sim: --flood needs N/S (N commands per S seconds), got \"10\""},
        {"flood of no commands",
         {"--flood", "0/3"},
         "quorvell-sim: --flood N needs a number from 1 to 1000000, got \"0\""},
        {"flood window not a number",
         {"--flood", "10/x"},
         "quorvell-sim: --flood S needs a number from 1 to 86400, got \"x\""},
        {"negative warnings",
         {"--flood-warnings", "-1"},
         "quorvell-sim: --flood-warnings needs a number from 0 to 1000, got \"-1\""},
        {"ban of no time",
         {"--flood-ban", "0"},
         "quorvell-sim: --flood-ban needs a number from 1 to 31536000, got \"0\""},
        {"reading nothing",
         {"--slow-read", "0"},
         "quorvell-sim: --slow-read needs a number from 1 to 1000000000000, got \"0\""},
        {"snapshot size without a server",
         {"--snapshot-bytes", "5000"},
         "quorvell-sim: --snapshot-bytes needs SID=N, got \"5000\""},
        {"snapshot too small",
         {"--snapshot-bytes", "1=255"},
         "quorvell-sim: --snapshot-bytes N needs a number from 256 to 1099511627776, got \"255\""},
        {"endless reply of no command",
         {"--endless-reply", ""},
         "quorvell-sim: --endless-reply: expected a command word, got \"\""},
        {"error text without fields",
         {"--fail-text", "use=524"},
         "quorvell-sim: --fail-text: expected COMMAND=ID:FIELDS or COMMAND#N=ID:FIELDS, got "
         "\"use=524\""},
        {"error text with a bad byte",
         {"--fail-text", "use=1:msg=\\xzz"},
         "quorvell-sim: --fail-text: \\x needs two hex digits: \"msg=\\xzz\""},
        {"ssh port too large",
         {"--ssh-port", "65536"},
         "quorvell-sim: --ssh-port needs a number from 0 to 65535, got \"65536\""},
        {"unknown ssh login method",
         {"--ssh-port", "0", "--ssh-auth", "publickey"},
         "quorvell-sim: --ssh-auth needs password, keyboard-interactive or both, got "
         "\"publickey\""},
        {"host key without ssh",
         {"--host-key", "key"},
         "quorvell-sim: --host-key needs --ssh-port"},
        {"auth log without ssh",
         {"--ssh-auth-log", "log", "--ssh-auth", "both"},
         "quorvell-sim: --ssh-auth-log needs --ssh-port"},
        {"unknown ssh fault",
         {"--ssh-port", "0", "--ssh-fault", "slow-auth"},
         "quorvell-sim: --ssh-fault needs silent-auth, empty-kbdint, stderr-flood, "
         "stderr-chatter or zlib-only, got \"slow-auth\""},
        {"ssh fault without ssh",
         {"--ssh-fault", "silent-auth"},
         "quorvell-sim: --ssh-fault needs --ssh-port"},
        {"no query time-out",
         {"--query-timeout", "0"},
         "quorvell-sim: --query-timeout needs a number from 1 to 86400, got \"0\""},
        {"no events",
         {"--events", "0"},
         "quorvell-sim: --events needs a number from 1 to 1000000000000, got \"0\""},
        {"event inside the reply of no command",
         {"--event-mid-reply", "version#0"},
         "quorvell-sim: --event-mid-reply: the occurrence after \"#\" must be 1 or more: "
         "\"version#0\""},
    };
    // Every bad option ends the run with 2: the error line first, then the usage text, all on
    // stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimRun run = RunSimToEnd(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // find('\n') gives the end of the first line; if there were no newline, npos would make
        // substr take the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
        EXPECT_THAT(run.err, HasSubstr("\nusage: quorvell-sim [options]\n"));
        EXPECT_EQ(run.out, "");
    }
}

TEST(SimOptions, AGeneratedSnapshotNeedsAServerOfTheWorld) {
    // The value has the right form, but server 9 is not in the default world, so the check happens
    // after the world is known. Here stderr holds only the message, with no usage text.
    const SimRun run = RunSimToEnd({"--snapshot-bytes", "9=1000"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "quorvell-sim: --snapshot-bytes: the world has no server 9\n");
    EXPECT_EQ(run.out, "");
}

TEST(SimOptions, APortInUseEndsTheRunWithOne) {
    SimProcess sim;
    const std::string port = std::to_string(sim.Port());
    // A second process asked for a port the first already holds fails at run time, which gives
    // exit code 1 rather than the 2 used for bad input.
    const SimRun run = RunSimToEnd({"--port", port});
    EXPECT_EQ(run.exitCode, 1);
    // After the fixed prefix comes the operating system's reason, which varies, so only the start
    // is matched.
    EXPECT_THAT(run.err, StartsWith("quorvell-sim: cannot listen on 127.0.0.1:" + port + ": "));
    EXPECT_EQ(run.out, "");
}

TEST(SimFaults, DelayHoldsBackEveryReply) {
    SimProcess sim({"--delay", "300"});
    auto impatient = Connect(sim);
    // A 30 ms timeout against replies held back 300 ms makes the login time out.
    impatient->SetTimeout(30);
    EXPECT_THROW(impatient->Login(kUser, kPassword), TTimeoutError);
    // With the client's usual timeout, the same 300 ms delay is waited out.
    auto patient = LoggedIn(sim);
    TVersionResponse version;
    patient->Version(version);
    EXPECT_EQ(version.version, "3.13.7");
}

TEST(SimFaults, StallSilencesOneOccurrenceCountedOverAllConnections) {
    // serverlist#2 stalls only the second serverlist over all connections; whoami with no count
    // stalls every occurrence.
    SimProcess sim({"--stall", "serverlist#2", "--stall", "whoami"});
    auto first = LoggedIn(sim);
    auto second = LoggedIn(sim);
    // The first serverlist is answered; the second, sent on the other connection, is the one that
    // is held.
    EXPECT_EQ(Exchange(*first, "serverlist").id, 0);
    second->SetTimeout(50);
    EXPECT_THROW(Exchange(*second, "serverlist"), TTimeoutError);
    // The third occurrence is answered again.
    EXPECT_EQ(Exchange(*first, "serverlist").id, 0);
    first->SetTimeout(50);
    EXPECT_THROW(Exchange(*first, "whoami"), TTimeoutError);
    auto third = LoggedIn(sim);  // a stalled connection holds up no other
    third->SetTimeout(50);
    EXPECT_THROW(Exchange(*third, "whoami"), TTimeoutError);
}

TEST(SimFaults, CloseMidReplySendsHalfTheReplyThenEnds) {
    SimProcess sim({"--close-mid-reply", "serversnapshotcreate"});
    RawPeer peer(sim.Port());
    // Commands separated by LF CR are also accepted. The whole script goes in one write, and the
    // peer then reads until the simulator closes the socket.
    peer.Send("login serveradmin quorvell-demo\n\ruse sid=3\n\rserversnapshotcreate\n\r");
    // Expected here: the full reply to serversnapshotcreate is the snapshot line plus the ok line,
    // and only its first half (integer division) is sent before the close.
    const std::string reply = std::string(kSnapshot3) + "\n\r" + std::string(kOkLine);
    EXPECT_EQ(peer.ReadToEnd(), std::string(kGreeting) + std::string(kOkLine) +
                                    std::string(kOkLine) + reply.substr(0, reply.size() / 2));
    auto client = LoggedIn(sim);
    client->Use(3, false);
    // The option has no count, so a later snapshot on another connection is also cut off, and the
    // client ends in a timeout.
    EXPECT_THROW(Exchange(*client, "serversnapshotcreate"), TTimeoutError);
}

// The events come as the simulator writes them: between the reply's lines, whole and in order.
TEST(SimFaults, EventOptionsPutAnEventInsideReplies) {
    // --event-before-data is set on whoami, which the raw script does not send. use#2 gets the
    // event before its error line, and version gets it between its data line and its error line.
    SimProcess sim({"--event-before-data", "whoami", "--event-before-error", "use#2",
                    "--event-mid-reply", "version"});
    RawPeer peer(sim.Port());
    peer.Send("login serveradmin quorvell-demo\nuse sid=3\nuse sid=1\nversion\nquit\n");
    const std::string event(sim::kSampleEvent);
    // Expected order: greeting, login ok, first use ok, event then ok for the second use, the
    // version data line, event, ok, then the ok for quit.
    EXPECT_EQ(peer.ReadToEnd(),
              std::string(kGreeting) + std::string(kOkLine) + std::string(kOkLine) + event +
                  std::string(kOkLine) + "version=3.13.7 build=1655727713 platform=Linux\n\r" +
                  event + std::string(kOkLine) + std::string(kOkLine));
    // The client takes the line before its data line for an event, as it must.
    auto client = LoggedIn(sim);
    // The event line comes before whoami's data, and DataOf still returns the data line. With no
    // server selected, that data line starts with status unknown.
    EXPECT_THAT(DataOf(*client, "whoami"), StartsWith("virtualserver_status=unknown"));
}

TEST(SimFaults, ByteByByteRepliesArriveWhole) {
    // The simulator writes every reply one byte at a time; Read must still collect the greeting
    // and the whole version reply.
    SimProcess sim({"--byte-by-byte"});
    RawPeer peer(sim.Port());
    peer.Send("version\n");
    const std::string versionReply =
        "version=3.13.7 build=1655727713 platform=Linux\n\rerror id=0 msg=ok\n\r";
    const std::size_t total = kGreeting.size() + versionReply.size();
    EXPECT_EQ(peer.Read(total), std::string(kGreeting) + versionReply);
    auto client = LoggedIn(sim);
    client->Use(4, false);
    // A large multi-line reply sent in single bytes must equal the snapshot the demo world holds
    // for server 4.
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), DemoWorldSnapshot(4));
}

TEST(SimFaults, FailAnswersWithTheGivenErrorOnceOrAlways) {
    // use=1024 fails every use; serverlist#2=2568 fails only the second serverlist over both
    // connections; version fails always. serverdelete=2568 repeats the error a real denial gives.
    SimProcess sim({"--fail", "use=1024", "--fail", "serverlist#2=2568", "--fail", "version=3329",
                    "--fail", "serverdelete=2568"});
    auto first = LoggedIn(sim);
    auto second = LoggedIn(sim);
    EXPECT_EQ(Exchange(*first, "serverlist").id, 0);
    const TError denied = Exchange(*second, "serverlist");
    EXPECT_EQ(denied.id, 2568);
    EXPECT_EQ(denied.msg, "insufficient client permissions");
    // An injected 2568 still carries a failed_permid, 4 for serverlist, which the client then
    // looks up by name.
    EXPECT_EQ(denied.failed_permid, 4);
    EXPECT_EQ(denied.failed_permission, "#4 (b_serverinstance_virtualserver_list)");
    ExpectErrors(*first, {
                             {"third serverlist", "serverlist", 0, "ok"},
                             {"use of a real server", "use sid=1", 1024, "invalid serverID"},
                             {"use again", "use port=9987", 1024, "invalid serverID"},
                             {"version", "version", 3329, "connection failed, you are banned"},
                         });
    // The injected denial of serverdelete names permission 9, the same as the real denial tested
    // above.
    EXPECT_EQ(Exchange(*first, "serverdelete sid=1").failed_permid, 9);
}

TEST(SimFaults, FailedLoginLeavesTheConnectionLoggedOut) {
    SimProcess sim({"--fail", "login#1=520"});
    auto client = Connect(sim);
    // The first login fails even with the right password, because the fault replaces the answer.
    EXPECT_EQ(Exchange(*client, "login serveradmin quorvell-demo").id, 520);
    EXPECT_EQ(Exchange(*client, "serverlist").id, 518);
    client->Login(kUser, kPassword);
    // The fault was for the first occurrence only, so the second login passes.
    EXPECT_EQ(Exchange(*client, "serverlist").id, 0);
}

TEST(SimFaults, CloseAfterAnswersThenEnds) {
    SimProcess sim({"--close-after", "use#1"});
    auto first = LoggedIn(sim);
    // Use does not throw: the first use is answered before the connection is closed.
    first->Use(1, false);
    first->SetTimeout(2000);
    EXPECT_THROW(Exchange(*first, "version"), TTimeoutError);
    auto second = LoggedIn(sim);
    second->Use(1, false);
    // The second connection's use is the second occurrence, so it stays open.
    EXPECT_EQ(Exchange(*second, "version").id, 0);
}

TEST(SimFaults, EndlessReplyNeverEndsAndHoldsUpNoOtherConnection) {
    SimProcess sim({"--endless-reply", "version"});
    RawPeer endless(sim.Port());
    endless.Send("version\n");
    // 8 << 20 is 8,388,608 bytes, which is read in full from a reply that never ends.
    const std::string got = endless.Read(8 << 20);
    ASSERT_GE(got.size(), std::size_t{8 << 20});
    EXPECT_EQ(got.substr(0, kGreeting.size()), kGreeting);
    // After the greeting, none of those bytes is a line end, so no line of the reply is ever
    // complete.
    EXPECT_EQ(got.find_first_of("\n\r", kGreeting.size()), std::string::npos);
    auto other = LoggedIn(sim);
    EXPECT_EQ(Exchange(*other, "serverlist").id, 0);
    // The endless writer now waits on a peer that reads no more; a stop still ends it.
    EXPECT_EQ(sim.Signal(SIGTERM, 5s), 0);
}

// A list that never ends stops at the cap for every reply but a snapshot's, long before the cap
// a snapshot has.
TEST(SimFaults, AnEndlessServerListEndsAtTheClientsCapForSmallReplies) {
    SimProcess sim({"--endless-reply", "serverlist"});
    auto client = LoggedIn(sim);
    // 64 << 20 is 67,108,864 bytes, the client's cap for replies.
    ASSERT_EQ(client->FMaxReplyBytes, std::uint64_t{64} << 20);
    TServerListResponse servers;
    try {
        client->ServerList(false, false, false, false, servers);
        FAIL() << "no exception";
    } catch (const TReplyTooLargeError& e) {
        // The cap stops the reply once it is passed, and the exception reports that same limit.
        EXPECT_EQ(e.Limit, std::uint64_t{64} << 20);
    }
    // A reply cut off by the cap fills in no partial result.
    EXPECT_TRUE(servers.virtualserver_id.empty());
    EXPECT_EQ(sim.Signal(SIGTERM, 5s), 0);
}

TEST(SimFaults, FailTextReachesTheClientWithItsControlBytes) {
    // The \x escapes in the option become raw bytes in the error line, and the space splits msg
    // from extra_msg. #1 limits the fault to the first use.
    SimProcess sim({"--fail-text",
                    "use#1=1538:msg=\\x1b[2J\\x1b]0;pwned\\x07rot\\xc2\\x9b\\x7f "
                    "extra_msg=\\x1b[31mx"});
    auto client = LoggedIn(sim);
    const TError error = Exchange(*client, "use sid=1");
    EXPECT_EQ(error.id, 1538);
    // The bytes reach the parsed msg unchanged.
    EXPECT_EQ(error.msg, "\x1b[2J\x1b]0;pwned\x07rot\xc2\x9b\x7f");
    // The raw line holds the same bytes, since only \s and the other escapes are touched when
    // parsing.
    EXPECT_THAT(client->Reply(),
                ElementsAre("error id=1538 msg=\x1b[2J\x1b]0;pwned\x07rot\xc2\x9b\x7f "
                            "extra_msg=\x1b[31mx"));
    EXPECT_EQ(Exchange(*client, "use sid=1").id, 0);  // only the first use
}

TEST(SimFaults, SlowReadTricklesALargeDeployAndStoresItWhole) {
    // The simulator takes in at most 100000 bytes a second.
    SimProcess sim({"--slow-read", "100000"});
    const std::string snapshot = sim::SnapshotText::Generated(150'000).Text();
    RawPeer peer(sim.Port());
    peer.Send("login serveradmin quorvell-demo\nuse sid=1\n");
    const std::string head = std::string(kGreeting) + std::string(kOkLine) + std::string(kOkLine);
    // The login and use replies are read first, so the timing below covers only the deploy and the
    // create.
    EXPECT_EQ(peer.Read(head.size()), head);
    const auto start = std::chrono::steady_clock::now();
    peer.Send("serversnapshotdeploy " + snapshot + "\nserversnapshotcreate\n");
    const std::string replies = std::string(kOkLine) + snapshot + "\n\r" + std::string(kOkLine);
    // EXPECT_TRUE on == reports a mismatch without printing both strings, which run past 150 kB
    // each here.
    EXPECT_TRUE(peer.Read(replies.size()) == replies);
    // 150 kB at 100 kB/s: the simulator cannot have taken it in much faster.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

// A write fails only when no byte moves for the read time-out: 20 MB to a server that takes in
// 1 MB a second goes through the client with its usual 5000 ms, though the write takes 20 s.
TEST(SimFaults, ATwentyMegabyteDeployToAServerReadingAMegabyteASecondSucceeds) {
    SimProcess sim({"--slow-read", "1000000"});
    const std::string snapshot = sim::SnapshotText::Generated(20'000'000).Text();
    auto client = LoggedIn(sim);
    client->Use(1, false);
    const auto start = std::chrono::steady_clock::now();
    // Each write makes progress every second, so the 5000 ms read timeout is never reached even
    // though the deploy takes about 20 s.
    client->ServerSnapshotDeploy(snapshot, false);
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    // The simulator did read slowly: far longer than one read time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    // Reading the snapshot back shows that the server stored all 20,000,000 bytes.
    EXPECT_EQ(client->ServerSnapshotCreate(false), snapshot);
}

TEST(SimFlood, RefusedThenBannedAndNewConnectionsTurnedAway) {
    // Three commands per 60 s are allowed, one refusal is a warning, and the next offence brings a
    // 600 s ban.
    SimProcess sim({"--flood", "3/60", "--flood-warnings", "1", "--flood-ban", "600"});
    auto client = LoggedIn(sim);
    // The login counts toward the window, so these two versions are commands 2 and 3 of 3.
    EXPECT_EQ(Exchange(*client, "version").id, 0);
    EXPECT_EQ(Exchange(*client, "version").id, 0);
    const TError refused = Exchange(*client, "version");
    EXPECT_EQ(refused.id, 524);
    EXPECT_EQ(refused.msg, "client is flooding");
    // Seconds until the login leaves the window; a second only if this machine was very slow.
    EXPECT_THAT(client->Reply(),
                ElementsAre(MatchesRegex("error id=524 msg=client\\\\sis\\\\sflooding "
                                         "extra_msg=please\\\\swait\\\\s(60|59)\\\\sseconds")));
    // The warning was used up, so this command brings the ban instead of another refusal.
    EXPECT_EQ(Exchange(*client, "whoami").id, 3329);
    EXPECT_THAT(client->Reply(),
                ElementsAre("error id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned "
                            "extra_msg=you\\smay\\sretry\\sin\\s600\\sseconds"));
    client->SetTimeout(2000);
    EXPECT_THROW(Exchange(*client, "version"), TTimeoutError);  // closed

    // The ban holds for the address, so a new connection's login is also answered with 3329.
    auto next = Connect(sim);
    try {
        next->Login(kUser, kPassword);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 3329);
    }
    EXPECT_THAT(next->Reply().back(),
                MatchesRegex("error id=3329 msg=connection\\\\sfailed,\\\\syou\\\\sare\\\\sbanned "
                             "extra_msg=you\\\\smay\\\\sretry\\\\sin\\\\s(600|599)\\\\sseconds"));
}

TEST(SimFlood, InstanceInfoGivesTheClientTheLimits) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::int64_t commands, seconds, ban;
    };
    const Case cases[] = {
        {"off", {}, 10, 3, 600},
        {"flood and ban set", {"--flood", "7/2", "--flood-ban", "45"}, 7, 2, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.args);
        auto client = LoggedIn(sim);
        TInstanceInfoResponse info;
        client->InstanceInfo(info);
        EXPECT_EQ(info.serverinstance_serverquery_flood_commands, c.commands);
        EXPECT_EQ(info.serverinstance_serverquery_flood_time, c.seconds);
        EXPECT_EQ(info.serverinstance_serverquery_ban_time, c.ban);
        // The file transfer port is the same in both runs.
        EXPECT_EQ(info.serverinstance_filetransfer_port, 30033);
    }
}

// A world's script and the events of other connections reach a registered connection while it
// sends nothing.
TEST(SimEvents, ScriptedAndRaisedEventsArriveBetweenCommands) {
    // Two scripted events are appended to kSmallWorld.
    const TempWorld world("events.txt", std::string(kSmallWorld) +
                                            "event 0 notifycliententerview cfid=0 ctid=1 "
                                            "reasonid=0 clid=9 client_nickname=Zoë\\s🎧\n"
                                            "event 150 notifyclientleftview cfid=1 ctid=0 "
                                            "reasonid=8 clid=9\n");
    SimProcess sim({"--world", world.Path()});
    RawPeer listener(sim.Port());
    listener.Send("login tester geheim\\sWort\nuse sid=7\nservernotifyregister event=server\n"
                  "servernotifyregister event=textprivate\n");
    const std::string enter =
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Zoë\\s🎧\n\r";
    const std::string left = "notifyclientleftview cfid=1 ctid=0 reasonid=8 clid=9\n\r";
    // The script starts with the first registration: its first event comes before the second
    // registration is answered.
    const std::string expected = std::string(kGreeting) + std::string(kOkLine) +
                                 std::string(kOkLine) + std::string(kOkLine) + enter +
                                 std::string(kOkLine) + left;
    // Read blocks until that many bytes arrive, so the second scripted event must also come while
    // the listener sends nothing.
    EXPECT_EQ(listener.Read(expected.size()), expected);

    RawPeer sender(sim.Port());
    sender.Send("login tester geheim\\sWort\nuse sid=7\nsendtextmessage targetmode=1 target=1 "
                "msg=Grüß\\sGott\\s\\p\\s😀\nquit\n");
    // The sender quits, so ReadToEnd returns once its four ok lines are through.
    EXPECT_EQ(sender.ReadToEnd(), std::string(kGreeting) + std::string(kOkLine) +
                                      std::string(kOkLine) + std::string(kOkLine) +
                                      std::string(kOkLine));
    // The listener registered for textprivate and so receives the message. It arrives with the
    // sender's id, 2, and the sender's login name as invokername and invokeruid.
    const std::string message =
        "notifytextmessage targetmode=1 msg=Grüß\\sGott\\s\\p\\s😀 target=1 invokerid=2 "
        "invokername=tester invokeruid=tester\n\r";
    EXPECT_EQ(listener.Read(message.size()), message);
    listener.Send("quit\n");
    // After quit, only its ok line remains, so no other bytes were queued for the listener.
    EXPECT_EQ(listener.ReadToEnd(), std::string(kOkLine));
}

TEST(SimEvents, ABurstOfEventsArrivesWhole) {
    constexpr std::size_t kCount = 200'000;
    SimProcess sim({"--events", std::to_string(kCount)});
    RawPeer peer(sim.Port());
    peer.Send("login serveradmin quorvell-demo\nuse sid=1\nservernotifyregister event=server\n");
    const std::string head = std::string(kGreeting) + std::string(kOkLine) +
                             std::string(kOkLine) + std::string(kOkLine);
    // 200,000 events of equal size follow the three ok lines.
    const std::string got = peer.Read(head.size() + kCount * sim::kSampleEvent.size());
    ASSERT_EQ(got.size(), head.size() + kCount * sim::kSampleEvent.size());
    EXPECT_EQ(got.substr(0, head.size()), head);
    bool whole = true;
    // Each step moves one event's length; a lost, torn or interleaved event would shift the bytes,
    // so a slice would no longer match. The loop stops at the first mismatch.
    for (std::size_t at = head.size(); at < got.size() && whole; at += sim::kSampleEvent.size())
        whole = got.compare(at, sim::kSampleEvent.size(), sim::kSampleEvent) == 0;
    EXPECT_TRUE(whole);
    peer.Send("quit\n");
    EXPECT_EQ(peer.ReadToEnd(), std::string(kOkLine));
}

TEST(SimEvents, QueryTimeoutEndsAnIdleConnectionWithoutAWord) {
    // A connection that sends nothing for 2 s is closed.
    SimProcess sim({"--query-timeout", "2"});
    RawPeer idle(sim.Port());
    const auto start = std::chrono::steady_clock::now();
    idle.Send("login serveradmin quorvell-demo\n");
    // After the login's ok the idle connection gets nothing more, only the close.
    EXPECT_EQ(idle.ReadToEnd(), std::string(kGreeting) + std::string(kOkLine));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    // A connection that goes on sending commands stays, longer than the time-out.
    RawPeer busy(sim.Port());
    busy.Send("login serveradmin quorvell-demo\n");
    std::string expected = std::string(kGreeting) + std::string(kOkLine);
    // 8 commands 300 ms apart span 2.4 s, longer than the 2 s timeout, yet each one is answered.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(300ms);
        busy.Send("version\n");
        expected += "version=3.13.7 build=1655727713 platform=Linux\n\r" + std::string(kOkLine);
    }
    busy.Send("quit\n");
    EXPECT_EQ(busy.ReadToEnd(), expected + std::string(kOkLine));
}

TEST(SimSnapshots, GeneratedSnapshotsAreServedWhole) {
    // Server 1 gets a 5,000,000-byte generated snapshot and server 3 a 300-byte one; 300 is above
    // the 256-byte minimum.
    SimProcess sim({"--snapshot-bytes", "1=5000000", "--snapshot-bytes", "3=300"});
    RawPeer peer(sim.Port());
    peer.Send("login serveradmin quorvell-demo\nuse sid=1\nserversnapshotcreate\n");
    const std::string expected =
        std::string(kGreeting) + std::string(kOkLine) + std::string(kOkLine) +
        sim::SnapshotText::Generated(5'000'000).Text() + "\n\r" + std::string(kOkLine);
    const std::string got = peer.Read(expected.size());
    EXPECT_EQ(got.size(), expected.size());
    // == is used instead of EXPECT_EQ so that a failure does not print two 5 MB strings.
    EXPECT_TRUE(got == expected);
    auto client = LoggedIn(sim);
    client->Use(3, false);
    // The same generated text reaches the client through its own snapshot call.
    EXPECT_EQ(client->ServerSnapshotCreate(false), sim::SnapshotText::Generated(300).Text());
}

// What a restore does: find the server by its port, deploy a file another tool wrote, and read
// it back unchanged.
TEST(SimSnapshots, RestoreFindsTheServerByPortAndDeploysForeignSnapshots) {
    // The first text is an opaque value and the second uses escapes and '|' separators; both must
    // come back byte for byte.
    const std::string snapshots[] = {
        "version=3 data=KLUv/QBYfQ0AVmJaEjDwq2n0AAAB+vPz8AgAAAB/+/////8AAQ==",
        "hash=Zm9v|virtualserver_name=Größe\\s😀\\s日本 virtualserver_welcomemessage=\\p\\/\\\\"
        "|channel_name=Ärger\\s🎧",
    };
    SimProcess sim;
    auto client = LoggedIn(sim);
    TServerIDGetByPortResponse found;
    // In the default world, port 9989 belongs to server 3.
    client->ServerIDGetByPort(9989, found);
    EXPECT_THAT(found.server_id, ElementsAre("3"));
    client->Use(3, false);
    for (const auto& snapshot : snapshots) {
        SCOPED_TRACE(snapshot);
        client->ServerSnapshotDeploy(snapshot, false);
        EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
        EXPECT_EQ(client->ServerSnapshotCreate(false), snapshot);
    }
    // A second connection, which reaches the server by port, sees the last deployed snapshot, so
    // deploys are stored per server and not per connection.
    auto other = LoggedIn(sim);
    other->UsePort(9989, false);
    EXPECT_EQ(other->ServerSnapshotCreate(false), snapshots[1]);
}

TEST(SimLifetime, ServesManyConnectionsAtOnceAndStopsCleanlyWithTheNewOptions) {
    // All of these options are active together while twelve clients run at once.
    SimProcess sim({"--flood", "1000/1", "--slow-read", "1000000", "--endless-reply", "permget",
                    "--snapshot-bytes", "1=2000000"});
    const std::string expected = sim::SnapshotText::Generated(2'000'000).Text();
    std::vector<std::thread> clients;
    // The threads capture sim, expected and complete by reference; the join loop below keeps all
    // three alive until every thread is done.
    std::atomic<int> complete{0};
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&] {
            auto client = LoggedIn(sim);
            client->Use(1, false);
            // The count rises only when the 2,000,000-byte snapshot arrives whole.
            if (client->ServerSnapshotCreate(false) == expected) ++complete;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(complete, 12);
    RawPeer endless(sim.Port());
    endless.Send("permget permid=1\n");
    // 1 << 20 is 1,048,576 bytes of an endless permget reply.
    EXPECT_GE(endless.Read(1 << 20).size(), std::size_t{1 << 20});
    RawPeer halfWay(sim.Port());
    // This deploy line is left unfinished, so the simulator is still reading it when the signal
    // comes.
    halfWay.Send("serversnapshotdeploy " + std::string(100'000, 'x'));  // no line end yet
    EXPECT_EQ(sim.Signal(SIGTERM, 5s), 0);
}

TEST(SimLifetime, EndsWithZeroOnSigtermAndSigintWhileConnectionsWait) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Each signal gets a fresh process, with one connection idle, one stalled and one waiting
        // out a 60 s delay.
        SimProcess sim({"--stall", "whoami", "--delay", "60000"});
        auto idle = Connect(sim);
        RawPeer stalled(sim.Port());
        stalled.Send("whoami\n");
        RawPeer delayed(sim.Port());
        delayed.Send("version\n");
        // Both signals must end the run with 0 within 5 s, even while replies are held.
        EXPECT_EQ(sim.Signal(signal, 5s), 0);
    }
}

TEST(SimLifetime, MaxConnectionsEndsTheRunAfterThatMany) {
    // The simulator exits after its second connection has ended.
    SimProcess sim({"--max-connections", "2"});
    // The first connection is opened, used for the login, and closed at once by reset.
    LoggedIn(sim).reset();
    // nullopt: after one connection the process is still running at 50 ms.
    EXPECT_EQ(sim.WaitForExit(50ms), std::nullopt);
    auto client = LoggedIn(sim);
    client->Quit();
    // Destroying the second client ends the second connection, which should end the run with 0.
    client.reset();
    EXPECT_EQ(sim.WaitForExit(5s), 0);
}

}  // namespace
}  // namespace quorvell::testing
