/*
 * Checks the permission commands of TQuorvellTS3 against a fake server. For six target kinds
 * (server group, server group type, channel group, channel, client, and channel plus client), the
 * list, add and delete forms must each send one exact line. Batch forms join entries with "|" and
 * send only the command, its target and a trailing space when empty. They escape spaces, pipes and
 * slashes in names, and throw std::invalid_argument before sending when a companion array is
 * shorter than the ids or names. Single forms are shown to reach an override of the batch form,
 * and the ClientTest cases check how each column of TGenericPermListResponse is filled, kept or
 * emptied.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;
using Flags = std::vector<bool>;

// The server group table covers both list modes and the batch and single forms of add and delete.
// Each expected line is compared character for character, including the trailing space an empty
// batch leaves after the target.
TEST(ServerGroupPermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"list by id",
         [](TQuorvellTS3& c) {
             // The list call needs a response record even though only the sent line is checked
             // here.
             TGenericPermListResponse r;
             c.ServerGroupPermList(5, false, r);
         },
         "servergrouppermlist sgid=5"},
        {"list by name",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             // Passing true selects names, which appends the -permsid option after the target.
             c.ServerGroupPermList(5, true, r);
         },
         "servergrouppermlist sgid=5 -permsid"},
        {"add two by id",
         [](TQuorvellTS3& c) {
             // Entries are paired by index, so permid 2 takes value -1, negated true and skip
             // false for the second "|"-separated entry. Flags go out as 1 or 0.
             c.ServerGroupAddPerm(5, Ids{1, 2}, Ids{75, -1}, Flags{false, true},
                                  Flags{false, false});
         },
         "servergroupaddperm sgid=5 permid=1 permvalue=75 permnegated=0 permskip=0|"
         "permid=2 permvalue=-1 permnegated=1 permskip=0"},
        {"add none by id",
         [](TQuorvellTS3& c) { c.ServerGroupAddPerm(5, Ids{}, Ids{}, Flags{}, Flags{}); },
         "servergroupaddperm sgid=5 "},
        {"add one by name, escaped, surplus ignored",
         [](TQuorvellTS3& c) {
             // Only one name is given, so only the first element of each companion array is used:
             // value 10, negated true, skip true. The surplus 99 and false are dropped, and the
             // space and pipe in the name come out as \s and \p.
             c.ServerGroupAddPerm(5, Names{"i_client needed|x"}, Ids{10, 99}, Flags{true, false},
                                  Flags{true});
         },
         R"(servergroupaddperm sgid=5 permsid=i_client\sneeded\px permvalue=10 permnegated=1 )"
         "permskip=1"},
        {"add single by id", [](TQuorvellTS3& c) { c.ServerGroupAddPerm(-5, 4, -75, false, true); },
         "servergroupaddperm sgid=-5 permid=4 permvalue=-75 permnegated=0 permskip=1"},
        {"add single by name",
         [](TQuorvellTS3& c) { c.ServerGroupAddPerm(5, "b_client_ignore_bans", 1, true, false); },
         "servergroupaddperm sgid=5 permsid=b_client_ignore_bans permvalue=1 permnegated=1 "
         "permskip=0"},
        {"delete several by id",
         [](TQuorvellTS3& c) {
             // Negative permission ids pass through unchanged. Delete entries carry only the id
             // and are joined with "|".
             c.ServerGroupDelPerm(5, Ids{1, -2, 3});
         },
         "servergroupdelperm sgid=5 permid=1|permid=-2|permid=3"},
        {"delete none by name", [](TQuorvellTS3& c) { c.ServerGroupDelPerm(5, Names{}); },
         "servergroupdelperm sgid=5 "},
        {"delete single by id", [](TQuorvellTS3& c) { c.ServerGroupDelPerm(5, 3); },
         "servergroupdelperm sgid=5 permid=3"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ServerGroupDelPerm(5, "a b"); },
         R"(servergroupdelperm sgid=5 permsid=a\sb)"},
    });
}

// Server group types use the auto forms and key the target as sgtype. The entry shapes otherwise
// match the server group table.
TEST(ServerGroupTypePermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"add two by id",
         [](TQuorvellTS3& c) {
             // Flags are taken per entry, so the first entry gets negated 1 skip 0 and the second
             // negated 0 skip 1.
             c.ServerGroupAutoAddPerm(25, Ids{8, 9}, Ids{1, -1}, Flags{true, false},
                                      Flags{false, true});
         },
         "servergroupautoaddperm sgtype=25 permid=8 permvalue=1 permnegated=1 permskip=0|"
         "permid=9 permvalue=-1 permnegated=0 permskip=1"},
        {"add two by name",
         [](TQuorvellTS3& c) {
             // The slash in "b/c" is sent as \/, while the underscore in "b_a" is left alone.
             c.ServerGroupAutoAddPerm(255, Names{"b_a", "b/c"}, Ids{0, 2}, Flags{false, false},
                                      Flags{false, false});
         },
         R"(servergroupautoaddperm sgtype=255 permsid=b_a permvalue=0 permnegated=0 permskip=0|)"
         R"(permsid=b\/c permvalue=2 permnegated=0 permskip=0)"},
        {"add none by name",
         [](TQuorvellTS3& c) { c.ServerGroupAutoAddPerm(0, Names{}, Ids{}, Flags{}, Flags{}); },
         "servergroupautoaddperm sgtype=0 "},
        {"add single by id",
         [](TQuorvellTS3& c) { c.ServerGroupAutoAddPerm(10, 4, 75, true, true); },
         "servergroupautoaddperm sgtype=10 permid=4 permvalue=75 permnegated=1 permskip=1"},
        {"add single by name",
         [](TQuorvellTS3& c) {
             // A name with no space, pipe or slash is sent verbatim.
             c.ServerGroupAutoAddPerm(10, "i_group_modify_power", 75, false, false);
         },
         "servergroupautoaddperm sgtype=10 permsid=i_group_modify_power permvalue=75 "
         "permnegated=0 permskip=0"},
        {"delete none by id", [](TQuorvellTS3& c) { c.ServerGroupAutoDelPerm(10, Ids{}); },
         "servergroupautodelperm sgtype=10 "},
        {"delete two by name",
         [](TQuorvellTS3& c) {
             // Delete by name joins permsid entries with "|" and escapes the space in "b c".
             c.ServerGroupAutoDelPerm(10, Names{"b_a", "b c"});
         },
         R"(servergroupautodelperm sgtype=10 permsid=b_a|permsid=b\sc)"},
        {"delete single by id", [](TQuorvellTS3& c) { c.ServerGroupAutoDelPerm(10, 4); },
         "servergroupautodelperm sgtype=10 permid=4"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ServerGroupAutoDelPerm(10, "b_a"); },
         "servergroupautodelperm sgtype=10 permsid=b_a"},
    });
}

// Channel group add takes no negated or skip arrays, so each entry holds only the id or name and
// the value.
TEST(ChannelGroupPermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"add two by id, no flags",
         [](TQuorvellTS3& c) {
             // Two ids with values 75 and -75 give two entries of permid and permvalue only.
             c.ChannelGroupAddPerm(5, Ids{1, 2}, Ids{75, -75});
         },
         "channelgroupaddperm cgid=5 permid=1 permvalue=75|permid=2 permvalue=-75"},
        {"add one by name",
         [](TQuorvellTS3& c) { c.ChannelGroupAddPerm(5, Names{"i_channel join"}, Ids{3}); },
         R"(channelgroupaddperm cgid=5 permsid=i_channel\sjoin permvalue=3)"},
        {"add none by id", [](TQuorvellTS3& c) { c.ChannelGroupAddPerm(5, Ids{}, Ids{}); },
         "channelgroupaddperm cgid=5 "},
        {"add single by id", [](TQuorvellTS3& c) { c.ChannelGroupAddPerm(5, 7, 0); },
         "channelgroupaddperm cgid=5 permid=7 permvalue=0"},
        {"add single by name", [](TQuorvellTS3& c) { c.ChannelGroupAddPerm(5, "b_x", -1); },
         "channelgroupaddperm cgid=5 permsid=b_x permvalue=-1"},
        {"list by id",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ChannelGroupPermList(5, false, r);
         },
         "channelgrouppermlist cgid=5"},
        {"list by name",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             // The name mode option follows the cgid target, as with server groups.
             c.ChannelGroupPermList(5, true, r);
         },
         "channelgrouppermlist cgid=5 -permsid"},
        {"delete two by id",
         [](TQuorvellTS3& c) {
             c.ChannelGroupDelPerm(5, Ids{1, 2});
         },
         "channelgroupdelperm cgid=5 permid=1|permid=2"},
        {"delete one by name", [](TQuorvellTS3& c) { c.ChannelGroupDelPerm(5, Names{"b_x"}); },
         "channelgroupdelperm cgid=5 permsid=b_x"},
        {"delete single by id", [](TQuorvellTS3& c) { c.ChannelGroupDelPerm(5, 1); },
         "channelgroupdelperm cgid=5 permid=1"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ChannelGroupDelPerm(5, "b_x"); },
         "channelgroupdelperm cgid=5 permsid=b_x"},
    });
}

// Channel permissions are keyed by cid and follow the channel group shapes, without flags.
TEST(ChannelPermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"list by id",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ChannelPermList(3, false, r);
         },
         "channelpermlist cid=3"},
        {"list by name",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ChannelPermList(3, true, r);
         },
         "channelpermlist cid=3 -permsid"},
        {"add two by id, no flags",
         [](TQuorvellTS3& c) {
             c.ChannelAddPerm(3, Ids{10, 11}, Ids{1, 50});
         },
         "channeladdperm cid=3 permid=10 permvalue=1|permid=11 permvalue=50"},
        {"add two by name",
         [](TQuorvellTS3& c) {
             // The long name is sent as is and "x y" becomes x\sy; values pair with names by
             // index.
             c.ChannelAddPerm(3, Names{"i_channel_needed_join_power", "x y"}, Ids{50, -2});
         },
         R"(channeladdperm cid=3 permsid=i_channel_needed_join_power permvalue=50|)"
         R"(permsid=x\sy permvalue=-2)"},
        {"add none by name", [](TQuorvellTS3& c) { c.ChannelAddPerm(3, Names{}, Ids{}); },
         "channeladdperm cid=3 "},
        {"add single by id", [](TQuorvellTS3& c) { c.ChannelAddPerm(3, 10, 1); },
         "channeladdperm cid=3 permid=10 permvalue=1"},
        {"add single by name", [](TQuorvellTS3& c) { c.ChannelAddPerm(3, "b_y", 1); },
         "channeladdperm cid=3 permsid=b_y permvalue=1"},
        {"delete two by id",
         [](TQuorvellTS3& c) {
             c.ChannelDelPerm(3, Ids{1, 2});
         },
         "channeldelperm cid=3 permid=1|permid=2"},
        {"delete none by id", [](TQuorvellTS3& c) { c.ChannelDelPerm(3, Ids{}); },
         "channeldelperm cid=3 "},
        {"delete single by id", [](TQuorvellTS3& c) { c.ChannelDelPerm(-3, 2); },
         "channeldelperm cid=-3 permid=2"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ChannelDelPerm(3, "b|y"); },
         R"(channeldelperm cid=3 permsid=b\py)"},
    });
}

// Client add carries a skip flag but no negated flag, so each entry ends in permskip only.
TEST(ClientPermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"list by id",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ClientPermList(7, false, r);
         },
         "clientpermlist cldbid=7"},
        {"list by name",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ClientPermList(7, true, r);
         },
         "clientpermlist cldbid=7 -permsid"},
        {"add two by id, skip only",
         [](TQuorvellTS3& c) {
             // Skip is true for id 10 and false for id 12, sent as 1 and 0.
             c.ClientAddPerm(7, Ids{10, 12}, Ids{1, -1}, Flags{true, false});
         },
         "clientaddperm cldbid=7 permid=10 permvalue=1 permskip=1|permid=12 permvalue=-1 "
         "permskip=0"},
        {"add one by name",
         [](TQuorvellTS3& c) { c.ClientAddPerm(7, Names{"b_client_skip"}, Ids{1}, Flags{false}); },
         "clientaddperm cldbid=7 permsid=b_client_skip permvalue=1 permskip=0"},
        {"add none by id", [](TQuorvellTS3& c) { c.ClientAddPerm(7, Ids{}, Ids{}, Flags{}); },
         "clientaddperm cldbid=7 "},
        {"add single by id", [](TQuorvellTS3& c) { c.ClientAddPerm(7, 10, 1, true); },
         "clientaddperm cldbid=7 permid=10 permvalue=1 permskip=1"},
        {"add single by name", [](TQuorvellTS3& c) { c.ClientAddPerm(7, "b_z", 0, false); },
         "clientaddperm cldbid=7 permsid=b_z permvalue=0 permskip=0"},
        {"delete two by name",
         [](TQuorvellTS3& c) {
             // Deleting by name keeps the given order, b_z then b_y.
             c.ClientDelPerm(7, Names{"b_z", "b_y"});
         },
         "clientdelperm cldbid=7 permsid=b_z|permsid=b_y"},
        {"delete one by id", [](TQuorvellTS3& c) { c.ClientDelPerm(7, Ids{10}); },
         "clientdelperm cldbid=7 permid=10"},
        {"delete single by id", [](TQuorvellTS3& c) { c.ClientDelPerm(7, 10); },
         "clientdelperm cldbid=7 permid=10"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ClientDelPerm(7, "b_z"); },
         "clientdelperm cldbid=7 permsid=b_z"},
    });
}

// Channel client commands name two targets, cid then cldbid, and every option or entry follows
// both.
TEST(ChannelClientPermissionCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"list by id",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             c.ChannelClientPermList(3, 7, false, r);
         },
         "channelclientpermlist cid=3 cldbid=7"},
        {"list by name, after both targets",
         [](TQuorvellTS3& c) {
             TGenericPermListResponse r;
             // -permsid comes after cldbid, not between the two targets.
             c.ChannelClientPermList(3, 7, true, r);
         },
         "channelclientpermlist cid=3 cldbid=7 -permsid"},
        {"add two by id, no flags",
         [](TQuorvellTS3& c) {
             c.ChannelClientAddPerm(3, 7, Ids{1, 2}, Ids{5, -5});
         },
         "channelclientaddperm cid=3 cldbid=7 permid=1 permvalue=5|permid=2 permvalue=-5"},
        {"add one by name",
         [](TQuorvellTS3& c) { c.ChannelClientAddPerm(3, 7, Names{"b_q"}, Ids{1}); },
         "channelclientaddperm cid=3 cldbid=7 permsid=b_q permvalue=1"},
        {"add none by id", [](TQuorvellTS3& c) { c.ChannelClientAddPerm(3, 7, Ids{}, Ids{}); },
         "channelclientaddperm cid=3 cldbid=7 "},
        {"add single by id", [](TQuorvellTS3& c) { c.ChannelClientAddPerm(3, 7, 1, 5); },
         "channelclientaddperm cid=3 cldbid=7 permid=1 permvalue=5"},
        {"add single by name", [](TQuorvellTS3& c) { c.ChannelClientAddPerm(3, 7, "b q", 5); },
         R"(channelclientaddperm cid=3 cldbid=7 permsid=b\sq permvalue=5)"},
        {"delete two by id",
         [](TQuorvellTS3& c) {
             // The id entries follow both targets and are joined with "|" as in the other delete
             // forms.
             c.ChannelClientDelPerm(3, 7, Ids{1, 2});
         },
         "channelclientdelperm cid=3 cldbid=7 permid=1|permid=2"},
        {"delete none by name", [](TQuorvellTS3& c) { c.ChannelClientDelPerm(3, 7, Names{}); },
         "channelclientdelperm cid=3 cldbid=7 "},
        {"delete single by id", [](TQuorvellTS3& c) { c.ChannelClientDelPerm(3, -7, 1); },
         "channelclientdelperm cid=3 cldbid=-7 permid=1"},
        {"delete single by name", [](TQuorvellTS3& c) { c.ChannelClientDelPerm(3, 7, "b_q"); },
         "channelclientdelperm cid=3 cldbid=7 permsid=b_q"},
    });
}

// Pairs a trace label with a call that must be refused.
struct RefusedCase {
    std::string name;
    std::function<void(TQuorvellTS3&)> call;
};

// Each case gives a companion array shorter than the ids or names, and the call must throw
// std::invalid_argument. A later valid call on the same connection then shows that nothing went
// out for the refused one.
TEST(PermissionBatches, ShortAccompanyingArraysAreRefusedBeforeSending) {
    const RefusedCase cases[] = {
        {"values",
         [](TQuorvellTS3& c) {
             // Two ids but one value, so the values array is the short one.
             c.ServerGroupAddPerm(5, Ids{1, 2}, Ids{1}, Flags{false, false}, Flags{false, false});
         }},
        {"negated",
         [](TQuorvellTS3& c) {
             // The negated flags are the short array here, with one entry for two ids.
             c.ServerGroupAddPerm(5, Ids{1, 2}, Ids{1, 1}, Flags{false}, Flags{false, false});
         }},
        {"skip",
         [](TQuorvellTS3& c) {
             // Two names with an empty skip array are refused on the auto form as well.
             c.ServerGroupAutoAddPerm(5, Names{"a", "b"}, Ids{1, 1}, Flags{false, false}, Flags{});
         }},
        {"channel group values", [](TQuorvellTS3& c) { c.ChannelGroupAddPerm(5, Ids{1}, Ids{}); }},
        {"channel values by name",
         [](TQuorvellTS3& c) {
             c.ChannelAddPerm(3, Names{"a", "b"}, Ids{1});
         }},
        {"client skip", [](TQuorvellTS3& c) { c.ClientAddPerm(7, Ids{1}, Ids{1}, Flags{}); }},
        {"channel client values",
         [](TQuorvellTS3& c) {
             // Three ids against two values are refused, unlike surplus values, which are ignored.
             c.ChannelClientAddPerm(3, 7, Ids{1, 2, 3}, Ids{1, 2});
         }},
    };
    // A fresh server and client per case keep one case's traffic out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        // Only one reply is queued, for the ChannelDelPerm below; the refused call must not
        // consume it.
        server.Send(FakeServer::kGreeting).Reply(FakeServer::kOk);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        // The throw must come before anything is written, otherwise Received below would hold an
        // extra line.
        EXPECT_THROW(c.call(client), std::invalid_argument);
        client.ChannelDelPerm(1, 2);
        // Exactly one line reached the server, so the refused call sent nothing.
        EXPECT_THAT(server.Received(), ElementsAre("channeldelperm cid=1 permid=2"));
    }
}

// Counts the batch calls, to show that the single forms reach an override of the batch form.
class CountingClient : public TQuorvellTS3 {
public:
    using TQuorvellTS3::ClientAddPerm;
    using TQuorvellTS3::ClientDelPerm;
    using TQuorvellTS3::TQuorvellTS3;
    // Overrides the by-name batch add; the single by-name add in the test below must land here and
    // count once.
    void ClientAddPerm(std::int64_t cldbid, const std::vector<std::string>& permsids,
                       const std::vector<std::int64_t>& permvalues,
                       const std::vector<bool>& permskip) override {
        ++batches;
        TQuorvellTS3::ClientAddPerm(cldbid, permsids, permvalues, permskip);
    }
    // Overrides the by-id batch delete, which the single by-id delete must reach.
    void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids) override {
        ++batches;
        TQuorvellTS3::ClientDelPerm(cldbid, permids);
    }
    // Counts entries into the two overrides; the test expects 2, one per single call.
    int batches = 0;
};

// Two replies follow the greeting, one per call. The sent lines match what the batch forms produce
// for a one-entry batch.
TEST(PermissionBatches, SingleFormsGoThroughAnOverrideOfTheBatchForm) {
    FakeServer server;
    server.Send(FakeServer::kGreeting)
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk);
    CountingClient client("127.0.0.1", server.Port(), false);
    client.ClientAddPerm(7, "b_z", 1, true);
    client.ClientDelPerm(7, 10);
    EXPECT_EQ(client.batches, 2);
    EXPECT_THAT(server.Received(),
                ElementsAre("clientaddperm cldbid=7 permsid=b_z permvalue=1 permskip=1",
                            "clientdelperm cldbid=7 permid=10"));
}

using PermissionLists = ClientTest;

// The reply has four entries. Missing keys read as -1, and flags are true only for the value 1, so
// negated 2 and skip -1 both read false.
TEST_F(PermissionLists, ByIdFillsIdsAndFlagsAreTrueOnlyForOne) {
    server.Reply(
        WithOk("cid=3 permid=4353 permvalue=1 permnegated=0 permskip=0|permid=8470 permvalue=-75 "
               "permnegated=1 permskip=1|permid=12 permnegated=2 permskip=-1|permvalue=9"));
    auto& c = Connect();
    TGenericPermListResponse r;
    // Preset so the test can show that by-id mode leaves the name column untouched.
    r.permsid = {"caller's"};
    c.ChannelPermList(3, false, r);
    // The fourth entry has no permid, so it reads -1.
    EXPECT_THAT(r.permid, ElementsAre(4353, 8470, 12, -1));
    // The third entry has no permvalue, giving -1.
    EXPECT_THAT(r.permvalue, ElementsAre(1, -75, -1, 9));
    EXPECT_THAT(r.permnegated, ElementsAre(false, true, false, false));
    EXPECT_THAT(r.permskip, ElementsAre(false, true, false, false));
    EXPECT_THAT(r.permsid, ElementsAre("caller's"));
}

// By-name mode fills permsid and unescapes b\sc to "b c". The second entry has no permskip, which
// reads false.
TEST_F(PermissionLists, ByNameFillsNamesAndLeavesTheIdsAsTheyWere) {
    server.Reply(
        WithOk("cid=3 cldbid=7 permsid=i_client_talk_power permvalue=50 permnegated=0 permskip=0|"
               "permsid=b\\sc permvalue=1 permnegated=1"));
    auto& c = Connect();
    TGenericPermListResponse r;
    // Three preset ids must survive even though the reply has two entries, so the columns can
    // differ in length afterwards.
    r.permid = {1, 2, 3};
    c.ChannelClientPermList(3, 7, true, r);
    EXPECT_THAT(r.permsid, ElementsAre("i_client_talk_power", "b c"));
    EXPECT_THAT(r.permvalue, ElementsAre(50, 1));
    EXPECT_THAT(r.permnegated, ElementsAre(false, true));
    EXPECT_THAT(r.permskip, ElementsAre(false, false));
    EXPECT_THAT(r.permid, ElementsAre(1, 2, 3));
}

TEST_F(PermissionLists, AnErrorReplyLeavesTheRecordAsItWas) {
    // A nonzero error id makes the list call throw TTS3Error.
    server.Reply("error id=2560 msg=invalid\\sgroupID\n\r");
    auto& c = Connect();
    TGenericPermListResponse r;
    // Presets let the test show that no column is cleared or refilled when the call throws.
    r.permid = {1};
    r.permvalue = {2};
    r.permskip = {true};
    EXPECT_THROW(c.ServerGroupPermList(99, false, r), TTS3Error);
    EXPECT_THAT(r.permid, ElementsAre(1));
    EXPECT_THAT(r.permvalue, ElementsAre(2));
    EXPECT_THAT(r.permskip, ElementsAre(true));
}

// With FIgnoreEmptyResult set, error 1281 does not throw. The by-id columns are cleared, while
// permsid, which that mode does not touch, keeps its value.
TEST_F(PermissionLists, AnEmptyResultLetThroughEmptiesTheColumnsOfTheMode) {
    server.Reply(FakeServer::kOk)
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    c.ClientDelPerm(7, 1);  // takes the greeting, which heads the first reply
    // From here the empty-result error is accepted instead of thrown.
    c.FIgnoreEmptyResult = true;
    TGenericPermListResponse r;
    r.permid = {1};
    r.permsid = {"kept"};
    r.permvalue = {2};
    r.permnegated = {true};
    c.ClientPermList(7, false, r);
    EXPECT_THAT(r.permid, IsEmpty());
    EXPECT_THAT(r.permvalue, IsEmpty());
    EXPECT_THAT(r.permnegated, IsEmpty());
    // permsid belongs to the by-name mode, so it is not emptied.
    EXPECT_THAT(r.permsid, ElementsAre("kept"));
}

}  // namespace
}  // namespace quorvell::testing
