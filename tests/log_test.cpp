#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client_fixture.h"
#include "executable_dir.h"
#include "log_masker.h"

namespace quorvell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct MaskCase {
    std::string_view name, input, output;
};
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
};

TEST(LogMasker, MasksSecretValuesWhateverThePieces) {
    for (const auto& c : kMaskCases) {
        for (std::size_t piece = 1; piece <= c.input.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            LogMasker masker;
            std::string out;
            for (std::size_t at = 0; at < c.input.size(); at += piece)
                masker.Feed(c.input.substr(at, piece), out);
            masker.Flush(out);
            ASSERT_EQ(out, c.output);
        }
    }
}

using ProtocolLogTest = ClientTest;

TEST_F(ProtocolLogTest, HoldsCommandsBeforeTheirRepliesWithSecretsMasked) {
    server.Expect()
        .SendInPieces("error id=0 msg=ok\n\r", 2)
        .Expect()
        .SendInPieces("virtualserver_password=hunter2 token=abcdef\n\rerror id=0 msg=ok\n\r", 5);
    auto& c = Connect(true);
    c.Login("admin", "hunter2");
    c.ExecuteParam("custom", "tcpw", "hunter2");
    client.reset();
    const std::string log = ReadLog();
    EXPECT_EQ(log,
              "login client_login_name=admin client_login_password=********\n\r"
              "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\rerror id=0 msg=ok\n\r"
              "custom tcpw=********\n\r"
              "virtualserver_password=******** token=********\n\rerror id=0 msg=ok\n\r");
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
}

TEST_F(ProtocolLogTest, ASecondClientCannotTakeTheLogWhileTheFirstHoldsIt) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect(true);
    FakeServer other;
    other.Send(FakeServer::kGreeting);
    EXPECT_THROW(TQuorvellTS3("127.0.0.1", other.Port(), true), std::filesystem::filesystem_error);
    c.Logout();
    client.reset();
    EXPECT_THAT(ReadLog(), HasSubstr("logout\n\r"));  // the failed second client emptied nothing
    FakeServer third;
    third.Send(FakeServer::kGreeting);
    TQuorvellTS3 after("127.0.0.1", third.Port(), true);
    EXPECT_EQ(ReadLog(), "");
}

}  // namespace
}  // namespace quorvell::testing
