/*
 * Benchmarks the reading of list and record replies with Google Benchmark. Three benches parse a
 * prebuilt line directly through ReadPermissionList, ReadList and ReadRecord. Three more make
 * whole client calls against a loopback FakeServer. The line builders produce N entries, where N
 * is the registered Arg. SetItemsProcessed turns each timing into entries per second. The loopback
 * benches fix their iteration count so the server holds exactly one queued reply for each call.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "QuorvellTS3A.h"
#include "fake_server.h"

namespace quorvell {
namespace {

using testing::FakeServer;
using testing::WithOk;

// A "permissionlist" data line as a server sends it: a few group lines, then one entry per
// permission with its name and description.
std::string PermissionListLine(std::int64_t permissions) {
    std::string line;
    // Eight group lines come first, with group_id_end 0, 40, up to 280; each ends with '|', so the
    // first permission needs no separator before it.
    for (int group = 0; group < 8; ++group)
        line += "group_id_end=" + std::to_string(group * 40) + " group_num_permissions=40|";
    for (std::int64_t i = 0; i < permissions; ++i) {
        if (i > 0) line += '|';
        // permid counts up from 4353; for i=2 this gives "permid=4355
        // permname=i_client_permission_number_2 permdesc=Some\sdescription...\s2", where "\s" is
        // an escaped space.
        line += "permid=" + std::to_string(4353 + i) + " permname=i_client_permission_number_" +
                std::to_string(i) + " permdesc=Some\\sdescription\\sof\\sthe\\spermission\\s" +
                std::to_string(i);
    }
    // With 0 permissions, only the eight group lines are returned.
    return line;
}

// The permissions of a group as "servergrouppermlist" gives them.
std::string GroupPermissionLine(std::int64_t permissions) {
    std::string line;
    for (std::int64_t i = 0; i < permissions; ++i) {
        if (i > 0) line += '|';
        // permvalue runs from -50 to 49 and permnegated alternates; i=7 gives permvalue=-43
        // permnegated=1.
        line += "permid=" + std::to_string(4353 + i) +
                " permvalue=" + std::to_string(i % 100 - 50) +
                " permnegated=" + std::to_string(i % 2) + " permskip=0";
    }
    return line;
}

std::string ServerInfoLine() {
    // A single record; keys with no '=' (such as virtualserver_hostmessage) carry empty values,
    // and "\/" and "\s" are escapes.
    std::string line =
        "virtualserver_unique_identifier=gNITtWtKs9+Uh3L4LKv8\\/YHsn5c= "
        "virtualserver_name=Quorvell\\sBenchmark virtualserver_welcomemessage=Welcome\\sto\\s"
        "[URL]www.teamspeak.com[\\/URL] virtualserver_platform=Linux "
        "virtualserver_version=3.13.7\\s[Build:\\s1655727713] virtualserver_maxclients=32 "
        "virtualserver_clientsonline=3 virtualserver_channelsonline=5 "
        "virtualserver_created=1577836800 virtualserver_uptime=86400 "
        "virtualserver_codec_encryption_mode=0 virtualserver_hostmessage "
        "virtualserver_hostmessage_mode=0 virtualserver_filebase=files\\/virtualserver_1 "
        "virtualserver_default_server_group=8 virtualserver_default_channel_group=8 "
        "virtualserver_flag_password=0 virtualserver_default_channel_admin_group=5 "
        "virtualserver_max_download_total_bandwidth=18446744073709551615 "
        "virtualserver_max_upload_total_bandwidth=18446744073709551615 "
        "virtualserver_hostbanner_url virtualserver_hostbanner_gfx_url "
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
        "virtualserver_upload_quota=18446744073709551615 virtualserver_month_bytes_downloaded=0 "
        "virtualserver_month_bytes_uploaded=0 virtualserver_total_bytes_downloaded=0 "
        "virtualserver_total_bytes_uploaded=0 virtualserver_port=9987 virtualserver_autostart=1 "
        "virtualserver_machine_id virtualserver_needed_identity_security_level=8 "
        "virtualserver_log_client=0 virtualserver_log_query=0 virtualserver_log_channel=0 "
        "virtualserver_log_permissions=1 virtualserver_log_server=0 "
        "virtualserver_log_filetransfer=0 virtualserver_min_client_version=1445512488 "
        "virtualserver_name_phonetic virtualserver_icon_id=0 virtualserver_reserved_slots=0 "
        "virtualserver_total_packetloss_speech=0.0000 "
        "virtualserver_total_packetloss_keepalive=0.0000 "
        "virtualserver_total_packetloss_control=0.0000 "
        "virtualserver_total_packetloss_total=0.0000 virtualserver_total_ping=0.0000 "
        "virtualserver_ip=0.0.0.0,\\s:: virtualserver_weblist_enabled=1 "
        "virtualserver_ask_for_privilegekey=0 virtualserver_hostbanner_mode=0 "
        "virtualserver_channel_temp_delete_delay_default=0 virtualserver_status=online";
    // Appends 24 counters, four each for file transfer, speech, keepalive, control, total and
    // bandwidth, each with the value 123456.
    for (const char* key : {"connection_filetransfer_bandwidth_sent",
                            "connection_filetransfer_bandwidth_received",
                            "connection_filetransfer_bytes_sent_total",
                            "connection_filetransfer_bytes_received_total",
                            "connection_packets_sent_speech",
                            "connection_bytes_sent_speech",
                            "connection_packets_received_speech",
                            "connection_bytes_received_speech",
                            "connection_packets_sent_keepalive",
                            "connection_bytes_sent_keepalive",
                            "connection_packets_received_keepalive",
                            "connection_bytes_received_keepalive",
                            "connection_packets_sent_control",
                            "connection_bytes_sent_control",
                            "connection_packets_received_control",
                            "connection_bytes_received_control",
                            "connection_packets_sent_total",
                            "connection_bytes_sent_total",
                            "connection_packets_received_total",
                            "connection_bytes_received_total",
                            "connection_bandwidth_sent_last_second_total",
                            "connection_bandwidth_sent_last_minute_total",
                            "connection_bandwidth_received_last_second_total",
                            "connection_bandwidth_received_last_minute_total"})
        line.append(" ").append(key).append("=123456");
    return line;
}

void ReadPermissionListLine(benchmark::State& state) {
    // The line is built once, outside the timed loop, so only the parse is measured.
    const std::string line = PermissionListLine(state.range(0));
    TPermissionListResponse response;
    for (auto _ : state) {
        ReadPermissionList(line, response);
        // DoNotOptimize on the parsed data keeps the compiler from dropping the parse as unused.
        benchmark::DoNotOptimize(response.permid.data());
    }
    // Items are iterations times entries, so the report shows permissions per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadPermissionListLine)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void ReadGroupPermissionLine(benchmark::State& state) {
    const std::string line = GroupPermissionLine(state.range(0));
    TGenericPermListResponse response;
    for (auto _ : state) {
        // The flags are passed exactly as the library defines them.
        ReadList(line, response, kAlways | kPermIds);
        benchmark::DoNotOptimize(response.permid.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadGroupPermissionLine)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void ReadServerInfoLine(benchmark::State& state) {
    const std::string line = ServerInfoLine();
    TServerInfoResponse response;
    for (auto _ : state) {
        ReadRecord(line, response);
        // No item count is set, since each iteration reads a single record.
        benchmark::DoNotOptimize(response.virtualserver_port);
    }
}
BENCHMARK(ReadServerInfoLine)->Unit(benchmark::kMicrosecond);

// Whole calls through a loopback server that has one reply ready for each iteration.
template <class Call>
void CallThroughLoopback(benchmark::State& state, const std::string& reply, Call call) {
    // The greeting is queued first, because the client reads it while connecting.
    FakeServer server;
    server.Send(FakeServer::kGreeting);
    // One reply is queued for every iteration the run may make; each call consumes one of them.
    for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) server.Reply(reply);
    // The client connects only after every reply is queued; the client and server are destroyed
    // when the function returns, after timing ends.
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) call(client);
}

void PermissionListCall(benchmark::State& state) {
    TPermissionListResponse response;
    // The reply is built once, before the server is set up.
    CallThroughLoopback(state, WithOk(PermissionListLine(state.range(0))),
                        [&](TQuorvellTS3& client) { client.PermissionList(false, response); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Real time is used because the call mostly waits on the socket. The fixed counts keep the work
// equal: 300×2000 and 3000×200 are both 600000 entries.
BENCHMARK(PermissionListCall)
    ->Arg(300)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PermissionListCall)
    ->Arg(3000)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void ServerGroupPermListCall(benchmark::State& state) {
    TGenericPermListResponse response;
    CallThroughLoopback(
        state, WithOk(GroupPermissionLine(state.range(0))),
        [&](TQuorvellTS3& client) { client.ServerGroupPermList(6, false, response); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ServerGroupPermListCall)
    ->Arg(300)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ServerGroupPermListCall)
    ->Arg(3000)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void ServerInfoCall(benchmark::State& state) {
    TServerInfoResponse response;
    CallThroughLoopback(state, WithOk(ServerInfoLine()),
                        [&](TQuorvellTS3& client) { client.ServerInfo(response); });
}
// A single record per call, so 5000 iterations with no item count.
BENCHMARK(ServerInfoCall)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvell
