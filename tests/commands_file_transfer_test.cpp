/*
 * Tests the client's file-transfer commands against a scripted fake server. ExpectLinesSent checks
 * the exact line each overload writes, including the password-less overloads that send an empty
 * cpw= and the batch forms that join entries with bars. The ClientTest-based tests script replies
 * and check how init, transfer-list, file-list and file-info replies fill their response records.
 * They also pin when calls throw: std::invalid_argument for mismatched batch lists before anything
 * is sent, TTS3FtInitError for an init reply carrying a status and message, and TTS3Error for
 * error lines. On failure records keep their contents; when an empty result is ignored they are
 * emptied.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

using Names = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

// The 1281 empty-result error line; the last test queues it three times, once for each call made
// with FIgnoreEmptyResult set.
constexpr std::string_view kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

TEST(FileTransferCommands, InitAndTransferListLines) {
    // Captured by reference in the lambdas below; here only the sent lines are checked, not what
    // the records receive.
    TFtInitUploadResponse up;
    TFtInitDownloadResponse down;
    // Booleans go out as 1 or 0 and slashes as \/. Overloads without a password still send an
    // empty cpw= in the same place, with size or seekpos after it. Values such as clientftfid
    // 65535 and cid -1 go out as plain numbers.
    ExpectLinesSent({
        {"upload",
         [&](TQuorvellTS3& c) { c.FtInitUpload(1, "/a.txt", 5, "", 100, true, false, up); },
         R"(ftinitupload clientftfid=1 name=\/a.txt cid=5 cpw= size=100 overwrite=1 resume=0)"},
        {"upload with password",
         [&](TQuorvellTS3& c) { c.FtInitUpload(65535, "/b c", -1, "p w", 0, false, true, up); },
         R"(ftinitupload clientftfid=65535 name=\/b\sc cid=-1 cpw=p\sw size=0 overwrite=0 resume=1)"},
        {"upload without password",
         [&](TQuorvellTS3& c) { c.FtInitUpload(2, "/x", 3, 4, true, true, up); },
         R"(ftinitupload clientftfid=2 name=\/x cid=3 cpw= size=4 overwrite=1 resume=1)"},
        {"download", [&](TQuorvellTS3& c) { c.FtInitDownload(7, "/icon_1", 0, "pw", 512, down); },
         R"(ftinitdownload clientftfid=7 name=\/icon_1 cid=0 cpw=pw seekpos=512)"},
        {"download without password",
         [&](TQuorvellTS3& c) { c.FtInitDownload(7, "/f", 2, 0, down); },
         R"(ftinitdownload clientftfid=7 name=\/f cid=2 cpw= seekpos=0)"},
        {"transfer list",
         [](TQuorvellTS3& c) {
             TFtListResponse r;
             c.FtList(r);
         },
         "ftlist"},
        {"stop, keep the file", [](TQuorvellTS3& c) { c.FtStop(8, false); },
         "ftstop serverftfid=8 delete=0"},
        {"stop, delete the file", [](TQuorvellTS3& c) { c.FtStop(8, true); },
         "ftstop serverftfid=8 delete=1"},
    });
}

TEST(FileTransferCommands, FileListAndFileInfoLines) {
    TFtGetFileListResponse list;
    TFtGetFileInfoResponse info;
    // The batch FtGetFileInfo writes one cid, cpw and name entry per channel id, joined by bars.
    // Passwords or names beyond the id count are dropped, and an empty batch leaves only the
    // command word and its trailing blank. The single-channel forms send cid and cpw once, in the
    // first entry, then only name= for each further file; with no names the line ends after "cpw=
    // ".
    ExpectLinesSent({
        {"file list", [&](TQuorvellTS3& c) { c.FtGetFileList(5, "secret", "/", list); },
         R"(ftgetfilelist cid=5 cpw=secret path=\/)"},
        {"file list without password", [&](TQuorvellTS3& c) { c.FtGetFileList(5, "/d e", list); },
         R"(ftgetfilelist cid=5 cpw= path=\/d\se)"},
        {"info batch",
         [&](TQuorvellTS3& c) {
             c.FtGetFileInfo(Ids{1, 2}, Names{"", ""}, Names{"/a", "/b"}, info);
         },
         R"(ftgetfileinfo cid=1 cpw= name=\/a|cid=2 cpw= name=\/b)"},
        {"info batch, password with a blank",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(Ids{1}, Names{"p w"}, Names{"/a"}, info); },
         R"(ftgetfileinfo cid=1 cpw=p\sw name=\/a)"},
        {"info batch, surplus passwords and names ignored",
         [&](TQuorvellTS3& c) {
             c.FtGetFileInfo(Ids{1}, Names{"x", "y"}, Names{"/a", "/b"}, info);
         },
         R"(ftgetfileinfo cid=1 cpw=x name=\/a)"},
        {"info batch without passwords",
         [&](TQuorvellTS3& c) {
             c.FtGetFileInfo(Ids{1, 2}, Names{"/a", "/b"}, info);
         },
         R"(ftgetfileinfo cid=1 cpw= name=\/a|cid=2 cpw= name=\/b)"},
        {"empty batch ends in the blank",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(Ids{}, Names{}, Names{}, info); },
         "ftgetfileinfo "},
        {"info, one channel",
         [&](TQuorvellTS3& c) {
             c.FtGetFileInfo(3, "pw", Names{"/a", "/b"}, info);
         },
         R"(ftgetfileinfo cid=3 cpw=pw name=\/a|name=\/b)"},
        {"info, one channel without password",
         [&](TQuorvellTS3& c) {
             c.FtGetFileInfo(3, Names{"/a", "/b"}, info);
         },
         R"(ftgetfileinfo cid=3 cpw= name=\/a|name=\/b)"},
        {"info, one channel, one name",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(3, "", Names{"/a"}, info); },
         R"(ftgetfileinfo cid=3 cpw= name=\/a)"},
        {"info, one channel, no names",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(3, "", Names{}, info); },
         "ftgetfileinfo cid=3 cpw= "},
        {"info, one file",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(3, "", std::string("/a"), info); },
         R"(ftgetfileinfo cid=3 cpw= name=\/a)"},
        {"info, one file with password",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(3, "pw", std::string("/a"), info); },
         R"(ftgetfileinfo cid=3 cpw=pw name=\/a)"},
        {"info, one file without password",
         [&](TQuorvellTS3& c) { c.FtGetFileInfo(3, std::string("/a"), info); },
         R"(ftgetfileinfo cid=3 cpw= name=\/a)"},
    });
}

TEST(FileTransferCommands, FileManagementLines) {
    // FtDeleteFile follows the single-channel pattern: cid and cpw once, then bar-separated names.
    // The cross-channel rename overloads put tcid and tcpw between cpw and oldname; without
    // passwords both are sent empty.
    ExpectLinesSent({
        {"delete several",
         [](TQuorvellTS3& c) {
             c.FtDeleteFile(2, "pw", Names{"/a", "/b"});
         },
         R"(ftdeletefile cid=2 cpw=pw name=\/a|name=\/b)"},
        {"delete one", [](TQuorvellTS3& c) { c.FtDeleteFile(2, "pw", std::string("/x")); },
         R"(ftdeletefile cid=2 cpw=pw name=\/x)"},
        {"delete several without password",
         [](TQuorvellTS3& c) {
             c.FtDeleteFile(2, Names{"/a", "/b c"});
         },
         R"(ftdeletefile cid=2 cpw= name=\/a|name=\/b\sc)"},
        {"delete one without password",
         [](TQuorvellTS3& c) { c.FtDeleteFile(2, std::string("/x")); },
         R"(ftdeletefile cid=2 cpw= name=\/x)"},
        {"delete nothing", [](TQuorvellTS3& c) { c.FtDeleteFile(2, "", Names{}); },
         "ftdeletefile cid=2 cpw= "},
        {"create dir", [](TQuorvellTS3& c) { c.FtCreateDir(4, "", "/new folder"); },
         R"(ftcreatedir cid=4 cpw= dirname=\/new\sfolder)"},
        {"rename in place", [](TQuorvellTS3& c) { c.FtRenameFile(4, "pw", "/a", "/b"); },
         R"(ftrenamefile cid=4 cpw=pw oldname=\/a newname=\/b)"},
        {"rename to another channel",
         [](TQuorvellTS3& c) { c.FtRenameFile(4, "pw", 9, "t pw", "/a", "/b"); },
         R"(ftrenamefile cid=4 cpw=pw tcid=9 tcpw=t\spw oldname=\/a newname=\/b)"},
        {"rename in place without password", [](TQuorvellTS3& c) { c.FtRenameFile(4, "/a", "/b"); },
         R"(ftrenamefile cid=4 cpw= oldname=\/a newname=\/b)"},
        {"rename to another channel without passwords",
         [](TQuorvellTS3& c) { c.FtRenameFile(4, 9, "/a", "/b"); },
         R"(ftrenamefile cid=4 cpw= tcid=9 tcpw= oldname=\/a newname=\/b)"},
    });
}

using FileTransferReplies = ClientTest;

TEST_F(FileTransferReplies, ShortBatchListsAreRefusedBeforeSending) {
    // Only one reply is queued, for the final ftlist, so the three throwing calls must not consume
    // a reply.
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    TFtGetFileInfoResponse r;
    // Each call has fewer passwords or fewer names than ids (one against two), including the
    // no-password overload with one name for two ids, and each raises std::invalid_argument.
    EXPECT_THROW(c.FtGetFileInfo(Ids{1, 2}, Names{""}, Names{"/a", "/b"}, r),
                 std::invalid_argument);
    EXPECT_THROW(c.FtGetFileInfo(Ids{1, 2}, Names{"", ""}, Names{"/a"}, r), std::invalid_argument);
    EXPECT_THROW(c.FtGetFileInfo(Ids{1, 2}, Names{"/a"}, r), std::invalid_argument);
    TFtListResponse transfers;
    c.FtList(transfers);
    // Received holds only ftlist, showing that the refused calls sent nothing to the server.
    EXPECT_THAT(server.Received(), ElementsAre("ftlist"));
}

TEST_F(FileTransferReplies, UploadAndDownloadKeysAreRead) {
    // The upload reply carries seekpos and the download reply carries size; each init call reads
    // the reply queued for it, in order.
    server
        .Reply(
            "clientftfid=1 serverftfid=7 ftkey=Ab+c\\/D port=30033 ip=0.0.0.0,:: seekpos=50\n\r"
            "error id=0 msg=ok\n\r")
        .Reply("clientftfid=2 serverftfid=8 ftkey=k size=4096\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TFtInitUploadResponse up;
    c.FtInitUpload(1, "/a", 5, 100, true, true, up);
    EXPECT_EQ(up.clientftfid, 1);
    EXPECT_EQ(up.serverftfid, 7);
    // Ab+c\/D unescapes to Ab+c/D; the + is not an escape and stays.
    EXPECT_EQ(up.ftkey, "Ab+c/D");
    EXPECT_EQ(up.port, 30033);
    // The ip value keeps its comma, so several addresses arrive as one string, and a missing ip
    // gives an empty string.
    EXPECT_EQ(up.ip, "0.0.0.0,::");
    EXPECT_EQ(up.seekpos, 50);
    TFtInitDownloadResponse down;
    c.FtInitDownload(2, "/a", 5, 0, down);
    EXPECT_EQ(down.clientftfid, 2);
    EXPECT_EQ(down.serverftfid, 8);
    EXPECT_EQ(down.ftkey, "k");
    EXPECT_EQ(down.port, 65535) << "no port key: low 16 bits of -1";
    EXPECT_EQ(down.ip, "");
    EXPECT_EQ(down.size, 4096);
}

TEST_F(FileTransferReplies, FailedInitRaisesWithItsGermanMessageAndLeavesTheRecord) {
    // Both replies carry status and msg with serverftfid=0 and no ftkey. The second has status 0
    // and still raises TTS3FtInitError, so status 0 alone does not make the init succeed.
    server
        .Reply(
            "clientftfid=4 serverftfid=0 status=2051 msg=invalid\\sfile\\spath\n\r"
            "error id=0 msg=ok\n\r")
        .Reply("clientftfid=5 serverftfid=0 status=0 msg=busy size=1024\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    TFtInitDownloadResponse down;
    down.ftkey = "old";
    try {
        c.FtInitDownload(4, "/missing", 5, 0, down);
        FAIL() << "no exception";
    } catch (const TTS3FtInitError& e) {
        EXPECT_EQ(e.Error.status, 2051);
        EXPECT_EQ(e.Error.msg, "invalid file path");
        // The first reply has no size key, so the error's size is -1 and the message reports -1
        // Bytes.
        EXPECT_EQ(e.Error.size, -1);
        // what() joins a fixed German sentence with the status, msg and size using \r\n; the
        // second case shows size 1024 taken from the reply.
        EXPECT_STREQ(e.what(),
                     "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: "
                     "2051\r\nFehlertext: invalid file path\r\nDateigröße: -1 Bytes");
    }
    EXPECT_EQ(down.ftkey, "old");
    // clientftfid is -1 although the reply carried 4, and ftkey keeps "old", so nothing from a
    // failed init reply reaches the record.
    EXPECT_EQ(down.clientftfid, -1);
    TFtInitUploadResponse up;
    up.seekpos = 9;
    try {
        c.FtInitUpload(5, "/a", 5, "", 1024, false, false, up);
        FAIL() << "no exception";
    } catch (const TTS3FtInitError& e) {
        EXPECT_STREQ(e.what(),
                     "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: "
                     "0\r\nFehlertext: busy\r\nDateigröße: 1024 Bytes");
    }
    // The preset seekpos 9 survives and clientftfid is not the reply's 5, so uploads follow the
    // same rule.
    EXPECT_EQ(up.seekpos, 9);
    EXPECT_EQ(up.clientftfid, -1);
}

TEST_F(FileTransferReplies, ErrorLineComesBeforeTheInitCheck) {
    // The data line resembles a failed init, but the error line has id 2568, so the call raises
    // TTS3Error and ftkey stays empty.
    server.Reply("status=2051 msg=x\n\rerror id=2568 msg=insufficient\\sclient\\spermissions\n\r");
    TFtInitUploadResponse up;
    EXPECT_THROW(Connect().FtInitUpload(1, "/a", 5, 0, false, false, up), TTS3Error);
    EXPECT_EQ(up.ftkey, "");
}

TEST_F(FileTransferReplies, TransferListDefaultsStatusAndSpeeds) {
    // The second entry has only clid, name and sender; every missing field must still add an
    // element, so all vectors keep one element per transfer.
    server.Reply(
        "clid=2 cldbid=20 path=files\\/virtualserver_1\\/channel_5 name=\\/big.iso "
        "size=1000 sizedone=500 clientftfid=1 serverftfid=7 sender=1 status=1 "
        "current_speed=1024.5 average_speed=0 runtime=3000|"
        "clid=3 name=x sender=0\n\rerror id=0 msg=ok\n\r");
    TFtListResponse r;
    Connect().FtList(r);
    EXPECT_THAT(r.clid, ElementsAre(2, 3));
    EXPECT_THAT(r.cldbid, ElementsAre(20, -1));
    EXPECT_THAT(r.path, ElementsAre("files/virtualserver_1/channel_5", ""));
    EXPECT_THAT(r.name, ElementsAre("/big.iso", "x"));
    EXPECT_THAT(r.size, ElementsAre(1000, -1));
    EXPECT_THAT(r.sizedone, ElementsAre(500, -1));
    EXPECT_THAT(r.clientftfid, ElementsAre(1, -1));
    EXPECT_THAT(r.serverftfid, ElementsAre(7, -1));
    EXPECT_THAT(r.sender, ElementsAre(true, false));
    // A missing status defaults to 255, while missing integers default to -1 and missing speeds to
    // -1.0; sender=0 maps to false.
    EXPECT_THAT(r.status, ElementsAre(1, 255));
    EXPECT_THAT(r.current_speed, ElementsAre(1024.5, -1.0));
    EXPECT_THAT(r.average_speed, ElementsAre(0.0, -1.0));
    EXPECT_THAT(r.runtime, ElementsAre(3000, -1));
}

TEST_F(FileTransferReplies, FileListTakesChannelAndPathFromTheFirstEntryCarryingThem) {
    // Three entries: the first two carry different cid and path values, and the third carries
    // neither.
    server.Reply(
        "cid=5 path=\\/docs name=a.txt size=10 datetime=1700000000 type=1 "
        "incompletesize=0|cid=6 path=\\/other name=sub size=0 datetime=1700000001 type=0|"
        "name=c\\sd type=2\n\rerror id=0 msg=ok\n\r");
    TFtGetFileListResponse r;
    Connect().FtGetFileList(5, "/docs", r);
    // cid and path are single values taken from the first entry that has them, so the 6 and /other
    // from the second entry are ignored.
    EXPECT_EQ(r.cid, 5);
    EXPECT_EQ(r.path, "/docs");
    EXPECT_THAT(r.name, ElementsAre("a.txt", "sub", "c d"));
    EXPECT_THAT(r.size, ElementsAre(10, 0, -1));
    EXPECT_THAT(r.datetime, ElementsAre(1700000000, 1700000001, -1));
    // type=1 maps to true; type=0 and type=2 both map to false.
    EXPECT_THAT(r.type, ElementsAre(true, false, false));
    // Only the first entry has incompletesize; the others get -1.
    EXPECT_THAT(r.incompletesize, ElementsAre(0, -1, -1));
}

TEST_F(FileTransferReplies, FileInfoHasOneElementPerFile) {
    // Two entries give two elements per vector; the second entry's missing size and datetime
    // become -1.
    server.Reply("cid=1 name=\\/a size=3 datetime=100|cid=2 name=\\/b\n\rerror id=0 msg=ok\n\r");
    TFtGetFileInfoResponse r;
    Connect().FtGetFileInfo(Ids{1, 2}, Names{"/a", "/b"}, r);
    EXPECT_THAT(r.cid, ElementsAre(1, 2));
    EXPECT_THAT(r.name, ElementsAre("/a", "/b"));
    EXPECT_THAT(r.size, ElementsAre(3, -1));
    EXPECT_THAT(r.datetime, ElementsAre(100, -1));
}

TEST_F(FileTransferReplies, FailedListsLeaveTheirRecords) {
    // Three error replies, one each for FtList, FtGetFileList and FtGetFileInfo below, and each
    // keeps the record it was given.
    for (int i = 0; i < 3; ++i) server.Reply("error id=768 msg=invalid\\schannelID\n\r");
    auto& c = Connect();
    TFtListResponse transfers;
    transfers.status = {3};
    EXPECT_THROW(c.FtList(transfers), TTS3Error);
    EXPECT_THAT(transfers.status, ElementsAre(3));
    TFtGetFileListResponse files;
    files.cid = 4;
    files.name = {"old"};
    EXPECT_THROW(c.FtGetFileList(4, "/", files), TTS3Error);
    EXPECT_EQ(files.cid, 4);
    EXPECT_THAT(files.name, ElementsAre("old"));
    TFtGetFileInfoResponse info;
    info.name = {"old"};
    EXPECT_THROW(c.FtGetFileInfo(4, std::string("/a"), info), TTS3Error);
    EXPECT_THAT(info.name, ElementsAre("old"));
}

TEST_F(FileTransferReplies, EmptyResultPassesWithEmptyRecordsWhenIgnored) {
    // kOk is used up by Logout; the three empty results answer the three list calls.
    server.Reply(FakeServer::kOk);
    for (int i = 0; i < 3; ++i) server.Reply(kEmptyResult);
    auto& c = Connect();
    c.Logout();  // takes the greeting, which heads the first reply
    c.FIgnoreEmptyResult = true;
    TFtListResponse transfers;
    transfers.current_speed = {1.0};
    c.FtList(transfers);
    EXPECT_TRUE(transfers.current_speed.empty());
    TFtGetFileListResponse files;
    files.cid = 4;
    files.path = "/";
    files.type = {true};
    c.FtGetFileList(4, "/", files);
    // The file-list record is reset in full: the scalar cid to -1, path to empty, and every list
    // cleared.
    EXPECT_EQ(files.cid, -1);
    EXPECT_EQ(files.path, "");
    EXPECT_TRUE(files.type.empty());
    TFtGetFileInfoResponse info;
    info.cid = {1};
    c.FtGetFileInfo(1, Names{"/a"}, info);
    EXPECT_TRUE(info.cid.empty());
}

}  // namespace
}  // namespace quorvell::testing
