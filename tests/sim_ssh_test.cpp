/*
 * Tests the simulator's SSH front end by starting a real simulator process and driving it with
 * libssh, through SshClient, and with the OpenSSH command-line client, through the OpenSshClient
 * fixture. Each test checks bytes, fingerprints, the known_hosts file, the auth log and exit
 * codes. Most tests start their process through SshSim, which adds a host key file. An SshClient
 * connects in its constructor, so a test must then log in, open a channel and request a shell, in
 * that order, before it sends or reads. A reply is framed by its final "error id=" line, which
 * ReadReply and Ask look for. Plain TQuorvellTS3 connections to the same process check that both
 * front ends share one instance and one connection count.
 */
#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "session.h"
#include "sim_process.h"
#include "sim_test_worlds.h"
#include "snapshot.h"
#include "ssh_key_files.h"

// The simulator's SSH front end, against libssh's client and OpenSSH's: the login, the host
// key, the channel and the same bytes, faults and stop as over plain TCP.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The line every successful reply ends with; it is terminated LF then CR, the order
// EndsInErrorLine checks for.
constexpr std::string_view kOk = "error id=0 msg=ok\n\r";
const std::string kGreeting(sim::kGreeting);

// Outcome of one shell command; standard error is not captured and goes to the test's own stderr.
struct ShellRun {
    int exitCode = -1;
    std::string out;  // standard output only
};

// Runs the command through popen and reads its standard output in 64 KiB chunks until EOF, then
// pclose waits for the child. Throws only when popen itself fails; a failing command shows up in
// exitCode.
ShellRun RunShell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    char chunk[65536];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = pclose(pipe);
    // A child killed by a signal, such as `timeout` ending ssh, has no exit status, so the code
    // stays at -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Reads the file as raw bytes; when the file cannot be opened the stream starts at end and the
// result is an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A simulator with both front ends and a host key from a file, which is quicker than one made
// at each start.
SimProcess SshSim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--host-key", KeyFiles::Get().OpenSsh().string()});
    return SimProcess(args, SimFronts::kPlainAndSsh);
}

// Whether `bytes` end with a reply's error line.
bool EndsInErrorLine(const std::string& bytes) {
    // A reply can hold several lines (a list, a snapshot) before its error line, so only the last
    // line decides, and a data line that also ends in "\n\r" keeps the read going.
    if (!bytes.ends_with("\n\r")) return false;
    // The search starts before the closing "\n\r" so it finds the previous terminator. For
    // "x\n\rerror id=0 msg=ok\n\r" it finds position 1, the line starts at 3 and matches; for a
    // lone "\n\r" the line starts at 2, is empty and fails the compare.
    const std::size_t before = bytes.size() > 2 ? bytes.rfind("\n\r", bytes.size() - 3) : 0;
    const std::size_t lineStart = before == std::string::npos ? 0 : before + 2;
    return bytes.compare(lineStart, 9, "error id=") == 0;
}

// libssh's client, blocking, with time-outs; it reads no ssh configuration and checks no host
// key (the tests compare fingerprints themselves).
class SshClient {
public:
    // Connects and runs the key exchange here but does not authenticate. The default algorithm
    // list accepts only SHA-2 RSA signatures; tests pass other lists to see which host keys the
    // server will sign with.
    explicit SshClient(std::uint16_t port,
                       const char* hostKeyAlgorithms = "rsa-sha2-512,rsa-sha2-256")
        : FSession(ssh_new()) {
        // libssh reads these option values through pointers, so each needs an lvalue of the type
        // it expects: unsigned for the port, long seconds for the timeout, bool for the config
        // switch.
        const bool processConfig = false;
        const unsigned portNumber = port;
        const long timeoutSeconds = 10;
        if (ssh_options_set(FSession, SSH_OPTIONS_HOST, "127.0.0.1") != SSH_OK ||
            ssh_options_set(FSession, SSH_OPTIONS_PORT, &portNumber) != SSH_OK ||
            ssh_options_set(FSession, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
            ssh_options_set(FSession, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms) != SSH_OK ||
            ssh_options_set(FSession, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) != SSH_OK ||
            ssh_connect(FSession) != SSH_OK) {
            // Copied before ssh_free, because the message belongs to the session.
            const std::string error = ssh_get_error(FSession);
            ssh_free(FSession);
            throw std::runtime_error("ssh connect: " + error);
        }
    }
    // The channel belongs to the session, so it is freed first; a failed constructor never reaches
    // here because it throws after freeing the session itself.
    ~SshClient() {
        if (FChannel) ssh_channel_free(FChannel);
        ssh_disconnect(FSession);
        ssh_free(FSession);
    }
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Gives the host key's SHA256 fingerprint in the same "SHA256:..." form the simulator prints,
    // so the two can be compared directly; gives "" if the server sent no key.
    std::string ServerFingerprint() const {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(FSession, &key) != SSH_OK) return "";
        unsigned char* hash = nullptr;
        std::size_t length = 0;
        ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
        ssh_key_free(key);
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        ssh_clean_pubkey_hash(&hash);
        std::string fingerprint = text;
        ssh_string_free_char(text);
        return fingerprint;
    }

