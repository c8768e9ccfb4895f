/*
 * Tests the virtual server property commands: the four ServerInfo record types,
 * ServerRequestConnectionInfo and ServerEdit. kServerInfo is a full reply that several tests
 * reuse, and a table checks the exact lines sent. Fixture tests check how each field type is
 * converted, which flood thresholds each record reads, and what a key without a value, a missing
 * key, a lone ok line and an error reply do to a record. The absent values are an empty string, -1
 * for signed integers and reals, 0 for unsigned integers and false for booleans.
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
using Strings = std::vector<std::string>;

// A server of the current kind: of the flood-protection thresholds it sends only the
// command-block pair, and several keys stand without a value.
constexpr std::string_view kServerInfo =
    "virtualserver_unique_identifier=gNITtWtKs9+Uh3L4LKv8\\/YHsn5c= "
    "virtualserver_name=Quorvell\\sTest\\s\\p\\sServer "
    "virtualserver_welcomemessage=Welcome\\sto\\s[URL]www.teamspeak.com[\\/URL] "
    "virtualserver_platform=Linux virtualserver_version=3.13.7\\s[Build:\\s1655727713] "
    "virtualserver_maxclients=32 virtualserver_password=c2VjcmV0 "
    "virtualserver_clientsonline=3 virtualserver_channelsonline=5 "
    "virtualserver_created=1577836800 virtualserver_uptime=86400 "
    "virtualserver_codec_encryption_mode=2 virtualserver_hostmessage "
    "virtualserver_hostmessage_mode=0 virtualserver_filebase=files\\/virtualserver_1 "
    "virtualserver_default_server_group=8 virtualserver_default_channel_group=8 "
    "virtualserver_flag_password=1 virtualserver_default_channel_admin_group=5 "
    "virtualserver_max_download_total_bandwidth=18446744073709551615 "
    "virtualserver_max_upload_total_bandwidth=1048576 virtualserver_hostbanner_url "
    "virtualserver_hostbanner_gfx_url=https:\\/\\/example.org\\/b.png "
    "virtualserver_hostbanner_gfx_interval=0 virtualserver_complain_autoban_count=5 "
    "virtualserver_complain_autoban_time=1200 virtualserver_complain_remove_time=3600 "
    "virtualserver_min_clients_in_channel_before_forced_silence=100 "
    "virtualserver_priority_speaker_dimm_modificator=-18.0000 virtualserver_id=1 "
    "virtualserver_antiflood_points_tick_reduce=5 "
    "virtualserver_antiflood_points_needed_command_block=150 "
    "virtualserver_antiflood_points_needed_ip_block=250 virtualserver_client_connections=12 "
    "virtualserver_query_client_connections=40 virtualserver_hostbutton_tooltip "
    "virtualserver_hostbutton_url virtualserver_hostbutton_gfx_url "
    "virtualserver_queryclientsonline=1 virtualserver_download_quota=18446744073709551615 "
    "virtualserver_upload_quota=0 virtualserver_month_bytes_downloaded=0 "
    "virtualserver_month_bytes_uploaded=1024 virtualserver_total_bytes_downloaded=2048 "
    "virtualserver_total_bytes_uploaded=4096 virtualserver_port=9987 "
    "virtualserver_autostart=1 virtualserver_machine_id "
    "virtualserver_needed_identity_security_level=8 virtualserver_log_client=0 "
    "virtualserver_log_query=1 virtualserver_log_channel=0 virtualserver_log_permissions=1 "
    "virtualserver_log_server=0 virtualserver_log_filetransfer=0 "
    "virtualserver_min_client_version=1445512488 virtualserver_name_phonetic=kwor\\svel "
    "virtualserver_icon_id=-1294967296 virtualserver_reserved_slots=2 "
    "virtualserver_total_packetloss_speech=0.0000 "
    "virtualserver_total_packetloss_keepalive=0.0012 "
    "virtualserver_total_packetloss_control=0.0500 "
    "virtualserver_total_packetloss_total=0.0013 virtualserver_total_ping=12.5000 "
    "virtualserver_ip=0.0.0.0,\\s:: virtualserver_weblist_enabled=2 "
    "virtualserver_hostbanner_mode=0 virtualserver_channel_temp_delete_delay_default=60 "
    "virtualserver_min_android_version=1407159763 virtualserver_min_ios_version=1407159763 "
    "virtualserver_status=online connection_filetransfer_bandwidth_sent=0 "
    "connection_filetransfer_bandwidth_received=7 "
    "connection_filetransfer_bytes_sent_total=617 "
    "connection_filetransfer_bytes_received_total=3 connection_packets_sent_speech=10 "
    "connection_bytes_sent_speech=11 connection_packets_received_speech=12 "
    "connection_bytes_received_speech=13 connection_packets_sent_keepalive=261 "
    "connection_bytes_sent_keepalive=10701 connection_packets_received_keepalive=262 "
    "connection_bytes_received_keepalive=10962 connection_packets_sent_control=94 "
    "connection_bytes_sent_control=17196 connection_packets_received_control=92 "
    "connection_bytes_received_control=9568 connection_packets_sent_total=355 "
    "connection_bytes_sent_total=27897 connection_packets_received_total=353 "
    "connection_bytes_received_total=20530 connection_bandwidth_sent_last_second_total=81 "
    "connection_bandwidth_sent_last_minute_total=92 "
    "connection_bandwidth_received_last_second_total=83 "
    "connection_bandwidth_received_last_minute_total=88";

// All four ServerInfo overloads send the same bare serverinfo line. The record type passed decides
// only which fields are read from the reply.
TEST(ServerPropertiesCommands, SendTheirExactLines) {
    ExpectLinesSent({
        {"full server info",
         [](TQuorvellTS3& c) {
             TServerInfoResponse r;
             c.ServerInfo(r);
         },
         "serverinfo"},
        {"kick-and-ban server info",
         [](TQuorvellTS3& c) {
             // The kick-and-ban record picks the overload that reads the warning, kick, ban and
             // ban-time thresholds.
             TServerInfoKickBanResponse r;
             c.ServerInfo(r);
         },
         "serverinfo"},
        {"command-stop server info",
         [](TQuorvellTS3& c) {
             // The command-stop record picks the overload that reads the command-stop and ip-ban
             // thresholds.
             TServerInfoCommandStopResponse r;
             c.ServerInfo(r);
         },
         "serverinfo"},
        {"command-block server info",
         [](TQuorvellTS3& c) {
             // The command-block record picks the overload that reads the command-block and
             // ip-block thresholds.
             TServerInfoCommandBlockResponse r;
             c.ServerInfo(r);
         },
         "serverinfo"},
        {"connection info",
         [](TQuorvellTS3& c) {
             TServerRequestConnectionInfoResponse r;
             c.ServerRequestConnectionInfo(r);
         },
         "serverrequestconnectioninfo"},
        {"one property, blank escaped, key as given",
         [](TQuorvellTS3& c) { c.ServerEdit("virtualserver_name", "My Server|2"); },
         R"(serveredit virtualserver_name=My\sServer\p2)"},
        {"one property, empty value",
         [](TQuorvellTS3& c) { c.ServerEdit("virtualserver_password", ""); },
         "serveredit virtualserver_password="},
        {"no properties", [](TQuorvellTS3& c) { c.ServerEdit(Strings{}, Strings{}); },
         "serveredit"},
        {"several properties, negative value, surplus value ignored",
         [](TQuorvellTS3& c) {
             // maxclients goes out as -32, and the banner value has its slashes and its blank
             // escaped. The third value has no key and is dropped.
             c.ServerEdit(Strings{"virtualserver_maxclients", "virtualserver_hostbanner_url"},
                          Strings{"-32", "https://example.org/a b", "surplus"});
         },
         R"(serveredit virtualserver_maxclients=-32 )"
         R"(virtualserver_hostbanner_url=https:\/\/example.org\/a\sb)"},
    });
}

using ServerProperties = ClientTest;

// Fewer values than keys throws std::invalid_argument before sending. Received therefore holds
// only the valid line, which the one scripted reply answers.
TEST_F(ServerProperties, ServerEditRefusesMissingValuesBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.ServerEdit(Strings{"virtualserver_name", "virtualserver_port"}, Strings{"x"}),
                 std::invalid_argument);
    c.ServerEdit("virtualserver_port", "9988");
    EXPECT_THAT(server.Received(), ElementsAre("serveredit virtualserver_port=9988"));
}

// The caller's presets are overwritten. hostmessage stands in the reply without = and becomes
// empty, and ask_for_privilegekey is missing from the reply and becomes false.
TEST_F(ServerProperties, FullServerInfoReadsEveryFieldWithItsConversion) {
    server.Reply(WithOk(kServerInfo));
    auto& c = Connect();
    TServerInfoResponse r;
    r.virtualserver_hostmessage = "caller's";
    r.virtualserver_ask_for_privilegekey = true;
    c.ServerInfo(r);
    // \/ is unescaped inside the identifier, while + and = are kept as sent.
    EXPECT_EQ(r.virtualserver_unique_identifier, "gNITtWtKs9+Uh3L4LKv8/YHsn5c=");
    // \s and \p unescape to a blank and a pipe within the same value.
    EXPECT_EQ(r.virtualserver_name, "Quorvell Test | Server");
    EXPECT_EQ(r.virtualserver_welcomemessage, "Welcome to [URL]www.teamspeak.com[/URL]");
    EXPECT_EQ(r.virtualserver_platform, "Linux");
    // The escaped blanks inside the brackets are unescaped; the brackets and colon are kept.
    EXPECT_EQ(r.virtualserver_version, "3.13.7 [Build: 1655727713]");
    EXPECT_EQ(r.virtualserver_maxclients, 32);
    EXPECT_EQ(r.virtualserver_password, "c2VjcmV0");
    EXPECT_EQ(r.virtualserver_clientsonline, 3);
    EXPECT_EQ(r.virtualserver_channelsonline, 5);
    EXPECT_EQ(r.virtualserver_created, 1577836800);
    EXPECT_EQ(r.virtualserver_uptime, 86400);
    EXPECT_EQ(r.virtualserver_codec_encryption_mode, 2);
    EXPECT_EQ(r.virtualserver_hostmessage, "");
    EXPECT_EQ(r.virtualserver_hostmessage_mode, 0);
    EXPECT_EQ(r.virtualserver_filebase, "files/virtualserver_1");
    EXPECT_EQ(r.virtualserver_default_server_group, 8);
    EXPECT_EQ(r.virtualserver_default_channel_group, 8);
    EXPECT_EQ(r.virtualserver_flag_password, 1);
    EXPECT_EQ(r.virtualserver_default_channel_admin_group, 5);
    // Both bandwidth limits are unsigned and read 18446744073709551615 exactly. The instance-level
    // limit of the same size reads 0 through its signed reader.
    EXPECT_EQ(r.virtualserver_max_download_total_bandwidth, 18446744073709551615u);
    EXPECT_EQ(r.virtualserver_max_upload_total_bandwidth, 1048576u);
    // hostbanner_url also stands without =, so it reads as an empty string.
    EXPECT_EQ(r.virtualserver_hostbanner_url, "");
    EXPECT_EQ(r.virtualserver_hostbanner_gfx_url, "https://example.org/b.png");
    EXPECT_EQ(r.virtualserver_hostbanner_gfx_interval, 0);
    EXPECT_EQ(r.virtualserver_complain_autoban_count, 5);
    EXPECT_EQ(r.virtualserver_complain_autoban_time, 1200);
    EXPECT_EQ(r.virtualserver_complain_remove_time, 3600);
    EXPECT_EQ(r.virtualserver_min_clients_in_channel_before_forced_silence, 100);
    // Reals are read from four-decimal text, negative ones included.
    EXPECT_DOUBLE_EQ(r.virtualserver_priority_speaker_dimm_modificator, -18.0);
    EXPECT_EQ(r.virtualserver_id, 1);
    EXPECT_EQ(r.virtualserver_antiflood_points_tick_reduce, 5);
    // This reply carries only the command-block pair of flood thresholds, so the six others read
    // -1 in the full record.
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_warning, -1);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_kick, -1);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ban, -1);
    EXPECT_EQ(r.virtualserver_antiflood_ban_time, -1);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_stop, -1);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_ban, -1);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_block, 150);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_block, 250);
    EXPECT_EQ(r.virtualserver_client_connections, 12);
    EXPECT_EQ(r.virtualserver_query_client_connections, 40);
    // The three hostbutton keys stand without values and read as empty strings, like machine_id
    // further on.
    EXPECT_EQ(r.virtualserver_hostbutton_tooltip, "");
    EXPECT_EQ(r.virtualserver_hostbutton_url, "");
    EXPECT_EQ(r.virtualserver_hostbutton_gfx_url, "");
    EXPECT_EQ(r.virtualserver_queryclientsonline, 1);
    // download_quota keeps its unsigned maximum. upload_quota=0 reads as 0, which is also the
    // unsigned absent value, so this line cannot tell a read from a default.
    EXPECT_EQ(r.virtualserver_download_quota, 18446744073709551615u);
    EXPECT_EQ(r.virtualserver_upload_quota, 0u);
    EXPECT_EQ(r.virtualserver_month_bytes_downloaded, 0);
    EXPECT_EQ(r.virtualserver_month_bytes_uploaded, 1024);
    EXPECT_EQ(r.virtualserver_total_bytes_downloaded, 2048);
    EXPECT_EQ(r.virtualserver_total_bytes_uploaded, 4096);
    EXPECT_EQ(r.virtualserver_port, 9987);
    // autostart=1 reads as true.
    EXPECT_TRUE(r.virtualserver_autostart);
    EXPECT_EQ(r.virtualserver_machine_id, "");
    EXPECT_EQ(r.virtualserver_needed_identity_security_level, 8);
    EXPECT_EQ(r.virtualserver_log_client, 0);
    EXPECT_EQ(r.virtualserver_log_query, 1);
    EXPECT_EQ(r.virtualserver_log_channel, 0);
    EXPECT_EQ(r.virtualserver_log_permissions, 1);
    EXPECT_EQ(r.virtualserver_log_server, 0);
    EXPECT_EQ(r.virtualserver_log_filetransfer, 0);
    EXPECT_EQ(r.virtualserver_min_client_version, 1445512488);
    EXPECT_EQ(r.virtualserver_name_phonetic, "kwor vel");
    // icon_id keeps its negative value.
    EXPECT_EQ(r.virtualserver_icon_id, -1294967296);
    EXPECT_EQ(r.virtualserver_reserved_slots, 2);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_packetloss_speech, 0.0);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_packetloss_keepalive, 0.0012);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_packetloss_control, 0.05);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_packetloss_total, 0.0013);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_ping, 12.5);
    // The escaped blank after the comma is unescaped and the comma is kept, so the field is one
    // string, not a list.
    EXPECT_EQ(r.virtualserver_ip, "0.0.0.0, ::");
    // weblist_enabled=2 reads as false, so for a boolean only 1 counts as true.
    EXPECT_FALSE(r.virtualserver_weblist_enabled);
    // ask_for_privilegekey is not in kServerInfo, so the caller's true becomes false.
    EXPECT_FALSE(r.virtualserver_ask_for_privilegekey);
    EXPECT_EQ(r.virtualserver_hostbanner_mode, 0);
    EXPECT_EQ(r.virtualserver_channel_temp_delete_delay_default, 60);
    EXPECT_EQ(r.virtualserver_status, "online");
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 0);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 7);
    EXPECT_EQ(r.connection_filetransfer_bytes_sent_total, 617);
    EXPECT_EQ(r.connection_filetransfer_bytes_received_total, 3);
    EXPECT_EQ(r.connection_packets_sent_speech, 10);
    EXPECT_EQ(r.connection_bytes_sent_speech, 11);
    EXPECT_EQ(r.connection_packets_received_speech, 12);
    EXPECT_EQ(r.connection_bytes_received_speech, 13);
    EXPECT_EQ(r.connection_packets_sent_keepalive, 261);
    EXPECT_EQ(r.connection_bytes_sent_keepalive, 10701);
    EXPECT_EQ(r.connection_packets_received_keepalive, 262);
    EXPECT_EQ(r.connection_bytes_received_keepalive, 10962);
    EXPECT_EQ(r.connection_packets_sent_control, 94);
    EXPECT_EQ(r.connection_bytes_sent_control, 17196);
    EXPECT_EQ(r.connection_packets_received_control, 92);
    EXPECT_EQ(r.connection_bytes_received_control, 9568);
    EXPECT_EQ(r.connection_packets_sent_total, 355);
    EXPECT_EQ(r.connection_bytes_sent_total, 27897);
    EXPECT_EQ(r.connection_packets_received_total, 353);
    EXPECT_EQ(r.connection_bytes_received_total, 20530);
    EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 81);
    EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 92);
    EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 83);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 88);
}

// Three replies answer the three ServerInfo calls in order. Each narrower record reads the
// thresholds it owns and shares the common fields with the full record, from the identifier down
// to the connection counters.
TEST_F(ServerProperties, NarrowerRecordsReadTheirOwnThresholdsAndShareTheRest) {
    server.Reply(WithOk(kServerInfo)).Reply(WithOk(kServerInfo)).Reply(WithOk(kServerInfo));
    auto& c = Connect();
    TServerInfoCommandBlockResponse block;
    c.ServerInfo(block);
    EXPECT_EQ(block.virtualserver_antiflood_points_tick_reduce, 5);
    EXPECT_EQ(block.virtualserver_antiflood_points_needed_command_block, 150);
    EXPECT_EQ(block.virtualserver_antiflood_points_needed_ip_block, 250);
    EXPECT_EQ(block.virtualserver_unique_identifier, "gNITtWtKs9+Uh3L4LKv8/YHsn5c=");
    EXPECT_EQ(block.virtualserver_client_connections, 12);
    EXPECT_DOUBLE_EQ(block.virtualserver_total_ping, 12.5);
    EXPECT_EQ(block.virtualserver_status, "online");
    EXPECT_EQ(block.connection_bandwidth_received_last_minute_total, 88);

    TServerInfoKickBanResponse kickBan;
    c.ServerInfo(kickBan);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_tick_reduce, 5);
    // kServerInfo lacks the kick-and-ban thresholds, so this record reads -1 for each of them.
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_warning, -1);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_kick, -1);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_ban, -1);
    EXPECT_EQ(kickBan.virtualserver_antiflood_ban_time, -1);
    // The unsigned quota and the speech counters are shared fields of this record too.
    EXPECT_EQ(kickBan.virtualserver_download_quota, 18446744073709551615u);
    EXPECT_EQ(kickBan.connection_packets_sent_speech, 10);

    TServerInfoCommandStopResponse stop;
    c.ServerInfo(stop);
    // The command-stop pair is also missing from kServerInfo, while the shared name and autostart
    // are read as in the full record.
    EXPECT_EQ(stop.virtualserver_antiflood_points_needed_command_stop, -1);
    EXPECT_EQ(stop.virtualserver_antiflood_points_needed_ip_ban, -1);
    EXPECT_EQ(stop.virtualserver_name, "Quorvell Test | Server");
    EXPECT_TRUE(stop.virtualserver_autostart);
}

// This older reply carries the kick-and-ban and command-stop thresholds but not the command-block
// pair. Each narrower record picks up its own, and the full record reads all six and -1 for the
// missing pair.
TEST_F(ServerProperties, AnOlderServersKickAndBanThresholdsFillTheirRecords) {
    const std::string reply = WithOk(
        "virtualserver_id=2 virtualserver_antiflood_points_tick_reduce=5 "
        "virtualserver_antiflood_points_needed_warning=150 "
        "virtualserver_antiflood_points_needed_kick=250 "
        "virtualserver_antiflood_points_needed_ban=350 virtualserver_antiflood_ban_time=300 "
        "virtualserver_antiflood_points_needed_command_stop=500 "
        "virtualserver_antiflood_points_needed_ip_ban=600 virtualserver_port=9988");
    // The same reply is scripted three times, once for each ServerInfo call.
    server.Reply(reply).Reply(reply).Reply(reply);
    auto& c = Connect();
    TServerInfoKickBanResponse kickBan;
    c.ServerInfo(kickBan);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_warning, 150);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_kick, 250);
    EXPECT_EQ(kickBan.virtualserver_antiflood_points_needed_ban, 350);
    EXPECT_EQ(kickBan.virtualserver_antiflood_ban_time, 300);
    // The port is a shared field, so the narrower record reads it too.
    EXPECT_EQ(kickBan.virtualserver_port, 9988);

    TServerInfoCommandStopResponse stop;
    c.ServerInfo(stop);
    EXPECT_EQ(stop.virtualserver_antiflood_points_needed_command_stop, 500);
    EXPECT_EQ(stop.virtualserver_antiflood_points_needed_ip_ban, 600);

    TServerInfoResponse full;
    c.ServerInfo(full);
    EXPECT_EQ(full.virtualserver_antiflood_points_needed_kick, 250);
    EXPECT_EQ(full.virtualserver_antiflood_points_needed_ip_ban, 600);
    EXPECT_EQ(full.virtualserver_antiflood_points_needed_command_block, -1);
    EXPECT_EQ(full.virtualserver_antiflood_points_needed_ip_block, -1);
}

// After the greeting is used up, the second reply is only the ok line. ServerInfo does not throw
// on it and resets every field to the absent value of its type.
TEST_F(ServerProperties, AnErrorLineAloneGivesEveryTypesAbsentValue) {
    server.Reply(FakeServer::kOk).Reply(FakeServer::kOk);
    auto& c = Connect();
    c.ServerEdit("virtualserver_port", "1");  // takes the greeting, which heads the first reply
    TServerInfoResponse r;
    // Each preset differs from its type's absent value, so every reset below is visible: two
    // strings, three signed integers, one unsigned, two reals and two booleans.
    r.virtualserver_name = "old";
    r.virtualserver_status = "old";
    r.virtualserver_id = 4;
    r.virtualserver_channel_temp_delete_delay_default = 4;
    r.connection_bandwidth_received_last_minute_total = 4;
    r.virtualserver_download_quota = 4;
    r.virtualserver_total_ping = 4;
    r.virtualserver_priority_speaker_dimm_modificator = 4;
    r.virtualserver_autostart = true;
    r.virtualserver_ask_for_privilegekey = true;
    c.ServerInfo(r);
    EXPECT_EQ(r.virtualserver_name, "");
    EXPECT_EQ(r.virtualserver_status, "");
    EXPECT_EQ(r.virtualserver_id, -1);
    EXPECT_EQ(r.virtualserver_channel_temp_delete_delay_default, -1);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, -1);
    EXPECT_EQ(r.virtualserver_download_quota, 0u);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_ping, -1.0);
    EXPECT_DOUBLE_EQ(r.virtualserver_priority_speaker_dimm_modificator, -1.0);
    EXPECT_FALSE(r.virtualserver_autostart);
    EXPECT_FALSE(r.virtualserver_ask_for_privilegekey);
}

// An error reply throws TTS3Error before any field is written, so the preset fields keep their
// values. virtualserver_id was never set, so its -1 is the value a new record starts with.
TEST_F(ServerProperties, AnErrorReplyLeavesAPlainRecordAsItWas) {
    server.Reply("error id=1024 msg=invalid\\sserverID\n\r");
    auto& c = Connect();
    TServerInfoResponse r;
    r.virtualserver_name = "kept";
    r.virtualserver_port = 9987;
    r.virtualserver_download_quota = 7;
    EXPECT_THROW(c.ServerInfo(r), TTS3Error);
    EXPECT_EQ(r.virtualserver_name, "kept");
    EXPECT_EQ(r.virtualserver_port, 9987);
    EXPECT_EQ(r.virtualserver_download_quota, 7u);
    EXPECT_EQ(r.virtualserver_id, -1);
}

// The counters are integers, while packet loss and ping are reals, and a negative ping is read as
// is.
TEST_F(ServerProperties, ConnectionInfoReadsCountersAndReals) {
    server.Reply(WithOk(
        "connection_filetransfer_bandwidth_sent=1 connection_filetransfer_bandwidth_received=2 "
        "connection_filetransfer_bytes_sent_total=3 connection_filetransfer_bytes_received_total=4 "
        "connection_packets_sent_total=5 connection_bytes_sent_total=6 "
        "connection_packets_received_total=7 connection_bytes_received_total=8 "
        "connection_bandwidth_sent_last_second_total=9 "
        "connection_bandwidth_sent_last_minute_total=10 "
        "connection_bandwidth_received_last_second_total=11 "
        "connection_bandwidth_received_last_minute_total=12 connection_connected_time=86400000 "
        "connection_packetloss_total=0.0123 connection_ping=-0.5"));
    auto& c = Connect();
    TServerRequestConnectionInfoResponse r;
    c.ServerRequestConnectionInfo(r);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 1);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 2);
    EXPECT_EQ(r.connection_filetransfer_bytes_sent_total, 3);
    EXPECT_EQ(r.connection_filetransfer_bytes_received_total, 4);
    EXPECT_EQ(r.connection_packets_sent_total, 5);
    EXPECT_EQ(r.connection_bytes_sent_total, 6);
    EXPECT_EQ(r.connection_packets_received_total, 7);
    EXPECT_EQ(r.connection_bytes_received_total, 8);
    EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 9);
    EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 10);
    EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 11);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 12);
    // connected_time holds 86400000, a value past the 16-bit range, without loss.
    EXPECT_EQ(r.connection_connected_time, 86400000);
    EXPECT_DOUBLE_EQ(r.connection_packetloss_total, 0.0123);
    EXPECT_DOUBLE_EQ(r.connection_ping, -0.5);
}

}  // namespace
}  // namespace quorvell::testing
