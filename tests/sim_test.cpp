#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "codec.h"
#include "sim_process.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUser = "serveradmin";
constexpr const char* kPassword = "quorvell-demo";
constexpr std::string_view kGreeting =
    "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of "
    "commands and \"help <command>\" for information on a specific command.\n\r";
constexpr std::string_view kOkLine = "error id=0 msg=ok\n\r";

// Server 3 of the built-in world: CJK, umlauts and four-byte UTF-8 (🎧, 🎮).
constexpr std::string_view kSnapshot3 =
    "virtualserver_name=東京ゲーム部\\s🎧 virtualserver_welcomemessage=ようこそ!\\sHerzlich"
    "\\swillkommen\\s🎮 virtualserver_maxclients=64 virtualserver_password "
    "virtualserver_hostbanner_url=https:\\/\\/quorvell.example\\/tokyo "
    "virtualserver_unique_identifier=tK2yO5gA8mE1bU4nD7cH0fJ3iL6=|channel_id=1 channel_pid=0 "
    "channel_order=0 channel_name=ロビー channel_flag_default=1|channel_id=2 channel_pid=0 "
    "channel_order=1 channel_name=雑談\\s☕ channel_topic=Kaffee\\s&\\sTee|channel_id=3 "
    "channel_pid=2 channel_order=0 channel_name=🎧\\sMusik\\s(Ü18) channel_flag_password=1|"
    "server_group_id=6 server_group_name=管理者 server_group_type=1|server_group_id=8 "
    "server_group_name=Gäste server_group_type=1";

constexpr std::string_view kSmallWorld =
    "# a world of the tests\n"
    "login tester geheim\\sWort\n"
    "\n"
    "server virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
    "virtualserver_clientsonline=2 virtualserver_queryclientsonline=1 virtualserver_maxclients=10 "
    "virtualserver_uptime=60 virtualserver_name=Prüfstand\\s🎧 virtualserver_autostart=1 "
    "virtualserver_machine_id virtualserver_unique_identifier=u7\\/x=\n"
    "server virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline "
    "virtualserver_name=Ruhe virtualserver_unique_identifier=u8=\n"
    "  server virtualserver_id=9 virtualserver_port=4002 virtualserver_status=online "
    "virtualserver_name=Fremd virtualserver_machine_id=m2 virtualserver_unique_identifier=u9=\n"
    "snapshot 7 virtualserver_name=Prüfstand\\s🎧|channel_id=1 channel_name=Ü\\s\\p\\s😀\n"
    "perm 50 b_test_perm 3\n"
    "deny serverstart 10\n";

std::unique_ptr<TQuorvellTS3> Connect(const SimProcess& sim) {
    return std::make_unique<TQuorvellTS3>("127.0.0.1", sim.Port(), false);
}

std::unique_ptr<TQuorvellTS3> LoggedIn(const SimProcess& sim) {
    auto client = Connect(sim);
    client->Login(kUser, kPassword);
    return client;
}

// Sends one command line and gives its error record, failed or not.
TError Exchange(TQuorvellTS3& client, const std::string& line) {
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
    const TError error = Exchange(client, line);
    EXPECT_EQ(error.id, 0) << line << ": " << error.msg;
    return client.LastDataLine();
}

std::filesystem::path WriteTempFile(const std::string& name, std::string_view text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvell-sim-test-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A world file that lives as long as the test.
class TempWorld {
public:
    TempWorld(const std::string& name, std::string_view text) : FPath(WriteTempFile(name, text)) {}
    ~TempWorld() { std::filesystem::remove(FPath); }
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

// A bare TCP peer, for the exact bytes below the client and the end of the stream.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) : FFd(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval limit{5, 0};  // no test waits on a silent simulator for ever
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawPeer() { close(FFd); }

    void Send(std::string_view bytes) {
        ASSERT_EQ(send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes have come, the stream ends or five seconds pass in silence.
    std::string Read(std::size_t count) {
        std::string got;
        char chunk[65536];
        ssize_t n;
        while (got.size() < count && (n = recv(FFd, chunk, sizeof chunk, 0)) > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        return got;
    }

    std::string ReadToEnd() { return Read(std::string::npos); }

private:
    int FFd;
};

std::string DemoWorldSnapshot(int sid) {
    std::ifstream in(QUORVELL_DEMO_WORLD, std::ios::binary);
    const std::string prefix = "snapshot " + std::to_string(sid) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return "(none)";
}

struct ErrorCase {
    std::string name;
    std::string line;
    std::int64_t id;
    std::string msg;
};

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
    EXPECT_EQ(sim.ListeningLine(),
              "quorvell-sim listening on 127.0.0.1:" + std::to_string(sim.Port()));
    std::ifstream in(sim.PortFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, std::to_string(sim.Port()) + "\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(sim.PortFile().parent_path()))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ElementsAre("port"));  // no temporary name left behind
}

TEST(SimLogin, GreetingComesWithTheFirstReplyAndOnlyTheRightPasswordPasses) {
    SimProcess sim;
    auto client = Connect(sim);
    try {
        client->Login(kUser, "wrong");
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 520);
        EXPECT_EQ(e.Error.msg, "invalid loginname or password");
        EXPECT_EQ(e.Error.command, "login");
    }
    EXPECT_THAT(client->Reply(),
                ElementsAre("TS3",
                            "Welcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a "
                            "list of commands and \"help <command>\" for information on a "
                            "specific command.",
                            "error id=520 msg=invalid\\sloginname\\sor\\spassword"));
    EXPECT_EQ(Exchange(*client, "serverlist").id, 518);
    client->Login(kUser, kPassword);
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    EXPECT_EQ(Exchange(*client, "serverlist").id, 0);
}

TEST(SimLogin, GreetingBytesAndATerminalStyleLogin) {
    SimProcess sim;
    RawPeer peer(sim.Port());
    EXPECT_EQ(peer.Read(kGreeting.size()), kGreeting);
    // A person types "login NAME PASSWORD" and ends the line with CR LF.
    peer.Send("login serveradmin quorvell-demo\r\n");
    EXPECT_EQ(peer.Read(kOkLine.size()), kOkLine);
}

TEST(SimLogin, OnlyLoginQuitVersionAndWhoamiWorkBeforeLogin) {
    SimProcess sim;
    auto client = Connect(sim);
    ExpectErrors(*client, {
                              {"serverlist", "serverlist", 518, "not logged in"},
                              {"use", "use sid=1", 518, "not logged in"},
                              {"snapshot", "serversnapshotcreate", 518, "not logged in"},
                              {"permget", "permget permid=4", 518, "not logged in"},
                              {"logout", "logout", 518, "not logged in"},
                              {"denied command", "serverdelete sid=1", 518, "not logged in"},
                              {"unknown command", "hello", 256, "command not found"},
                              {"version", "version", 0, "ok"},
                          });
    EXPECT_EQ(DataOf(*client, "whoami"),
              "virtualserver_status=unknown virtualserver_id=0 virtualserver_unique_identifier "
              "virtualserver_port=0 client_id=1 client_channel_id=0 client_nickname "
              "client_database_id=0 client_login_name client_unique_identifier "
              "client_origin_server_id=0");
}

TEST(SimLogin, LogoutDropsLoginAndSelectedServer) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    client->Use(1, false);
    client->Logout();
    EXPECT_EQ(Exchange(*client, "serverlist").id, 518);
    TWhoAmIResponse me;
    client->WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, 0);
    EXPECT_EQ(me.client_login_name, "");
}

TEST(SimCommands, ErrorRepliesCarryTheServersIdsAndTexts) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    ExpectErrors(
        *client,
        {
            {"unknown command", "serverinfo", 256, "command not found"},
            {"unknown sid", "use sid=99", 1024, "invalid serverID"},
            {"unknown port", "use port=1", 1024, "invalid serverID"},
            {"offline server", "use sid=2", 1033, "server is not running"},
            {"sid not a number", "use sid=x", 1538, "invalid parameter"},
            {"bad key", "use s!d=1", 1538, "invalid parameter"},
            {"use without server", "use", 1539, "parameter not found"},
            {"port unknown", "serveridgetbyport virtualserver_port=1", 1281,
             "database empty result set"},
            {"port missing", "serveridgetbyport", 1539, "parameter not found"},
            {"snapshot without server", "serversnapshotcreate", 1024, "invalid serverID"},
            {"deploy without server", "serversnapshotdeploy x", 1024, "invalid serverID"},
            {"unknown permid", "permget permid=99", 2562, "invalid permission ID"},
            {"unknown permsid", "permget permsid=b_nothing", 2562, "invalid permission ID"},
            {"permget without key", "permget", 1539, "parameter not found"},
        });
}

