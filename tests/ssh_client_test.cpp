#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "executable_dir.h"
#include "sim_process.h"
#include "sim_test_worlds.h"
#include "snapshot.h"
#include "ssh_key_files.h"

// The client over SSH against the simulator's SSH front end: host key check before any
// authentication, the SSH login, and the same commands, replies and faults as over raw.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A world whose query password appears nowhere else, so a test can look for it.
constexpr std::string_view kSecretWorld =
    "login serveradmin Ssh-Geheim\\s7f3a\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "server virtualserver_id=2 virtualserver_port=9988 virtualserver_status=online\n"
    "snapshot 1 virtualserver_name=Über\\sSSH\\s🎧|channel_id=1 channel_name=東京\n";
constexpr const char* kSecretPassword = "Ssh-Geheim 7f3a";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

fs::path WriteWorld(std::string_view text) {
    const fs::path file = KeyFiles::Get().Folder() / "world.txt";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A simulator with both front ends and the host key from a file; `args` may add more.
SimProcess SshSim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--host-key", KeyFiles::Get().OpenSsh().string()});
    return SimProcess(args, SimFronts::kPlainAndSsh);
}

TConnectOptions Ssh(const SimProcess& sim) {
    TConnectOptions options;
    options.Transport = TTransportKind::Ssh;
    options.Host = "127.0.0.1";
    options.Port = sim.SshPort();
    options.HostKey = {sim.Fingerprint()};
    return options;
}

// A known_hosts line for the simulator's SSH port with `publicKeyFile`'s key.
std::string KnownHostsLine(const SimProcess& sim, const fs::path& publicKeyFile) {
    const std::string key = ReadText(publicKeyFile);
    return "[127.0.0.1]:" + std::to_string(sim.SshPort()) + " " +
           key.substr(0, key.find(' ', key.find(' ') + 1)) + "\n";
}

