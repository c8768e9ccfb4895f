#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct THostInfoResponse {
    std::int64_t instance_uptime = -1;
    std::int64_t host_timestamp_utc = -1;
    std::int64_t virtualservers_running_total = -1;
    std::int64_t virtualservers_total_maxclients = -1;
    std::int64_t virtualservers_total_clients_online = -1;
    std::int64_t virtualservers_total_channels_online = -1;
    std::int64_t connection_filetransfer_bandwidth_sent = -1;
    std::int64_t connection_filetransfer_bandwidth_received = -1;
    std::int64_t connection_filetransfer_bytes_sent_total = -1;
    std::int64_t connection_filetransfer_bytes_received_total = -1;
    std::int64_t connection_packets_sent_total = -1;
    std::int64_t connection_bytes_sent_total = -1;
    std::int64_t connection_packets_received_total = -1;
    std::int64_t connection_bytes_received_total = -1;
    std::int64_t connection_bandwidth_sent_last_second_total = -1;
    std::int64_t connection_bandwidth_sent_last_minute_total = -1;
    std::int64_t connection_bandwidth_received_last_second_total = -1;
    std::int64_t connection_bandwidth_received_last_minute_total = -1;
    static constexpr auto Fields() {
        using R = THostInfoResponse;
        return std::tuple{QV_FIELD(R, instance_uptime),
                          QV_FIELD(R, host_timestamp_utc),
                          QV_FIELD(R, virtualservers_running_total),
                          QV_FIELD(R, virtualservers_total_maxclients),
                          QV_FIELD(R, virtualservers_total_clients_online),
                          QV_FIELD(R, virtualservers_total_channels_online),
                          QV_FIELD(R, connection_filetransfer_bandwidth_sent),
                          QV_FIELD(R, connection_filetransfer_bandwidth_received),
                          QV_FIELD(R, connection_filetransfer_bytes_sent_total),
                          QV_FIELD(R, connection_filetransfer_bytes_received_total),
                          QV_FIELD(R, connection_packets_sent_total),
                          QV_FIELD(R, connection_bytes_sent_total),
                          QV_FIELD(R, connection_packets_received_total),
                          QV_FIELD(R, connection_bytes_received_total),
                          QV_FIELD(R, connection_bandwidth_sent_last_second_total),
                          QV_FIELD(R, connection_bandwidth_sent_last_minute_total),
                          QV_FIELD(R, connection_bandwidth_received_last_second_total),
                          QV_FIELD(R, connection_bandwidth_received_last_minute_total)};
    }
};

struct TInstanceInfoResponse {
    std::int64_t serverinstance_database_version = -1;
    std::int64_t serverinstance_filetransfer_port = -1;
    std::int64_t serverinstance_max_download_total_bandwidth = -1;
    std::int64_t serverinstance_max_upload_total_bandwidth = -1;
    std::int64_t serverinstance_guest_serverquery_group = -1;
    std::int64_t serverinstance_serverquery_flood_commands = -1;
    std::int64_t serverinstance_serverquery_flood_time = -1;
    std::int64_t serverinstance_serverquery_ban_time = -1;
    std::int64_t serverinstance_template_serveradmin_group = -1;
    std::int64_t serverinstance_template_serverdefault_group = -1;
    std::int64_t serverinstance_template_channeladmin_group = -1;
    std::int64_t serverinstance_template_channeldefault_group = -1;
    std::int64_t serverinstance_permissions_version = -1;
    std::int64_t serverinstance_pending_connections_per_ip = -1;
    static constexpr auto Fields() {
        using R = TInstanceInfoResponse;
        return std::tuple{QV_FIELD(R, serverinstance_database_version),
                          QV_FIELD(R, serverinstance_filetransfer_port),
                          QV_FIELD(R, serverinstance_max_download_total_bandwidth),
                          QV_FIELD(R, serverinstance_max_upload_total_bandwidth),
                          QV_FIELD(R, serverinstance_guest_serverquery_group),
                          QV_FIELD(R, serverinstance_serverquery_flood_commands),
                          QV_FIELD(R, serverinstance_serverquery_flood_time),
                          QV_FIELD(R, serverinstance_serverquery_ban_time),
                          QV_FIELD(R, serverinstance_template_serveradmin_group),
                          QV_FIELD(R, serverinstance_template_serverdefault_group),
                          QV_FIELD(R, serverinstance_template_channeladmin_group),
                          QV_FIELD(R, serverinstance_template_channeldefault_group),
                          QV_FIELD(R, serverinstance_permissions_version),
                          QV_FIELD(R, serverinstance_pending_connections_per_ip)};
    }
};

struct TBindingListResponse {
    std::vector<std::string> ip;
    static constexpr auto Fields() {
        using R = TBindingListResponse;
        return std::tuple{QV_FIELD(R, ip)};
    }
};

static_assert(
    FieldTablesComplete<THostInfoResponse, TInstanceInfoResponse, TBindingListResponse>());

}  // namespace quorvell
