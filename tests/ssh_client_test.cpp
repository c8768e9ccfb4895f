#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "executable_dir.h"
#include "session.h"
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

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1; with `hangUp`, a thread takes every connection and closes it
// at once, as a server that hangs up early; without, nobody takes them, and the client's
// connection, which the kernel completes, hears nothing.
class LoopbackListener {
public:
    explicit LoopbackListener(bool hangUp) : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(FFd, 64) != 0 ||
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        FPort = ntohs(address.sin_port);
        if (hangUp)
            FThread = std::thread([this] {
                for (int peer; (peer = accept(FFd, nullptr, nullptr)) >= 0;) close(peer);
            });
    }
    ~LoopbackListener() {
        shutdown(FFd, SHUT_RDWR);  // ends a waiting accept
        if (FThread.joinable()) FThread.join();
        close(FFd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return FPort; }

private:
    int FFd;
    std::uint16_t FPort = 0;
    std::thread FThread;
};

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::uint64_t StatusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    return 0;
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

// However a server keeps the login going without finishing it, the login ends within the read
// time-out, and the message names the step and the time-out.
TEST(SshClientBounds, ALoginTheServerNeverFinishesEndsWithinTheReadTimeOut) {
    struct Case {
        std::string fault;
        std::string authLog;  // a part of the simulator's log that shows the fault at work
    };
    const Case cases[] = {
        {"silent-auth", "method=none result=unanswered"},
        {"empty-kbdint", "ssh connection ended auth_attempts="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess sim = SshSim({"--ssh-fault", c.fault});
        TConnectOptions options = Ssh(sim);
        options.ReadTimeoutMs = 1500;
        {
            TQuorvellTS3 client(options);
            const auto start = Clock::now();
            try {
                client.Login(kUser, kPassword);
                FAIL() << "logged in";
            } catch (const TTimeoutError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Keine Antwort von 127.0.0.1:" + std::to_string(sim.SshPort()) +
                              ": Zeitüberschreitung bei der Authentifizierung: für "
                              "Authentifizierung, Kanal und Shell gilt zusammen die "
                              "Lese-Zeitüberschreitung von 1,5 Sekunden");
            }
            const auto took = Clock::now() - start;
            EXPECT_GE(took, 1500ms);
            EXPECT_LT(took, 15s);
            EXPECT_THROW(client.Logout(), TTimeoutError);
        }
        ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
        EXPECT_THAT(sim.SshAuthLog(), Contains(HasSubstr(c.authLog)));
    }
}

// A server that goes silent before its banner costs the connect time-out, not more.
TEST(SshClientBounds, AServerSilentBeforeTheKeyExchangeEndsWithinTheConnectTimeOut) {
    const LoopbackListener silent(false);
    TConnectOptions options;
    options.Transport = TTransportKind::Ssh;
    options.Host = "127.0.0.1";
    options.Port = silent.Port();
    options.HostKey = {KeyFiles::Fingerprint(KeyFiles::Get().Pem())};
    options.ConnectTimeoutMs = 1000;
    const auto start = Clock::now();
    try {
        TQuorvellTS3 client(options);
        FAIL() << "connected";
    } catch (const TConnectionError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Keine SSH-Verbindung zu 127.0.0.1:" + std::to_string(silent.Port()) +
                      ": Zeitüberschreitung beim Schlüsseltausch: für Verbinden, Schlüsseltausch "
                      "und Prüfung des Host-Schlüssels gilt zusammen die "
                      "Verbindungs-Zeitüberschreitung von 1 Sekunde");
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 15s);

    options.ConnectTimeoutMs = 0;
    EXPECT_THROW(TQuorvellTS3 client(options), std::invalid_argument);
}

// The client offers no compression: against a server that insists on zlib, the key exchange
// finds nothing in common, and the server's reason shows what the client offered.
TEST(SshClientBounds, NoCompressionIsOffered) {
    const std::string mismatch =
        "compression algo client->server: server [zlib@openssh.com], client [none]";
    // Both sides find the mismatch; the first to hang up may cut off the other's reading of the
    // offers, and on a loaded machine a connection can end before either read them: such an
    // attempt proves nothing and is tried again with a fresh server.
    bool named = false;
    for (int attempt = 0; attempt < 5 && !named; ++attempt) {
        SimProcess sim = SshSim({"--ssh-fault", "zlib-only"});
        std::string clientError;
        try {
            TQuorvellTS3 client(Ssh(sim));
            ADD_FAILURE() << "a server offering only zlib was accepted";
            return;
        } catch (const TConnectionError& error) {
            clientError = error.what();
        }
        ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
        const auto serverLog = sim.SshAuthLog();
        named = clientError.find(mismatch) != std::string::npos ||
                std::any_of(serverLog.begin(), serverLog.end(), [&](const std::string& line) {
                    return line.starts_with("ssh key exchange failed: ") &&
                           line.find(mismatch) != std::string::npos;
                });
    }
    EXPECT_TRUE(named) << "no attempt showed the client's offer";
}