fs::path WriteFile(const std::string& name, const std::string& text) {
    const fs::path file = KeyFiles::Get().Folder() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

TEST(SshClient, ServesTheSameRepliesAsRaw) {
    SimProcess sim = SshSim();
    TQuorvellTS3 raw("127.0.0.1", sim.Port(), false);
    raw.Login(kUser, kPassword);
    TQuorvellTS3 ssh(Ssh(sim));
    ssh.Login(kUser, kPassword);
    EXPECT_TRUE(ssh.Reply().empty());

    TServerListResponse viaRaw, viaSsh;
    raw.ServerList(true, true, false, false, viaRaw);
    ssh.ServerList(true, true, false, false, viaSsh);
    // The greeting came ahead of this first reply over SSH; it is no line of it.
    EXPECT_EQ(ssh.Reply(), raw.Reply());
    EXPECT_EQ(viaSsh.virtualserver_id, viaRaw.virtualserver_id);
    EXPECT_EQ(viaSsh.virtualserver_name, viaRaw.virtualserver_name);

    raw.Use(3, false);
    ssh.Use(3, false);
    EXPECT_EQ(ssh.ServerSnapshotCreate(false), std::string(kSnapshot3));
    EXPECT_EQ(raw.ServerSnapshotCreate(false), std::string(kSnapshot3));
    TWhoAmIResponse me;
    ssh.WhoAmI(me);
    EXPECT_EQ(me.client_login_name, kUser);
    EXPECT_EQ(me.virtualserver_id, 3);
}

// The greeting must never pass for the data line of a reply that has none.
TEST(SshClient, TheGreetingIsNoDataLineOfTheFirstReply) {
    SimProcess sim = SshSim({"--world", WriteWorld(kSecretWorld).string()});
    TConnectOptions options = Ssh(sim);
    TQuorvellTS3 client(options);
    client.Login(kUser, kSecretPassword);
    client.Use(2, false);  // server 2 has no snapshot: the reply has no data line
    EXPECT_THAT(client.Reply(), ElementsAre("error id=0 msg=ok"));
    EXPECT_EQ(client.LastDataLine(), "");
}

TEST(SshClient, TheFirstCommandMayBeAStreamedSnapshotOfNothing) {
    SimProcess sim = SshSim({"--world", WriteWorld(kSecretWorld).string()});
    TQuorvellTS3 client(Ssh(sim));
    client.Login(kUser, kSecretPassword);
    // No "use" first: the snapshot command is the first reply, greeting ahead of it.
    std::string pieces;
    try {
        client.ServerSnapshotCreate(false, [&](std::string_view piece) { pieces += piece; });
    } catch (const TTS3Error&) {
        // No server selected: an error reply, and still no greeting in the sink.
    }
    EXPECT_EQ(pieces, "");
    EXPECT_THAT(client.Reply(), Not(Contains(StartsWith("Welcome"))));
}

// Every way a key can fail to be trusted ends on the constructor, names host, port and the
// fingerprint, and the server saw no authentication attempt.
TEST(SshClientHostKey, OnlyAPinnedOrKnownKeyIsTrusted) {
    SimProcess sim = SshSim();
    const std::string server = "127.0.0.1:" + std::to_string(sim.SshPort());
    const std::string own = KnownHostsLine(sim, KeyFiles::Get().OpenSsh().string() + ".pub");
    const std::string other = KnownHostsLine(sim, KeyFiles::Get().Pem().string() + ".pub");
    const std::string otherPin = KeyFiles::Fingerprint(KeyFiles::Get().Pem());
    const std::string simulators = ReadText(sim.KnownHostsFile());
    // OpenSSH hashes the host names of known_hosts files on many systems.
    const fs::path hashedFile = WriteFile("known_hosts_hashed", own);
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + hashedFile.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string hashed = ReadText(hashedFile);
    ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
    struct Case {
        std::string name;
        std::vector<std::string> pins;
        std::string knownHosts;  // file contents; empty: no file given
        bool trusted;
        std::string says;  // a part of the message of a key not trusted
    };
    const std::vector<Case> cases = {
        {"the pin", {sim.Fingerprint()}, "", true, ""},
        {"the pin among others, with blanks and padding",
         {otherPin, " " + sim.Fingerprint() + "= "}, "", true, ""},
        {"known_hosts holding the key", {}, "# a comment\n\n" + other.substr(0, 5) + "x\n" + own,
         true, ""},
        {"known_hosts in CR LF lines", {}, "\r\n" + own.substr(0, own.size() - 1) + "\r\n", true,
         ""},
        {"the simulator's own known_hosts file", {}, simulators, true, ""},
        {"a hashed host name", {}, hashed, true, ""},
        {"a wrong pin, but known_hosts holds the key", {otherPin}, own, true, ""},
        {"nothing given", {}, "", false, "weder HostKey noch KnownHosts"},
        {"another pinned key", {otherPin}, "", false, "nicht als HostKey festgelegt"},
        {"known_hosts holding another key for the host", {}, other, false,
         "Geänderter Host-Schlüssel von " + server},
        {"known_hosts naming only other hosts", {},
         "[127.0.0.1]:1 " + own.substr(own.find(' ') + 1) + "otherhost " +
             own.substr(own.find(' ') + 1),
         false, "nennt [127.0.0.1]:" + std::to_string(sim.SshPort()) + " nicht"},
        {"a revoked key", {}, "@revoked " + own, false,
         "Widerrufener Host-Schlüssel von " + server + ": " + sim.Fingerprint() + " (ssh-rsa); " +
             KeyFiles::Get().Folder().string() + "/known_hosts erklärt ihn für [127.0.0.1]:" +
             std::to_string(sim.SshPort()) + " mit @revoked für widerrufen"},
        {"a revoked key, though another line holds it", {}, own + "@revoked " + own, false,
         "mit @revoked für widerrufen"},
        {"a revoked key, though pinned", {sim.Fingerprint()}, "@revoked " + own, false,
         "mit @revoked für widerrufen"},
        {"a negated pattern", {},
         "[127.0.0.1]:*,![127.0.0.1]:" + std::to_string(sim.SshPort()) + own.substr(own.find(' ')),
         false, "nennt [127.0.0.1]:" + std::to_string(sim.SshPort()) + " nicht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TConnectOptions options = Ssh(sim);
        options.HostKey = c.pins;
        if (!c.knownHosts.empty()) options.KnownHosts = WriteFile("known_hosts", c.knownHosts);
        try {
            TQuorvellTS3 client(options);
            EXPECT_TRUE(c.trusted);
            client.Login(kUser, kPassword);
        } catch (const TConnectionError& e) {
            EXPECT_FALSE(c.trusted) << e.what();
            EXPECT_THAT(e.what(), AllOf(HasSubstr(server + ": " + sim.Fingerprint() + " (ssh-rsa)"),
                                        HasSubstr(c.says)));
            // A revoked key is not to be pinned.
            if (c.says.find("@revoked") == std::string::npos)
                EXPECT_THAT(e.what(), HasSubstr("HostKey=" + sim.Fingerprint()));
            else
                EXPECT_THAT(e.what(), Not(HasSubstr("HostKey=")));
        }
    }
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(cases.size()));
    std::vector<std::string> ends;
    for (const auto& line : sim.SshAuthLog())
        if (line.starts_with("ssh connection ended")) ends.push_back(line);
    ASSERT_EQ(ends.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (!cases[i].trusted) {
            EXPECT_EQ(ends[i], "ssh connection ended auth_attempts=0");
        }
    }
}

// A server with an RSA and an Ed25519 key shows the one known_hosts holds for it; pins alone
// name no key type, and RSA comes first.
TEST(SshClientHostKey, TheKeyTypeKnownForTheHostIsAskedForFirst) {
    KeyFiles& keys = KeyFiles::Get();
    SimProcess sim({"--host-key", keys.OpenSsh().string(), "--host-key", keys.Ed25519().string()},
                   SimFronts::kPlainAndSsh);
    const std::string port = std::to_string(sim.SshPort());
    const std::string rsa = KnownHostsLine(sim, keys.OpenSsh().string() + ".pub");
    const std::string ed25519 = KnownHostsLine(sim, keys.Ed25519().string() + ".pub");
    const std::string rsaPin = KeyFiles::Fingerprint(keys.OpenSsh());
    const std::string ed25519Pin = KeyFiles::Fingerprint(keys.Ed25519());
    struct Case {
        std::string name, host;
        std::vector<std::string> pins;
        std::string knownHosts;
        std::string refusedAs;  // empty: trusted
    };
    const std::vector<Case> cases = {
        {"the Ed25519 key known", "127.0.0.1", {}, ed25519, ""},
        {"the RSA key known", "127.0.0.1", {}, rsa, ""},
        {"the Ed25519 key known for the name, given in capitals", "LOCALHOST", {},
         "[localhost]" + ed25519.substr(ed25519.find(']') + 1), ""},
        {"the Ed25519 key known without the port", "127.0.0.1", {},
         "127.0.0.1" + ed25519.substr(ed25519.find(' ')), ""},
        {"the RSA key pinned", "127.0.0.1", {rsaPin}, "", ""},
        {"the Ed25519 key pinned", "127.0.0.1", {ed25519Pin}, "", rsaPin + " (ssh-rsa)"},
        {"the Ed25519 key known, but revoked", "127.0.0.1", {}, ed25519 + "@revoked " + ed25519,
         "Widerrufener Host-Schlüssel von 127.0.0.1:" + port + ": " + ed25519Pin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TConnectOptions options = Ssh(sim);
        options.Host = c.host;
        options.HostKey = c.pins;
        if (!c.knownHosts.empty()) options.KnownHosts = WriteFile("known_hosts", c.knownHosts);
        try {
            TQuorvellTS3 client(options);
            EXPECT_EQ(c.refusedAs, "");
            client.Login(kUser, kPassword);
            TWhoAmIResponse me;
            client.WhoAmI(me);
            EXPECT_EQ(me.client_login_name, kUser);
        } catch (const TConnectionError& e) {
            EXPECT_NE(c.refusedAs, "") << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.refusedAs));
        }
    }
}

