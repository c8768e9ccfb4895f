/*
 * Drives the simulator's Session directly, without sockets. Each test opens sessions over one
 * sim::SharedWorld, feeds them command lines through Handle and compares the reply bytes. A reply
 * with data is the data, "\n\r", then the ok line; a reply without data is the status line alone.
 * DataOf strips the ok tail and records a failure when the tail is missing. Events raised for
 * other sessions wait on those sessions and are taken with EventsOf, and the case tables run under
 * SCOPED_TRACE so a failure names its case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session.h"
#include "sim_test_worlds.h"
#include "world.h"

// The simulator's command handling as functions: command line in, reply bytes out.
namespace quorvell::testing {
namespace {

using sim::Session;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tail of a successful reply with data, 2 + 17 + 2 = 21 bytes: the data's own "\n\r" and the
// ok line. A reply with empty data is exactly this, as the deploy test checks.
constexpr std::string_view kSuccess = "\n\rerror id=0 msg=ok\n\r";

// The sessions of one test share a world, as the connections of one simulator do.
class SimSession : public ::testing::Test {
protected:
    // The world is moved into the shared state before any session opens, so every session of the
    // test works on it; SimSmallWorld passes its own world.
    explicit SimSession(sim::World world = sim::DefaultWorld()) { shared.world = std::move(world); }

    // Client id 1 by default. Tests with several sessions give each its own id, which whoami
    // reports as client_id and private messages use as target.
    Session Open(std::int64_t clientId = 1, const sim::FloodSettings& flood = {}) {
        return Session(shared, clientId, flood);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; a failed login still returns the session.
    Session LoggedIn(std::int64_t clientId = 1) {
        Session session = Open(clientId);
        EXPECT_EQ(Ask(session, "login serveradmin quorvell-demo"), "error id=0 msg=ok\n\r");
        return session;
    }

    // Bytes gives the whole reply: data, line ends and status line.
    static std::string Ask(Session& session, std::string_view line) {
        return session.Handle(line).Bytes();
    }
    // The data line of a reply that must succeed.
    static std::string DataOf(Session& session, std::string_view line) {
        // When the ok tail is missing, the whole reply is returned, so the caller's comparison
        // fails too and shows the error line.
        const std::string reply = Ask(session, line);
        if (!reply.ends_with(kSuccess)) {
            ADD_FAILURE() << line << ": " << reply;
            return reply;
        }
        return reply.substr(0, reply.size() - kSuccess.size());
    }

    sim::SharedWorld shared;
};

class SimSmallWorld : public SimSession {
protected:
    // Its login is "tester" with the password's blank escaped as \s. Per the serverlist test, it
    // holds servers 7, 8 and 9 on ports 4000 to 4002.
    SimSmallWorld() : SimSession(sim::ParseWorld(kSmallWorld, "small.txt")) {}
};

// errorLine is the status line without its line end; ExpectErrors appends "\n\r".
struct ErrorCase {
    std::string name;
    std::string line;
    std::string errorLine;
};

void ExpectErrors(Session& session, const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session.Handle(c.line).Bytes(), c.errorLine + "\n\r");
    }
}

// Before login, each listed command gets 518, but an unknown word gets 256, so the command lookup
// comes before the login check. whoami answers with ids 0 and with empty values as bare keys.
TEST_F(SimSession, OnlyLoginQuitVersionAndWhoamiWorkBeforeLogin) {
    Session session = Open();
    ExpectErrors(session,
                 {
                     {"serverlist", "serverlist", "error id=518 msg=not\\slogged\\sin"},
                     {"use", "use sid=1", "error id=518 msg=not\\slogged\\sin"},
                     {"snapshot", "serversnapshotcreate", "error id=518 msg=not\\slogged\\sin"},
                     {"permget", "permget permid=4", "error id=518 msg=not\\slogged\\sin"},
                     {"logout", "logout", "error id=518 msg=not\\slogged\\sin"},
                     {"instanceinfo", "instanceinfo", "error id=518 msg=not\\slogged\\sin"},
                     {"denied command", "serverdelete sid=1", "error id=518 msg=not\\slogged\\sin"},
                     {"unknown command", "hello", "error id=256 msg=command\\snot\\sfound"},
                 });
    EXPECT_EQ(DataOf(session, "version"), "version=3.13.7 build=1655727713 platform=Linux");
    EXPECT_EQ(DataOf(session, "whoami"),
              "virtualserver_status=unknown virtualserver_id=0 virtualserver_unique_identifier "
              "virtualserver_port=0 client_id=1 client_channel_id=0 client_nickname "
              "client_database_id=0 client_login_name client_unique_identifier "
              "client_origin_server_id=0");
    // quit needs no login: a fresh session, client 2, gets a reply with close set.
    EXPECT_TRUE(Session(shared, 2).Handle("quit").close);
}

// After logout, whoami matches the reply before login: both the login and the server chosen with
// use are gone.
TEST_F(SimSession, LogoutDropsLoginAndSelectedServer) {
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=1"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(Ask(session, "logout"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(Ask(session, "serverlist"), "error id=518 msg=not\\slogged\\sin\n\r");
    EXPECT_EQ(DataOf(session, "whoami"),
              "virtualserver_status=unknown virtualserver_id=0 virtualserver_unique_identifier "
              "virtualserver_port=0 client_id=1 client_channel_id=0 client_nickname "
              "client_database_id=0 client_login_name client_unique_identifier "
              "client_origin_server_id=0");
}

// serverdelete gives 518 before login and 2568 after it, so the login check comes before the
// permission check. A key that is not a word (s!d) or a value that is not a number gives 1538; a
// missing key gives 1539. serverinfo stays unknown even after login.
TEST_F(SimSession, ErrorRepliesCarryTheServersIdsAndTexts) {
    Session session = LoggedIn();
    ExpectErrors(
        session,
        {
            {"unknown command", "serverinfo", "error id=256 msg=command\\snot\\sfound"},
            {"unknown sid", "use sid=99", "error id=1024 msg=invalid\\sserverID"},
            {"unknown port", "use port=1", "error id=1024 msg=invalid\\sserverID"},
            {"offline server", "use sid=2", "error id=1033 msg=server\\sis\\snot\\srunning"},
            {"offline by port", "use port=9988", "error id=1033 msg=server\\sis\\snot\\srunning"},
            {"sid not a number", "use sid=x", "error id=1538 msg=invalid\\sparameter"},
            {"bad key", "use s!d=1", "error id=1538 msg=invalid\\sparameter"},
            {"use without server", "use", "error id=1539 msg=parameter\\snot\\sfound"},
            {"port unknown", "serveridgetbyport virtualserver_port=1",
             "error id=1281 msg=database\\sempty\\sresult\\sset"},
            {"port missing", "serveridgetbyport", "error id=1539 msg=parameter\\snot\\sfound"},
            {"snapshot without server", "serversnapshotcreate",
             "error id=1024 msg=invalid\\sserverID"},
            {"deploy without server", "serversnapshotdeploy x",
             "error id=1024 msg=invalid\\sserverID"},
            {"unknown permid", "permget permid=99", "error id=2562 msg=invalid\\spermission\\sID"},
            {"unknown permsid", "permget permsid=b_nothing",
             "error id=2562 msg=invalid\\spermission\\sID"},
            {"permget without key", "permget", "error id=1539 msg=parameter\\snot\\sfound"},
            {"denied command", "serverdelete sid=1",
             "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=9"},
        });
}

// In the default world, port 10000 maps to server 4 and 9988 to the offline server 2. After use
// sid=1, whoami fills the server fields and the serveradmin names, with a slash in the identifier
// escaped as \/.
TEST_F(SimSession, VersionWhoamiAndServerIdGetByPort) {
    Session session = LoggedIn();
    EXPECT_EQ(DataOf(session, "version"), "version=3.13.7 build=1655727713 platform=Linux");
    EXPECT_EQ(DataOf(session, "serveridgetbyport virtualserver_port=10000"), "server_id=4");
    EXPECT_EQ(DataOf(session, "serveridgetbyport virtualserver_port=9988"), "server_id=2");
    EXPECT_EQ(Ask(session, "use sid=1"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(session, "whoami"),
              "virtualserver_status=online virtualserver_id=1 "
              "virtualserver_unique_identifier=Xk9\\/2mBqTz+Lr0sJ4vWc8nHd1eY= "
              "virtualserver_port=9987 client_id=1 client_channel_id=1 client_nickname=serveradmin "
              "client_database_id=1 client_login_name=serveradmin "
              "client_unique_identifier=serveradmin client_origin_server_id=0");
}

// -virtual lets an offline server be selected, and whoami then reports status "virtual". A bare
// number after use is taken as the sid, so "use 4" selects the server on port 10000. One session
// runs all cases, each use replacing the last selection.
TEST_F(SimSession, UseSelectsByIdOrPortAndOfflineOnlyVirtually) {
    struct Case {
        std::string name, line, sid, port, status;
    };
    const Case cases[] = {
        {"by sid", "use sid=1", "1", "9987", "online"},
        {"by port", "use port=9989", "3", "9989", "online"},
        {"offline, virtual", "use sid=2 -virtual", "2", "9988", "virtual"},
        {"offline by port, virtual", "use port=9988 -virtual", "2", "9988", "virtual"},
        {"sid as a bare word", "use 4", "4", "10000", "online"},
    };
    Session session = LoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ask(session, c.line), "error id=0 msg=ok\n\r");
        const std::string me = DataOf(session, "whoami");
        EXPECT_THAT(me, StartsWith("virtualserver_status=" + c.status +
                                   " virtualserver_id=" + c.sid + " "));
        EXPECT_THAT(me, HasSubstr(" virtualserver_port=" + c.port + " "));
    }
}

// The plain session shows 10 commands per 3 seconds with a 600 second ban. The second session,
// opened with 7, 2 and 45, reports those values, so instanceinfo shows each session's own flood
// settings.
TEST_F(SimSession, InstanceInfoReportsTheFloodLimits) {
    Session plain = LoggedIn();
    EXPECT_EQ(DataOf(plain, "instanceinfo"),
              "serverinstance_database_version=26 serverinstance_filetransfer_port=30033 "
              "serverinstance_max_download_total_bandwidth=18446744073709551615 "
              "serverinstance_max_upload_total_bandwidth=18446744073709551615 "
              "serverinstance_guest_serverquery_group=1 "
              "serverinstance_serverquery_flood_commands=10 "
              "serverinstance_serverquery_flood_time=3 serverinstance_serverquery_ban_time=600 "
              "serverinstance_template_serveradmin_group=3 "
              "serverinstance_template_serverdefault_group=5 "
              "serverinstance_template_channeladmin_group=1 "
              "serverinstance_template_channeldefault_group=4 "
              "serverinstance_permissions_version=19 "
              "serverinstance_pending_connections_per_ip=0");

    Session flooded = Open(2, {.enforced = true, .commands = 7, .seconds = 2, .banSeconds = 45});
    EXPECT_EQ(Ask(flooded, "login serveradmin quorvell-demo"), "error id=0 msg=ok\n\r");
    const std::string info = DataOf(flooded, "instanceinfo");
    EXPECT_THAT(info, HasSubstr(" serverinstance_serverquery_flood_commands=7 "
                                "serverinstance_serverquery_flood_time=2 "
                                "serverinstance_serverquery_ban_time=45 "));
}

// A two-line world: a login "a" with password "b", and a deny rule whose number comes back as
// failed_permid. instanceinfo is denied here without any server selected.
TEST(SimSessionWorld, InstanceInfoDeniedAsAWorldSays) {
    sim::SharedWorld shared;
    shared.world = sim::ParseWorld("login a b\ndeny instanceinfo 3\n", "deny.txt");
    Session session(shared, 1);
    EXPECT_EQ(session.Handle("login a b").Bytes(), "error id=0 msg=ok\n\r");
    EXPECT_EQ(session.Handle("instanceinfo").Bytes(),
              "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=3\n\r");
}

// Server 3's snapshot comes back exactly as stored, including a four-byte UTF-8 character. Server
// 4's is over 8000 bytes and must equal what DemoWorldSnapshot builds for it.
TEST_F(SimSession, CreateSendsTheStoredBytes) {
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=3"), "error id=0 msg=ok\n\r");
    const std::string snapshot = DataOf(session, "serversnapshotcreate");
    EXPECT_EQ(snapshot, kSnapshot3);
    EXPECT_NE(snapshot.find("\xF0\x9F\x8E\xA7"), std::string::npos);  // 🎧, four bytes
    EXPECT_EQ(Ask(session, "use sid=4"), "error id=0 msg=ok\n\r");
    const std::string large = DataOf(session, "serversnapshotcreate");
    EXPECT_GT(large.size(), 8000u);
    EXPECT_EQ(large, DemoWorldSnapshot(4));
}

// The deploy through `session` on server 1 is seen by `other`, which reaches server 1 by its port
// 9987, while server 3 keeps its own snapshot.
TEST_F(SimSession, DeployReplacesTheSnapshotForEveryConnection) {
    Session session = LoggedIn(1);
    Session other = LoggedIn(2);
    EXPECT_EQ(Ask(session, "use sid=1"), "error id=0 msg=ok\n\r");
    const std::string before = DataOf(session, "serversnapshotcreate");
    const std::string changed =
        "virtualserver_name=Neu\\s🎧\\sÄrger|channel_id=1 channel_name=\\\\s";
    EXPECT_EQ(Ask(session, "serversnapshotdeploy " + changed), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(session, "serversnapshotcreate"), changed);
    EXPECT_EQ(Ask(other, "use port=9987"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(other, "serversnapshotcreate"), changed);
    EXPECT_EQ(Ask(other, "use sid=3"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(other, "serversnapshotcreate"), kSnapshot3);  // the others stay
    // Deploying what create gave restores it byte for byte; an empty snapshot stays empty.
    EXPECT_EQ(Ask(session, "serversnapshotdeploy " + before), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(session, "serversnapshotcreate"), before);
    // The single blank after the command word is only the separator, so the stored snapshot is
    // empty and create returns only the 21-byte tail.
    EXPECT_EQ(Ask(session, "serversnapshotdeploy "), "error id=0 msg=ok\n\r");
    EXPECT_EQ(Ask(session, "serversnapshotcreate"), "\n\rerror id=0 msg=ok\n\r");
}

// Restores deploy files that other tools wrote; whatever follows the command word's blank is
// kept byte for byte.
TEST_F(SimSession, DeployStoresForeignSnapshotsByteForByte) {
    struct Case {
        std::string name, snapshot;
    };
    const Case cases[] = {
        {"version 3", "version=3 data=KLUv/QBYfQ0AVmJaEjDwq2n0AAAB+vPz8AgAAAB/+/////8AAQ=="},
        {"non-ASCII and emoji",
         "hash=Zm9vYmFy|virtualserver_name=Größe\\s😀\\s日本 virtualserver_welcomemessage=\\p\\/\\\\"
         "|channel_name=Ärger\\s🎧"},
        {"leading blank", " version=3 data=AAAA"},
        {"blanks at the end", "virtualserver_name=x  "},
        {"control and C1 characters", "virtualserver_name=\x01\x1b[0m\xc2\x9b\x7f"},
    };
    // Each case overwrites the last deploy, and create must return it unchanged: a leading blank,
    // trailing blanks and control bytes all stay.
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=2 -virtual"), "error id=0 msg=ok\n\r");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ask(session, "serversnapshotdeploy " + c.snapshot), "error id=0 msg=ok\n\r");
        EXPECT_EQ(DataOf(session, "serversnapshotcreate"), c.snapshot);
    }
}

// With no deploy, the virtual server 2 answers with the demo world's snapshot for server 2.
TEST_F(SimSession, OfflineServerEnteredVirtuallyHasASnapshot) {
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=2 -virtual"), "error id=0 msg=ok\n\r");
    EXPECT_EQ(DataOf(session, "serversnapshotcreate"), DemoWorldSnapshot(2));
}

// A generated snapshot of 3,000,000 bytes: the reply carries it in `snapshot`, its text is only
// the 21-byte tail, and Size adds both to 3,000,021. Bytes is never called, so the test never
// joins the large text into one string.
TEST_F(SimSession, AGeneratedSnapshotIsSentWithoutACopy) {
    shared.world.ServerById(1)->snapshot = sim::SnapshotText::Generated(3'000'000);
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=1"), "error id=0 msg=ok\n\r");
    const sim::Reply reply = session.Handle("serversnapshotcreate");
    ASSERT_TRUE(reply.snapshot);
    EXPECT_EQ(reply.snapshot->Size(), 3'000'000u);
    EXPECT_EQ(reply.text, kSuccess);
    EXPECT_EQ(reply.Size(), 3'000'000u + kSuccess.size());
}

// Without options, serverlist shows servers 7 and 8; server 9, whose machine_id is m2 while 7's is
// empty, needs -all. Online servers carry more columns than offline ones. -short keeps only id,
// port and status, -uid appends the unique identifier, and -onlyoffline keeps only server 8 while
// the other options still apply.
TEST_F(SimSmallWorld, ServerListOptionsChooseColumnsAndServers) {
    Session session = Open();
    EXPECT_EQ(Ask(session, "login tester geheim\\sWort"), "error id=0 msg=ok\n\r");
    struct Case {
        std::string options, data;
    };
    const Case cases[] = {
        {"",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
         "virtualserver_clientsonline=2 virtualserver_queryclientsonline=1 "
         "virtualserver_maxclients=10 virtualserver_uptime=60 virtualserver_name=Prüfstand\\s🎧 "
         "virtualserver_autostart=1 virtualserver_machine_id|virtualserver_id=8 "
         "virtualserver_port=4001 virtualserver_status=offline virtualserver_name=Ruhe"},
        {" -uid",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
         "virtualserver_clientsonline=2 virtualserver_queryclientsonline=1 "
         "virtualserver_maxclients=10 virtualserver_uptime=60 virtualserver_name=Prüfstand\\s🎧 "
         "virtualserver_autostart=1 virtualserver_machine_id "
         "virtualserver_unique_identifier=u7\\/x=|virtualserver_id=8 virtualserver_port=4001 "
         "virtualserver_status=offline virtualserver_name=Ruhe "
         "virtualserver_unique_identifier=u8="},
        {" -short",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online|"
         "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline"},
        {" -uid -short",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
         "virtualserver_unique_identifier=u7\\/x=|virtualserver_id=8 virtualserver_port=4001 "
         "virtualserver_status=offline virtualserver_unique_identifier=u8="},
        {" -all -short",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online|"
         "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline|"
         "virtualserver_id=9 virtualserver_port=4002 virtualserver_status=online"},
        {" -all",
         "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
         "virtualserver_clientsonline=2 virtualserver_queryclientsonline=1 "
         "virtualserver_maxclients=10 virtualserver_uptime=60 virtualserver_name=Prüfstand\\s🎧 "
         "virtualserver_autostart=1 virtualserver_machine_id|virtualserver_id=8 "
         "virtualserver_port=4001 virtualserver_status=offline virtualserver_name=Ruhe|"
         "virtualserver_id=9 virtualserver_port=4002 virtualserver_status=online "
         "virtualserver_name=Fremd virtualserver_machine_id=m2"},
        {" -onlyoffline",
         "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline "
         "virtualserver_name=Ruhe"},
        {" -onlyoffline -all -short -uid",
         "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline "
         "virtualserver_unique_identifier=u8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("serverlist" + c.options);
        EXPECT_EQ(DataOf(session, "serverlist" + c.options), c.data);
    }
}


// The events waiting for a session's connection, taken.
std::string EventsOf(Session& session) {
    std::string events;
    session.TakeEvents(events);
    return events;
}

// The reply of a command that succeeds without data, with no leading line end, unlike kSuccess.
constexpr std::string_view kOkLine = "error id=0 msg=ok\n\r";

// Checks run in this order: login (518), then a selected server (1024), then the parameters.
// event=channel needs an id; -1 gives 768 and a non-number 1538. Registering twice for the same
// event succeeds, and so does channel 0.
TEST_F(SimSession, RegisteringAnswersAsAServerDoes) {
    Session outside = Open();
    EXPECT_EQ(Ask(outside, "servernotifyregister event=server"),
              "error id=518 msg=not\\slogged\\sin\n\r");
    Session session = LoggedIn();
    ExpectErrors(session, {
                              {"no server selected", "servernotifyregister event=server",
                               "error id=1024 msg=invalid\\sserverID"},
                          });
    ASSERT_EQ(Ask(session, "use sid=1"), kOkLine);
    ExpectErrors(session, {
                              {"no event", "servernotifyregister",
                               "error id=1539 msg=parameter\\snot\\sfound"},
                              {"unknown event", "servernotifyregister event=everything",
                               "error id=1538 msg=invalid\\sparameter"},
                              {"channel without id", "servernotifyregister event=channel",
                               "error id=1539 msg=parameter\\snot\\sfound"},
                              {"negative channel", "servernotifyregister event=channel id=-1",
                               "error id=768 msg=invalid\\schannelID"},
                              {"channel id no number", "servernotifyregister event=channel id=x",
                               "error id=1538 msg=invalid\\sparameter"},
                          });
    // None of the failed attempts registered anything.
    EXPECT_FALSE(session.Registered());
    for (const char* line :
         {"servernotifyregister event=server", "servernotifyregister event=server",
          "servernotifyregister event=channel id=0", "servernotifyregister event=channel id=7",
          "servernotifyregister event=textserver", "servernotifyregister event=textchannel",
          "servernotifyregister event=textprivate", "servernotifyregister event=tokenused"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Ask(session, line), kOkLine);
    }
    EXPECT_TRUE(session.Registered());
    // One unregister drops every registration at once, yet FirstRegistration keeps its value.
    EXPECT_EQ(Ask(session, "servernotifyunregister"), kOkLine);
    EXPECT_FALSE(session.Registered());
    EXPECT_TRUE(session.FirstRegistration().has_value());  // the script's clock keeps running
}

// A deny rule for servernotifyregister refuses it with the rule's number, 77, and leaves the
// session unregistered.
TEST(SimSessionWorld, RegisteringDeniedAsAWorldSays) {
    sim::SharedWorld shared;
    shared.world = sim::ParseWorld(std::string(kSmallWorld) + "deny servernotifyregister 77\n",
                                   "denied.txt");
    Session session(shared, 1);
    ASSERT_EQ(session.Handle("login tester geheim\\sWort").Bytes(), kOkLine);
    ASSERT_EQ(session.Handle("use sid=7").Bytes(), kOkLine);
    EXPECT_EQ(session.Handle("servernotifyregister event=server").Bytes(),
              "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=77\n\r");
    EXPECT_FALSE(session.Registered());
}

// Three connections on server 1 and one on server 3; each text message reaches exactly those
// on the sender's server registered for its kind, the sender included.
TEST_F(SimSession, TextMessagesReachWhoRegisteredForThem) {
    // Client ids 1 to 4 are also the targets of private messages: target=2 is b, and target=4 is
    // elsewhere on server 3.
    Session a = LoggedIn(1), b = LoggedIn(2), c = LoggedIn(3), elsewhere = LoggedIn(4);
    for (Session* s : {&a, &b, &c}) ASSERT_EQ(Ask(*s, "use sid=1"), kOkLine);
    ASSERT_EQ(Ask(elsewhere, "use sid=3"), kOkLine);
    // elsewhere registers for every text kind, so an event that reached server 3 would show up.
    for (const char* kind : {"textserver", "textchannel", "textprivate", "server"})
        ASSERT_EQ(Ask(elsewhere, std::string("servernotifyregister event=") + kind), kOkLine);
    ASSERT_EQ(Ask(a, "servernotifyregister event=textserver"), kOkLine);
    ASSERT_EQ(Ask(a, "servernotifyregister event=textprivate"), kOkLine);
    ASSERT_EQ(Ask(b, "servernotifyregister event=textchannel"), kOkLine);
    ASSERT_EQ(Ask(b, "servernotifyregister event=textprivate"), kOkLine);
    ASSERT_EQ(Ask(c, "servernotifyregister event=server"), kOkLine);  // no text kind

    // Every event ends with the sender's identity: client 1, logged in as serveradmin.
    const std::string invoker = " invokerid=1 invokername=serveradmin invokeruid=serveradmin\n\r";
    struct Case {
        std::string name;
        Session* sender;
        std::string command;
        std::string event;  // the line, as it reaches those who get it
        std::vector<Session*> reached;
    };
    // A server message reaches only a, the one textserver registration on server 1. A channel
    // message reaches b but not the sender a, who did not register textchannel. A private message
    // reaches the sender, who registered textprivate, and the target only if registered. An empty
    // msg comes out as the bare key, and a private event puts target after msg.
    const std::vector<Case> cases = {
        {"to the server", &a, "sendtextmessage targetmode=3 target=1 msg=Grüße\\s🎧\\p\\/",
         "notifytextmessage targetmode=3 msg=Grüße\\s🎧\\p\\/" + invoker, {&a}},
        {"to the channel", &a, "sendtextmessage targetmode=2 target=1 msg=hallo",
         "notifytextmessage targetmode=2 msg=hallo" + invoker, {&b}},
        {"to b in private", &a, "sendtextmessage targetmode=1 target=2 msg=psst",
         "notifytextmessage targetmode=1 msg=psst target=2" + invoker, {&a, &b}},
        {"to c, who did not register", &a, "sendtextmessage targetmode=1 target=3 msg=psst",
         "notifytextmessage targetmode=1 msg=psst target=3" + invoker, {&a}},
        {"to oneself", &a, "sendtextmessage targetmode=1 target=1 msg=me",
         "notifytextmessage targetmode=1 msg=me target=1" + invoker, {&a}},
        {"empty message", &a, "sendtextmessage targetmode=3 msg=",
         "notifytextmessage targetmode=3 msg" + invoker, {&a}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Ask(*test.sender, test.command), kOkLine);
        for (Session* s : {&a, &b, &c, &elsewhere}) {
            const bool reached =
                std::find(test.reached.begin(), test.reached.end(), s) != test.reached.end();
            // Every session's queue is emptied in every case, so an event can only come from the
            // command just sent.
            EXPECT_EQ(EventsOf(*s), reached ? test.event : "");
        }
    }
    // Failed sends raise no events, which the loop after these checks.
    ExpectErrors(
        a, {
               {"no mode", "sendtextmessage msg=x", "error id=1539 msg=parameter\\snot\\sfound"},
               {"no message", "sendtextmessage targetmode=3",
                "error id=1539 msg=parameter\\snot\\sfound"},
               {"unknown mode", "sendtextmessage targetmode=4 msg=x",
                "error id=1538 msg=invalid\\sparameter"},
               {"private without target", "sendtextmessage targetmode=1 msg=x",
                "error id=1539 msg=parameter\\snot\\sfound"},
               {"private to nobody", "sendtextmessage targetmode=1 target=99 msg=x",
                "error id=512 msg=invalid\\sclientID"},
               {"private to another server", "sendtextmessage targetmode=1 target=4 msg=x",
                "error id=512 msg=invalid\\sclientID"},
           });
    // A session with no selected server cannot send: 1024.
    Session unselected = LoggedIn(5);
    EXPECT_EQ(Ask(unselected, "sendtextmessage targetmode=3 msg=x"),
              "error id=1024 msg=invalid\\sserverID\n\r");
    for (Session* s : {&a, &b, &c, &elsewhere}) EXPECT_EQ(EventsOf(*s), "");
}

// The edit sets maxclients to its current value, 32, so the event lists only name and autostart,
// with reasonid=10 and the editor as invoker. It reaches editor and watcher on server 1 but not
// other on server 3, whose serverlist still shows the change.
TEST_F(SimSession, ServerEditChangesTheWorldAndRaisesWhatChanged) {
    Session editor = LoggedIn(1), watcher = LoggedIn(2), other = LoggedIn(3);
    ASSERT_EQ(Ask(editor, "use sid=1"), kOkLine);
    ASSERT_EQ(Ask(watcher, "use sid=1"), kOkLine);
    ASSERT_EQ(Ask(other, "use sid=3"), kOkLine);
    for (Session* s : {&editor, &watcher, &other})
        ASSERT_EQ(Ask(*s, "servernotifyregister event=server"), kOkLine);

    EXPECT_EQ(Ask(editor, "serveredit virtualserver_name=Neue\\sLounge\\s–\\s🎧\\p2 "
                          "virtualserver_maxclients=32 virtualserver_autostart=0"),
              kOkLine);
    // maxclients was 32 already: only what changed, in serverlist's order.
    const std::string event =
        "notifyserveredited reasonid=10 invokerid=1 invokername=serveradmin "
        "invokeruid=serveradmin virtualserver_name=Neue\\sLounge\\s–\\s🎧\\p2 "
        "virtualserver_autostart=0\n\r";
    EXPECT_EQ(EventsOf(editor), event);
    EXPECT_EQ(EventsOf(watcher), event);
    EXPECT_EQ(EventsOf(other), "");
    EXPECT_THAT(
        DataOf(other, "serverlist"),
        HasSubstr("virtualserver_maxclients=32 virtualserver_uptime=86415 "
                  "virtualserver_name=Neue\\sLounge\\s–\\s🎧\\p2 virtualserver_autostart=0"));

    // Setting an unchanged value succeeds but raises nothing.
    EXPECT_EQ(Ask(editor, "serveredit virtualserver_maxclients=32"), kOkLine);
    EXPECT_EQ(EventsOf(watcher), "");  // nothing changed, nothing raised
    // An unknown or non-editable key, a maxclients that is negative or not a number, and an
    // autostart other than 0 or 1 all fail with 1538 and raise no event.
    ExpectErrors(editor,
                 {
                     {"nothing to edit", "serveredit", "error id=1539 msg=parameter\\snot\\sfound"},
                     {"a column the world does not edit", "serveredit virtualserver_port=1",
                      "error id=1538 msg=invalid\\sparameter"},
                     {"unknown key beside a good one",
                      "serveredit virtualserver_name=x virtualserver_welcomemessage=hi",
                      "error id=1538 msg=invalid\\sparameter"},
                     {"maxclients no number", "serveredit virtualserver_maxclients=many",
                      "error id=1538 msg=invalid\\sparameter"},
                     {"maxclients negative", "serveredit virtualserver_maxclients=-1",
                      "error id=1538 msg=invalid\\sparameter"},
                     {"autostart not 0 or 1", "serveredit virtualserver_autostart=2",
                      "error id=1538 msg=invalid\\sparameter"},
                 });
    EXPECT_EQ(EventsOf(watcher), "");
    // The rejected edit that paired name=x with an unknown key changed nothing: the name is still
    // the first edit's.
    EXPECT_THAT(DataOf(watcher, "serverlist"), HasSubstr("virtualserver_name=Neue\\sLounge"));
    Session unselected = LoggedIn(4);
    EXPECT_EQ(Ask(unselected, "serveredit virtualserver_name=x"),
              "error id=1024 msg=invalid\\sserverID\n\r");
}

// Registrations hold for the selected server: unregister, another server and logout drop them
// with the events not yet written.
TEST_F(SimSession, RegistrationsEndWithTheirServer) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;  // after registering for "server" on server 1
    };
    const std::vector<Case> cases = {
        {"unregister", {"servernotifyunregister"}},
        {"another server", {"use sid=3"}},
        {"logout", {"logout", "login serveradmin quorvell-demo", "use sid=1"}},
    };
    // Ids go two per case (11 and 12, 13 and 14, 15 and 16), so each case has new sessions and its
    // own names, e.g. "vorher12".
    std::int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declarators are initialized in order, so watcher gets the lower id.
        Session watcher = LoggedIn(++id), editor = LoggedIn(++id);
        ASSERT_EQ(Ask(watcher, "use sid=1"), kOkLine);
        ASSERT_EQ(Ask(editor, "use sid=1"), kOkLine);
        ASSERT_EQ(Ask(watcher, "servernotifyregister event=server"), kOkLine);
        ASSERT_EQ(Ask(editor, "serveredit virtualserver_name=vorher" + std::to_string(id)),
                  kOkLine);  // waits, not yet taken
        // Each line must succeed; in the logout case, login and use select server 1 again without
        // registering.
        for (const auto& line : c.lines) ASSERT_EQ(Ask(watcher, line), kOkLine);
        EXPECT_FALSE(watcher.Registered());
        ASSERT_EQ(Ask(editor, "serveredit virtualserver_name=nachher" + std::to_string(id)),
                  kOkLine);
        // Both the event queued before the lines and the one raised after them are gone.
        EXPECT_EQ(EventsOf(watcher), "");
    }
}

// A deploy with -mapping reads the snapshot's channels piece by piece: sections that span the
// pieces of a large snapshot count once each, the first id of each channel once.
TEST_F(SimSession, ADeployWithMappingFindsEveryChannelOfALargeSnapshot) {
    Session session = LoggedIn();
    EXPECT_EQ(Ask(session, "use sid=1"), "error id=0 msg=ok\n\r");
    // 5 << 20 is 5,242,880 bytes. With -mapping, the deploy answers with one row per channel, old
    // id to new id, joined by '|'.
    const std::string snapshot = sim::SnapshotText::Generated(5 << 20).Text();
    const std::string rows = DataOf(session, "serversnapshotdeploy -mapping " + snapshot);
    std::string expected;
    // Old ids 2 to 49 come first, 48 rows mapped to 4 to 51; old id 1 follows with 52.
    for (int ocid = 2; ocid <= 49; ++ocid) {
        if (!expected.empty()) expected += '|';
        // The built-in world's server 1 has channels 1 to 3: new ids start at 4.
        expected += "ocid=" + std::to_string(ocid) + " ncid=" + std::to_string(ocid + 2);
    }
    expected += "|ocid=1 ncid=52";  // the last section, whose description fills the size up
    EXPECT_EQ(rows, expected);
    // The deploy stores the snapshot unchanged and replaces server 1's channels, so channellist
    // starts at the new id 4.
    EXPECT_EQ(DataOf(session, "serversnapshotcreate"), snapshot);
    EXPECT_THAT(DataOf(session, "channellist"),
                StartsWith("cid=4 pid=0 channel_order=0 channel_name=Lobby\\s#2 "));
}

}  // namespace
}  // namespace quorvell::testing
