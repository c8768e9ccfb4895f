/*
 * Drives one client, with the protocol log on, through a table of cases; each is a call that puts
 * a secret in a command, a reply or both. A single fake server cuts every reply into small pieces.
 * Secrets the client sends are built with Secret, and secrets in replies with Wire, their escaped
 * wire form. Several calls check that the parsed value still decodes to Secret. After the client
 * is destroyed, the log is read once: the marker must be absent and each case's loggedAs fragment
 * present, so each exchange is shown to be logged masked rather than left out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "executable_dir.h"

// Every command that carries a password, a privilege key or a file-transfer key, in either
// direction, with the protocol log on: no secret may reach the log, raw or escaped, however the
// server's replies are cut into pieces.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Every secret starts with the marker, so one search finds its raw and its escaped form; the
// rest holds characters that escaping changes.
constexpr std::string_view kMarker = "S3cr3t";
// Secret(7) is S3cr3t7 followed by a space and x|y/z and a backslash. Wire(7) writes that space,
// bar, slash and backslash as \s, \p, \/ and \\. Both begin with the marker, so one search of the
// log finds either form.
std::string Secret(int n) { return std::string(kMarker) + std::to_string(n) + " x|y/z\\"; }
// The same secret as the wire carries it.
std::string Wire(int n) { return std::string(kMarker) + std::to_string(n) + "\\sx\\py\\/z\\\\"; }

// The table's replies are owned strings: most of them are built from a secret.
const std::string kOk(FakeServer::kOk);

// One call with its secrets: the reply the fake server sends, the call made on the client, and a
// fragment the log must contain.
struct SecretCase {
    std::string name;
    std::string reply;
    // Runs against the single shared client. Some calls also check that a secret in the reply
    // decodes back to Secret(n).
    std::function<void(TQuorvellTS3&)> call;
    std::string loggedAs;  // a piece of the log that shows the exchange did pass, masked
};

// Returned by a function because most replies are computed from Wire. Order matters: replies are
// queued in this order, and each case's piece size depends on its index.
std::vector<SecretCase> Cases() {
    return {
        {"login", kOk, [](TQuorvellTS3& c) { c.Login("serveradmin", Secret(1)); },
         "login client_login_name=serveradmin client_login_password=********\n\r"},
        {"temporary password add", kOk,
         [](TQuorvellTS3& c) { c.ServerTempPasswordAdd(Secret(2), "guests", 60, 3, Secret(3)); },
         "servertemppasswordadd pw=******** desc=guests duration=60 tcid=3 tcpw=********"},
        {"temporary password delete", kOk,
         [](TQuorvellTS3& c) { c.ServerTempPasswordDel(Secret(4)); },
         "servertemppassworddel pw=********"},
        {"temporary password list",
         WithOk("nickname=a uid=b desc=c pw_clear=" + Wire(5) +
              " start=1 end=2 tcid=3|nickname=d "
              "pw_clear=" +
              Wire(6)),
         [](TQuorvellTS3& c) {
             TServerTempPasswordListResponse r;
             c.ServerTempPasswordList(r);
             // The second entry's pw_clear came as Wire(6) and must still decode to Secret(6)
             // while the log shows it masked.
             EXPECT_EQ(r.pw_clear.at(1), Secret(6));
         },
         "desc=c pw_clear=******** start=1 end=2 tcid=3|nickname=d pw_clear=********\n\r"},
        {"server edit", kOk,
         [](TQuorvellTS3& c) { c.ServerEdit("virtualserver_password", Secret(7)); },
         "serveredit virtualserver_password=********"},
        {"server edit, list", kOk,
         [](TQuorvellTS3& c) {
             // Keys and values are parallel lists paired by position, so only the second value is
             // a secret.
             c.ServerEdit(Strings{"virtualserver_name", "virtualserver_password"},
                          Strings{"Home", Secret(8)});
         },
         "serveredit virtualserver_name=Home virtualserver_password=********"},
        {"server create", WithOk("sid=2 virtualserver_port=9988 token=" + Wire(10)),
         [](TQuorvellTS3& c) {
             TServerCreateResponse r;
             c.ServerCreate(Strings{"virtualserver_name", "virtualserver_password"},
                            Strings{"New", Secret(9)}, r);
             // The client sends Secret(9) and gets Wire(10) back, so this one case masks a secret
             // in each direction.
             EXPECT_EQ(r.token, Secret(10));
         },
         "sid=2 virtualserver_port=9988 token=********\n\r"},
        {"server info",
         WithOk("virtualserver_name=Home virtualserver_password=" + Wire(11) +
              " virtualserver_port=9987"),
         [](TQuorvellTS3& c) {
             // No check on the response: the case is about the reply's virtualserver_password
             // being masked.
             TServerInfoResponse r;
             c.ServerInfo(r);
         },
         "virtualserver_password=******** virtualserver_port=9987\n\r"},
        {"channel create", WithOk("cid=5"),
         [](TQuorvellTS3& c) {
             // The command's channel_password must be masked; the case makes no check on the
             // returned cid.
             std::int64_t cid;
             c.ChannelCreate("Vault", "channel_password", Secret(12), cid);
         },
         "channelcreate channel_name=Vault channel_password=********"},
        {"channel create, list", WithOk("cid=6"),
         [](TQuorvellTS3& c) {
             std::int64_t cid;
             c.ChannelCreate("Safe", Strings{"channel_password", "channel_topic"},
                             Strings{Secret(13), "t"}, cid);
         },
         "channel_password=******** channel_topic=t"},
        {"channel edit", kOk,
         [](TQuorvellTS3& c) { c.ChannelEdit(5, "channel_password", Secret(14)); },
         "channeledit cid=5 channel_password=********"},
        {"channel edit, list", kOk,
         [](TQuorvellTS3& c) {
             c.ChannelEdit(5, Strings{"channel_password"}, Strings{Secret(15)});
         },
         "channeledit cid=5 channel_password=********"},
        {"channel info",
         WithOk("channel_name=Vault channel_password=" + Wire(16) + " channel_codec=4"),
         [](TQuorvellTS3& c) {
             TChannelInfoResponse r;
             c.ChannelInfo(5, r);
             EXPECT_EQ(r.channel_password, Secret(16));
         },
         "channel_name=Vault channel_password=******** channel_codec=4\n\r"},
        {"client move", kOk, [](TQuorvellTS3& c) { c.ClientMove(4, 5, Secret(17)); },
         "cpw=********"},
        {"client move, list", kOk,
         [](TQuorvellTS3& c) {
             // Two client ids share one channel password; the fragment is just cpw, whatever form
             // the id list takes in the command.
             c.ClientMove(std::vector<std::int64_t>{4, 7}, 5, Secret(18));
         },
         "cpw=********"},
        {"every secret key as a caller's parameter", kOk,
         [](TQuorvellTS3& c) {
             // Nine secret keys paired by position with Secret(19) to Secret(27). The whole
             // command line must show all nine masked, so masking goes by key name and not by
             // which method built the command.
             c.ExecuteParams("custom",
                             {"pw", "tcpw", "cpw", "pw_clear", "channel_password",
                              "client_login_password", "virtualserver_password", "token", "ftkey"},
                             {Secret(19), Secret(20), Secret(21), Secret(22), Secret(23),
                              Secret(24), Secret(25), Secret(26), Secret(27)});
         },
         "custom pw=******** tcpw=******** cpw=******** pw_clear=******** "
         "channel_password=******** client_login_password=******** "
         "virtualserver_password=******** token=******** ftkey=********\n\r"},
        {"client update", kOk,
         [](TQuorvellTS3& c) { c.ClientUpdate("client_login_password", Secret(28)); },
         "clientupdate client_login_password=********"},
        {"server query login", WithOk("client_login_password=" + Wire(29)),
         [](TQuorvellTS3& c) {
             std::string password;
             // The password is filled from the reply's client_login_password, which arrived as
             // Wire(29).
             c.ClientSetServerQueryLogin("bot", password);
             EXPECT_EQ(password, Secret(29));
         },
         "client_login_password=********\n\r"},
        {"permission reset", WithOk("token=" + Wire(30)),
         [](TQuorvellTS3& c) {
             std::string token;
             // The token comes from the reply; the fragment shows the bare command followed by the
             // masked reply line.
             c.PermReset(token);
             EXPECT_EQ(token, Secret(30));
         },
         "permreset\n\rtoken=********\n\r"},
        {"privilege key list",
         WithOk("token=" + Wire(31) + " token_type=0 token_id1=6 token_id2=0|token=" + Wire(32)),
         [](TQuorvellTS3& c) {
             TPrivelegeKeyListResponse r;
             // The reply holds two tokens separated by a bar; both must be masked while the fields
             // between them stay.
             c.PrivilegeKeyList(r);
         },
         "token=******** token_type=0 token_id1=6 token_id2=0|token=********\n\r"},
        {"privilege key list 2", WithOk("token=" + Wire(33)),
         [](TQuorvellTS3& c) {
             TPrivelegeKeyListResponse r;
             c.PrivilegeKeyList2(r);
         },
         "token=********\n\r"},
        {"privilege key add", WithOk("token=" + Wire(34)),
         [](TQuorvellTS3& c) {
             TPrivilegeKeyAddResponse r;
             c.PrivilegeKeyAdd(0, 6, 0, "admin", "", r);
             EXPECT_EQ(r.token, Secret(34));
         },
         "token=********\n\r"},
        {"privilege key add by group", WithOk("token=" + Wire(35)),
         [](TQuorvellTS3& c) {
             TPrivilegeKeyAddResponse r;
             c.PrivilegeKeyAdd(6, "admin", "", r);
         },
         "token=********\n\r"},
        {"privilege key add 2", WithOk("token=" + Wire(36)),
         [](TQuorvellTS3& c) {
             TPrivilegeKeyAddResponse r;
             c.PrivilegeKeyAdd2(0, 6, 0, "admin", "", r);
         },
         "token=********\n\r"},
        {"privilege key add 2 by group", WithOk("token=" + Wire(37)),
         [](TQuorvellTS3& c) {
             TPrivilegeKeyAddResponse r;
             c.PrivilegeKeyAdd2(6, "admin", "", r);
         },
         "token=********\n\r"},
        {"privilege key delete", kOk, [](TQuorvellTS3& c) { c.PrivilegeKeyDelete(Secret(38)); },
         "privilegekeydelete token=********"},
        {"privilege key use", kOk, [](TQuorvellTS3& c) { c.PrivilegeKeyUse(Secret(39)); },
         "privilegekeyuse token=********"},
        {"privilege key delete 2", kOk, [](TQuorvellTS3& c) { c.PrivilegeKeyDelete2(Secret(40)); },
         "privilegekeydelete token=********"},
        {"privilege key use 2", kOk, [](TQuorvellTS3& c) { c.PrivilegeKeyUse2(Secret(41)); },
         "privilegekeyuse token=********"},
        {"upload", WithOk("clientftfid=1 serverftfid=7 ftkey=" + Wire(43) + " port=30033 seekpos=0"),
         [](TQuorvellTS3& c) {
             TFtInitUploadResponse r;
             // Secret(42) goes out as the channel password and Wire(43) comes back as ftkey. The
             // check shows the key still decodes while the log masks it.
             c.FtInitUpload(1, "/a", 5, Secret(42), 10, true, false, r);
             EXPECT_EQ(r.ftkey, Secret(43));
         },
         "serverftfid=7 ftkey=******** port=30033"},
        {"upload without a channel password",
         WithOk("clientftfid=2 serverftfid=8 ftkey=" + Wire(44) + " port=30033 seekpos=0"),
         [](TQuorvellTS3& c) {
             TFtInitUploadResponse r;
             // The same call without a channel password, so only the reply's ftkey is secret.
             c.FtInitUpload(2, "/b", 5, 10, true, false, r);
         },
         "serverftfid=8 ftkey=******** port=30033"},
        {"download", WithOk("clientftfid=3 serverftfid=9 ftkey=" + Wire(46) + " port=30033 size=10"),
         [](TQuorvellTS3& c) {
             TFtInitDownloadResponse r;
             c.FtInitDownload(3, "/a", 5, Secret(45), 0, r);
         },
         "serverftfid=9 ftkey=******** port=30033"},
        {"download without a channel password",
         WithOk("clientftfid=4 serverftfid=10 ftkey=" + Wire(47) + " port=30033 size=10"),
         [](TQuorvellTS3& c) {
             TFtInitDownloadResponse r;
             c.FtInitDownload(4, "/a", 5, 0, r);
         },
         "serverftfid=10 ftkey=******** port=30033"},
        {"file list", WithOk("cid=5 path=\\/ name=a size=1 datetime=2 type=1"),
         [](TQuorvellTS3& c) {
             TFtGetFileListResponse r;
             // The reply carries no secret; only the command's cpw must be masked.
             c.FtGetFileList(5, Secret(48), "/", r);
         },
         "ftgetfilelist cid=5 cpw=********"},
        {"file info, batch", WithOk("cid=5 name=\\/a size=1 datetime=2"),
         [](TQuorvellTS3& c) {
             TFtGetFileInfoResponse r;
             // Two channels, each with its own password, sent in one command.
             c.FtGetFileInfo(std::vector<std::int64_t>{5, 6}, Strings{Secret(49), Secret(50)},
                             Strings{"/a", "/b"}, r);
         },
         "cpw=********"},
        {"file info, names", WithOk("cid=5 name=\\/a size=1 datetime=2"),
         [](TQuorvellTS3& c) {
             TFtGetFileInfoResponse r;
             c.FtGetFileInfo(5, Secret(51), Strings{"/a"}, r);
         },
         "cpw=********"},
        {"file info, one name", WithOk("cid=5 name=\\/a size=1 datetime=2"),
         [](TQuorvellTS3& c) {
             TFtGetFileInfoResponse r;
             c.FtGetFileInfo(5, Secret(52), "/a", r);
         },
         "cpw=********"},
        {"delete files", kOk,
         [](TQuorvellTS3& c) {
             c.FtDeleteFile(5, Secret(53), Strings{"/a", "/b"});
         },
         "ftdeletefile cid=5 cpw=********"},
        {"delete a file", kOk, [](TQuorvellTS3& c) { c.FtDeleteFile(5, Secret(54), "/a"); },
         "ftdeletefile cid=5 cpw=********"},
        {"create a folder", kOk, [](TQuorvellTS3& c) { c.FtCreateDir(5, Secret(55), "/d"); },
         "ftcreatedir cid=5 cpw=********"},
        {"rename", kOk, [](TQuorvellTS3& c) { c.FtRenameFile(5, Secret(56), "/a", "/b"); },
         "ftrenamefile cid=5 cpw=********"},
        {"rename into another channel", kOk,
         [](TQuorvellTS3& c) { c.FtRenameFile(5, Secret(57), 6, Secret(58), "/a", "/b"); },
         "cpw=******** tcid=6 tcpw=********"},
        {"snapshot create",
         WithOk("virtualserver_name=Home virtualserver_password=" + Wire(59) +
              " channel_name=Vault channel_password=" + Wire(60) +
              "|cid=2 channel_password=" + Wire(61) + " client_login_password=" + Wire(62)),
         [](TQuorvellTS3& c) { EXPECT_THAT(c.ServerSnapshotCreate(false), HasSubstr(Wire(59))); },
         "virtualserver_name=Home virtualserver_password=******** channel_name=Vault "
         "channel_password=********|cid=2 channel_password=******** "
         "client_login_password=********\n\r"},
        {"snapshot deploy", kOk,
         [](TQuorvellTS3& c) {
             // The snapshot is passed already in wire form, so Wire(63) to Wire(65) go out as
             // given. The log must mask them in the command, including across the bar between
             // entries.
             c.ServerSnapshotDeploy("virtualserver_password=" + Wire(63) +
                                        "|channel_password=" + Wire(64) + " token=" + Wire(65),
                                    false);
         },
         "serversnapshotdeploy virtualserver_password=********|channel_password=******** "
         "token=********\n\r"},
        // The command goes out in pieces; secrets all along it, so that pieces end inside keys
        // and values.
        {"snapshot deploy from a source", kOk,
         [](TQuorvellTS3& c) {
             std::string snapshot = "virtualserver_name=Home";
             // Each round adds 63 bytes, two escaped secrets with their keys, so about 9,753
             // rounds pass 614,400 bytes and secrets fall all through the command.
             while (snapshot.size() < 600 * 1024)
                 snapshot += " channel_password=" + Wire(67) + "|token=" + Wire(68);
             std::istringstream source(snapshot);
             // The snapshot is read from a stream rather than passed as one string.
             c.ServerSnapshotDeploy(source, false);
         },
         "channel_password=********|token=********\n\r"},
    };
}

TEST(SecretsEverywhere, NoSecretReachesTheLogInEitherDirectionHoweverRepliesAreCut) {
    const auto cases = Cases();
    // Pieces of 1, 2, 3 and 5 bytes, sent apart, so replies arrive with keys and values cut.
    constexpr std::size_t kPieceSizes[] = {1, 2, 3, 5};
    // One server and one client serve every case in turn, so masking state left over from one
    // exchange could leak into the next.
    FakeServer server;
    server.Send(FakeServer::kGreeting);
    // Case i is cut into pieces of kPieceSizes[i % 4] bytes, 1 ms apart. Case 0 goes out one byte
    // at a time, case 5 two bytes at a time, and case 7 five bytes at a time.
    for (std::size_t i = 0; i < cases.size(); ++i)
        server.Expect().SendInPieces(cases[i].reply, kPieceSizes[i % 4], 1ms);
    {
        // The client lives only in this block, so the log is read after it is destroyed.
        TQuorvellTS3 client("127.0.0.1", server.Port(), true);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            c.call(client);
        }
    }
    // One received command per case shows that every call reached the server.
    EXPECT_EQ(server.Received().size(), cases.size());
    const std::string log = ReadLog();
    // Searching for the marker alone finds raw and escaped secrets alike, and any partly masked
    // secret that kept its start.
    EXPECT_THAT(log, Not(HasSubstr(std::string(kMarker))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each fragment must also appear, so a case whose exchange was dropped from the log cannot
        // pass by leaving nothing to find.
        EXPECT_THAT(log, HasSubstr(c.loggedAs));
    }
}

}  // namespace
}  // namespace quorvell::testing
