/*
 * Tests for the temporary-password commands: the exact lines the add, delete and list calls put on
 * the wire, how a list reply fills the column vectors of TServerTempPasswordListResponse, and how
 * passwords are masked in the protocol log. ExpectLinesSent takes cases of a name, a call on the
 * client and the one line that call must send. The ClientTest fixture supplies a FakeServer whose
 * queued replies are consumed in call order, so each test queues exactly the replies its calls
 * read.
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The channel password is appended as tcpw only when it is non-empty, so the first case ends at
// tcid. Spaces become \s, a bar becomes \p and a slash becomes \/. An empty description is still
// sent as a bare desc=, and negative numbers go out unchanged.
TEST(TemporaryPasswordCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"no channel password: four parameters",
         [](TQuorvellTS3& c) { c.ServerTempPasswordAdd("secret", "for guests", 3600, 0, ""); },
         R"(servertemppasswordadd pw=secret desc=for\sguests duration=3600 tcid=0)"},
        {"channel password last",
         [](TQuorvellTS3& c) { c.ServerTempPasswordAdd("s p|w", "x", 60, 12, "chan pw"); },
         R"(servertemppasswordadd pw=s\sp\pw desc=x duration=60 tcid=12 tcpw=chan\spw)"},
        {"empty description still sent, negative numbers kept",
         [](TQuorvellTS3& c) { c.ServerTempPasswordAdd("pw", "", -1, -5, ""); },
         "servertemppasswordadd pw=pw desc= duration=-1 tcid=-5"},
        {"delete", [](TQuorvellTS3& c) { c.ServerTempPasswordDel("a/b c"); },
         R"(servertemppassworddel pw=a\/b\sc)"},
        {"list",
         [](TQuorvellTS3& c) {
             // A response object is needed for the call even though only the sent line is checked
             // here.
             TServerTempPasswordListResponse r;
             c.ServerTempPasswordList(r);
         },
         "servertemppasswordlist"},
    });
}

using TemporaryPasswords = ClientTest;

// The reply holds two entries split by a bar. The second lacks desc and tcid, so its string column
// gets "" and its number column gets -1. Values are unescaped, so xKb7\/Q= is read as xKb7/Q=.
TEST_F(TemporaryPasswords, ListReadsEveryEntryWithAbsentKeysGivingTheirValues) {
    server.Reply(
        WithOk("nickname=serveradmin uid=serveradmin desc=for\\sguests pw_clear=s\\sp\\pw "
               "start=1700000000 end=1700003600 tcid=0|nickname=Ann uid=xKb7\\/Q= pw_clear=x "
               "start=1700000001 end=-1"));
    auto& c = Connect();
    TServerTempPasswordListResponse r;
    c.ServerTempPasswordList(r);
    EXPECT_THAT(r.nickname, ElementsAre("serveradmin", "Ann"));
    EXPECT_THAT(r.uid, ElementsAre("serveradmin", "xKb7/Q="));
    EXPECT_THAT(r.desc, ElementsAre("for guests", ""));
    EXPECT_THAT(r.pw_clear, ElementsAre("s p|w", "x"));
    EXPECT_THAT(r.start, ElementsAre(1700000000, 1700000001));
    EXPECT_THAT(r.end, ElementsAre(1700003600, -1));
    EXPECT_THAT(r.tcid, ElementsAre(0, -1));
}

// Error 1281 is the empty-result reply. With FIgnoreEmptyResult set, the list call does not throw
// but clears every column, including ones the caller had filled.
TEST_F(TemporaryPasswords, AnEmptyResultLetThroughEmptiesEveryColumn) {
    server.Reply(FakeServer::kOk)
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    c.ServerTempPasswordDel("x");  // takes the greeting, which heads the first reply
    c.FIgnoreEmptyResult = true;
    TServerTempPasswordListResponse r;
    // The columns are filled first so the test can tell clearing apart from leaving them alone.
    r.nickname = {"old"};
    r.tcid = {1, 2};
    c.ServerTempPasswordList(r);
    EXPECT_THAT(r.nickname, IsEmpty());
    EXPECT_THAT(r.tcid, IsEmpty());
}

// Both the sent add line and the list reply must show each password as exactly eight asterisks,
// whatever its length. The seven-letter hunter2 and the eight-letter chanpass both become
// ********, while every other key keeps its value.
TEST_F(TemporaryPasswords, PasswordsReachTheProtocolLogMasked) {
    server.Reply(FakeServer::kOk)
        .Reply(WithOk("nickname=a uid=b desc=c pw_clear=hunter2 start=1 end=2 tcid=0|"
                      "nickname=d pw_clear=hunter3"));
    auto& c = Connect(true);
    c.ServerTempPasswordAdd("hunter2", "guests", 60, 3, "chanpass");
    TServerTempPasswordListResponse r;
    c.ServerTempPasswordList(r);
    EXPECT_THAT(r.pw_clear, ElementsAre("hunter2", "hunter3"));
    // The client is destroyed before the log is read, so everything it wrote is in the file when
    // ReadLog runs.
    client.reset();
    const std::string log = ReadLog();
    EXPECT_THAT(log, HasSubstr("servertemppasswordadd pw=******** desc=guests duration=60 tcid=3 "
                               "tcpw=********\n\r"));
    EXPECT_THAT(log, HasSubstr("nickname=a uid=b desc=c pw_clear=******** start=1 end=2 tcid=0|"
                               "nickname=d pw_clear=********\n\r"));
    // No fragment of any password may show up anywhere, not just in the lines checked above.
    EXPECT_THAT(log, Not(HasSubstr("hunter")));
    EXPECT_THAT(log, Not(HasSubstr("chanpass")));
}

}  // namespace
}  // namespace quorvell::testing