TEST(SimCommands, VersionWhoamiAndServerIdGetByPort) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    EXPECT_EQ(DataOf(*client, "version"), "version=3.13.7 build=1655727713 platform=Linux");
    EXPECT_EQ(DataOf(*client, "serveridgetbyport virtualserver_port=10000"), "server_id=4");
    EXPECT_EQ(DataOf(*client, "serveridgetbyport virtualserver_port=9988"), "server_id=2");
    client->Use(1, false);
    EXPECT_EQ(DataOf(*client, "whoami"),
              "virtualserver_status=online virtualserver_id=1 "
              "virtualserver_unique_identifier=Xk9\\/2mBqTz+Lr0sJ4vWc8nHd1eY= "
              "virtualserver_port=9987 client_id=1 client_channel_id=1 client_nickname=serveradmin "
              "client_database_id=1 client_login_name=serveradmin "
              "client_unique_identifier=serveradmin client_origin_server_id=0");
}

TEST(SimCommands, UseSelectsByIdOrPortAndOfflineOnlyVirtually) {
    struct Case {
        std::string name, line;
        std::int64_t sid, port;
        std::string status;
    };
    const Case cases[] = {
        {"by sid", "use sid=1", 1, 9987, "online"},
        {"by port", "use port=9989", 3, 9989, "online"},
        {"offline, virtual", "use sid=2 -virtual", 2, 9988, "virtual"},
        {"offline by port, virtual", "use port=9988 -virtual", 2, 9988, "virtual"},
        {"sid as a bare word", "use 4", 4, 10000, "online"},
    };
    SimProcess sim;
    auto client = LoggedIn(sim);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(*client, c.line).id, 0);
        TWhoAmIResponse me;
        client->WhoAmI(me);
        EXPECT_EQ(me.virtualserver_id, c.sid);
        EXPECT_EQ(me.virtualserver_port, c.port);
        EXPECT_EQ(me.virtualserver_status, c.status);
    }
}

TEST(SimCommands, DefaultWorldServers) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    EXPECT_EQ(DataOf(*client, "serverlist -short"),
              "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online|"
              "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline|"
              "virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online|"
              "virtualserver_id=4 virtualserver_port=10000 virtualserver_status=online");
    const std::string list = DataOf(*client, "serverlist");
    const auto entries = SplitEntries(list);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(ValueOf("virtualserver_name", entries[0]), "Quorvell Demo – Grüße aus München");
    EXPECT_EQ(ValueOf("virtualserver_name", entries[2]), "東京ゲーム部 🎧");
    EXPECT_EQ(ValueOf("virtualserver_name", entries[3]), "Große Lounge 🎧 Übersee");
    // A stopped server reports no clients and no uptime, as a real one does.
    EXPECT_EQ(Int64Of("virtualserver_clientsonline", entries[1]), -1);
    EXPECT_EQ(Int64Of("virtualserver_maxclients", entries[1]), 16);
}

TEST(SimCommands, PermGetByIdAndByName) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    EXPECT_EQ(DataOf(*client, "permget permid=4"),
              "permsid=b_serverinstance_virtualserver_list permid=4 permvalue=1");
    EXPECT_EQ(DataOf(*client, "permget permsid=b_virtualserver_delete"),
              "permsid=b_virtualserver_delete permid=9 permvalue=0");
    TPermGetResponse permission;
    client->PermGet(28, permission);
    EXPECT_EQ(permission.permsid, "b_virtualserver_snapshot_create");
    EXPECT_EQ(permission.permvalue, 1);
}

