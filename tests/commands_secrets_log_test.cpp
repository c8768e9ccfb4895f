/*
 * Checks that the client's log masks secrets while the caller still receives them. A fake server
 * is given replies in order, and the client runs commands that send or receive privilege keys,
 * transfer keys, and channel or login passwords. The log is read after the client is gone, and
 * each such value must appear in it as eight asterisks. Each scripted reply answers the next
 * command in turn, so the order of the Reply calls must match the order of the commands.
 */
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

using SecretsInTheLog = ClientTest;

// Privilege keys grant rights, a transfer key grants the transfer, channel passwords open
// channels: none of them may stand in the log, whichever way they pass.
TEST_F(SecretsInTheLog, TokensTransferKeysAndChannelPasswordsAreMasked) {
    // The six replies answer Logout, PrivilegeKeyList, PrivilegeKeyAdd, PrivilegeKeyUse,
    // FtInitUpload and FtRenameFile, in that order. The transfer reply goes through SendInPieces
    // with 3, and its ftkey must still come out masked in the log.
    server.Reply(FakeServer::kOk)
        .Reply(
            "token=T0kenSecret+1 token_type=0 token_id1=6 token_id2=0|token=T0kenSecret2 "
            "token_type=1\n\rerror id=0 msg=ok\n\r")
        .Reply("token=T0kenSecret3\n\rerror id=0 msg=ok\n\r")
        .Reply(FakeServer::kOk)
        .SendInPieces(
            "clientftfid=1 serverftfid=7 ftkey=FtKeySecret port=30033 seekpos=0\n\r"
            "error id=0 msg=ok\n\r",
            3)
        .Reply(FakeServer::kOk);
    auto& c = Connect(true);
    c.Logout();
    TPrivelegeKeyListResponse keys;
    c.PrivilegeKeyList(keys);
    TPrivilegeKeyAddResponse added;
    c.PrivilegeKeyAdd(6, "admin", "", added);
    c.PrivilegeKeyUse("T0kenSecret4");
    TFtInitUploadResponse upload;
    c.FtInitUpload(1, "/a", 5, "ChanPwSecret", 10, true, false, upload);
    c.FtRenameFile(5, "ChanPwSecret2", 6, "TargetPwSecret", "/a", "/b");
    // The response records hold the unmasked token and ftkey, so masking touches only what is
    // logged.
    EXPECT_EQ(added.token, "T0kenSecret3");
    EXPECT_EQ(upload.ftkey, "FtKeySecret");
    // The client is destroyed before ReadLog, so the log is read only after the session has ended.
    client.reset();

    const std::string log = ReadLog();
    // Every secret used here contains Secret, so this one check covers all of them, in commands
    // and replies alike.
    EXPECT_THAT(log, Not(HasSubstr("Secret")));
    EXPECT_THAT(log, HasSubstr("logout\n\r"));
    // Masking reaches each entry of a list reply, so the tokens on both sides of the pipe are
    // replaced.
    EXPECT_THAT(log, HasSubstr("token=******** token_type=0 token_id1=6 token_id2=0|"
                               "token=******** token_type=1\n\r"));
    // The sent line has no parameter for the empty third argument of PrivilegeKeyAdd, and the
    // reply's new token is masked right after it.
    EXPECT_THAT(log, HasSubstr("privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 "
                               "tokendescription=admin\n\rtoken=********\n\r"));
    EXPECT_THAT(log, HasSubstr("privilegekeyuse token=********\n\r"));
    // The logged command keeps its escaping, so the slash in name shows as \/, while cpw and the
    // reply's ftkey are masked.
    EXPECT_THAT(log, HasSubstr("ftinitupload clientftfid=1 name=\\/a cid=5 cpw=******** size=10 "
                               "overwrite=1 resume=0\n\rclientftfid=1 serverftfid=7 "
                               "ftkey=******** port=30033 seekpos=0\n\r"));
    EXPECT_THAT(log, HasSubstr("ftrenamefile cid=5 cpw=******** tcid=6 tcpw=******** "
                               "oldname=\\/a newname=\\/b\n\r"));
}

// The whole log is compared here, so the order is fixed too: each command line is followed by its
// reply, and the greeting stands just before the first reply.
TEST_F(SecretsInTheLog, ChannelAndClientPasswordsAreMaskedBothWays) {
    server.Reply(FakeServer::kOk)
        .Reply("cid=9\n\rerror id=0 msg=ok\n\r")
        .Reply(FakeServer::kOk)
        .Reply("channel_name=Vault channel_password=hashOfHunter2 channel_codec=4\n\r"
               "error id=0 msg=ok\n\r")
        .Reply("client_login_password=Xy7\\/Secret\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect(true);
    // A password containing a blank is masked as a whole, with no escaped tail left after the
    // asterisks.
    c.ClientMove(std::vector<std::int64_t>{4, 7}, 9, "hunter2 x");
    std::int64_t cid;
    c.ChannelCreate("Vault", std::vector<std::string>{"channel_password", "channel_topic"},
                    std::vector<std::string>{"hunter2", "safe"}, cid);
    // A pipe inside the value does not split the masking either; the sent line shows only
    // asterisks for it.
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
    // The reply's \/ is unescaped for the caller, while the log shows only asterisks for the same
    // value.
    EXPECT_EQ(password, "Xy7/Secret");
}

}  // namespace
}  // namespace quorvell::testing