TEST(SshClientHostKey, AKnownHostsFileThatCannotBeReadTrustsNothing) {
    SimProcess sim = SshSim();
    TConnectOptions options = Ssh(sim);
    options.HostKey.clear();
    options.KnownHosts = KeyFiles::Get().Folder() / "no such file";
    try {
        TQuorvellTS3 client(options);
        FAIL() << "connected";
    } catch (const TConnectionError& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr("no such file ist nicht lesbar"),
                                    HasSubstr(sim.Fingerprint())));
    }
}

TEST(SshClientHostKey, APinNotInOpenSshsFormIsRefusedBeforeConnecting) {
    SimProcess sim = SshSim();
    const std::vector<std::string> pins = {"MD5:aa:bb", "SHA256:short",
                                           "sha256:" + sim.Fingerprint().substr(7),
                                           "SHA256:" + std::string(43, '!')};
    for (const auto& pin : pins) {
        SCOPED_TRACE(pin);
        TConnectOptions options = Ssh(sim);
        options.HostKey = {sim.Fingerprint(), pin};
        EXPECT_THROW(TQuorvellTS3 client(options), std::invalid_argument);
    }
    EXPECT_TRUE(sim.SshAuthLog().empty());
}

TEST(SshClientLogin, AWrongPasswordIsRefusedNamingUserAndServerButNeverThePassword) {
    SimProcess sim = SshSim();
    TQuorvellTS3 client(Ssh(sim));
    try {
        client.Login(kUser, "Falsch-9q2z");
        FAIL() << "logged in";
    } catch (const TSshAuthError& e) {
        EXPECT_STREQ(e.ClassName(), "TSshAuthError");
        EXPECT_EQ(e.Error.id, 520);
        EXPECT_EQ(e.Error.command, "login");
        EXPECT_EQ(std::string(e.what()),
                  "Die SSH-Anmeldung wurde abgelehnt.\r\nBenutzer: serveradmin\r\nServer: "
                  "127.0.0.1:" +
                      std::to_string(sim.SshPort()) +
                      "\r\nFehlertext: invalid loginname or password\r\nFehlercode: 520");
    }
    // The connection stays, and the right password logs it in.
    client.Login(kUser, kPassword);
    TVersionResponse version;
    client.Version(version);
    EXPECT_EQ(version.platform, "Linux");
}

