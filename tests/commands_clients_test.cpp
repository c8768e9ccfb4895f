/*
 * Checks the client commands of TQuorvellTS3 and four field readers, ReadIdList, ReadCountry,
 * ReadClientHash and ReadBadges. For the commands it covers the exact lines sent for list, info,
 * find, edit, update, move, kick and poke, and how list, info and find replies fill their records.
 * It also shows where a bad group id stops reading, which calls are refused before sending, and
 * which overloads route through which. The readers are called directly on a line shaped "clid=1
 * <field> cid=2", so each case finds its key among other keys. Reply-based tests queue replies on
 * the ClientTest fixture in call order.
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
using Ids = std::vector<std::int64_t>;

// Wraps ClientList with a throwaway response so each line-sending case passes only the ten flags.
// The 0 and 1 arguments convert to bool, in the order uid, away, voice, times, groups, info, icon,
// country, ip, badges.
void List(TQuorvellTS3& c, bool uid, bool away, bool voice, bool times, bool groups, bool info,
          bool icon, bool country, bool ip, bool badges) {
    TClientListResponse r;
    c.ClientList(uid, away, voice, times, groups, info, icon, country, ip, badges, r);
}

// The options come out in parameter order. Move and kick put their fixed parameters first and then
// the batch, with each clid=... joined by '|'. An empty id list still leaves the trailing blank
// that would have preceded the batch. Poke sends msg before clid even when the message is empty,
// and a kick reason of 0 is still sent.
TEST(ClientCommands, SendTheExactLine) {
    ExpectLinesSent({
        {"list, no option",
         [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }, "clientlist"},
        {"list, uid", [](TQuorvellTS3& c) { List(c, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0); },
         "clientlist -uid"},
        {"list, away", [](TQuorvellTS3& c) { List(c, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0); },
         "clientlist -away"},
        {"list, voice", [](TQuorvellTS3& c) { List(c, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0); },
         "clientlist -voice"},
        {"list, times", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0); },
         "clientlist -times"},
        {"list, groups", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0); },
         "clientlist -groups"},
        {"list, info", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0); },
         "clientlist -info"},
        {"list, icon", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0); },
         "clientlist -icon"},
        {"list, country", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0); },
         "clientlist -country"},
        {"list, ip", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0); },
         "clientlist -ip"},
        {"list, badges", [](TQuorvellTS3& c) { List(c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1); },
         "clientlist -badges"},
        {"list, every option", [](TQuorvellTS3& c) { List(c, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1); },
         "clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges"},
        {"info", [](TQuorvellTS3& c) {
             TClientInfoResponse r;
             // Info takes a single clid and no options.
             c.ClientInfo(5, r);
         }, "clientinfo clid=5"},
        {"find, escaped pattern", [](TQuorvellTS3& c) {
             TClientFindResponse r;
             // The inner blank and the trailing pipe are both escaped.
             c.ClientFind("Al ice|", r);
         }, R"(clientfind pattern=Al\sice\p)"},
        {"edit, one pair after the clid", [](TQuorvellTS3& c) {
             // The clid comes first, then the pair, with the slash and blank escaped.
             c.ClientEdit(3, "client_description", "x/y z");
         }, R"(clientedit clid=3 client_description=x\/y\sz)"},
        {"edit, pairs, surplus value ignored", [](TQuorvellTS3& c) {
             // An empty value goes out as a bare "key=", and the surplus third value is dropped.
             c.ClientEdit(3, Strings{"client_is_talker", "client_description"},
                          Strings{"1", "", "surplus"});
         }, "clientedit clid=3 client_is_talker=1 client_description="},
        {"edit, empty arrays", [](TQuorvellTS3& c) { c.ClientEdit(3, Strings{}, Strings{}); },
         "clientedit clid=3"},
        {"update, one pair", [](TQuorvellTS3& c) { c.ClientUpdate("client_nickname", "Bot 1"); },
         R"(clientupdate client_nickname=Bot\s1)"},
        {"update, pairs", [](TQuorvellTS3& c) {
             // clientupdate takes no id, so its pairs follow the command word directly.
             c.ClientUpdate(Strings{"client_nickname", "client_away"}, Strings{"Bot", "1"});
         }, "clientupdate client_nickname=Bot client_away=1"},
        {"update, empty arrays", [](TQuorvellTS3& c) { c.ClientUpdate(Strings{}, Strings{}); },
         "clientupdate"},
        {"move, batch without password", [](TQuorvellTS3& c) { c.ClientMove(Ids{4, 7}, 2, ""); },
         "clientmove cid=2 clid=4|clid=7"},
        {"move, password before the batch", [](TQuorvellTS3& c) {
             // The password is escaped and placed before the batch; -1 in the id list goes out as
             // it stands.
             c.ClientMove(Ids{4, 7, -1}, 2, "se cret|");
         }, R"(clientmove cid=2 cpw=se\scret\p clid=4|clid=7|clid=-1)"},
        {"move, one id", [](TQuorvellTS3& c) { c.ClientMove(4, 0, ""); },
         "clientmove cid=0 clid=4"},
        {"move, one id with password", [](TQuorvellTS3& c) { c.ClientMove(4, 2, "pw"); },
         "clientmove cid=2 cpw=pw clid=4"},
        {"move, no ids ends in the blank", [](TQuorvellTS3& c) { c.ClientMove(Ids{}, 2, ""); },
         "clientmove cid=2 "},
        {"kick, reason id only", [](TQuorvellTS3& c) { c.ClientKick(Ids{1, 2}, 5, ""); },
         "clientkick reasonid=5 clid=1|clid=2"},
        {"kick, message before the batch", [](TQuorvellTS3& c) {
             // reasonmsg sits between reasonid and the batch. ClientKick takes reasonid as
             // std::uint8_t, so 255 is the largest reason it can send.
             c.ClientKick(Ids{1}, 4, "bye now");
         }, R"(clientkick reasonid=4 reasonmsg=bye\snow clid=1)"},
        {"kick, one id, highest reason", [](TQuorvellTS3& c) { c.ClientKick(9, 255, ""); },
         "clientkick reasonid=255 clid=9"},
        {"kick, one id, reason 0 still sent", [](TQuorvellTS3& c) { c.ClientKick(9, 0, "x"); },
         "clientkick reasonid=0 reasonmsg=x clid=9"},
        {"kick, no ids ends in the blank", [](TQuorvellTS3& c) { c.ClientKick(Ids{}, 5, ""); },
         "clientkick reasonid=5 "},
        {"poke, message before the id", [](TQuorvellTS3& c) { c.ClientPoke("hi there", 9); },
         R"(clientpoke msg=hi\sthere clid=9)"},
        {"poke, empty message still sent", [](TQuorvellTS3& c) { c.ClientPoke("", 9); },
         "clientpoke msg= clid=9"},
    });
}

// The value is split at commas and each piece read as an id, keeping the order given. An empty
// value, a bare key or a missing key all give an empty list. A leading '+' is accepted, and both
// ends of the signed 32-bit range are read exactly.
TEST(ClientFieldReaders, GroupListIsSplitAtCommas) {
    struct Case {
        std::string name, field;
        Ids ids;
    };
    const Case cases[] = {
        {"three ids in their order", "client_servergroups=9,6,8", {9, 6, 8}},
        {"one id", "client_servergroups=8", {8}},
        {"empty value", "client_servergroups=", {}},
        {"bare key", "client_servergroups", {}},
        {"missing key", "", {}},
        {"signs and the 32-bit edges", "client_servergroups=-2147483648,+7,2147483647",
         {-2147483648LL, 7, 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field sits between two other keys, so the reader has to find it by name rather than
        // by position.
        EXPECT_EQ(ReadIdList("client_servergroups", "clid=1 " + c.field + " cid=2"), c.ids);
    }
}

// Any piece that is not an optionally signed decimal within signed 32 bits raises
// TConversionError. The cases cover empty pieces from stray, doubled or leading commas, one past
// either 32-bit edge, hex, an escaped blank, two signs, a lone sign and a fraction.
TEST(ClientFieldReaders, AGroupListPieceThatIsNoDecimal32BitNumberIsAConversionError) {
    const char* values[] = {"6,x",        "6,,8", "6,",   ",6", "2147483648", "-2147483649",
                            "0x10",       "6\\s8", "+-5", "+",  "1.5"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // Each value is put after the key with nothing around it, so the error can only come from
        // the value itself.
        EXPECT_THROW(ReadIdList("client_servergroups", std::string("client_servergroups=") + value),
                     TConversionError);
    }
}

// Shared shape for the text-reader cases: a label, the field placed in the line, and the string
// the reader must return.
struct TextCase {
    std::string name, field, expected;
};

TEST(ClientFieldReaders, CountryKeepsAsciiAndAtMostTwoCharacters) {
    const TextCase cases[] = {
        {"two letters", "client_country=DE", "DE"},
        {"one letter", "client_country=D", "D"},
        {"three characters cut after two", "client_country=AUT", "AU"},
        {"empty value", "client_country=", ""},
        {"bare key", "client_country", ""},
        {"missing key", "", ""},
        {"non-ASCII first", "client_country=ÜB", "?B"},
        {"a cut never splits a character", "client_country=DÜ", "D?"},
        {"three- and four-byte characters", "client_country=€🎧x", "??"},
        {"escaped blank is ASCII", R"(client_country=\sX)", " X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader returns an empty string, not an error, both for a bare key and for a missing
        // one.
        EXPECT_EQ(ReadCountry("client_country", "clid=1 " + c.field + " cid=2"), c.expected);
    }
}

// Same rule with a limit of forty characters. In the third case the first thirty-nine ASCII
// characters are kept, the first 'é' becomes the fortieth character as '?', and the second 'é' is
// cut.
TEST(ClientFieldReaders, ClientHashKeepsAtMostFortyCharacters) {
    const TextCase cases[] = {
        {"forty kept", "client_base64HashClientUID=ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnb",
         "ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnb"},
        {"longer cut after forty",
         "client_base64HashClientUID=ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnbXYZ",
         "ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnb"},
        {"non-ASCII at the cut",
         "client_base64HashClientUID=ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnéé",
         "ocmnblkipmknkjilmkbflaclbfojmkdakpnidnn?"},
        {"short", "client_base64HashClientUID=abä", "ab?"},
        {"missing key", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadClientHash("client_base64HashClientUID", "clid=1 " + c.field + " cid=2"),
                  c.expected);
    }
}

// The flag is true only when the unescaped value holds the exact lower-case badge key followed by
// "=1" and then the end of the value or a blank. The key may come anywhere in the value, but a
// capitalised key, a longer key, or "=1" followed by ':' all give false.
TEST(ClientFieldReaders, BadgesFlagIsTheOverwolfKeyInsideTheValue) {
    struct Case {
        std::string name, field;
        bool expected;
    };
    const Case cases[] = {
        {"overwolf 1", "client_badges=overwolf=1", true},
        {"overwolf 0", "client_badges=overwolf=0", false},
        {"digit followed by more text", "client_badges=overwolf=1:badges=c2368518", false},
        {"blank after the digit", R"(client_badges=overwolf=1\sbadges=c2368518)", true},
        {"key later in the value", R"(client_badges=badges=x\soverwolf=1)", true},
        {"capitalised key", "client_badges=Overwolf=1", false},
        {"longer key", "client_badges=overwolf2=1", false},
        {"bare key", "client_badges", false},
        {"missing key", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare or missing client_badges key gives false rather than an error.
        EXPECT_EQ(ReadBadges("client_badges", "clid=1 " + c.field + " cid=2"), c.expected);
    }
}

using ClientReading = ClientTest;

// Three entries. The first fills every column. The second has bare away_message, country and
// badges keys. The third has only a few keys, an empty servergroups value, a three-character
// country and an IPv6 address, so absent values, empty id lists and cut text can all be checked.
constexpr const char* kFullClientList =
    R"(clid=5 cid=1 client_database_id=3 client_nickname=Alice\sB. client_type=0 client_away=1 )"
    R"(client_away_message=brb\s\p\scoffee client_flag_talking=1 client_input_muted=0 )"
    R"(client_output_muted=1 client_input_hardware=1 client_output_hardware=0 )"
    R"(client_talk_power=75 client_is_talker=1 client_is_priority_speaker=0 )"
    R"(client_is_recording=1 client_is_channel_commander=0 )"
    R"(client_unique_identifier=b7Xy0Q9Kp\/Jd2EhqA3nT+cMq1Lw= client_servergroups=6,8,9 )"
    R"(client_channel_group_id=8 client_channel_group_inherited_channel_id=1 )"
    R"(client_version=3.6.2\s[Build:\s1695203293] client_platform=Windows )"
    R"(client_idle_time=1520 client_created=1600000000 client_lastconnected=1700000000 )"
    R"(client_icon_id=0 client_country=DE connection_client_ip=203.0.113.7 )"
    R"(client_badges=overwolf=1|)"
    R"(clid=1 cid=1 client_database_id=1 client_nickname=serveradmin client_type=1 )"
    R"(client_away=0 client_away_message client_flag_talking=0 client_input_muted=1 )"
    R"(client_output_muted=0 client_input_hardware=0 client_output_hardware=1 )"
    R"(client_talk_power=0 client_is_talker=0 client_is_priority_speaker=1 )"
    R"(client_is_recording=0 client_is_channel_commander=1 client_unique_identifier=serveradmin )"
    R"(client_servergroups=2 client_channel_group_id=5 )"
    R"(client_channel_group_inherited_channel_id=4 client_version=ServerQuery )"
    R"(client_platform=ServerQuery client_idle_time=0 client_created=0 )"
    R"(client_lastconnected=0 client_icon_id=3141592653 client_country )"
    R"(connection_client_ip=127.0.0.1 client_badges|)"
    R"(clid=9 cid=4 client_database_id=12 client_nickname=Zoë client_type=0 )"
    R"(client_servergroups= client_country=AUT connection_client_ip=2001:db8::1 )"
    R"(client_badges=overwolf=0:badges=c2368518-3728-4260-bcd1-8b85e9f8984c)";

// With every option set, each column gets one element per entry. Absent numbers become -1, absent
// flags false and absent text empty, while country, servergroups and badges follow the reader
// rules tested above.
TEST_F(ClientReading, ListWithEveryOptionFillsEveryColumn) {
    server.Reply(WithOk(kFullClientList));
    auto& c = Connect();
    TClientListResponse r;
    c.ClientList(true, true, true, true, true, true, true, true, true, true, r);
    EXPECT_THAT(r.clid, ElementsAre(5, 1, 9));
    EXPECT_THAT(r.cid, ElementsAre(1, 1, 4));
    EXPECT_THAT(r.client_database_id, ElementsAre(3, 1, 12));
    EXPECT_THAT(r.client_nickname, ElementsAre("Alice B.", "serveradmin", "Zoë"));
    // client_type is read as a flag: 1 gives true and 0 gives false.
    EXPECT_THAT(r.client_type, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_away, ElementsAre(true, false, false));
    // The escaped " | " in the away message comes back as blank, pipe, blank.
    EXPECT_THAT(r.client_away_message, ElementsAre("brb | coffee", "", ""));
    EXPECT_THAT(r.client_flag_talking, ElementsAre(true, false, false));
    EXPECT_THAT(r.client_input_muted, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_output_muted, ElementsAre(true, false, false));
    EXPECT_THAT(r.client_input_hardware, ElementsAre(true, false, false));
    EXPECT_THAT(r.client_output_hardware, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_talk_power, ElementsAre(75, 0, -1));
    EXPECT_THAT(r.client_is_talker, ElementsAre(true, false, false));
    EXPECT_THAT(r.client_is_priority_speaker, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_is_recording, ElementsAre(true, false, false));
    EXPECT_THAT(r.client_is_channel_commander, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_unique_identifier,
                ElementsAre("b7Xy0Q9Kp/Jd2EhqA3nT+cMq1Lw=", "serveradmin", ""));
    // Each entry gets its own id list, and the third entry's empty value gives an empty list.
    EXPECT_THAT(r.client_servergroups, ElementsAre(Ids{6, 8, 9}, Ids{2}, Ids{}));
    EXPECT_THAT(r.client_channel_group_id, ElementsAre(8, 5, -1));
    EXPECT_THAT(r.client_channel_group_inherited_channel_id, ElementsAre(1, 4, -1));
    EXPECT_THAT(r.client_version, ElementsAre("3.6.2 [Build: 1695203293]", "ServerQuery", ""));
    EXPECT_THAT(r.client_platform, ElementsAre("Windows", "ServerQuery", ""));
    EXPECT_THAT(r.client_idle_time, ElementsAre(1520, 0, -1));
    EXPECT_THAT(r.client_created, ElementsAre(1600000000, 0, -1));
    EXPECT_THAT(r.client_lastconnected, ElementsAre(1700000000, 0, -1));
    EXPECT_THAT(r.client_icon_id, ElementsAre(0, 3141592653, -1));
    // AUT is cut to two characters, and the bare key in the second entry gives an empty string.
    EXPECT_THAT(r.client_country, ElementsAre("DE", "", "AU"));
    EXPECT_THAT(r.connection_client_ip, ElementsAre("203.0.113.7", "127.0.0.1", "2001:db8::1"));
    // Only the first entry has the badge key followed by "=1"; the third entry's "=0" gives false.
    EXPECT_THAT(r.client_badges, ElementsAre(true, false, false));
}

// Columns whose option is false keep the record's earlier contents and sizes. Columns no option
// governs are rewritten, and option columns never filled stay empty.
TEST_F(ClientReading, ColumnsOfOptionsNotAskedForKeepWhatTheRecordHeld) {
    server.Reply(WithOk(kFullClientList)).Reply(WithOk(kFullClientList));
    auto& c = Connect();
    TClientListResponse r;
    r.client_unique_identifier = {"earlier uid"};
    r.client_away = {true, true};
    r.client_talk_power = {1};
    r.client_servergroups = {{42}};
    r.client_version = {"v"};
    r.client_idle_time = {7};
    r.client_icon_id = {8};
    r.client_country = {"XX"};
    r.connection_client_ip = {"10.0.0.1"};
    r.client_badges = {true};
    // No option is set, so only clid, cid, database id, nickname and type are read.
    c.ClientList(false, false, false, false, false, false, false, false, false, false, r);
    EXPECT_THAT(r.clid, ElementsAre(5, 1, 9));
    EXPECT_THAT(r.cid, ElementsAre(1, 1, 4));
    EXPECT_THAT(r.client_database_id, ElementsAre(3, 1, 12));
    EXPECT_THAT(r.client_nickname, ElementsAre("Alice B.", "serveradmin", "Zoë"));
    EXPECT_THAT(r.client_type, ElementsAre(false, true, false));
    EXPECT_THAT(r.client_unique_identifier, ElementsAre("earlier uid"));
    EXPECT_THAT(r.client_away, ElementsAre(true, true));
    EXPECT_THAT(r.client_away_message, IsEmpty());
    EXPECT_THAT(r.client_talk_power, ElementsAre(1));
    EXPECT_THAT(r.client_flag_talking, IsEmpty());
    EXPECT_THAT(r.client_servergroups, ElementsAre(Ids{42}));
    EXPECT_THAT(r.client_channel_group_id, IsEmpty());
    EXPECT_THAT(r.client_version, ElementsAre("v"));
    EXPECT_THAT(r.client_idle_time, ElementsAre(7));
    EXPECT_THAT(r.client_icon_id, ElementsAre(8));
    EXPECT_THAT(r.client_country, ElementsAre("XX"));
    EXPECT_THAT(r.connection_client_ip, ElementsAre("10.0.0.1"));
    EXPECT_THAT(r.client_badges, ElementsAre(true));

    // Only groups: the group columns take the new entries, the rest stays.
    c.ClientList(false, false, false, false, true, false, false, false, false, false, r);
    // Groups fills servergroups and channel_group_id; uid and country keep their setup values.
    EXPECT_THAT(r.client_servergroups, ElementsAre(Ids{6, 8, 9}, Ids{2}, Ids{}));
    EXPECT_THAT(r.client_channel_group_id, ElementsAre(8, 5, -1));
    EXPECT_THAT(r.client_unique_identifier, ElementsAre("earlier uid"));
    EXPECT_THAT(r.client_country, ElementsAre("XX"));
}

// A bad group list raises TConversionError from ClientList and from ClientInfo alike. The failed
// list still consumed its reply, since ClientInfo then reads the second one.
TEST_F(ClientReading, ABadGroupIdStopsTheReadingWithAConversionError) {
    server.Reply(WithOk("clid=1 client_servergroups=6|clid=2 client_servergroups=6,x|clid=3"))
        .Reply(WithOk("cid=4 client_servergroups=6;8 client_created=5"));
    auto& c = Connect();
    TClientListResponse r;
    EXPECT_THROW(c.ClientList(false, false, false, false, true, false, false, false, false, false,
                              r),
                 TConversionError);
    // Documented: the entries before the bad one are read, the columns already sized.
    EXPECT_EQ(r.clid.size(), 3u);
    // The first entry's id and groups were stored before the second entry failed.
    EXPECT_EQ(r.clid[0], 1);
    EXPECT_THAT(r.client_servergroups[0], ElementsAre(6));

    TClientInfoResponse info;
    info.client_created = 77;
    EXPECT_THROW(c.ClientInfo(4, info), TConversionError);
    // cid comes before the bad key in the reply and is already stored. client_created comes after
    // it, so it keeps 77.
    EXPECT_EQ(info.cid, 4);
    EXPECT_EQ(info.client_created, 77);
}

TEST_F(ClientReading, InfoReadsEveryField) {
    server.Reply(WithOk(
        R"(cid=4 client_idle_time=1520 client_unique_identifier=b7Xy0Q9Kp\/Jd2EhqA3nT+cMq1Lw= )"
        R"(client_nickname=Alice\sB. client_version=3.6.2\s[Build:\s1695203293] )"
        R"(client_platform=Windows client_input_muted=1 client_output_muted=0 )"
        R"(client_outputonly_muted=1 client_input_hardware=0 client_output_hardware=1 )"
        R"(client_default_channel=6 client_meta_data=meta client_is_recording=1 )"
        R"(client_version_sign=Ypq\/tCEsign== client_security_hash=hash1 client_login_name=bob )"
        R"(client_database_id=3 client_channel_group_id=8 client_servergroups=6,8 )"
        R"(client_created=1600000000 client_lastconnected=1700000000 )"
        R"(client_totalconnections=42 client_away=1 client_away_message=lunch client_type=0 )"
        R"(client_flag_avatar=7a1c2b client_talk_power=75 client_talk_request=1 )"
        R"(client_talk_request_msg=may\sI? client_description=Team\slead client_is_talker=1 )"
        R"(client_month_bytes_uploaded=1024 client_month_bytes_downloaded=2048 )"
        R"(client_total_bytes_uploaded=4096 client_total_bytes_downloaded=8192 )"
        R"(client_is_priority_speaker=1 client_unread_messages=2 client_nickname_phonetic=alis )"
        R"(client_needed_serverquery_view_power=75 client_default_token=tok\/en )"
        R"(client_icon_id=3141592653 client_is_channel_commander=1 client_country=DEU )"
        R"(client_channel_group_inherited_channel_id=5 client_badges=overwolf=1 )"
        R"(client_base64HashClientUID=ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnbXYZ )"
        R"(connection_filetransfer_bandwidth_sent=11 )"
        R"(connection_filetransfer_bandwidth_received=12 connection_packets_sent_total=13 )"
        R"(connection_bytes_sent_total=14 connection_packets_received_total=15 )"
        R"(connection_bytes_received_total=16 connection_bandwidth_sent_last_second_total=17 )"
        R"(connection_bandwidth_sent_last_minute_total=18 )"
        R"(connection_bandwidth_received_last_second_total=19 )"
        R"(connection_bandwidth_received_last_minute_total=20 connection_connected_time=123456 )"
        R"(connection_client_ip=203.0.113.7)"));
    auto& c = Connect();
    TClientInfoResponse r;
    // Preset groups are replaced, not appended to.
    r.client_servergroups = {1, 2, 3};
    c.ClientInfo(5, r);
    EXPECT_EQ(r.cid, 4);
    EXPECT_EQ(r.client_idle_time, 1520);
    EXPECT_EQ(r.client_unique_identifier, "b7Xy0Q9Kp/Jd2EhqA3nT+cMq1Lw=");
    EXPECT_EQ(r.client_nickname, "Alice B.");
    EXPECT_EQ(r.client_version, "3.6.2 [Build: 1695203293]");
    EXPECT_EQ(r.client_platform, "Windows");
    EXPECT_TRUE(r.client_input_muted);
    EXPECT_FALSE(r.client_output_muted);
    EXPECT_TRUE(r.client_outputonly_muted);
    EXPECT_FALSE(r.client_input_hardware);
    EXPECT_TRUE(r.client_output_hardware);
    EXPECT_EQ(r.client_default_channel, 6);
    EXPECT_EQ(r.client_meta_data, "meta");
    EXPECT_TRUE(r.client_is_recording);
    EXPECT_EQ(r.client_version_sign, "Ypq/tCEsign==");
    EXPECT_EQ(r.client_security_hash, "hash1");
    EXPECT_EQ(r.client_login_name, "bob");
    EXPECT_EQ(r.client_database_id, 3);
    EXPECT_EQ(r.client_channel_group_id, 8);
    EXPECT_THAT(r.client_servergroups, ElementsAre(6, 8));
    EXPECT_EQ(r.client_created, 1600000000);
    EXPECT_EQ(r.client_lastconnected, 1700000000);
    EXPECT_EQ(r.client_totalconnections, 42);
    EXPECT_TRUE(r.client_away);
    EXPECT_EQ(r.client_away_message, "lunch");
    EXPECT_FALSE(r.client_type);
    EXPECT_EQ(r.client_flag_avatar, "7a1c2b");
    EXPECT_EQ(r.client_talk_power, 75);
    EXPECT_TRUE(r.client_talk_request);
    EXPECT_EQ(r.client_talk_request_msg, "may I?");
    EXPECT_EQ(r.client_description, "Team lead");
    EXPECT_TRUE(r.client_is_talker);
    EXPECT_EQ(r.client_month_bytes_uploaded, 1024);
    EXPECT_EQ(r.client_month_bytes_downloaded, 2048);
    EXPECT_EQ(r.client_total_bytes_uploaded, 4096);
    EXPECT_EQ(r.client_total_bytes_downloaded, 8192);
    EXPECT_TRUE(r.client_is_priority_speaker);
    EXPECT_EQ(r.client_unread_messages, 2);
    EXPECT_EQ(r.client_nickname_phonetic, "alis");
    EXPECT_EQ(r.client_needed_serverquery_view_power, 75);
    EXPECT_EQ(r.client_default_token, "tok/en");
    EXPECT_EQ(r.client_icon_id, 3141592653);
    EXPECT_TRUE(r.client_is_channel_commander);
    // DEU is cut to its first two characters.
    EXPECT_EQ(r.client_country, "DE");
    EXPECT_EQ(r.client_channel_group_inherited_channel_id, 5);
    EXPECT_TRUE(r.client_badges);
    // The online client's hash is cut to forty characters, unlike the database record, which kept
    // it whole.
    EXPECT_EQ(r.client_base64HashClientUID, "ocmnblkipmknkjilmkbflaclbfojmkdakpnidnnb");
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 11);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 12);
    EXPECT_EQ(r.connection_packets_sent_total, 13);
    EXPECT_EQ(r.connection_bytes_sent_total, 14);
    EXPECT_EQ(r.connection_packets_received_total, 15);
    EXPECT_EQ(r.connection_bytes_received_total, 16);
    EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 17);
    EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 18);
    EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 19);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 20);
    EXPECT_EQ(r.connection_connected_time, 123456);
    EXPECT_EQ(r.connection_client_ip, "203.0.113.7");
}

// A successful reply resets every field it lacks, including the id list, country, badges, hash and
// type. The error reply that follows leaves the record exactly as it stood.
TEST_F(ClientReading, InfoGivesAbsentKeysTheirAbsentValuesAndAnErrorLeavesTheRecord) {
    server.Reply(WithOk("client_nickname=Only"))
        .Reply("error id=512 msg=invalid\\sclientID\n\r");
    auto& c = Connect();
    TClientInfoResponse r;
    r.cid = 8;
    r.client_servergroups = {1, 2};
    r.client_country = "XX";
    r.client_badges = true;
    r.client_base64HashClientUID = "h";
    r.client_type = true;
    c.ClientInfo(5, r);
    EXPECT_EQ(r.client_nickname, "Only");
    EXPECT_EQ(r.cid, -1);
    EXPECT_THAT(r.client_servergroups, IsEmpty());
    EXPECT_EQ(r.client_country, "");
    EXPECT_FALSE(r.client_badges);
    EXPECT_EQ(r.client_base64HashClientUID, "");
    EXPECT_FALSE(r.client_type);

    r.client_nickname = "kept";
    r.client_servergroups = {7};
    EXPECT_THROW(c.ClientInfo(99, r), TTS3Error);
    EXPECT_EQ(r.client_nickname, "kept");
    EXPECT_THAT(r.client_servergroups, ElementsAre(7));
    // The error also kept the -1 written by the earlier successful call.
    EXPECT_EQ(r.cid, -1);
}

// ClientFind fills its single clid and nickname from the first entry and ignores later matches.
// Once FIgnoreEmptyResult is set, the empty-result error resets clid to -1 and the nickname to
// empty.
TEST_F(ClientReading, FindReportsTheFirstMatchAndAnEmptyResultCanPass) {
    server.Reply(WithOk(R"(clid=4 client_nickname=Bob\sA|clid=7 client_nickname=Bob\sB)"))
        .Reply("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto& c = Connect();
    TClientFindResponse r;
    c.ClientFind("Bob", r);
    EXPECT_EQ(r.clid, 4);
    EXPECT_EQ(r.client_nickname, "Bob A");
    c.FIgnoreEmptyResult = true;
    c.ClientFind("nobody", r);
    EXPECT_EQ(r.clid, -1);
    EXPECT_EQ(r.client_nickname, "");
}

// Also records the id-list forms of move and kick.
class ClientRoutingClient : public RoutingClient {
public:
    using RoutingClient::RoutingClient;
    using TQuorvellTS3::ClientKick;
    using TQuorvellTS3::ClientMove;

    // Records the id-list move and forwards to the base. The using declarations keep the single-id
    // overloads visible next to these overrides.
    void ClientMove(const Ids& clids, std::int64_t cid, const std::string& cpw) override {
        served.push_back("ClientMove ids");
        TQuorvellTS3::ClientMove(clids, cid, cpw);
    }
    // Same pattern for kick: record, then forward unchanged.
    void ClientKick(const Ids& clids, std::uint8_t reasonid,
                    const std::string& reasonmsg) override {
        served.push_back("ClientKick ids");
        TQuorvellTS3::ClientKick(clids, reasonid, reasonmsg);
    }
};

// The single-id move and kick reach the overridden id-list forms. Edit and update are not
// overridden, so a one-pair call shows up as ExecuteParam followed by ExecuteParams, and the array
// call as ExecuteParams alone.
TEST(ClientRouting, ShorterFormsGoThroughTheOperationTheyAreBuiltOn) {
    using C = ClientRoutingClient;
    ExpectRoutes<C>({
        {"move one id", [](C& c) { c.ClientMove(4, 2, ""); }, {"ClientMove ids"}},
        {"kick one id", [](C& c) { c.ClientKick(4, 5, ""); }, {"ClientKick ids"}},
        {"edit one pair", [](C& c) { c.ClientEdit(3, "k", "v"); },
         {"ExecuteParam clientedit clid=3", "ExecuteParams clientedit clid=3"}},
        {"edit arrays", [](C& c) { c.ClientEdit(3, Strings{"k"}, Strings{"v"}); },
         {"ExecuteParams clientedit clid=3"}},
        {"update one pair", [](C& c) { c.ClientUpdate("k", "v"); },
         {"ExecuteParam clientupdate", "ExecuteParams clientupdate"}},
        {"update arrays", [](C& c) { c.ClientUpdate(Strings{"k"}, Strings{"v"}); },
         {"ExecuteParams clientupdate"}},
    });
}

// Every refusal throws std::invalid_argument before sending, so the one ok reply answers the poke,
// the only line the server receives.
TEST_F(ClientReading, UnsafeKeysAndMissingValuesAreRefusedBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.ClientEdit(1, Strings{"a", "b"}, Strings{"1"}), std::invalid_argument);
    // A key holding a blank and '=' would add a parameter of its own, so it is refused.
    EXPECT_THROW(c.ClientEdit(1, "client_description x=1", "2"), std::invalid_argument);
    // A key with no matching value is refused.
    EXPECT_THROW(c.ClientUpdate(Strings{"a"}, Strings{}), std::invalid_argument);
    // An empty key is refused as well.
    EXPECT_THROW(c.ClientUpdate("", "x"), std::invalid_argument);
    c.ClientPoke("x", 1);
    EXPECT_THAT(server.Received(), ElementsAre("clientpoke msg=x clid=1"));
}

}  // namespace
}  // namespace quorvell::testing
