/*
 * Checks the client-database commands of TQuorvellTS3 against a fake server. It covers the exact
 * line each call sends, how list, info, find and lookup replies fill their records, where the
 * optional count may sit in a reply, and what an error or an empty result does to a record. It
 * also covers which edits are refused before sending. Most tests queue replies on the ClientTest
 * fixture in call order. The count test builds its own FakeServer and client per case, and the
 * routing test records which overload a one-pair edit passes through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// The empty-result error. It is raised as TTS3Error unless FIgnoreEmptyResult is set, in which
// case the tests show the record being emptied instead.
constexpr const char* kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

// Start and duration are always sent, including a duration of -1. The -count and -uid options come
// after every other parameter.
TEST(ClientDatabaseCommands, SendTheExactLine) {
    ExpectLinesSent({
        {"list with count", [](TQuorvellTS3& c) {
             TClientDBListResponse r;
             c.ClientDBList(0, 25, true, r);
         }, "clientdblist start=0 duration=25 -count"},
        {"list without count", [](TQuorvellTS3& c) {
             TClientDBListResponse r;
             c.ClientDBList(100, -1, false, r);
         }, "clientdblist start=100 duration=-1"},
        {"info", [](TQuorvellTS3& c) {
             TClientDBInfoResponse r;
             c.ClientDBInfo(5, r);
         }, "clientdbinfo cldbid=5"},
        {"find by nickname", [](TQuorvellTS3& c) {
             TClientDBFindResponse r;
             c.ClientDBFind("John Doe", false, r);
         }, R"(clientdbfind pattern=John\sDoe)"},
        {"find by uid, option after the pattern", [](TQuorvellTS3& c) {
             TClientDBFindResponse r;
             // The slash in the pattern is escaped, but '+' and '=' pass through unchanged.
             c.ClientDBFind("x/Y+=", true, r);
         }, R"(clientdbfind pattern=x\/Y+= -uid)"},
        {"edit, one pair", [](TQuorvellTS3& c) {
             c.ClientDBEdit(7, "client_description", "a b");
         }, R"(clientdbedit cldbid=7 client_description=a\sb)"},
        {"edit, the same pair as arrays", [](TQuorvellTS3& c) {
             // The one-pair and array forms produce the same line.
             c.ClientDBEdit(7, Strings{"client_description"}, Strings{"a b"});
         }, R"(clientdbedit cldbid=7 client_description=a\sb)"},
        {"edit, pairs, surplus value ignored", [](TQuorvellTS3& c) {
             // An empty value goes out as a bare "key=". The third value has no key and is
             // dropped.
             c.ClientDBEdit(7, Strings{"client_description", "client_flag_avatar"},
                            Strings{"x|y", "", "surplus"});
         }, R"(clientdbedit cldbid=7 client_description=x\py client_flag_avatar=)"},
        {"edit, empty arrays", [](TQuorvellTS3& c) { c.ClientDBEdit(7, Strings{}, Strings{}); },
         "clientdbedit cldbid=7"},
        {"delete", [](TQuorvellTS3& c) { c.ClientDBDelete(12); }, "clientdbdelete cldbid=12"},
        {"ids by uid", [](TQuorvellTS3& c) {
             TClientGetIDsResponse r;
             // Only the slash in the uid needs escaping here.
             c.ClientGetIDs("b7Xy0Q9Kp/Jd2Ehq=", r);
         }, R"(clientgetids cluid=b7Xy0Q9Kp\/Jd2Ehq=)"},
        {"database id by uid", [](TQuorvellTS3& c) {
             TClientGetDBIDFromUIDResponse r;
             c.ClientGetDBIDFromUID("serveradmin", r);
         }, "clientgetdbidfromuid cluid=serveradmin"},
        {"name by uid", [](TQuorvellTS3& c) {
             TClientGetNameFromUIDResponse r;
             c.ClientGetNameFromUID("a b", r);
         }, R"(clientgetnamefromuid cluid=a\sb)"},
        {"name by database id", [](TQuorvellTS3& c) {
             TClientGetNameFromDBIDResponse r;
             c.ClientGetNameFromDBID(3, r);
         }, "clientgetnamefromdbid cldbid=3"},
        {"query login, escaped name", [](TQuorvellTS3& c) {
             std::string password;
             // Only the login name is sent; the password argument is filled from the reply, as a
             // later test shows.
             c.ClientSetServerQueryLogin("my bot", password);
         }, R"(clientsetserverquerylogin client_login_name=my\sbot)"},
    });
}

using ClientDatabaseReading = ClientTest;

// Three entries. The count key sits only in the first. The first entry also carries bare
// description and lastip keys, and the third has just cldbid and nickname, so its other columns
// show their absent values.
constexpr const char* kDatabasePage =
    R"(cldbid=1 client_unique_identifier=serveradmin client_nickname=serveradmin )"
    R"(client_created=1500000000 client_lastconnected=1700000000 client_totalconnections=0 )"
    R"(client_description client_lastip count=3|)"
    R"(cldbid=2 client_unique_identifier=b7Xy0Q9Kp\/Jd2EhqA3nT+cMq1Lw= )"
    R"(client_nickname=Alice\sB. client_created=1600000000 client_lastconnected=1700000001 )"
    R"(client_totalconnections=42 client_description=Team\slead client_lastip=203.0.113.7|)"
    R"(cldbid=5 client_nickname=Zoë)";

// The count of 3 is read from the first entry. Absent numbers become -1 and absent or bare text
// becomes an empty string, one element per entry in every column.
TEST_F(ClientDatabaseReading, ListReadsEveryColumnAndTheCount) {
    server.Reply(WithOk(kDatabasePage));
    auto& c = Connect();
    TClientDBListResponse r;
    c.ClientDBList(0, 3, true, r);
    EXPECT_EQ(r.count, 3);
    EXPECT_THAT(r.cldbid, ElementsAre(1, 2, 5));
    EXPECT_THAT(r.client_unique_identifier,
                ElementsAre("serveradmin", "b7Xy0Q9Kp/Jd2EhqA3nT+cMq1Lw=", ""));
    EXPECT_THAT(r.client_nickname, ElementsAre("serveradmin", "Alice B.", "Zoë"));
    EXPECT_THAT(r.client_created, ElementsAre(1500000000, 1600000000, -1));
    EXPECT_THAT(r.client_lastconnected, ElementsAre(1700000000, 1700000001, -1));
    EXPECT_THAT(r.client_totalconnections, ElementsAre(0, 42, -1));
    EXPECT_THAT(r.client_description, ElementsAre("", "Team lead", ""));
    EXPECT_THAT(r.client_lastip, ElementsAre("", "203.0.113.7", ""));
}

// The count comes from a key named exactly "count", found in any entry and at any position. With
// no such key it is -1, and total_count does not match.
TEST(ClientDatabaseCount, IsFoundWhereverTheReplyPutsIt) {
    struct Case {
        std::string name, dataLine;
        std::int64_t count;
    };
    const Case cases[] = {
        {"no entry holds it", "cldbid=1|cldbid=2", -1},
        {"first key of the line", "count=40 cldbid=1|cldbid=2", 40},
        {"last key of the first entry", "cldbid=1 count=41|cldbid=2", 41},
        {"in a later entry", "cldbid=1|cldbid=2 count=42", 42},
        {"a key that only ends in count", "cldbid=1 total_count=7|cldbid=2", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and client, so no queued reply carries over between cases.
        FakeServer server;
        // The greeting is queued first, ahead of the list reply, because this client is built
        // directly rather than through Connect.
        server.Send(FakeServer::kGreeting).Reply(WithOk(c.dataLine));
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TClientDBListResponse r;
        client.ClientDBList(0, 2, true, r);
        EXPECT_EQ(r.count, c.count);
        EXPECT_THAT(r.cldbid, ElementsAre(1, 2));
    }
}

TEST_F(ClientDatabaseReading, ListErrorLeavesTheRecordAndAnEmptyResultCanPass) {
    // One data reply, then two empty-result errors: the first is thrown, the second is ignored.
    server.Reply(WithOk("cldbid=1")).Reply(kEmptyResult).Reply(kEmptyResult);
    auto& c = Connect();
    TClientDBListResponse r;
    c.ClientDBList(0, 1, true, r);
    // The count is set by hand, so the test can see that the failed call below leaves it alone.
    r.count = 17;
    EXPECT_THROW(c.ClientDBList(1, 1, true, r), TTS3Error);
    EXPECT_EQ(r.count, 17);
    EXPECT_THAT(r.cldbid, ElementsAre(1));
    // The nickname column was sized to the single entry even though the reply had no nickname key.
    EXPECT_THAT(r.client_nickname, ElementsAre(""));
    c.FIgnoreEmptyResult = true;
    // The same empty-result reply now passes. It resets count to -1 and empties every column,
    // instead of leaving them as before.
    c.ClientDBList(1, 1, true, r);
    EXPECT_EQ(r.count, -1);
    EXPECT_THAT(r.cldbid, IsEmpty());
    EXPECT_THAT(r.client_nickname, IsEmpty());
}

TEST_F(ClientDatabaseReading, InfoReadsEveryField) {
    server.Reply(WithOk(
        R"(client_unique_identifier=b7Xy0Q9Kp\/Jd2EhqA3nT+cMq1Lw= client_nickname=Alice\sB. )"
        R"(client_database_id=2 client_created=1600000000 client_lastconnected=1700000001 )"
        R"(client_totalconnections=42 client_description=Team\slead )"
        R"(client_month_bytes_uploaded=1024 client_month_bytes_downloaded=2048 )"
        R"(client_total_bytes_uploaded=4096 client_total_bytes_downloaded=8192 )"
        R"(client_icon_id=3141592653 )"
        R"(client_base64HashClientUID=ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnbXYZäö )"
        R"(client_lastip=203.0.113.7)"));
    auto& c = Connect();
    TClientDBInfoResponse r;
    c.ClientDBInfo(2, r);
    // The escaped slash in the uid is restored.
    EXPECT_EQ(r.client_unique_identifier, "b7Xy0Q9Kp/Jd2EhqA3nT+cMq1Lw=");
    EXPECT_EQ(r.client_nickname, "Alice B.");
    EXPECT_EQ(r.client_database_id, 2);
    EXPECT_EQ(r.client_created, 1600000000);
    EXPECT_EQ(r.client_lastconnected, 1700000001);
    EXPECT_EQ(r.client_totalconnections, 42);
    EXPECT_EQ(r.client_description, "Team lead");
    EXPECT_EQ(r.client_month_bytes_uploaded, 1024);
    EXPECT_EQ(r.client_month_bytes_downloaded, 2048);
    EXPECT_EQ(r.client_total_bytes_uploaded, 4096);
    EXPECT_EQ(r.client_total_bytes_downloaded, 8192);
    // 3141592653 is above the signed 32-bit maximum and comes through whole.
    EXPECT_EQ(r.client_icon_id, 3141592653);
    // Unlike the online client's hash, this one is kept whole.
    EXPECT_EQ(r.client_base64HashClientUID, "ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnbXYZäö");
    EXPECT_EQ(r.client_lastip, "203.0.113.7");
}

TEST_F(ClientDatabaseReading, FindAndGetIDsFillTheirArraysAndAnEmptyResultCanPass) {
    // The replies answer, in order, the two data calls and then the two empty-result calls made
    // after FIgnoreEmptyResult is set.
    server.Reply(WithOk("cldbid=2|cldbid=9"))
        .Reply(WithOk(R"(cluid=b7Xy0Q9Kp\/Jd2Ehq= cldbid=2 name=Alice\sB.|cluid=x cldbid=3)"))
        .Reply(kEmptyResult)
        .Reply(kEmptyResult);
    auto& c = Connect();
    TClientDBFindResponse found;
    c.ClientDBFind("Ali", false, found);
    EXPECT_THAT(found.cldbid, ElementsAre(2, 9));
    TClientGetIDsResponse ids;
    c.ClientGetIDs("b7Xy0Q9Kp/Jd2Ehq=", ids);
    EXPECT_THAT(ids.cluid, ElementsAre("b7Xy0Q9Kp/Jd2Ehq=", "x"));
    EXPECT_THAT(ids.cldbid, ElementsAre(2, 3));
    // The second entry has no name key, so it gets an empty string and the three arrays stay the
    // same length.
    EXPECT_THAT(ids.name, ElementsAre("Alice B.", ""));

    // Without this flag, the two empty-result replies below would be thrown as TTS3Error.
    c.FIgnoreEmptyResult = true;
    c.ClientDBFind("nobody", false, found);
    EXPECT_THAT(found.cldbid, IsEmpty());
    c.ClientGetIDs("nobody", ids);
    EXPECT_THAT(ids.cluid, IsEmpty());
    EXPECT_THAT(ids.cldbid, IsEmpty());
    EXPECT_THAT(ids.name, IsEmpty());
}

// Each lookup answers with what the server returned, not with the argument it was given.
TEST_F(ClientDatabaseReading, LookupsReadWhatTheServerSendsBack) {
    server.Reply(WithOk(R"(cluid=b7Xy0Q9Kp\/Jd2Ehq= cldbid=2)"))
        .Reply(WithOk(R"(cluid=b7Xy0Q9Kp\/Jd2Ehq= cldbid=2 name=Alice\sB.)"))
        .Reply(WithOk(R"(cluid=serveradmin cldbid=1 name=server\sadmin)"))
        .Reply(WithOk("cldbid=4"));
    auto& c = Connect();
    TClientGetDBIDFromUIDResponse dbid;
    c.ClientGetDBIDFromUID("b7Xy0Q9Kp/Jd2Ehq=", dbid);
    EXPECT_EQ(dbid.cluid, "b7Xy0Q9Kp/Jd2Ehq=");
    EXPECT_EQ(dbid.cldbid, 2);
    TClientGetNameFromUIDResponse byUid;
    c.ClientGetNameFromUID("b7Xy0Q9Kp/Jd2Ehq=", byUid);
    EXPECT_EQ(byUid.cluid, "b7Xy0Q9Kp/Jd2Ehq=");
    EXPECT_EQ(byUid.cldbid, 2);
    EXPECT_EQ(byUid.name, "Alice B.");
    TClientGetNameFromDBIDResponse byDbid;
    c.ClientGetNameFromDBID(1, byDbid);
    EXPECT_EQ(byDbid.cluid, "serveradmin");
    EXPECT_EQ(byDbid.cldbid, 1);
    EXPECT_EQ(byDbid.name, "server admin");
    // The identifiers are the server's, not the arguments: absent ones stay absent.
    c.ClientGetNameFromDBID(7, byDbid);
    // Only cldbid came back, so cluid and name reset to empty, even though they held the previous
    // call's values.
    EXPECT_EQ(byDbid.cluid, "");
    EXPECT_EQ(byDbid.cldbid, 4);
    EXPECT_EQ(byDbid.name, "");
}

// An error reply raises TTS3Error carrying the id, the unescaped message and the command word.
// Every field of the record keeps its preset value.
TEST_F(ClientDatabaseReading, AnUnknownDatabaseIdRaisesAndLeavesTheRecord) {
    server.Reply("error id=512 msg=invalid\\sclientID\n\r");
    auto& c = Connect();
    TClientGetNameFromDBIDResponse r;
    r.cluid = "kept";
    r.cldbid = 8;
    r.name = "kept too";
    try {
        c.ClientGetNameFromDBID(999, r);
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 512);
        EXPECT_EQ(e.Error.msg, "invalid clientID");
        EXPECT_EQ(e.Error.command, "clientgetnamefromdbid");
    }
    EXPECT_EQ(r.cluid, "kept");
    EXPECT_EQ(r.cldbid, 8);
    EXPECT_EQ(r.name, "kept too");
}

TEST_F(ClientDatabaseReading, QueryLoginGivesTheUnescapedPasswordOrLeavesItOnError) {
    server.Reply(WithOk(R"(client_login_password=Ab\/c\sd\\e)"))
        .Reply("error id=513 msg=nickname\\sis\\salready\\sin\\suse\n\r");
    auto& c = Connect();
    std::string password = "before";
    c.ClientSetServerQueryLogin("my bot", password);
    EXPECT_EQ(password, "Ab/c d\\e");
    password = "kept";
    EXPECT_THROW(c.ClientSetServerQueryLogin("my bot", password), TTS3Error);
    // The failed call did not touch the string passed in.
    EXPECT_EQ(password, "kept");
}

// Also records the array form of the edit.
class ClientDatabaseRoutingClient : public RoutingClient {
public:
    using RoutingClient::RoutingClient;
    using TQuorvellTS3::ClientDBEdit;

    // Records the array form and forwards to the base so the line is still sent. The using
    // declaration keeps the one-pair overload callable on this class.
    void ClientDBEdit(std::int64_t cldbid, const Strings& keys, const Strings& values) override {
        served.push_back("ClientDBEdit arrays");
        TQuorvellTS3::ClientDBEdit(cldbid, keys, values);
    }
};

// The one-pair edit goes through the overridden array form, which reaches ExecuteParams; the
// server still gets exactly one line.
TEST(ClientDatabaseRouting, OnePairEditIsTheArrayForm) {
    FakeServer server;
    server.Send(FakeServer::kGreeting).Reply(FakeServer::kOk);
    ClientDatabaseRoutingClient client("127.0.0.1", server.Port(), false);
    client.ClientDBEdit(7, "client_description", "x");
    EXPECT_THAT(client.served,
                ElementsAre("ClientDBEdit arrays", "ExecuteParams clientdbedit cldbid=7"));
    EXPECT_THAT(server.Received(), ElementsAre("clientdbedit cldbid=7 client_description=x"));
}

// Refused calls send nothing, so the only ok reply is left for the delete at the end.
TEST_F(ClientDatabaseReading, UnsafeKeysAndMissingValuesAreRefusedBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    // Two keys with one value are refused.
    EXPECT_THROW(c.ClientDBEdit(1, Strings{"a", "b"}, Strings{"1"}), std::invalid_argument);
    // A pipe inside a key would start a new entry on the wire, so the key is refused.
    EXPECT_THROW(c.ClientDBEdit(1, "client_description|cldbid", "2"), std::invalid_argument);
    c.ClientDBDelete(1);
    EXPECT_THAT(server.Received(), ElementsAre("clientdbdelete cldbid=1"));
}

}  // namespace
}  // namespace quorvell::testing
