#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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

// Privilege keys grant rights, a transfer key grants the transfer, channel passwords open
// channels: none of them may stand in the log, whichever way they pass.
TEST_F(SecretsInTheLog, TokensTransferKeysAndChannelPasswordsAreMasked) {
    server.Reply(std::string(FakeServer::kOk))
        .Reply(
            "token=T0kenSecret+1 token_type=0 token_id1=6 token_id2=0|token=T0kenSecret2 "
            "token_type=1\n\rerror id=0 msg=ok\n\r")
        .Reply("token=T0kenSecret3\n\rerror id=0 msg=ok\n\r")
        .Reply(std::string(FakeServer::kOk))
        .SendInPieces(
            "clientftfid=1 serverftfid=7 ftkey=FtKeySecret port=30033 seekpos=0\n\r"
            "error id=0 msg=ok\n\r",
            3)
        .Reply(std::string(FakeServer::kOk));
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
    EXPECT_EQ(added.token, "T0kenSecret3");
    EXPECT_EQ(upload.ftkey, "FtKeySecret");
    client.reset();

    const std::string log = ReadLog();
    EXPECT_THAT(log, Not(HasSubstr("Secret")));
    EXPECT_THAT(log, HasSubstr("logout\n\r"));
    EXPECT_THAT(log, HasSubstr("token=******** token_type=0 token_id1=6 token_id2=0|"
                               "token=******** token_type=1\n\r"));
    EXPECT_THAT(log, HasSubstr("privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 "
                               "tokendescription=admin\n\rtoken=********\n\r"));
    EXPECT_THAT(log, HasSubstr("privilegekeyuse token=********\n\r"));
    EXPECT_THAT(log, HasSubstr("ftinitupload clientftfid=1 name=\\/a cid=5 cpw=******** size=10 "
                               "overwrite=1 resume=0\n\rclientftfid=1 serverftfid=7 "
                               "ftkey=******** port=30033 seekpos=0\n\r"));
    EXPECT_THAT(log, HasSubstr("ftrenamefile cid=5 cpw=******** tcid=6 tcpw=******** "
                               "oldname=\\/a newname=\\/b\n\r"));
}

}  // namespace
}  // namespace quorvell::testing