    // The methods the server lists after a "none" request (SSH_AUTH_METHOD_* bits).
    int OfferedMethods(const std::string& user) {
        // The "none" attempt is expected to be refused and its result is ignored; the refusal
        // carries the list that ssh_userauth_list then reports.
        ssh_userauth_none(FSession, user.c_str());
        return ssh_userauth_list(FSession, user.c_str());
    }

    // Gives the SSH_AUTH_* code: SSH_AUTH_DENIED for a refused login, SSH_AUTH_ERROR once the
    // server has dropped the connection.
    int Password(const std::string& user, const std::string& password) {
        return ssh_userauth_password(FSession, user.c_str(), password.c_str());
    }

    struct Prompt {
        std::string text;
        bool echo;
    };

    // Answers every prompt with `answer`; `prompts` gets what was asked.
    int KeyboardInteractive(const std::string& user, const std::string& answer,
                            std::vector<Prompt>* prompts = nullptr) {
        // SSH_AUTH_INFO means the server sent a round of prompts. Each pass answers every prompt
        // in the round, and the next call sends those answers and gets another round, success or
        // denial. Prompts from every round are appended to `prompts`.
        int rc = ssh_userauth_kbdint(FSession, user.c_str(), nullptr);
        while (rc == SSH_AUTH_INFO) {
            for (int i = 0; i < ssh_userauth_kbdint_getnprompts(FSession); ++i) {
                char echo = 0;
                const char* text = ssh_userauth_kbdint_getprompt(FSession, i, &echo);
                if (prompts) prompts->push_back({text, echo != 0});
                ssh_userauth_kbdint_setanswer(FSession, i, answer.c_str());
            }
            rc = ssh_userauth_kbdint(FSession, user.c_str(), nullptr);
        }
        return rc;
    }

    bool OpenChannel() {
        // Before a login the server refuses the channel, so this gives false;
        // NoChannelBeforeTheLogin relies on that.
        FChannel = ssh_channel_new(FSession);
        return FChannel && ssh_channel_open_session(FChannel) == SSH_OK;
    }
    // These three requests need OpenChannel to have succeeded first; the server refuses the pty
    // and exec and accepts only the shell.
    bool RequestPty() { return ssh_channel_request_pty(FChannel) == SSH_OK; }
    bool RequestExec(const char* command) {
        return ssh_channel_request_exec(FChannel, command) == SSH_OK;
    }
    bool RequestShell() { return ssh_channel_request_shell(FChannel) == SSH_OK; }

    // Logs in with the password and starts a shell without a pty, as a query client does.
    void LogInWithShell() {
        ASSERT_EQ(Password(kUser, kPassword), SSH_AUTH_SUCCESS);
        ASSERT_TRUE(OpenChannel());
        ASSERT_TRUE(RequestShell());
    }

