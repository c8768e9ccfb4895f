#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "executable_dir.h"

namespace quorvell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadLog() {
    std::ifstream in(ExecutableDirectory() / "QuorvellTS3.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

using SecretsInTheLog = ClientTest;

TEST_F(SecretsInTheLog, ChannelAndClientPasswordsAreMaskedBothWays) {
    server.Reply(std::string(FakeServer::kOk))
        .Reply("cid=9\n\rerror id=0 msg=ok\n\r")
        .Reply(std::string(FakeServer::kOk))
        .Reply("channel_name=Vault channel_password=hashOfHunter2 channel_codec=4\n\r"
               "error id=0 msg=ok\n\r")
        .Reply("client_login_password=Xy7\\/Secret\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect(true);
    c.ClientMove(std::vector<std::int64_t>{4, 7}, 9, "hunter2 x");
    std::int64_t cid;
    c.ChannelCreate("Vault", std::vector<std::string>{"channel_password", "channel_topic"},
                    std::vector<std::string>{"hunter2", "safe"}, cid);
    c.ChannelEdit(9, "channel_password", "hunter2|");
    TChannelInfoResponse info;
    c.ChannelInfo(9, info);
    std::string password;
    c.ClientSetServerQueryLogin("bot", password);
    client.reset();

    const std::string log = ReadLog();
    EXPECT_EQ(log,
              "clientmove cid=9 cpw=******** clid=4|clid=7\n\r" +
                  std::string(FakeServer::kGreeting) + "error id=0 msg=ok\n\r"
                  "channelcreate channel_name=Vault channel_password=******** "
                  "channel_topic=safe\n\r"
                  "cid=9\n\rerror id=0 msg=ok\n\r"
                  "channeledit cid=9 channel_password=********\n\r"
                  "error id=0 msg=ok\n\r"
                  "channelinfo cid=9\n\r"
                  "channel_name=Vault channel_password=******** channel_codec=4\n\r"
                  "error id=0 msg=ok\n\r"
                  "clientsetserverquerylogin client_login_name=bot\n\r"
                  "client_login_password=********\n\rerror id=0 msg=ok\n\r");
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    EXPECT_THAT(log, Not(HasSubstr("Secret")));
    // The caller still gets the real values.
    EXPECT_EQ(info.channel_password, "hashOfHunter2");
    EXPECT_EQ(password, "Xy7/Secret");
}

}  // namespace
}  // namespace quorvell::testing