// Every way a connection can fail closes every descriptor it opened.
TEST(SshClientBounds, FailedConnectionsLeaveNoDescriptorOpen) {
    SimProcess sim = SshSim();
    SimProcess silent = SshSim({"--ssh-fault", "silent-auth"});
    const LoopbackListener hangingUp(true);
    const auto connectTo = [](std::uint16_t port, const std::string& pin,
                              std::int32_t connectTimeoutMs = 5000) {
        TConnectOptions options;
        options.Transport = TTransportKind::Ssh;
        options.Host = "127.0.0.1";
        options.Port = port;
        options.HostKey = {pin};
        options.ConnectTimeoutMs = connectTimeoutMs;
        options.ReadTimeoutMs = 50;
        return options;
    };
    const std::string otherPin = KeyFiles::Fingerprint(KeyFiles::Get().Pem());
    struct Case {
        std::string name;
        TConnectOptions options;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"a host key not trusted", connectTo(sim.SshPort(), otherPin), kPassword},
        {"a wrong password", connectTo(sim.SshPort(), sim.Fingerprint()), "Falsch-9q2z"},
        {"a server hanging up at once", connectTo(hangingUp.Port(), otherPin), kPassword},
        // The plain front end greets and waits; the client waits for an SSH banner.
        {"a server that speaks no SSH", connectTo(sim.Port(), otherPin, 200), kPassword},
        {"a login that times out", connectTo(silent.SshPort(), silent.Fingerprint()), kPassword},
    };
    const auto attempt = [](const Case& c) {
        try {
            TQuorvellTS3 client(c.options);
            client.Login(kUser, c.password);
            ADD_FAILURE() << c.name << ": logged in";
        } catch (const TQuorvellError&) {
        }
    };
    // Once each first: a library may open what it keeps for the process (a random source).
    for (const auto& c : cases) attempt(c);
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) attempt(cases[i % cases.size()]);
    EXPECT_EQ(OpenDescriptors(), before);
}

// stderr is read as it comes and dropped: it never piles up in memory. What comes before a
// reply counts against FMaxReplyBytes; within it the commands go on, past it the connection
// ends with TReplyTooLargeError, even when stderr never ends.
TEST(SshClientStderr, IsCountedAgainstTheReplyCapAndNeverHeld) {
    struct Case {
        std::string fault;
        std::uint64_t cap;
        bool completes;
    };
    const Case cases[] = {
        // 64 KiB of stderr before the greeting and before every reply.
        {"stderr-chatter", 1 << 20, true},
        {"stderr-chatter", 100 << 10, false},
        {"stderr-flood", 64 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault + " within " + std::to_string(c.cap));
        SimProcess sim = SshSim({"--ssh-fault", c.fault});
        TQuorvellTS3 client(Ssh(sim));
        client.FMaxReplyBytes = c.cap;
        const std::uint64_t residentBefore = StatusKiB("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        client.Login(kUser, kPassword);
        const auto commands = [&] {
            TServerListResponse servers;
            client.ServerList(false, false, false, false, servers);
            client.Use(3, false);
            EXPECT_EQ(client.ServerSnapshotCreate(false), std::string(kSnapshot3));
        };
        if (c.completes) {
            commands();
        } else {
            try {
                commands();
                FAIL() << "the commands went through";
            } catch (const TReplyTooLargeError& e) {
                EXPECT_EQ(e.Limit, c.cap);
            }
            EXPECT_THROW(client.Logout(), TTimeoutError);
        }
        const std::uint64_t peak = StatusKiB("VmHWM");
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back on purpose
        EXPECT_LT(peak, residentBefore + 32 * 1024) << "KiB";
#else
        (void)peak;
        (void)residentBefore;
#endif
    }
}

// The log holds what the server wrote to stderr, set apart from the query bytes.
TEST(SshClientStderr, StandsInTheProtocolLog) {
    SimProcess sim = SshSim({"--ssh-fault", "stderr-chatter"});
    const fs::path log = ExecutableDirectory() / "QuorvellTS3.log";
    {
        TConnectOptions options = Ssh(sim);
        options.WriteLog = true;
        TQuorvellTS3 client(options);
        client.Login(kUser, kPassword);
        client.Use(3, false);
    }
    const std::string bytes = ReadText(log);
    fs::remove(log);
    EXPECT_THAT(bytes, AllOf(HasSubstr("<stderr>quorvell-sim stderr line 0\n"),
                             HasSubstr("</stderr>"), HasSubstr("use sid=3\n\r")));
    std::string withoutStderr = bytes;
    for (std::size_t at; (at = withoutStderr.find("<stderr>")) != std::string::npos;)
        withoutStderr.erase(at, withoutStderr.find("</stderr>", at) + 9 - at);
    EXPECT_EQ(withoutStderr,
              "use sid=3\n\r" + std::string(sim::kGreeting) + "error id=0 msg=ok\n\r");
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