    void Send(std::string_view bytes) {
        // ssh_channel_write can take fewer bytes than offered while the window is full, so the
        // loop resends the rest until all is written.
        while (!bytes.empty()) {
            const int n =
                ssh_channel_write(FChannel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            ASSERT_GT(n, 0) << ssh_get_error(FSession);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads until `size` bytes have come, the channel ends, or `silence` passes without a byte.
    std::string Read(std::size_t size, std::chrono::milliseconds silence = 5s) {
        std::string got;
        std::vector<char> chunk(1 << 20);
        while (got.size() < size) {
            const int n = ssh_channel_read_timeout(
                FChannel, chunk.data(),
                static_cast<std::uint32_t>(std::min(chunk.size(), size - got.size())), 0,
                static_cast<int>(silence.count()));
            if (n <= 0) break;
            got.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return got;
    }
    // With npos as the size, only the end of the channel or five silent seconds stop the read.
    std::string ReadToEnd() { return Read(std::string::npos); }

    // Reads up to the end of the next reply, its error line, and gives what came (the first
    // time with the greeting).
    std::string ReadReply() {
        // Whole chunks are appended, so bytes that arrive in the same read after the error line
        // are returned too; when replies are pipelined, tests use Read with an exact size instead.
        std::string got;
        std::vector<char> chunk(1 << 16);
        while (!EndsInErrorLine(got)) {
            const int n = ssh_channel_read_timeout(
                FChannel, chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0, 5000);
            if (n <= 0) break;
            got.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return got;
    }

    // Only LF is added; the server takes LF, LF CR and CR LF as the end of a command.
    std::string Ask(const std::string& command) {
        Send(command + "\n");
        return ReadReply();
    }

    // True once the server has sent EOF on the channel, as it does after "quit", a close-mid-reply
    // fault or the query time-out.
    bool AtEnd() const { return ssh_channel_is_eof(FChannel) != 0; }
    bool ChannelOpen() const { return ssh_channel_is_open(FChannel) != 0; }
    int ExitStatus() const { return ssh_channel_get_exit_status(FChannel); }
    bool Connected() const { return ssh_is_connected(FSession) != 0; }

private:
    // Owned by this object from construction; FChannel stays null until OpenChannel.
    ssh_session FSession;
    ssh_channel FChannel = nullptr;
};

// The start lines are the plain address, the SSH address with the key kinds, and the fingerprint.
// Each case gives the client's accepted host key algorithms. A list with neither SHA-2 RSA
// signature fails the key exchange inside the constructor, which throws.
TEST(SimSshStart, PrintsTheFingerprintTheClientSeesAndOffersOnlySha2Signatures) {
    // No --host-key: the key is made at the start.
    SimProcess sim({}, SimFronts::kPlainAndSsh);
    ASSERT_EQ(sim.StartLines().size(), 3u);
    EXPECT_EQ(sim.StartLines()[0],
              "quorvell-sim listening on 127.0.0.1:" + std::to_string(sim.Port()));
    EXPECT_EQ(sim.StartLines()[1], "quorvell-sim listening for SSH on 127.0.0.1:" +
                                       std::to_string(sim.SshPort()) + " with the RSA host key");
    EXPECT_THAT(sim.StartLines()[2], MatchesRegex("SHA256:[A-Za-z0-9+/]{43}"));
    EXPECT_EQ(sim.StartLines()[2], sim.Fingerprint());
    EXPECT_NE(sim.Port(), sim.SshPort());

    struct Case {
        const char* clientAccepts;
        bool connects;
    };
    const Case cases[] = {
        {"rsa-sha2-512", true},
        {"rsa-sha2-256", true},
        {"ssh-rsa", false},
        {"ssh-ed25519,ecdsa-sha2-nistp256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clientAccepts);
        try {
            SshClient client(sim.SshPort(), c.clientAccepts);
            // Reaching this line means the key exchange succeeded.
            EXPECT_TRUE(c.connects);
            EXPECT_EQ(client.ServerFingerprint(), sim.Fingerprint());
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.connects) << e.what();
        }
    }
}

TEST(SimSshStart, AHostKeyFileKeepsTheKeyAcrossRuns) {
    struct Case {
        std::string name;
        fs::path key;
    };
    const Case cases[] = {
        {"OpenSSH form", KeyFiles::Get().OpenSsh()},
        {"PEM form", KeyFiles::Get().Pem()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = KeyFiles::Fingerprint(c.key);
        // "ssh-rsa AAAA...": the public half without ssh-keygen's comment.
        std::string publicKey = ReadText(c.key.string() + ".pub");
        // Keeps everything before the second space, so "ssh-rsa AAAA... comment\n" becomes
        // "ssh-rsa AAAA...".
        publicKey = publicKey.substr(0, publicKey.find(' ', publicKey.find(' ') + 1));
        for (int run = 0; run < 2; ++run) {
            SimProcess sim({"--host-key", c.key.string()}, SimFronts::kPlainAndSsh);
            EXPECT_EQ(sim.Fingerprint(), expected);
            EXPECT_EQ(sim.StartLines().back(), expected);
            EXPECT_EQ(SshClient(sim.SshPort()).ServerFingerprint(), expected);
            EXPECT_EQ(ReadText(sim.KnownHostsFile()),
                      "[127.0.0.1]:" + std::to_string(sim.SshPort()) + " " + publicKey + "\n");
        }
    }
}

// An SSH server in front of a ServerQuery server may have keys of other kinds beside the RSA
// key; the client asks for the kind it knows.
TEST(SimSshStart, ServesAKeyOfEachKindGiven) {
    // With two keys the start lines list the fingerprints in the order given. sim.Fingerprint()
    // stays the RSA one, and known_hosts gets one line per key, in the same order.
    KeyFiles& keys = KeyFiles::Get();
    SimProcess sim({"--host-key", keys.OpenSsh().string(), "--host-key", keys.Ed25519().string()},
                   SimFronts::kPlainAndSsh);
    const std::string rsa = KeyFiles::Fingerprint(keys.OpenSsh());
    const std::string ed25519 = KeyFiles::Fingerprint(keys.Ed25519());
    EXPECT_THAT(sim.StartLines(),
                ElementsAre("quorvell-sim listening on 127.0.0.1:" + std::to_string(sim.Port()),
                            "quorvell-sim listening for SSH on 127.0.0.1:" +
                                std::to_string(sim.SshPort()) +
                                " with the RSA and Ed25519 host keys",
                            rsa, ed25519));
    EXPECT_EQ(sim.Fingerprint(), rsa);
    std::string known;
    for (const fs::path& key : {keys.OpenSsh(), keys.Ed25519()}) {
        const std::string publicKey = ReadText(key.string() + ".pub");
        known += "[127.0.0.1]:" + std::to_string(sim.SshPort()) + " " +
                 publicKey.substr(0, publicKey.find(' ', publicKey.find(' ') + 1)) + "\n";
    }
    EXPECT_EQ(ReadText(sim.KnownHostsFile()), known);
    // The first algorithm in the client's list picks which of the served keys signs the exchange.
    EXPECT_EQ(SshClient(sim.SshPort(), "ssh-ed25519,rsa-sha2-512").ServerFingerprint(), ed25519);
    EXPECT_EQ(SshClient(sim.SshPort(), "rsa-sha2-256,ssh-ed25519").ServerFingerprint(), rsa);
    // Neither ssh-rsa nor ECDSA matches a served signature, so the constructor throws.
    EXPECT_THROW(SshClient(sim.SshPort(), "ssh-rsa,ecdsa-sha2-nistp256"), std::runtime_error);
}

// Each bad key set must end the run with exit code 2, one message on stderr naming the key, and
// nothing on stdout. The third case shows that a readable key is also refused when it is the
// second RSA key.
TEST(SimSshStart, AKeyFileThatCannotServeEndsTheRunWithTwo) {
    const fs::path garbage = KeyFiles::Get().Folder() / "garbage";
    std::ofstream(garbage) << "not a key\n";
    const std::string rsa = KeyFiles::Get().OpenSsh().string();
    const std::string pem = KeyFiles::Get().Pem().string();
    struct Case {
        std::vector<std::string> keys;
        std::string message;
    };
    const Case cases[] = {
        {{"/nonexistent/key"}, "/nonexistent/key: cannot be read"},
        {{garbage.string()}, garbage.string() +
                                 ": not a private key in OpenSSH or PEM form, or one with a "
                                 "passphrase"},
        {{rsa, pem}, pem + ": a second RSA key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--ssh-port", "0"};
        for (const auto& key : c.keys) args.insert(args.end(), {"--host-key", key});
        const SimRun run = RunSimToEnd(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "quorvell-sim: --host-key " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// After the SSH password login the shell is already logged in as the query user, so serverlist
// works without a "login" command.
TEST(SimSshSession, GreetsAndServesTheQueryUserWithoutALogin) {
    SimProcess sim = SshSim();
    SshClient client(sim.SshPort());
    client.LogInWithShell();
    EXPECT_EQ(client.Read(kGreeting.size()), kGreeting);
    const std::string servers =
        "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online|"
        "virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline|"
        "virtualserver_id=3 virtualserver_port=9989 virtualserver_status=online|"
        "virtualserver_id=4 virtualserver_port=10000 virtualserver_status=online\n\r" +
        std::string(kOk);
    EXPECT_EQ(client.Ask("serverlist -short"), servers);
    // Our client's LF CR and a terminal's CR LF end a command alike.
    client.Send("use sid=3\n\rserversnapshotcreate\r\n");
    const std::string snapshot =
        std::string(kOk) + std::string(kSnapshot3) + "\n\r" + std::string(kOk);
    // The use and snapshot replies come from one Send, so they are read by their combined size
    // rather than reply by reply.
    EXPECT_EQ(client.Read(snapshot.size()), snapshot);
    // "login" answers as over plain TCP, and a wrong one does not log the session out.
    const std::string refused = "error id=520 msg=invalid\\sloginname\\sor\\spassword\n\r";
    // A refused login keeps the earlier login in force, shown by serverlist still working after
    // the good login.
    EXPECT_EQ(client.Ask("login serveradmin wrong"), refused);
    EXPECT_EQ(client.Ask("login serveradmin quorvell-demo"), kOk);
    EXPECT_EQ(client.Ask("serverlist -short"), servers);
    // Logged out, the session is a plain one.
    EXPECT_EQ(client.Ask("logout"), kOk);
    const std::string notLoggedIn = "error id=518 msg=not\\slogged\\sin\n\r";
    // After logout the session answers like a fresh plain one, and the channel stays open.
    EXPECT_EQ(client.Ask("serverlist"), notLoggedIn);
    EXPECT_TRUE(client.ChannelOpen());
}

// "quit" gets its ok line, then the server ends the channel with EOF and exit status 0, and the
// simulator counts one ended SSH connection.
TEST(SimSshSession, QuitAnswersThenEndsTheChannelAsAServerDoes) {
    SimProcess sim = SshSim();
    SshClient client(sim.SshPort());
    client.LogInWithShell();
    client.Send("quit\n");
    EXPECT_EQ(client.ReadToEnd(), kGreeting + std::string(kOk));
    EXPECT_TRUE(client.AtEnd());
    EXPECT_EQ(client.ExitStatus(), 0);
    EXPECT_TRUE(sim.WaitForSshConnectionsEnded(1));
}

// The refused pty and exec requests leave the channel usable for a shell, whose first reply still
// starts with the greeting.
TEST(SimSshSession, APtyAndExecAreRefusedAndTheShellStillServes) {
    SimProcess sim = SshSim();
    SshClient client(sim.SshPort());
    ASSERT_EQ(client.Password(kUser, kPassword), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client.OpenChannel());
    EXPECT_FALSE(client.RequestPty());
    EXPECT_FALSE(client.RequestExec("version"));
    ASSERT_TRUE(client.RequestShell());
    const std::string version =
        kGreeting + "version=3.13.7 build=1655727713 platform=Linux\n\r" + std::string(kOk);
    EXPECT_EQ(client.Ask("version"), version);
}

// The refused channel request does not end the connection; a login and a shell on the same client
// still get the greeting.
TEST(SimSshSession, NoChannelBeforeTheLogin) {
    SimProcess sim = SshSim();
    SshClient client(sim.SshPort());
    EXPECT_FALSE(client.OpenChannel());
    client.LogInWithShell();
    EXPECT_EQ(client.Read(kGreeting.size()), kGreeting);
}

// After three refused passwords the server drops the connection, so the right password then gets
// SSH_AUTH_ERROR and the client is disconnected. The auth log has one line per attempt and a count
// per connection.
TEST(SimSshAuth, WrongPasswordsAreRefusedCountedAndEndTheConnection) {
    SimProcess sim = SshSim();
    {
        SshClient client(sim.SshPort());
        for (const char* password : {"wrong-1", "wrong-2", "wrong-3"})
            EXPECT_EQ(client.Password(kUser, password), SSH_AUTH_DENIED) << password;
        EXPECT_EQ(client.Password(kUser, kPassword), SSH_AUTH_ERROR);  // sent away
        EXPECT_FALSE(client.Connected());
    }
    {
        // An unknown user is refused and counted, and a later right login on the same connection
        // still succeeds.
        SshClient client(sim.SshPort());
        EXPECT_EQ(client.Password("someone", kPassword), SSH_AUTH_DENIED);
        EXPECT_EQ(client.Password(kUser, kPassword), SSH_AUTH_SUCCESS);
    }
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(2));
    const auto log = sim.SshAuthLog();
    EXPECT_THAT(log, ElementsAre("ssh auth attempt user=serveradmin method=password result=fail",
                                 "ssh auth attempt user=serveradmin method=password result=fail",
                                 "ssh auth attempt user=serveradmin method=password result=fail",
                                 "ssh connection ended auth_attempts=3",
                                 "ssh auth attempt user=someone method=password result=fail",
                                 "ssh auth attempt user=serveradmin method=password result=ok",
                                 "ssh connection ended auth_attempts=2"));
    // The log file beside the port file must hold none of the wrong passwords, which all begin
    // with "wrong-".
    EXPECT_THAT(ReadText(sim.PortFile().parent_path() / "ssh-auth.log"), Not(HasSubstr("wrong-")));
}

// For each --ssh-auth mode, the "none" request lists that mode's methods, and a method not offered
// is refused even with the right password.
TEST(SimSshAuth, EachModeOffersItsMethodsAndChecksTheWorldsLogin) {
    struct Case {
        std::string mode;
        int offered;
        bool password, keyboardInteractive;  // which of them logs in
    };
    const Case cases[] = {
        {"password", SSH_AUTH_METHOD_PASSWORD, true, false},
        {"keyboard-interactive", SSH_AUTH_METHOD_INTERACTIVE, false, true},
        {"both", SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SimProcess sim = SshSim({"--ssh-auth", c.mode});
        {
            SshClient client(sim.SshPort());
            EXPECT_EQ(client.OfferedMethods(kUser), c.offered);
            EXPECT_EQ(client.Password(kUser, kPassword),
                      c.password ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED);
        }
        {
            SshClient client(sim.SshPort());
            std::vector<SshClient::Prompt> prompts;
            // The wrong answer comes first, to show that one denial leaves the connection open for
            // the second attempt.
            EXPECT_EQ(client.KeyboardInteractive(kUser, "wrong", &prompts), SSH_AUTH_DENIED);
            // Cleared so that only the second attempt's prompts are checked.
            prompts.clear();
            EXPECT_EQ(client.KeyboardInteractive(kUser, kPassword, &prompts),
                      c.keyboardInteractive ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED);
            if (c.keyboardInteractive) {
                // Keyboard-interactive asks one question, "Password: ", without echo; after it a
                // shell is served as after a password login.
                ASSERT_EQ(prompts.size(), 1u);
                EXPECT_EQ(prompts[0].text, "Password: ");
                EXPECT_FALSE(prompts[0].echo);
                ASSERT_TRUE(client.OpenChannel());
                ASSERT_TRUE(client.RequestShell());
                EXPECT_EQ(client.Read(kGreeting.size()), kGreeting);
            }
        }
    }
}

// With a world file, its login replaces kUser/kPassword for SSH as well.
TEST(SimSshAuth, TheWorldsLoginIsTheSshLogin) {
    const fs::path world = KeyFiles::Get().Folder() / "small-world.txt";
    std::ofstream(world, std::ios::binary) << kSmallWorld;
    SimProcess sim = SshSim({"--world", world.string()});
    SshClient refused(sim.SshPort());
    EXPECT_EQ(refused.Password(kUser, kPassword), SSH_AUTH_DENIED);
    // The file writes the password escaped; the SSH password is the plain text.
    EXPECT_EQ(refused.Password("tester", "geheim\\sWort"), SSH_AUTH_DENIED);
    SshClient client(sim.SshPort());
    ASSERT_EQ(client.Password("tester", "geheim Wort"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client.OpenChannel());
    ASSERT_TRUE(client.RequestShell());
    const std::string whoami = client.Ask("whoami");
    EXPECT_THAT(whoami, HasSubstr(" client_login_name=tester "));
}

TEST(SimSshFaults, CloseMidReplyEndsTheChannelHalfWayAndStallStaysSilent) {
    // Two faults: serversnapshotcreate gets half its reply and then the channel ends; whoami gets
    // no reply at all.
    SimProcess sim = SshSim({"--close-mid-reply", "serversnapshotcreate", "--stall", "whoami"});
    {
        SshClient client(sim.SshPort());
        client.LogInWithShell();
        client.Send("use sid=3\nserversnapshotcreate\n");
        const std::string reply = std::string(kSnapshot3) + "\n\r" + std::string(kOk);
        // The greeting and the "use" ok come whole, followed by reply.size() / 2 bytes; a 101-byte
        // reply would give its first 50 bytes.
        EXPECT_EQ(client.ReadToEnd(),
                  kGreeting + std::string(kOk) + reply.substr(0, reply.size() / 2));
        EXPECT_TRUE(client.AtEnd());
    }
    SshClient client(sim.SshPort());
    client.LogInWithShell();
    EXPECT_EQ(client.Read(kGreeting.size()), kGreeting);
    client.Send("whoami\n");
    // Fifty quiet milliseconds with the channel still open shows the stall keeps the connection
    // without ending it.
    EXPECT_EQ(client.Read(1, 50ms), "");
    EXPECT_FALSE(client.AtEnd());
    EXPECT_TRUE(client.ChannelOpen());
}

TEST(SimSshSnapshots, LargeRepliesAndDeploysPassTheWindowWhole) {
    // A 20,000,000-byte snapshot far exceeds one channel window, so the reply must cross many
    // window adjustments to arrive whole.
    SimProcess sim = SshSim({"--snapshot-bytes", "1=20000000"});
    SshClient client(sim.SshPort());
    client.LogInWithShell();
    client.Send("use sid=1\nserversnapshotcreate\n");
    const std::string expected = kGreeting + std::string(kOk) +
                                 sim::SnapshotText::Generated(20'000'000).Text() + "\n\r" +
                                 std::string(kOk);
    const std::string got = client.Read(expected.size());
    EXPECT_EQ(got.size(), expected.size());
    // Compared with == so a failure does not print two 20 MB strings.
    EXPECT_TRUE(got == expected);

    const std::string deployed = sim::SnapshotText::Generated(5'000'001).Text();
    // A 5,000,001-byte deploy goes upstream in one command. Its replies are the "use" ok, the
    // deploy ok, then the snapshot that serversnapshotcreate gives back.
    client.Send("use sid=3\nserversnapshotdeploy " + deployed + "\nserversnapshotcreate\n");
    const std::string replies =
        std::string(kOk) + std::string(kOk) + deployed + "\n\r" + std::string(kOk);
    EXPECT_TRUE(client.Read(replies.size()) == replies);
}

// A snapshot deployed over SSH, with non-ASCII bytes, is read back byte for byte over plain TCP.
// The plain client's id missing from the SSH whoami shows they are distinct clients of one
// instance.
TEST(SimSshInstance, PlainAndSshClientsShareOneInstance) {
    SimProcess sim = SshSim();
    SshClient ssh(sim.SshPort());
    ssh.LogInWithShell();
    TQuorvellTS3 plain("127.0.0.1", sim.Port(), false);
    plain.Login(kUser, kPassword);
    plain.Use(1, false);
    const std::string snapshot = "hash=c3No|virtualserver_name=Über\\sSSH\\s🎧";
    EXPECT_EQ(ssh.Ask("use sid=1"), kGreeting + std::string(kOk));
    EXPECT_EQ(ssh.Ask("serversnapshotdeploy " + snapshot), kOk);
    EXPECT_EQ(plain.ServerSnapshotCreate(false), snapshot);
    TWhoAmIResponse me;
    plain.WhoAmI(me);
    const std::string whoami = ssh.Ask("whoami");
    EXPECT_THAT(whoami, Not(HasSubstr(" client_id=" + std::to_string(me.client_id) + " ")));
}

// An SSH connection that waits for events gets them while it sends nothing: the script's and
// those a plain connection raises; and the query time-out ends an idle one's channel.
TEST(SimSshEvents, ArriveBetweenCommandsAndIdleChannelsTimeOut) {
    // A copy of the demo world with one event line appended; the copy is removed at the end.
    const std::string path = ::testing::TempDir() + "sim-ssh-events-world.txt";
    {
        std::ifstream in(QUORVELL_DEMO_WORLD, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf() << "\nevent 100 notifytokenused clid=3 cldbid=5 cluid=x token=Tök\\s🎧\n";
    }
    SimProcess sim = SshSim({"--world", path, "--query-timeout", "2"});
    SshClient waiting(sim.SshPort());
    waiting.LogInWithShell();
    EXPECT_EQ(waiting.Ask("use sid=1"), kGreeting + std::string(kOk));
    // Taken before the last command, so the elapsed time checked later is a lower bound on the
    // idle time.
    const auto lastCommand = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.Ask("servernotifyregister event=textserver"), kOk);
    const std::string token = "notifytokenused clid=3 cldbid=5 cluid=x token=Tök\\s🎧\n\r";
    // The scripted event arrives once the connection registers, without any further command from
    // it.
    EXPECT_EQ(waiting.Read(token.size()), token);

    TQuorvellTS3 plain("127.0.0.1", sim.Port(), false);
    plain.Login(kUser, kPassword);
    plain.Use(1, false);
    plain.SendCommand("sendtextmessage targetmode=3 msg=über\\sSSH", true, true);
    TWhoAmIResponse me;
    plain.WhoAmI(me);
    const std::string message =
        "notifytextmessage targetmode=3 msg=über\\sSSH invokerid=" + std::to_string(me.client_id) +
        " invokername=serveradmin invokeruid=serveradmin\n\r";
    // A message sent by the plain connection reaches the registered SSH connection as an event
    // carrying the plain client's id.
    EXPECT_EQ(waiting.Read(message.size()), message);

    // With no further command, the two-second --query-timeout ends the channel. The read gets
    // nothing before EOF, and at least 2 s have passed since lastCommand.
    EXPECT_EQ(waiting.ReadToEnd(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - lastCommand, 2s);
    EXPECT_TRUE(waiting.AtEnd());
    std::filesystem::remove(path);
}

// Each connection has a thread and a libssh session of its own; they share the host key and the
// instance.
TEST(SimSshLifetime, ServesManyClientsAtOnce) {
    SimProcess sim = SshSim({"--snapshot-bytes", "1=2000000"});
    const std::string expected = kGreeting + std::string(kOk) +
                                 sim::SnapshotText::Generated(2'000'000).Text() + "\n\r" +
                                 std::string(kOk);
    std::atomic<int> complete{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            SshClient client(sim.SshPort());
            client.LogInWithShell();
            client.Send("use sid=1\nserversnapshotcreate\n");
            if (client.Read(expected.size()) == expected) ++complete;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(complete, 8);
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(8));
    EXPECT_EQ(sim.Signal(SIGTERM, 5s), 0);
}

// Clients are left in every state: a raw TCP peer that sends no SSH bytes, one that is connected
// but not logged in, an idle shell, one waiting on a stalled reply, and one that stops reading an
// endless reply.
TEST(SimSshLifetime, SigtermEndsTheRunWithSshClientsInEveryState) {
    SimProcess sim = SshSim({"--stall", "whoami", "--endless-reply", "version"});
    RawPeer beforeKeyExchange(sim.SshPort());  // says nothing: stuck before its key exchange
    SshClient beforeLogin(sim.SshPort());
    SshClient idle(sim.SshPort());
    idle.LogInWithShell();
    SshClient stalled(sim.SshPort());
    stalled.LogInWithShell();
    stalled.Send("whoami\n");
    SshClient notReading(sim.SshPort());
    notReading.LogInWithShell();
    notReading.Send("version\n");
    // Reading 4 << 20 = 4,194,304 bytes proves the endless reply is flowing. The client then stops
    // reading, so the server's writes wait on the window when SIGTERM arrives, and the run must
    // still end with 0 within 5 s.
    EXPECT_GE(notReading.Read(4 << 20).size(), std::size_t{4 << 20});
    EXPECT_EQ(sim.Signal(SIGTERM, 5s), 0);
}

// With a limit of two, the SSH connection uses the first slot: the process is still running 50 ms
// after it quits, and it exits with 0 only after a plain connection takes the second.
TEST(SimSshLifetime, MaxConnectionsCountsSshConnectionsToo) {
    SimProcess sim = SshSim({"--max-connections", "2"});
    {
        SshClient client(sim.SshPort());
        client.LogInWithShell();
        client.Send("quit\n");
        client.ReadToEnd();
    }
    EXPECT_EQ(sim.WaitForExit(50ms), std::nullopt);
    TQuorvellTS3("127.0.0.1", sim.Port(), false).Quit();
    EXPECT_EQ(sim.WaitForExit(5s), 0);
}

// OpenSSH's own client, as an admin would type it, with the host key pinned in known_hosts and
// the password given by an askpass program.
class OpenSshClient : public ::testing::Test {
protected:
    // The askpass script prints the password. owner_all makes it executable, which ssh needs in
    // order to run it.
    void SetUp() override {
        askpass = KeyFiles::Get().Folder() / "askpass";
        std::ofstream(askpass) << "#!/bin/sh\necho " << kPassword << "\n";
        fs::permissions(askpass, fs::perms::owner_all);
    }

    // Pins another key than the simulator's for its SSH port.
    fs::path WrongKnownHosts(const SimProcess& sim) const {
        const fs::path file = KeyFiles::Get().Folder() / "known_hosts_wrong";
        std::ofstream(file) << "[127.0.0.1]:" << sim.SshPort() << " "
                            << ReadText(KeyFiles::Get().Pem().string() + ".pub");
        return file;
    }

    // `input` goes through printf, so "\\n" in the C++ source reaches ssh as a newline; it sits
    // inside single quotes and must contain none. Some options matter here: -F /dev/null ignores
    // user config, -T skips the pty the server refuses, and StrictHostKeyChecking=yes fails on any
    // key mismatch. SSH_ASKPASS_REQUIRE=force makes ssh use askpass without a terminal, and
    // `timeout 30` bounds a hung run.
    ShellRun Ssh(const SimProcess& sim, const fs::path& knownHosts, const std::string& input) {
        return RunShell("printf '" + input + "' | SSH_ASKPASS='" + askpass.string() +
                        "' SSH_ASKPASS_REQUIRE=force timeout 30 ssh -F /dev/null -T -p " +
                        std::to_string(sim.SshPort()) +
                        " -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
                        knownHosts.string() +
                        "' -o GlobalKnownHostsFile=/dev/null -o PubkeyAuthentication=no "
                        "-o NumberOfPasswordPrompts=1 -o LogLevel=QUIET serveradmin@127.0.0.1");
    }

    fs::path askpass;
};

// The known_hosts file the simulator writes is one OpenSSH takes.
TEST_F(OpenSshClient, ReadsTheSameBytesAsAPlainClient) {
    SimProcess sim = SshSim();
    const ShellRun run =
        Ssh(sim, sim.KnownHostsFile(), "use sid=3\\nserversnapshotcreate\\nquit\\n");
    // The output holds the greeting, then the ok lines for use, serversnapshotcreate and quit,
    // with the snapshot before the second. OpenSSH logs in with keyboard-interactive, as the auth
    // log shows.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kGreeting + std::string(kOk) + std::string(kSnapshot3) + "\n\r" +
                           std::string(kOk) + std::string(kOk));
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
    EXPECT_THAT(sim.SshAuthLog(),
                Contains("ssh auth attempt user=serveradmin method=keyboard-interactive "
                         "result=ok"));
}

TEST_F(OpenSshClient, AnotherPinnedKeyEndsItBeforeAnyAuthentication) {
    SimProcess sim = SshSim();
    const ShellRun run = Ssh(sim, WrongKnownHosts(sim), "version\\n");
    // ssh refuses the mismatched key with exit code 255 and prints nothing. The server only logs
    // the connection ending, with zero auth attempts.
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(sim.WaitForSshConnectionsEnded(1));
    EXPECT_THAT(sim.SshAuthLog(), ElementsAre("ssh connection ended auth_attempts=0"));
}

}  // namespace
}  // namespace quorvell::testing