TEST(SshClientLogin, KeyboardInteractiveAloneIsAnsweredWithThePassword) {
    SimProcess sim = SshSim({"--ssh-auth", "keyboard-interactive"});
    TQuorvellTS3 client(Ssh(sim));
    client.Login(kUser, kPassword);
    client.Use(1, false);
    client.Quit();
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
    EXPECT_THAT(sim.SshAuthLog(),
                ElementsAre("ssh auth attempt user=serveradmin method=none result=fail",
                            "ssh auth attempt user=serveradmin method=keyboard-interactive "
                            "result=prompted",
                            "ssh auth attempt user=serveradmin method=keyboard-interactive "
                            "result=ok",
                            "ssh connection ended auth_attempts=3"));
}

TEST(SshClientLogin, BothOfferedThePasswordMethodIsUsed) {
    SimProcess sim = SshSim();
    {
        TQuorvellTS3 client(Ssh(sim));
        client.Login(kUser, kPassword);
    }
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
    EXPECT_THAT(sim.SshAuthLog(),
                ElementsAre("ssh auth attempt user=serveradmin method=none result=fail",
                            "ssh auth attempt user=serveradmin method=password result=ok",
                            "ssh connection ended auth_attempts=2"));
}

TEST(SshClientLogin, CommandsBeforeTheLoginFailWithoutSending) {
    SimProcess sim = SshSim();
    TQuorvellTS3 client(Ssh(sim));
    TVersionResponse version;
    try {
        client.Version(version);
        FAIL() << "a command before the login";
    } catch (const TConnectionError& e) {
        EXPECT_THAT(e.what(), HasSubstr("erst nach Login"));
    }
    EXPECT_FALSE(client.Busy());
    client.Login(kUser, kPassword);
    client.Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_THROW(client.Login(kUser, kPassword), std::logic_error);
    client.Version(version);
}

TEST(SshClientSession, LogoutKeepAliveAndQuitBehaveAsOverRaw) {
    SimProcess sim = SshSim();
    TQuorvellTS3 client(Ssh(sim));
    client.Login(kUser, kPassword);
    client.SendKeepAlive();
    client.Logout();
    TServerListResponse servers;
    try {
        client.ServerList(false, false, false, false, servers);
        FAIL() << "listed logged out";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 518);
    }
    client.Quit();
    EXPECT_TRUE(sim.WaitForSshConnectionsEnded(1));
}

