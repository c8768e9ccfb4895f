/*
 * Checks that the client's protocol log never shows a secret. LogMasker is tested on its own with
 * a table of inputs fed at every piece size. The fixture tests queue fake-server replies, connect
 * with logging on, send commands, reset the client and compare the log file byte for byte. On
 * POSIX the log's file mode is also checked. The last test shows that one client holds the log at
 * a time and that a new client starts it empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "client_fixture.h"
#include "executable_dir.h"
#include "log_masker.h"

namespace quorvell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One case: a name for traces, the text fed in, and the exact text the masker must give back after
// Flush.
struct MaskCase {
    std::string_view name, input, output;
};
// In the bare login form, plain words after the first one are masked up to the line's end. Words
// of the form key=value stay unless the key is a secret one.
constexpr MaskCase kMaskCases[] = {
    {"login password", "login client_login_name=a client_login_password=s3cr\\/et\n\r",
     "login client_login_name=a client_login_password=********\n\r"},
    {"every secret key", "x pw=1 tcpw=2 cpw=3 pw_clear=4 channel_password=5",
     "x pw=******** tcpw=******** cpw=******** pw_clear=******** channel_password=********"},
    {"values end at a bar", "token=abc|token=def|x=1", "token=********|token=********|x=1"},
    {"values end at line ends", "ftkey=k1\rftkey=k2\nvirtualserver_password=p\n\r",
     "ftkey=********\rftkey=********\nvirtualserver_password=********\n\r"},
    {"whole keys only", "token_type=0 mypw=x pw2=y", "token_type=0 mypw=x pw2=y"},
    {"a key inside a value is no key", "msg=a\\spw=b name=pw=c", "msg=a\\spw=b name=pw=c"},
    {"empty secret", "pw= x=1", "pw=******** x=1"},
    {"nothing secret", "serverlist -uid", "serverlist -uid"},
    {"api keys in a list", "apikey=BAByFoiEXZ id=3 scope=manage|apikey=k2 id=4\n\r",
     "apikey=******** id=3 scope=manage|apikey=******** id=4\n\r"},
    {"privilege keys wherever they stand", "privilegekeyuse token=a+b/c client_default_token=d",
     "privilegekeyuse token=******** client_default_token=********"},
    {"a snapshot's password", "serversnapshotcreate password=geheim",
     "serversnapshotcreate password=********"},
    {"login with name and password in place", "login serveradmin s3cr\\/et\n\r",
     "login serveradmin ********\n\r"},
    {"login at the end of the text, any letter case", "LOGIN a b", "LOGIN a ********"},
    {"a long password in place", "login a 0123456789012345678901234567890123456789\n\r",
     "login a ********\n\r"},
    {"blanks in a row", "login  a   b  ", "login  a   ********  "},
    {"every word after the name", "login a b c=1 d", "login a ******** c=1 ********"},
    {"a key that is no secret in a login stays", "login a=1 b", "login a=1 ********"},
    {"only the login's own line", "login a b\n\ruse 1 2\rlogin\n\rx a b",
     "login a ********\n\ruse 1 2\rlogin\n\rx a b"},
    {"a word that only begins with login", "loginx a b|login a b", "loginx a b|login a b"},
};

TEST(LogMasker, MasksSecretValuesWhateverThePieces) {
    for (const auto& c : kMaskCases) {
        // Every piece size from 1 to the whole input runs, so cuts fall inside keys, values and
        // the CR LF pair. For example, a 12-byte input with piece 5 goes in as 5, 5 and 2 bytes,
        // since substr stops at the end.
        for (std::size_t piece = 1; piece <= c.input.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // A fresh masker for each piece size, so no state carries over between runs.
            LogMasker masker;
            std::string out;
            for (std::size_t at = 0; at < c.input.size(); at += piece)
                masker.Feed(c.input.substr(at, piece), out);
            // Flush gives out whatever the masker still holds when the input ends in the middle of
            // a piece.
            masker.Flush(out);
            ASSERT_EQ(out, c.output);
        }
    }
}

using ProtocolLogTest = ClientTest;

// Replies arrive in pieces of 2 and 5 bytes. The greeting, received at connect, appears after the
// login command in the expected log, logged with that command's reply.
TEST_F(ProtocolLogTest, HoldsCommandsBeforeTheirRepliesWithSecretsMasked) {
    server.Expect()
        .SendInPieces("error id=0 msg=ok\n\r", 2)
        .Expect()
        .SendInPieces("virtualserver_password=hunter2 token=abcdef\n\rerror id=0 msg=ok\n\r", 5);
    auto& c = Connect(true);
    c.Login("admin", "hunter2");
    c.ExecuteParam("custom", "tcpw", "hunter2");
    // The log is read only after the client is reset.
    client.reset();
    const std::string log = ReadLog();
    EXPECT_EQ(log,
              "login client_login_name=admin client_login_password=********\n\r"
              "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\rerror id=0 msg=ok\n\r"
              "custom tcpw=********\n\r"
              "virtualserver_password=******** token=********\n\rerror id=0 msg=ok\n\r");
    // The raw password must appear nowhere, whether it came from the command or the reply.
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
}

// One command, its reply, and the text both leave in the log.
struct LoggedExchange {
    std::string command;  // sent as it stands
    std::string reply;
    std::string logged;  // both, as the log holds them
};

// What the client sends and receives, secrets in either direction, as the log shows it.
TEST_F(ProtocolLogTest, MasksTheSecretsOfCommandsAndRepliesAlike) {
    const LoggedExchange exchanges[] = {
        {"login serveradmin hunter2", std::string(FakeServer::kOk),
         "login serveradmin ********\n\r"
         "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\rerror id=0 msg=ok\n\r"},
        {"apikeyadd scope=manage",
         WithOk("apikey=BAEeXtwGEFxaXPtP4siYHqS_eq_JzrzgeiIml9y id=3 sid=0 scope=manage"),
         "apikeyadd scope=manage\n\rapikey=******** id=3 sid=0 scope=manage\n\r"
         "error id=0 msg=ok\n\r"},
        {"tokenadd tokentype=0 tokenid1=6 tokenid2=0", WithOk("token=eKnFZQ9EK7G7MhtuQB6+N2B1"),
         "tokenadd tokentype=0 tokenid1=6 tokenid2=0\n\rtoken=********\n\rerror id=0 msg=ok\n\r"},
        {"clientdbinfo cldbid=2", WithOk("client_nickname=x client_default_token=AbCdE"),
         "clientdbinfo cldbid=2\n\rclient_nickname=x client_default_token=********\n\r"
         "error id=0 msg=ok\n\r"},
        {"serversnapshotdeploy password=geheim hash=abc", std::string(FakeServer::kOk),
         "serversnapshotdeploy password=******** hash=abc\n\rerror id=0 msg=ok\n\r"},
    };
    // All replies are queued before connecting and answer the commands in the order they are sent.
    for (const auto& exchange : exchanges) server.Reply(exchange.reply);
    auto& c = Connect(true);
    std::string expected;
    for (const auto& exchange : exchanges) {
        c.SendCommand(exchange.command, true, true);
        expected += exchange.logged;
    }
    client.reset();
    const std::string log = ReadLog();
    EXPECT_EQ(log, expected);
    // Prefixes of each secret, so a value that is masked only in part is still caught.
    for (const std::string_view secret : {"hunter2", "BAByFoi", "eKnFZQ", "AbCdE", "geheim"})
        EXPECT_THAT(log, Not(HasSubstr(secret)));
}

#ifndef _WIN32
// Whatever the umask, and whatever mode a log from an earlier run had, only the owner may read
// the log.
TEST(ProtocolLogFile, IsReadableByItsOwnerOnly) {
    const auto path = ExecutableDirectory() / "QuorvellTS3.log";
    std::filesystem::remove(path);
    // With a umask of 0, any narrowing of the file mode must come from the client. The old umask
    // is restored after the loop.
    const mode_t umaskBefore = ::umask(0);
    for (const bool earlierLog : {false, true}) {
        SCOPED_TRACE(earlierLog ? "a world-readable log left behind" : "no log yet");
        // The second pass rewrites the first pass's log and opens it to everyone with 0666.
        if (earlierLog) {
            std::ofstream(path) << "old";
            ::chmod(path.c_str(), 0666);
        }
        FakeServer peer;
        peer.Send(FakeServer::kGreeting);
        TQuorvellTS3 logging("127.0.0.1", peer.Port(), true);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so only owner
        // read and write may be set.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    ::umask(umaskBefore);
}
#endif

TEST_F(ProtocolLogTest, ASecondClientCannotTakeTheLogWhileTheFirstHoldsIt) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect(true);
    FakeServer other;
    other.Send(FakeServer::kGreeting);
    // A second client must fail while the first one holds the log open.
    EXPECT_THROW(TQuorvellTS3("127.0.0.1", other.Port(), true), std::filesystem::filesystem_error);
    c.Logout();
    client.reset();
    EXPECT_THAT(ReadLog(), HasSubstr("logout\n\r"));  // the failed second client emptied nothing
    FakeServer third;
    third.Send(FakeServer::kGreeting);
    // Once the first client is gone, a new one takes the log and empties it.
    TQuorvellTS3 after("127.0.0.1", third.Port(), true);
    EXPECT_EQ(ReadLog(), "");
}

}  // namespace
}  // namespace quorvell::testing