TEST(SimCommands, DeniedCommandNamesThePermissionTheServerCanLookUp) {
    SimProcess sim;
    auto client = LoggedIn(sim);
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
        EXPECT_EQ(e.Error.failed_permission, "#9 (b_virtualserver_delete)");
        EXPECT_EQ(e.Error.command, "serverdelete");
    }
}

TEST(SimFraming, AcceptsLfAloneAndCrLfAndIgnoresKeepAlives) {
    SimProcess sim;
    auto client = Connect(sim);
    client->SendKeepAlive();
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
    client->SendCommand("quit", true, true);
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    client->SetTimeout(2000);
    EXPECT_THROW(Exchange(*client, "version"), TTimeoutError);
}

TEST(SimSnapshots, CreateSendsTheStoredBytes) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    client->Use(3, false);
    const std::string snapshot = DataOf(*client, "serversnapshotcreate");
    EXPECT_EQ(snapshot, kSnapshot3);
    EXPECT_NE(snapshot.find("\xF0\x9F\x8E\xA7"), std::string::npos);  // 🎧, four bytes
    client->Use(4, false);
    const std::string large = DataOf(*client, "serversnapshotcreate");
    EXPECT_GT(large.size(), 8000u);
    EXPECT_EQ(large, DemoWorldSnapshot(4));
}

TEST(SimSnapshots, DeployReplacesTheSnapshotForEveryConnection) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    auto other = LoggedIn(sim);
    client->Use(1, false);
    const std::string before = DataOf(*client, "serversnapshotcreate");
    const std::string changed =
        "virtualserver_name=Neu\\s🎧\\sÄrger|channel_id=1 channel_name=\\\\s";
    client->SendCommand("serversnapshotdeploy " + changed, true, true);
    TError error;
    client->CheckError(error);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), changed);
    other->UsePort(9987, false);
    EXPECT_EQ(DataOf(*other, "serversnapshotcreate"), changed);
    other->Use(3, false);
    EXPECT_EQ(DataOf(*other, "serversnapshotcreate"), kSnapshot3);  // the others stay
    // Deploying what create gave restores it byte for byte; an empty snapshot stays empty.
    Exchange(*client, "serversnapshotdeploy " + before);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), before);
    Exchange(*client, "serversnapshotdeploy ");
    EXPECT_THAT(client->Reply(), ElementsAre("error id=0 msg=ok"));
    client->SendCommand("serversnapshotcreate", true, true);
    EXPECT_THAT(client->Reply(), ElementsAre("", "error id=0 msg=ok"));
}

TEST(SimSnapshots, OfflineServerEnteredVirtuallyHasASnapshot) {
    SimProcess sim;
    auto client = LoggedIn(sim);
    client->Use(2, true);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), DemoWorldSnapshot(2));
}

TEST(SimConnections, EachHasItsOwnLoginAndServer) {
    SimProcess sim;
    auto first = LoggedIn(sim);
    auto second = Connect(sim);
    EXPECT_EQ(Exchange(*second, "serverlist").id, 518);
    second->Login(kUser, kPassword);
    first->Use(3, false);
    second->Use(2, true);
    TWhoAmIResponse a, b;
    first->WhoAmI(a);
    second->WhoAmI(b);
    EXPECT_EQ(a.virtualserver_id, 3);
    EXPECT_EQ(b.virtualserver_id, 2);
    EXPECT_NE(a.client_id, b.client_id);
}

TEST(SimWorldFile, ServerListOptionsChooseColumnsAndServers) {
    const TempWorld world("options.txt", kSmallWorld);
    SimProcess sim({"--world", world.Path()});
    auto client = Connect(sim);
    client->Login("tester", "geheim Wort");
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
        EXPECT_EQ(DataOf(*client, "serverlist" + c.options), c.data);
    }
}

TEST(SimWorldFile, LoginSnapshotsPermissionsAndDenialsComeFromTheFile) {
    const TempWorld world("small.txt", kSmallWorld);
    SimProcess sim({"--world", world.Path()});
    auto client = Connect(sim);
    EXPECT_THROW(client->Login(kUser, kPassword), TTS3Error);
    // The password stands escaped in the file and arrives escaped on the wire.
    EXPECT_THROW(client->Login("tester", "geheim\\sWort"), TTS3Error);
    client->Login("tester", "geheim Wort");
    client->Use(7, false);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"),
              "virtualserver_name=Prüfstand\\s🎧|channel_id=1 channel_name=Ü\\s\\p\\s😀");
    client->Use(8, true);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), "");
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