TEST(SshClientFaults, AStallAndACloseMidReplyTimeOutWithinTheReadTimeOut) {
    SimProcess sim = SshSim({"--stall", "whoami", "--close-mid-reply", "serversnapshotcreate"});
    using Clock = std::chrono::steady_clock;
    struct Case {
        std::string name;
        std::function<void(TQuorvellTS3&)> call;
    };
    const Case cases[] = {
        {"stall",
         [](TQuorvellTS3& c) {
             TWhoAmIResponse me;
             c.WhoAmI(me);
         }},
        {"close mid-reply",
         [](TQuorvellTS3& c) {
             c.Use(3, false);
             c.ServerSnapshotCreate(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQuorvellTS3 client(Ssh(sim));
        client.Login(kUser, kPassword);
        client.SetTimeout(60);
        const auto start = Clock::now();
        EXPECT_THROW(c.call(client), TTimeoutError);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        // The connection is gone: the next command fails at once.
        EXPECT_THROW(client.Logout(), TTimeoutError);
    }
}

TEST(SshClientSnapshots, LargeSnapshotsStreamAndDeployThroughTheWindow) {
    SimProcess sim = SshSim({"--snapshot-bytes", "1=30000000"});
    TQuorvellTS3 client(Ssh(sim));
    client.Login(kUser, kPassword);
    client.Use(1, false);
    std::string streamed;
    std::size_t pieces = 0;
    client.ServerSnapshotCreate(true, [&](std::string_view piece) {
        streamed += piece;
        ++pieces;
    });
    EXPECT_TRUE(streamed == sim::SnapshotText::Generated(30'000'000).Text());
    EXPECT_GT(pieces, 1u);

    const std::string deployed = sim::SnapshotText::Generated(6'000'001).Text();
    client.Use(3, false);
    std::istringstream source(deployed);
    client.ServerSnapshotDeploy(source, true);
    EXPECT_TRUE(client.ServerSnapshotCreate(true) == deployed);
}

// A write waits for the server's window as long as the server keeps taking bytes: the deploy
// takes about 2.7 s, the time-out is 1 s. (The server opens its window again each time it has
// taken half of it, about every 0.4 s here.)
TEST(SshClientSnapshots, ASlowReaderFailsNoWriteThatKeepsMoving) {
    SimProcess sim = SshSim({"--slow-read", "1500000"});
    TQuorvellTS3 client(Ssh(sim));
    client.Login(kUser, kPassword);
    client.Use(3, false);
    client.SetTimeout(1000);
    const std::string deployed = sim::SnapshotText::Generated(4'000'000).Text();
    client.ServerSnapshotDeploy(deployed, false);
    EXPECT_TRUE(client.ServerSnapshotCreate(false) == deployed);
}

// The log holds the query bytes inside the channel, masked as over raw; the SSH password is no
// part of them.
TEST(SshClientLog, HoldsTheChannelsBytesAndNoByteOfTheSshPassword) {
    SimProcess sim = SshSim({"--world", WriteWorld(kSecretWorld).string()});
    const fs::path log = ExecutableDirectory() / "QuorvellTS3.log";
    {
        TConnectOptions options = Ssh(sim);
        options.WriteLog = true;
        TQuorvellTS3 client(options);
        client.Login(kUser, kSecretPassword);
        client.Use(1, false);
        // The simulator knows neither command: their lines are what counts here.
        EXPECT_THROW(client.ServerTempPasswordAdd("tmp-geheim", "Gast", 60, 0, ""), TTS3Error);
        EXPECT_THROW(client.ExecuteParam("login", "client_login_password", kSecretPassword),
                     TTS3Error);
    }
    const std::string bytes = ReadText(log);
    fs::remove(log);
    EXPECT_THAT(bytes, StartsWith("use sid=1\n\rTS3\n\rWelcome to the TeamSpeak 3 ServerQuery"));
    EXPECT_THAT(bytes, HasSubstr("servertemppasswordadd pw=******** desc=Gast duration=60"));
    EXPECT_THAT(bytes, HasSubstr("login client_login_password=********\n\r"));
    EXPECT_THAT(bytes, Not(HasSubstr("tmp-geheim")));
    for (const std::string secret : {"Ssh-Geheim", "Geheim\\s7f3a", "7f3a"})
        EXPECT_THAT(bytes, Not(HasSubstr(secret))) << secret;
}

}  // namespace
}  // namespace quorvell::testing
