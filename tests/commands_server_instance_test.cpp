/*
 * Tests the server instance commands against a scripted fake server. A table checks the exact
 * lines sent by host info, instance info, instance edit and binding list. Fixture tests check the
 * argument checks and how replies fill the records. InstanceEdit takes either one key and one
 * value or parallel lists of keys and values; keys go out as given and values are escaped. A key
 * missing from a reply sets a numeric field to -1, and a reply that is only the ok line resets
 * every field this way.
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
using Strings = std::vector<std::string>;

TEST(ServerInstanceCommands, SendTheirExactLines) {
    // Paired lists are joined as key=value in key order. With no keys the bare command is sent,
    // and values past the last key are dropped, as the third value shows.
    ExpectLinesSent({
        {"host info",
         [](TQuorvellTS3& c) {
             THostInfoResponse r;
             c.HostInfo(r);
         },
         "hostinfo"},
        {"instance info",
         [](TQuorvellTS3& c) {
             TInstanceInfoResponse r;
             c.InstanceInfo(r);
         },
         "instanceinfo"},
        {"one setting, value escaped, key as given",
         [](TQuorvellTS3& c) {
             // Only the value is escaped: a blank, a pipe and a slash become \s, \p and \/. The
             // key's underscores are written unchanged.
             c.InstanceEdit("serverinstance_guest_serverquery_group", "a b|c/d");
         },
         R"(instanceedit serverinstance_guest_serverquery_group=a\sb\pc\/d)"},
        {"one setting, empty value",
         [](TQuorvellTS3& c) { c.InstanceEdit("serverinstance_filetransfer_port", ""); },
         "instanceedit serverinstance_filetransfer_port="},
        {"no settings", [](TQuorvellTS3& c) { c.InstanceEdit(Strings{}, Strings{}); },
         "instanceedit"},
        {"several settings, negative value, surplus value ignored",
         [](TQuorvellTS3& c) {
             c.InstanceEdit(Strings{"serverinstance_serverquery_flood_commands",
                                    "serverinstance_serverquery_ban_time"},
                            Strings{"-1", "600", "surplus"});
         },
         "instanceedit serverinstance_serverquery_flood_commands=-1 "
         "serverinstance_serverquery_ban_time=600"},
        {"binding list",
         [](TQuorvellTS3& c) {
             TBindingListResponse r;
             c.BindingList(r);
         },
         "bindinglist"},
    });
}

using ServerInstance = ClientTest;

// Both refused calls throw std::invalid_argument before anything goes out: the first has fewer
// values than keys, and the second has a key with = and a blank. Received then holds only the line
// of the valid call, which the single scripted reply answers.
TEST_F(ServerInstance, InstanceEditRefusesMissingValuesAndForeignKeysBeforeSending) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    EXPECT_THROW(c.InstanceEdit(Strings{"serverinstance_filetransfer_port",
                                        "serverinstance_serverquery_ban_time"},
                                Strings{"30033"}),
                 std::invalid_argument);
    // A key is sent unescaped, so one with a blank could smuggle in a parameter of its own.
    EXPECT_THROW(c.InstanceEdit("serverinstance_serverquery_ban_time=1 x", "2"),
                 std::invalid_argument);
    c.InstanceEdit("serverinstance_serverquery_ban_time", "5");
    EXPECT_THAT(server.Received(),
                ElementsAre("instanceedit serverinstance_serverquery_ban_time=5"));
}

// Counters are read up to 9223372036854775807, the largest signed 64-bit value, and a negative
// counter is read as is.
TEST_F(ServerInstance, HostInfoReadsEveryCounterAndMissingKeysGiveMinusOne) {
    server.Reply(
        WithOk("instance_uptime=1203 host_timestamp_utc=1700000000 virtualservers_running_total=2 "
               "virtualservers_total_maxclients=64 virtualservers_total_clients_online=3 "
               "virtualservers_total_channels_online=9 connection_filetransfer_bandwidth_sent=0 "
               "connection_filetransfer_bandwidth_received=12 "
               "connection_filetransfer_bytes_sent_total=617 "
               "connection_filetransfer_bytes_received_total=9223372036854775807 "
               "connection_packets_sent_total=355 connection_bytes_sent_total=27897 "
               "connection_packets_received_total=353 connection_bytes_received_total=20530 "
               "connection_bandwidth_sent_last_second_total=81 "
               "connection_bandwidth_sent_last_minute_total=92 "
               "connection_bandwidth_received_last_second_total=-83"));
    auto& c = Connect();
    THostInfoResponse r;
    // The caller's 5 is overwritten, because a key missing from the reply sets its field to -1
    // rather than leaving it.
    r.connection_bandwidth_received_last_minute_total = 5;
    c.HostInfo(r);
    EXPECT_EQ(r.instance_uptime, 1203);
    EXPECT_EQ(r.host_timestamp_utc, 1700000000);
    EXPECT_EQ(r.virtualservers_running_total, 2);
    EXPECT_EQ(r.virtualservers_total_maxclients, 64);
    EXPECT_EQ(r.virtualservers_total_clients_online, 3);
    EXPECT_EQ(r.virtualservers_total_channels_online, 9);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 0);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 12);
    EXPECT_EQ(r.connection_filetransfer_bytes_sent_total, 617);
    EXPECT_EQ(r.connection_filetransfer_bytes_received_total, 9223372036854775807);
    EXPECT_EQ(r.connection_packets_sent_total, 355);
    EXPECT_EQ(r.connection_bytes_sent_total, 27897);
    EXPECT_EQ(r.connection_packets_received_total, 353);
    EXPECT_EQ(r.connection_bytes_received_total, 20530);
    EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 81);
    EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 92);
    EXPECT_EQ(r.connection_bandwidth_received_last_second_total, -83);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, -1);
}

// The first reply carries every setting. The second is only the ok line, after which the numeric
// fields read -1.
TEST_F(ServerInstance, InstanceInfoReadsEverySettingAndAnErrorLineAloneGivesMinusOne) {
    server
        .Reply(WithOk(
            "serverinstance_database_version=26 serverinstance_filetransfer_port=30033 "
            "serverinstance_max_download_total_bandwidth=18446744073709551615 "
            "serverinstance_max_upload_total_bandwidth=1024 "
            "serverinstance_guest_serverquery_group=1 serverinstance_serverquery_flood_commands=50 "
            "serverinstance_serverquery_flood_time=3 serverinstance_serverquery_ban_time=600 "
            "serverinstance_template_serveradmin_group=3 "
            "serverinstance_template_serverdefault_group=5 "
            "serverinstance_template_channeladmin_group=1 "
            "serverinstance_template_channeldefault_group=4 serverinstance_permissions_version=19 "
            "serverinstance_pending_connections_per_ip=0"))
        .Reply(FakeServer::kOk);
    auto& c = Connect();
    TInstanceInfoResponse r;
    c.InstanceInfo(r);
    EXPECT_EQ(r.serverinstance_database_version, 26);
    EXPECT_EQ(r.serverinstance_filetransfer_port, 30033);
    // Out of the signed range: not a number to the signed reader, and it ends no line here.
    EXPECT_EQ(r.serverinstance_max_download_total_bandwidth, 0);
    // The fields after the out-of-range bandwidth are still read, 1024 here, so one bad number
    // spoils only its own field.
    EXPECT_EQ(r.serverinstance_max_upload_total_bandwidth, 1024);
    EXPECT_EQ(r.serverinstance_guest_serverquery_group, 1);
    EXPECT_EQ(r.serverinstance_serverquery_flood_commands, 50);
    EXPECT_EQ(r.serverinstance_serverquery_flood_time, 3);
    EXPECT_EQ(r.serverinstance_serverquery_ban_time, 600);
    EXPECT_EQ(r.serverinstance_template_serveradmin_group, 3);
    EXPECT_EQ(r.serverinstance_template_serverdefault_group, 5);
    EXPECT_EQ(r.serverinstance_template_channeladmin_group, 1);
    EXPECT_EQ(r.serverinstance_template_channeldefault_group, 4);
    EXPECT_EQ(r.serverinstance_permissions_version, 19);
    EXPECT_EQ(r.serverinstance_pending_connections_per_ip, 0);

    // The same record that held values from the first call is reset, so nothing carries over from
    // one call to the next.
    c.InstanceInfo(r);
    EXPECT_EQ(r.serverinstance_database_version, -1);
    EXPECT_EQ(r.serverinstance_filetransfer_port, -1);
    EXPECT_EQ(r.serverinstance_pending_connections_per_ip, -1);
}

// Each |-separated entry gives one ip, and an entry without ip, here port=1, gives an empty
// string. A reply that is only the ok line leaves the list empty, not holding one blank entry.
TEST_F(ServerInstance, BindingListGivesOneAddressPerEntryAndNoneForAnErrorLineAlone) {
    server.Reply(WithOk("ip=0.0.0.0|ip=::|port=1")).Reply(FakeServer::kOk);
    auto& c = Connect();
    TBindingListResponse r;
    c.BindingList(r);
    EXPECT_THAT(r.ip, ElementsAre("0.0.0.0", "::", ""));
    c.BindingList(r);
    EXPECT_THAT(r.ip, IsEmpty());
}

}  // namespace
}  // namespace quorvell::testing