TEST(SimWorldFile, CrLfLineEndsReadLikeLf) {
    std::string crlf;
    for (char c : kSmallWorld) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TempWorld world("crlf.txt", crlf);
    SimProcess sim({"--world", world.Path()});
    auto client = Connect(sim);
    client->Login("tester", "geheim Wort");
    EXPECT_EQ(DataOf(*client, "serverlist -short"),
              "virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online|"
              "virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline");
}

TEST(SimWorldFile, BadFilesAreRefusedWithFileAndLine) {
    struct Case {
        std::string name, text, where;
    };
    const Case cases[] = {
        {"unknown line kind", "login a b\nplanet x\n",
         ":2: unknown line kind \"planet\" (expected login, server, snapshot, perm or deny)"},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempWorld world("bad.txt", c.text);
        const SimRun run = RunSimToEnd({"--world", world.Path()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "quorvell-sim: " + world.Path() + c.where + "\n");
        EXPECT_EQ(run.out, "");
    }
    const SimRun missing = RunSimToEnd({"--world", "/nonexistent/world.txt"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "quorvell-sim: /nonexistent/world.txt: cannot be read\n");
}

TEST(SimWorldFile, DemoFileServesExactlyTheBuiltInWorld) {
    SimProcess builtIn;
    SimProcess fromFile({"--world", QUORVELL_DEMO_WORLD});
    auto a = LoggedIn(builtIn);
    auto b = LoggedIn(fromFile);
    std::vector<std::string> lines = {"serverlist -all -uid", "whoami", "serverdelete sid=1",
                                      "serverstop sid=1", "version"};
    for (int sid = 1; sid <= 6; ++sid) {
        lines.push_back("use sid=" + std::to_string(sid) + " -virtual");
        lines.push_back("serversnapshotcreate");
    }
    for (int permid = 0; permid <= 30; ++permid)
        lines.push_back("permget permid=" + std::to_string(permid));
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        a->SendCommand(line, true, true);
        b->SendCommand(line, true, true);
        EXPECT_EQ(a->Reply(), b->Reply());
    }
}

TEST(SimOptions, HelpAndBadOptions) {
    const SimRun help = RunSimToEnd({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith("usage: quorvell-sim [options]\n"));
    EXPECT_EQ(help.err, "");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string firstLine;
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimRun run = RunSimToEnd(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
        EXPECT_THAT(run.err, HasSubstr("\nusage: quorvell-sim [options]\n"));
        EXPECT_EQ(run.out, "");
    }
}

TEST(SimOptions, APortInUseEndsTheRunWithOne) {
    SimProcess sim;
    const std::string port = std::to_string(sim.Port());
    const SimRun run = RunSimToEnd({"--port", port});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, StartsWith("quorvell-sim: cannot listen on 127.0.0.1:" + port + ": "));
    EXPECT_EQ(run.out, "");
}

TEST(SimFaults, DelayHoldsBackEveryReply) {
    SimProcess sim({"--delay", "300"});
    auto impatient = Connect(sim);
    impatient->SetTimeout(30);
    EXPECT_THROW(impatient->Login(kUser, kPassword), TTimeoutError);
    auto patient = LoggedIn(sim);
    TVersionResponse version;
    patient->Version(version);
    EXPECT_EQ(version.version, "3.13.7");
}

TEST(SimFaults, StallSilencesOneOccurrenceCountedOverAllConnections) {
    SimProcess sim({"--stall", "serverlist#2", "--stall", "whoami"});
    auto first = LoggedIn(sim);
    auto second = LoggedIn(sim);
    EXPECT_EQ(Exchange(*first, "serverlist").id, 0);
    second->SetTimeout(50);
    EXPECT_THROW(Exchange(*second, "serverlist"), TTimeoutError);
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
    peer.Send("login serveradmin quorvell-demo\n\ruse sid=3\n\rserversnapshotcreate\n\r");
    const std::string reply = std::string(kSnapshot3) + "\n\r" + std::string(kOkLine);
    EXPECT_EQ(peer.ReadToEnd(), std::string(kGreeting) + std::string(kOkLine) +
                                    std::string(kOkLine) + reply.substr(0, reply.size() / 2));
    auto client = LoggedIn(sim);
    client->Use(3, false);
    EXPECT_THROW(Exchange(*client, "serversnapshotcreate"), TTimeoutError);
}

TEST(SimFaults, ByteByByteRepliesArriveWhole) {
    SimProcess sim({"--byte-by-byte"});
    RawPeer peer(sim.Port());
    peer.Send("version\n");
    const std::string versionReply =
        "version=3.13.7 build=1655727713 platform=Linux\n\rerror id=0 msg=ok\n\r";
    const std::size_t total = kGreeting.size() + versionReply.size();
    EXPECT_EQ(peer.Read(total), std::string(kGreeting) + versionReply);
    auto client = LoggedIn(sim);
    client->Use(4, false);
    EXPECT_EQ(DataOf(*client, "serversnapshotcreate"), DemoWorldSnapshot(4));
}

TEST(SimFaults, FailAnswersWithTheGivenErrorOnceOrAlways) {
    SimProcess sim({"--fail", "use=1024", "--fail", "serverlist#2=2568", "--fail", "version=3329",
                    "--fail", "serverdelete=2568"});
    auto first = LoggedIn(sim);
    auto second = LoggedIn(sim);
    EXPECT_EQ(Exchange(*first, "serverlist").id, 0);
    const TError denied = Exchange(*second, "serverlist");
    EXPECT_EQ(denied.id, 2568);
    EXPECT_EQ(denied.msg, "insufficient client permissions");
    EXPECT_EQ(denied.failed_permid, 4);
    EXPECT_EQ(denied.failed_permission, "#4 (b_serverinstance_virtualserver_list)");
    ExpectErrors(*first, {
                             {"third serverlist", "serverlist", 0, "ok"},
                             {"use of a real server", "use sid=1", 1024, "invalid serverID"},
                             {"use again", "use port=9987", 1024, "invalid serverID"},
                             {"version", "version", 3329, "connection failed, you are banned"},
                         });
    EXPECT_EQ(Exchange(*first, "serverdelete sid=1").failed_permid, 9);
}

TEST(SimFaults, FailedLoginLeavesTheConnectionLoggedOut) {
    SimProcess sim({"--fail", "login#1=520"});
    auto client = Connect(sim);
    EXPECT_EQ(Exchange(*client, "login serveradmin quorvell-demo").id, 520);
    EXPECT_EQ(Exchange(*client, "serverlist").id, 518);
    client->Login(kUser, kPassword);
    EXPECT_EQ(Exchange(*client, "serverlist").id, 0);
}

TEST(SimFaults, CloseAfterAnswersThenEnds) {
    SimProcess sim({"--close-after", "use#1"});
    auto first = LoggedIn(sim);
    first->Use(1, false);
    first->SetTimeout(2000);
    EXPECT_THROW(Exchange(*first, "version"), TTimeoutError);
    auto second = LoggedIn(sim);
    second->Use(1, false);
    EXPECT_EQ(Exchange(*second, "version").id, 0);
}

TEST(SimLifetime, EndsWithZeroOnSigtermAndSigintWhileConnectionsWait) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        SimProcess sim({"--stall", "whoami", "--delay", "60000"});
        auto idle = Connect(sim);
        RawPeer stalled(sim.Port());
        stalled.Send("whoami\n");
        RawPeer delayed(sim.Port());
        delayed.Send("version\n");
        EXPECT_EQ(sim.Signal(signal, 5s), 0);
    }
}

TEST(SimLifetime, MaxConnectionsEndsTheRunAfterThatMany) {
    SimProcess sim({"--max-connections", "2"});
    LoggedIn(sim).reset();
    EXPECT_EQ(sim.WaitForExit(50ms), std::nullopt);
    auto client = LoggedIn(sim);
    client->Quit();
    client.reset();
    EXPECT_EQ(sim.WaitForExit(5s), 0);
}

}  // namespace
}  // namespace quorvell::testing
