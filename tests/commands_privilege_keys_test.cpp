/*
 * Checks the privilege key commands of TQuorvellTS3 in both method sets, the plain names and those
 * ending in 2, against a fake server. The line tests fix the sent form: tokenid2 is sent as 0
 * whenever tokentype is 0, a description or custom set is added only when non-empty, and tokens
 * escape slashes and spaces but not plus signs. The reply tests run each case on both sets through
 * kBothSets and check how the list and add records are filled, kept on error and emptied on an
 * ignored empty result. Two subclasses record which full add form the server-group shortcuts
 * reach.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

// One add response is shared by all add cases, since only the sent lines are compared.
TEST(PrivilegeKeyCommands, SendExactLines) {
    TPrivilegeKeyAddResponse r;
    ExpectLinesSent({
        {"list",
         [](TQuorvellTS3& c) {
             // The list sends the bare command with no options.
             TPrivelegeKeyListResponse l;
             c.PrivilegeKeyList(l);
         },
         "privilegekeylist"},
        {"server-group token ignores tokenid2",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(0, 7, 99, "", "", r); },
         "privilegekeyadd tokentype=0 tokenid1=7 tokenid2=0"},
        {"channel-group token with description",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(1, 7, 3, "for guests", "", r); },
         R"(privilegekeyadd tokentype=1 tokenid1=7 tokenid2=3 tokendescription=for\sguests)"},
        {"any type but 0 sends tokenid2",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(2, 7, -5, "", "", r); },
         "privilegekeyadd tokentype=2 tokenid1=7 tokenid2=-5"},
        {"custom set alone, escaped",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(255, -1, 4, "", "ident=forum value=1|x", r); },
         R"(privilegekeyadd tokentype=255 tokenid1=-1 tokenid2=4 tokencustomset=ident=forum\svalue=1\px)"},
        {"description and custom set",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(0, 7, 1, "a", "b", r); },
         "privilegekeyadd tokentype=0 tokenid1=7 tokenid2=0 tokendescription=a tokencustomset=b"},
        {"server-group form", [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(6, "", "", r); },
         "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0"},
        {"server-group form with description and custom set",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd(6, "new admin", "c", r); },
         R"(privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 tokendescription=new\sadmin tokencustomset=c)"},
        {"delete escapes the slash, not the plus",
         [](TQuorvellTS3& c) { c.PrivilegeKeyDelete("ab/c+d"); },
         R"(privilegekeydelete token=ab\/c+d)"},
        {"use", [](TQuorvellTS3& c) { c.PrivilegeKeyUse("t0k en"); },
         R"(privilegekeyuse token=t0k\sen)"},
        {"list, second set",
         [](TQuorvellTS3& c) {
             // The second set sends the same bare list line.
             TPrivelegeKeyListResponse l;
             c.PrivilegeKeyList2(l);
         },
         "privilegekeylist"},
        {"add, second set", [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd2(0, 7, 99, "d", "", r); },
         "privilegekeyadd tokentype=0 tokenid1=7 tokenid2=0 tokendescription=d"},
        {"add, second set, type 1",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd2(1, 7, 3, "", "", r); },
         "privilegekeyadd tokentype=1 tokenid1=7 tokenid2=3"},
        {"server-group form, second set",
         [&](TQuorvellTS3& c) { c.PrivilegeKeyAdd2(6, "", "e f", r); },
         R"(privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 tokencustomset=e\sf)"},
        {"delete, second set", [](TQuorvellTS3& c) { c.PrivilegeKeyDelete2("a/b"); },
         R"(privilegekeydelete token=a\/b)"},
        {"use, second set", [](TQuorvellTS3& c) { c.PrivilegeKeyUse2("a+b"); },
         "privilegekeyuse token=a+b"},
    });
}

using ListCall = std::function<void(TQuorvellTS3&, TPrivelegeKeyListResponse&)>;
using AddCall = std::function<void(TQuorvellTS3&, TPrivilegeKeyAddResponse&)>;

// Pairs a trace label with the list and add calls of one method set, so the reply tests can run
// once per set.
struct SetCase {
    std::string name;
    ListCall list;
    AddCall add;
};

// Both entries add with tokentype 1, ids 2 and 3 and empty texts; only the replies matter to the
// tests that use them.
const SetCase kBothSets[] = {
    {"first set", [](TQuorvellTS3& c, TPrivelegeKeyListResponse& r) { c.PrivilegeKeyList(r); },
     [](TQuorvellTS3& c, TPrivilegeKeyAddResponse& r) { c.PrivilegeKeyAdd(1, 2, 3, "", "", r); }},
    {"second set", [](TQuorvellTS3& c, TPrivelegeKeyListResponse& r) { c.PrivilegeKeyList2(r); },
     [](TQuorvellTS3& c, TPrivilegeKeyAddResponse& r) { c.PrivilegeKeyAdd2(1, 2, 3, "", "", r); }},
};

// The third record has only token_type=2, so its absent string keys read as "" and its absent
// numbers as -1. token_type reads true only for 1, so 0 and 2 both give false. A key with no "="
// value, as token_description in the second record, also reads as "".
TEST(PrivilegeKeyReplies, ListReadsEveryColumnWithAbsentKeyValues) {
    for (const auto& set : kBothSets) {
        SCOPED_TRACE(set.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply(
                "token=Ab+c\\/9 token_type=0 token_id1=6 token_id2=0 token_created=1700000000 "
                "token_description=Admin\\skey|token=Zz token_type=1 token_id1=2 token_id2=5 "
                "token_created=1700000100 token_description|token_type=2\n\r"
                "error id=0 msg=ok\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TPrivelegeKeyListResponse r;
        set.list(client, r);
        // Ab+c\/9 decodes to Ab+c/9: the slash escape is undone and the plus is kept.
        EXPECT_THAT(r.token, ElementsAre("Ab+c/9", "Zz", ""));
        EXPECT_THAT(r.token_type, ElementsAre(false, true, false));
        EXPECT_THAT(r.token_id1, ElementsAre(6, 2, -1));
        EXPECT_THAT(r.token_id2, ElementsAre(0, 5, -1));
        EXPECT_THAT(r.token_created, ElementsAre(1700000000, 1700000100, -1));
        EXPECT_THAT(r.token_description, ElementsAre("Admin key", "", ""));
    }
}

// Three of the four queued replies are consumed: a token, a bare success and a permission error.
TEST(PrivilegeKeyReplies, AddReturnsTheTokenOnlyOnSuccess) {
    for (const auto& set : kBothSets) {
        SCOPED_TRACE(set.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting)
            .Reply("token=eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW\n\rerror id=0 msg=ok\n\r")
            .Reply("error id=0 msg=ok\n\r")
            .Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=204\n\r")
            .Reply("error id=1 msg=lookup\\sfails\n\r");
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        TPrivilegeKeyAddResponse r;
        set.add(client, r);
        // The token line comes before the error line, and the add reads it into r.token.
        EXPECT_EQ(r.token, "eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW");
        set.add(client, r);
        // A success with no token line resets r.token to empty rather than keeping the previous
        // token.
        EXPECT_EQ(r.token, "") << "a success without a token key";
        r.token = "kept";
        // The error reply throws TTS3Error, and r.token keeps the value set just before.
        EXPECT_THROW(set.add(client, r), TTS3Error);
        EXPECT_EQ(r.token, "kept");
    }
}

// Both list forms get an error reply and must throw without touching r.
TEST(PrivilegeKeyReplies, FailedListLeavesTheRecordAlone) {
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply("error id=1024 msg=invalid\\sserverID\n\r")
        .Reply("error id=1024 msg=invalid\\sserverID\n\r");
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    TPrivelegeKeyListResponse r;
    r.token = {"old"};
    EXPECT_THROW(client.PrivilegeKeyList(r), TTS3Error);
    EXPECT_THROW(client.PrivilegeKeyList2(r), TTS3Error);
    EXPECT_THAT(r.token, ElementsAre("old"));
    // token_type was empty before, and no column is filled on failure.
    EXPECT_TRUE(r.token_type.empty());
}

// Two empty-result errors follow the first reply, one per list form. With FIgnoreEmptyResult set,
// each list returns normally and clears the preset columns.
TEST(PrivilegeKeyReplies, EmptyResultPassesWithEmptyColumnsWhenIgnored) {
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r")
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.Logout();  // takes the greeting, which heads the first reply
    // Set after Logout so that only the two list calls meet the empty-result errors.
    client.FIgnoreEmptyResult = true;
    TPrivelegeKeyListResponse r;
    r.token = {"old"};
    r.token_id1 = {1, 2};
    client.PrivilegeKeyList(r);
    EXPECT_TRUE(r.token.empty());
    EXPECT_TRUE(r.token_id1.empty());
    // Refilled so the second set's clearing can be seen on its own.
    r.token_description = {"old"};
    client.PrivilegeKeyList2(r);
    EXPECT_TRUE(r.token_description.empty());
}

// Records which full form of "privilegekeyadd" served a call.
class RecordingClient : public TQuorvellTS3 {
public:
    using TQuorvellTS3::TQuorvellTS3;
    // Filled by the overrides below in call order.
    std::vector<std::string> calls;
};

class FirstSetOverride : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    // Records tokenid1 and tokenid2 as received; the server-group shortcuts arrive here with
    // tokenid2 -1.
    void PrivilegeKeyAdd(std::uint8_t tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                         const std::string& tokendescription, const std::string& tokencustomset,
                         TPrivilegeKeyAddResponse& response) override {
        calls.push_back("PrivilegeKeyAdd " + std::to_string(tokenid1) + " " +
                        std::to_string(tokenid2));
        TQuorvellTS3::PrivilegeKeyAdd(tokentype, tokenid1, tokenid2, tokendescription,
                                      tokencustomset, response);
    }
    using TQuorvellTS3::PrivilegeKeyAdd;
};

class SecondSetOverride : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    // Records only that the second full form ran; the test shows the second set's server-group
    // shortcut never comes here.
    void PrivilegeKeyAdd2(std::uint8_t tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                          const std::string& tokendescription, const std::string& tokencustomset,
                          TPrivilegeKeyAddResponse& response) override {
        calls.push_back("PrivilegeKeyAdd2");
        TQuorvellTS3::PrivilegeKeyAdd2(tokentype, tokenid1, tokenid2, tokendescription,
                                       tokencustomset, response);
    }
    using TQuorvellTS3::PrivilegeKeyAdd2;
};

// Queues the greeting and two successful adds with tokens a and b, so each test can make two add
// calls.
FakeServer& AnswerTwoAdds(FakeServer& server) {
    return server.Send(FakeServer::kGreeting)
        .Reply("token=a\n\rerror id=0 msg=ok\n\r")
        .Reply("token=b\n\rerror id=0 msg=ok\n\r");
}

// Both shortcuts, PrivilegeKeyAdd(6, ...) and PrivilegeKeyAdd2(8, ...), reach the first set's full
// form with tokenid2 -1. The sent line still has tokenid2=0 because tokentype is 0.
TEST(PrivilegeKeySecondSet, ServerGroupFormsGoThroughTheFirstSetsFullForm) {
    FakeServer server;
    AnswerTwoAdds(server);
    FirstSetOverride client("127.0.0.1", server.Port(), false);
    TPrivilegeKeyAddResponse r;
    client.PrivilegeKeyAdd(6, "", "", r);
    EXPECT_EQ(r.token, "a");
    client.PrivilegeKeyAdd2(8, "", "", r);
    EXPECT_EQ(r.token, "b");
    EXPECT_THAT(client.calls, ElementsAre("PrivilegeKeyAdd 6 -1", "PrivilegeKeyAdd 8 -1"));
    EXPECT_THAT(server.Received(),
                ElementsAre("privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0",
                            "privilegekeyadd tokentype=0 tokenid1=8 tokenid2=0"));
}

// Only the full-form call of PrivilegeKeyAdd2 records. The shortcut call with group 8 bypasses
// this override, so calls holds a single entry while both calls still get their tokens.
TEST(PrivilegeKeySecondSet, OverridingTheSecondFullFormChangesNoServerGroupForm) {
    FakeServer server;
    AnswerTwoAdds(server);
    SecondSetOverride client("127.0.0.1", server.Port(), false);
    TPrivilegeKeyAddResponse r;
    client.PrivilegeKeyAdd2(8, "", "", r);
    EXPECT_EQ(r.token, "a");
    client.PrivilegeKeyAdd2(1, 2, 3, "", "", r);
    EXPECT_EQ(r.token, "b");
    EXPECT_THAT(client.calls, ElementsAre("PrivilegeKeyAdd2"));
}

}  // namespace
}  // namespace quorvell::testing
