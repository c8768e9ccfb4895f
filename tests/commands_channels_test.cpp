/*
 * Checks the channel commands of TQuorvellTS3 against a fake server. It covers the exact query
 * line each call sends, how list, info, find and create replies fill their response records, which
 * input is refused before anything goes out, and which overloads delegate to which. Line checks go
 * through ExpectLinesSent. Reply checks use the ClientTest fixture, whose FakeServer is loaded
 * with replies before Connect and answers calls in the order they are made. Routing checks use a
 * RoutingClient subclass that appends a label to served for each call it overrides.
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
using Strings = std::vector<std::string>;

// Each case has a name, a call made on a connected client, and the single line the server must
// then receive. The escaping seen across the cases turns a blank into \s, a pipe into \p, a slash
// into \/ and a backslash into \\. ChannelMove leaves order out when it is 0 or negative and puts
// it after cpid when positive. ChannelDelete always sends force, as 0 or 1, and a negative cid
// goes out as it stands.
TEST(ChannelCommands, SendTheExactLine) {
    ExpectLinesSent({
        {"list, no option", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             // The six flags are topic, flags, voice, limits, icon and seconds-empty, in that
             // order; all false sends the bare command word.
             c.ChannelList(false, false, false, false, false, false, r);
         }, "channellist"},
        {"list, topic", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(true, false, false, false, false, false, r);
         }, "channellist -topic"},
        {"list, flags", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(false, true, false, false, false, false, r);
         }, "channellist -flags"},
        {"list, voice", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(false, false, true, false, false, false, r);
         }, "channellist -voice"},
        {"list, limits", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(false, false, false, true, false, false, r);
         }, "channellist -limits"},
        {"list, icon", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(false, false, false, false, true, false, r);
         }, "channellist -icon"},
        {"list, seconds empty", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             c.ChannelList(false, false, false, false, false, true, r);
         }, "channellist -secondsempty"},
        {"list, every option", [](TQuorvellTS3& c) {
             TChannelListResponse r;
             // With all six set, the options appear in parameter order, each after one blank,
             // whatever order the server lists columns in.
             c.ChannelList(true, true, true, true, true, true, r);
         }, "channellist -topic -flags -voice -limits -icon -secondsempty"},
        {"info", [](TQuorvellTS3& c) {
             TChannelInfoResponse r;
             c.ChannelInfo(7, r);
         }, "channelinfo cid=7"},
        {"find, escaped pattern", [](TQuorvellTS3& c) {
             TChannelFindResponse r;
             // The blank, the pipe and the slash are each escaped in the pattern, while letters
             // and digits pass unchanged.
             c.ChannelFind("Lobby 1|a/b", r);
         }, R"(channelfind pattern=Lobby\s1\pa\/b)"},
        {"move, order 0 left out", [](TQuorvellTS3& c) { c.ChannelMove(5, 2, 0); },
         "channelmove cid=5 cpid=2"},
        {"move, negative order left out", [](TQuorvellTS3& c) { c.ChannelMove(5, 2, -1); },
         "channelmove cid=5 cpid=2"},
        {"move, order after cpid", [](TQuorvellTS3& c) { c.ChannelMove(5, 0, 5); },
         "channelmove cid=5 cpid=0 order=5"},
        {"create, name only", [](TQuorvellTS3& c) { c.ChannelCreate("My Channel"); },
         R"(channelcreate channel_name=My\sChannel)"},
        {"create, one pair after the name", [](TQuorvellTS3& c) {
             std::int64_t cid = 0;
             // The single-pair overload appends its pair after channel_name, and the slash in the
             // value is escaped.
             c.ChannelCreate("Talk", "channel_topic", "news/sports", cid);
         }, R"(channelcreate channel_name=Talk channel_topic=news\/sports)"},
        {"create, pairs in order, surplus value ignored", [](TQuorvellTS3& c) {
             std::int64_t cid = 0;
             // Keys and values are paired by index up to the number of keys. The third value has
             // no key, so it is dropped: values may outnumber keys, but the refusal test shows the
             // reverse is rejected.
             c.ChannelCreate("Talk", Strings{"channel_flag_permanent", "channel_password"},
                             Strings{"1", "p w", "surplus"}, cid);
         }, R"(channelcreate channel_name=Talk channel_flag_permanent=1 channel_password=p\sw)"},
        {"create, empty arrays", [](TQuorvellTS3& c) {
             std::int64_t cid = 0;
             // Empty arrays add nothing, so only the name is sent.
             c.ChannelCreate("Talk", Strings{}, Strings{}, cid);
         }, "channelcreate channel_name=Talk"},
        {"delete, force false still sent", [](TQuorvellTS3& c) { c.ChannelDelete(3, false); },
         "channeldelete cid=3 force=0"},
        {"delete, force", [](TQuorvellTS3& c) { c.ChannelDelete(-4, true); },
         "channeldelete cid=-4 force=1"},
        {"edit, one pair after the cid", [](TQuorvellTS3& c) {
             // The cid goes first, then the pair; the single backslash in the value is doubled on
             // the wire.
             c.ChannelEdit(4, "channel_name", "A B\\C");
         }, R"(channeledit cid=4 channel_name=A\sB\\C)"},
        {"edit, pairs", [](TQuorvellTS3& c) {
             // Same pairing rule as create: the surplus third value is ignored, and the pipe in
             // the topic value becomes \p.
             c.ChannelEdit(4, Strings{"channel_maxclients", "channel_topic"},
                           Strings{"10", "x|y", "surplus"});
         }, R"(channeledit cid=4 channel_maxclients=10 channel_topic=x\py)"},
        {"edit, empty arrays", [](TQuorvellTS3& c) { c.ChannelEdit(4, Strings{}, Strings{}); },
         "channeledit cid=4"},
    });
}

using ChannelReading = ClientTest;

// Each refused call throws std::invalid_argument before writing to the socket. That is why the one
// queued ok reply is still there to answer the ChannelDelete at the end, and why the server
// records only that one line.
TEST_F(ChannelReading, ArraysWithoutEnoughValuesOrWithUnsafeKeysAreRefusedBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    std::int64_t cid = 99;
    // Two keys with one value would leave a key without a value, so the call is refused.
    EXPECT_THROW(c.ChannelCreate("x", Strings{"a", "b"}, Strings{"1"}, cid), std::invalid_argument);
    // A blank inside a key would split it into two parameters on the wire, so the key is rejected.
    EXPECT_THROW(c.ChannelCreate("x", "channel_topic x", "1", cid), std::invalid_argument);
    EXPECT_THROW(c.ChannelEdit(1, Strings{"a", "b"}, Strings{"1"}), std::invalid_argument);
    // A key holding '=' and a blank is rejected in the same way, in the edit form too.
    EXPECT_THROW(c.ChannelEdit(1, "a=1 b", "2"), std::invalid_argument);
    // None of the refused creates wrote to the out parameter.
    EXPECT_EQ(cid, 99);
    c.ChannelDelete(1, false);
    EXPECT_THAT(server.Received(), ElementsAre("channeldelete cid=1 force=0"));
}

// Three entries separated by '|'. The first carries every column. The second has a bare
// channel_topic key with no '='. The third has only cid, pid, channel_order, channel_name and
// total_clients, so it shows the value each column takes when its key is absent.
constexpr const char* kFullChannelList =
    R"(cid=1 pid=0 channel_order=0 channel_name=Default\sChannel channel_topic=Welcome\s\/\shome )"
    R"(channel_flag_default=1 channel_flag_password=0 channel_flag_permanent=1 )"
    R"(channel_flag_semi_permanent=0 channel_codec=4 channel_codec_quality=6 )"
    R"(channel_needed_talk_power=0 channel_icon_id=0 seconds_empty=-1 total_clients_family=3 )"
    R"(channel_maxclients=-1 channel_maxfamilyclients=-1 total_clients=2 )"
    R"(channel_needed_subscribe_power=0|)"
    R"(cid=2 pid=1 channel_order=1 channel_name=AFK\p\sRoom channel_topic channel_flag_default=0 )"
    R"(channel_flag_password=1 channel_flag_permanent=0 channel_flag_semi_permanent=1 )"
    R"(channel_codec=5 channel_codec_quality=10 channel_needed_talk_power=25 )"
    R"(channel_icon_id=3141592653 seconds_empty=8100 total_clients_family=1 )"
    R"(channel_maxclients=32 channel_maxfamilyclients=64 total_clients=1 )"
    R"(channel_needed_subscribe_power=15|)"
    R"(cid=3 pid=0 channel_order=2 channel_name=Ünïcödé total_clients=0)";

// With every option set, each column gets one element per entry, three here. Absent numbers become
// -1, absent flags false, and absent or bare text keys become empty strings.
TEST_F(ChannelReading, ListWithEveryOptionFillsEveryColumn) {
    server.Reply(WithOk(kFullChannelList));
    auto& c = Connect();
    TChannelListResponse r;
    c.ChannelList(true, true, true, true, true, true, r);
    EXPECT_THAT(r.cid, ElementsAre(1, 2, 3));
    EXPECT_THAT(r.pid, ElementsAre(0, 1, 0));
    EXPECT_THAT(r.channel_order, ElementsAre(0, 1, 2));
    // Escapes are undone, so \p\s gives "| ", and non-ASCII bytes come through unchanged.
    EXPECT_THAT(r.channel_name, ElementsAre("Default Channel", "AFK| Room", "Ünïcödé"));
    EXPECT_THAT(r.channel_topic, ElementsAre("Welcome / home", "", ""));
    EXPECT_THAT(r.channel_flag_default, ElementsAre(true, false, false));
    EXPECT_THAT(r.channel_flag_password, ElementsAre(false, true, false));
    EXPECT_THAT(r.channel_flag_permanent, ElementsAre(true, false, false));
    EXPECT_THAT(r.channel_flag_semi_permanent, ElementsAre(false, true, false));
    // Codec and codec quality use 255 for an absent key, not the -1 used by the other numeric
    // columns.
    EXPECT_THAT(r.channel_codec, ElementsAre(4, 5, 255));
    EXPECT_THAT(r.channel_codec_quality, ElementsAre(6, 10, 255));
    EXPECT_THAT(r.channel_needed_talk_power, ElementsAre(0, 25, -1));
    // The same column holds -1 and a value above the signed 32-bit maximum, so it keeps both
    // whole.
    EXPECT_THAT(r.channel_icon_id, ElementsAre(0, 3141592653, -1));
    EXPECT_THAT(r.seconds_empty, ElementsAre(-1, 8100, -1));
    EXPECT_THAT(r.total_clients_family, ElementsAre(3, 1, -1));
    EXPECT_THAT(r.channel_maxclients, ElementsAre(-1, 32, -1));
    EXPECT_THAT(r.channel_maxfamilyclients, ElementsAre(-1, 64, -1));
    EXPECT_THAT(r.total_clients, ElementsAre(2, 1, 0));
    EXPECT_THAT(r.channel_needed_subscribe_power, ElementsAre(0, 15, -1));
}

// Columns whose option is false are neither cleared nor resized. They keep whatever the record
// held, even at sizes that no longer match the three entries, while the columns read without any
// option are rewritten.
TEST_F(ChannelReading, ColumnsOfOptionsNotAskedForKeepWhatTheRecordHeld) {
    // Two replies are queued, one for each ChannelList call below.
    server.Reply(WithOk(kFullChannelList)).Reply(WithOk(kFullChannelList));
    auto& c = Connect();
    TChannelListResponse r;
    r.channel_topic = {"earlier topic"};
    r.channel_flag_password = {true};
    r.channel_codec = {9, 9};
    r.channel_icon_id = {77};
    r.total_clients_family = {1, 2, 3, 4};
    r.seconds_empty = {5};
    c.ChannelList(false, false, false, false, false, false, r);
    EXPECT_THAT(r.cid, ElementsAre(1, 2, 3));
    EXPECT_THAT(r.channel_name, ElementsAre("Default Channel", "AFK| Room", "Ünïcödé"));
    EXPECT_THAT(r.total_clients, ElementsAre(2, 1, 0));
    EXPECT_THAT(r.channel_needed_subscribe_power, ElementsAre(0, 15, -1));
    EXPECT_THAT(r.channel_topic, ElementsAre("earlier topic"));
    EXPECT_THAT(r.channel_flag_password, ElementsAre(true));
    // The flags option was never asked for, so this column was never written and stays empty.
    EXPECT_TRUE(r.channel_flag_default.empty());
    EXPECT_THAT(r.channel_codec, ElementsAre(9, 9));
    EXPECT_TRUE(r.channel_needed_talk_power.empty());
    EXPECT_THAT(r.channel_icon_id, ElementsAre(77));
    EXPECT_THAT(r.total_clients_family, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(r.seconds_empty, ElementsAre(5));

    // Each option fills its own columns only.
    c.ChannelList(false, false, true, false, true, false, r);
    // Voice fills codec, codec quality and talk power, and icon fills the icon id; the columns set
    // up by hand for the other options keep their old contents.
    EXPECT_THAT(r.channel_codec, ElementsAre(4, 5, 255));
    EXPECT_THAT(r.channel_needed_talk_power, ElementsAre(0, 25, -1));
    EXPECT_THAT(r.channel_icon_id, ElementsAre(0, 3141592653, -1));
    EXPECT_THAT(r.channel_topic, ElementsAre("earlier topic"));
    EXPECT_THAT(r.total_clients_family, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(r.seconds_empty, ElementsAre(5));
}

// Every key of the reply goes to its matching field with escapes undone; the \n in the description
// becomes a real newline.
TEST_F(ChannelReading, InfoReadsEveryField) {
    server.Reply(WithOk(
        R"(pid=3 channel_name=Lobby channel_topic=Hello\sworld )"
        R"(channel_description=[b]Rules[\/b]\nBe\snice channel_password=cZ9Mh\/ANOgFmccEGS= )"
        R"(channel_codec=4 channel_codec_quality=6 channel_maxclients=50 )"
        R"(channel_maxfamilyclients=60 channel_order=7 channel_flag_permanent=1 )"
        R"(channel_flag_semi_permanent=0 channel_flag_default=0 channel_flag_password=1 )"
        R"(channel_codec_latency_factor=2 channel_codec_is_unencrypted=1 channel_security_salt )"
        R"(channel_delete_delay=30 channel_flag_maxclients_unlimited=0 )"
        R"(channel_flag_maxfamilyclients_unlimited=1 channel_flag_maxfamilyclients_inherited=0 )"
        R"(channel_filepath=files\/virtualserver_1\/channel_5 channel_needed_talk_power=15 )"
        R"(channel_forced_silence=1 channel_name_phonetic=lobbi channel_icon_id=4294967295 )"
        R"(channel_flag_private=1 seconds_empty=42)"));
    auto& c = Connect();
    TChannelInfoResponse r;
    // This field is given text beforehand, but the reply carries channel_security_salt as a bare
    // key, so the text is cleared rather than kept.
    r.channel_security_salt = "old salt";
    c.ChannelInfo(5, r);
    EXPECT_EQ(r.pid, 3);
    EXPECT_EQ(r.channel_name, "Lobby");
    EXPECT_EQ(r.channel_topic, "Hello world");
    EXPECT_EQ(r.channel_description, "[b]Rules[/b]\nBe nice");
    EXPECT_EQ(r.channel_password, "cZ9Mh/ANOgFmccEGS=");
    EXPECT_EQ(r.channel_codec, 4);
    EXPECT_EQ(r.channel_codec_quality, 6);
    EXPECT_EQ(r.channel_maxclients, 50);
    EXPECT_EQ(r.channel_maxfamilyclients, 60);
    EXPECT_EQ(r.channel_order, 7);
    EXPECT_TRUE(r.channel_flag_permanent);
    EXPECT_FALSE(r.channel_flag_semi_permanent);
    EXPECT_FALSE(r.channel_flag_default);
    EXPECT_TRUE(r.channel_flag_password);
    EXPECT_EQ(r.channel_codec_latency_factor, 2);
    EXPECT_TRUE(r.channel_codec_is_unencrypted);
    EXPECT_EQ(r.channel_security_salt, "");
    EXPECT_EQ(r.channel_delete_delay, 30);
    EXPECT_FALSE(r.channel_flag_maxclients_unlimited);
    EXPECT_TRUE(r.channel_flag_maxfamilyclients_unlimited);
    EXPECT_FALSE(r.channel_flag_maxfamilyclients_inherited);
    EXPECT_EQ(r.channel_filepath, "files/virtualserver_1/channel_5");
    EXPECT_EQ(r.channel_needed_talk_power, 15);
    EXPECT_TRUE(r.channel_forced_silence);
    EXPECT_EQ(r.channel_name_phonetic, "lobbi");
    // 4294967295 is above the signed 32-bit maximum and is stored without loss.
    EXPECT_EQ(r.channel_icon_id, 4294967295);
    EXPECT_TRUE(r.channel_flag_private);
    EXPECT_EQ(r.seconds_empty, 42);
}

TEST_F(ChannelReading, InfoGivesAbsentKeysTheirAbsentValues) {
    // Only two keys come back. The codec value 260 is wider than the codec field, so it keeps 260
    // - 256 = 4.
    server.Reply(WithOk("channel_name=Only channel_codec=260"));
    auto& c = Connect();
    TChannelInfoResponse r;
    // The preset values must all be overwritten: reading resets every absent field rather than
    // leaving it alone.
    r.pid = 8;
    r.channel_topic = "stale";
    r.channel_codec_quality = 3;
    r.channel_flag_default = true;
    r.seconds_empty = 12;
    c.ChannelInfo(5, r);
    EXPECT_EQ(r.channel_name, "Only");
    EXPECT_EQ(r.channel_codec, 4);  // the low byte of 260
    EXPECT_EQ(r.pid, -1);
    EXPECT_EQ(r.channel_topic, "");
    // Codec quality falls back to 255, like the list column, while pid and seconds_empty fall back
    // to -1.
    EXPECT_EQ(r.channel_codec_quality, 255);
    EXPECT_FALSE(r.channel_flag_default);
    EXPECT_EQ(r.seconds_empty, -1);
}

TEST_F(ChannelReading, FindFillsBothArraysAndAnEmptyResultCanPass) {
    // The second reply is the empty-result error, answered to the second ChannelFind.
    server.Reply(WithOk(R"(cid=4 channelname=Quiet\sRoom|cid=9 channelname=Quiet\/Loud)"))
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    TChannelFindResponse r;
    c.ChannelFind("Quiet", r);
    EXPECT_THAT(r.cid, ElementsAre(4, 9));
    EXPECT_THAT(r.channelname, ElementsAre("Quiet Room", "Quiet/Loud"));
    // With FIgnoreEmptyResult set, the empty-result error is not thrown; both arrays are emptied
    // instead of keeping the earlier two matches.
    c.FIgnoreEmptyResult = true;
    c.ChannelFind("nothing", r);
    EXPECT_TRUE(r.cid.empty());
    EXPECT_TRUE(r.channelname.empty());
}

// The reply's cid key becomes the out parameter. The third reply is a plain ok with no data, and
// the out parameter then becomes -1 rather than keeping 13.
TEST_F(ChannelReading, CreateGivesTheNewIdFromTheReply) {
    server.Reply(WithOk("cid=12")).Reply(WithOk("cid=13")).Reply(FakeServer::kOk);
    auto& c = Connect();
    std::int64_t cid = 0;
    c.ChannelCreate("A", "channel_topic", "t", cid);
    EXPECT_EQ(cid, 12);
    c.ChannelCreate("B", Strings{"channel_order"}, Strings{"1"}, cid);
    EXPECT_EQ(cid, 13);
    c.ChannelCreate("C", Strings{}, Strings{}, cid);
    EXPECT_EQ(cid, -1);
}

TEST_F(ChannelReading, AnErrorReplyLeavesTheOutParameterAlone) {
    // The error line's message is escaped like any value; the exception carries it unescaped.
    server.Reply("error id=771 msg=channel\\sname\\sis\\salready\\sin\\suse\n\r");
    auto& c = Connect();
    std::int64_t cid = 55;
    try {
        c.ChannelCreate("Lobby", "channel_topic", "x", cid);
        // Reaching this line means the error reply raised nothing, which fails the test.
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 771);
        EXPECT_EQ(e.Error.msg, "channel name is already in use");
        // The command field holds only the command word, not the parameters that followed it.
        EXPECT_EQ(e.Error.command, "channelcreate");
    }
    // The error left the out parameter at its earlier 55.
    EXPECT_EQ(cid, 55);
}

// Also records the array forms of channel creation.
class ChannelRoutingClient : public RoutingClient {
public:
    using RoutingClient::RoutingClient;
    using TQuorvellTS3::ChannelCreate;
    using TQuorvellTS3::ChannelEdit;

    // Records the array overload, then calls the base so the real command still runs. The using
    // declarations keep the other ChannelCreate and ChannelEdit overloads visible, since declaring
    // one ChannelCreate here would hide them all.
    void ChannelCreate(const std::string& name, const Strings& keys, const Strings& values,
                       std::int64_t& cid) override {
        served.push_back("ChannelCreate arrays");
        TQuorvellTS3::ChannelCreate(name, keys, values, cid);
    }
};

// Create by name and create with one pair both arrive at the overridden array form. ChannelEdit is
// not overridden, so a single-pair edit shows up as ExecuteParam followed by ExecuteParams, and
// the array edit as ExecuteParams alone.
TEST(ChannelRouting, ShorterFormsGoThroughTheOperationTheyAreBuiltOn) {
    using C = ChannelRoutingClient;
    ExpectRoutes<C>({
        {"create by name", [](C& c) { c.ChannelCreate("A"); }, {"ChannelCreate arrays"}},
        {"create with one pair", [](C& c) {
             std::int64_t cid;
             c.ChannelCreate("A", "k", "v", cid);
         }, {"ChannelCreate arrays"}},
        {"edit one pair", [](C& c) { c.ChannelEdit(4, "k", "v"); },
         {"ExecuteParam channeledit cid=4", "ExecuteParams channeledit cid=4"}},
        {"edit arrays", [](C& c) { c.ChannelEdit(4, Strings{"k"}, Strings{"v"}); },
         {"ExecuteParams channeledit cid=4"}},
    });
}

}  // namespace
}  // namespace quorvell::testing
