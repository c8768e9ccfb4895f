/*
 * Declares the records read from the instance-level replies, plus the flood limit that
 * PaceFromServer returns. The hostinfo record joins three parts through JoinFields. The fields
 * shown here start at -1, so a value the server never supplies stays -1. TServerFloodLimit keeps
 * the two raw instanceinfo values that PaceFromServer copies, not the values it paces with,
 * together with whether they were used.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"
#include "connection_statistics.h"

namespace quorvell {

namespace detail {

// What "hostinfo" reports of the instance, before its connection statistics.
struct HostInfoHead {
    // -1 marks a value the reply did not carry.
    std::int64_t instance_uptime = -1;
    std::int64_t host_timestamp_utc = -1;
    std::int64_t virtualservers_running_total = -1;
    std::int64_t virtualservers_total_maxclients = -1;
    std::int64_t virtualservers_total_clients_online = -1;
    std::int64_t virtualservers_total_channels_online = -1;
    static constexpr auto Fields() {
        using R = HostInfoHead;
        return FieldTable{QV_FIELD(R, instance_uptime),
                          QV_FIELD(R, host_timestamp_utc),
                          QV_FIELD(R, virtualservers_running_total),
                          QV_FIELD(R, virtualservers_total_maxclients),
                          QV_FIELD(R, virtualservers_total_clients_online),
                          QV_FIELD(R, virtualservers_total_channels_online)};
    }
};

}  // namespace detail

// Holds the fields of all three bases, and its Fields() concatenates their three tables into one
// for ReadRecord.
struct THostInfoResponse : detail::HostInfoHead,
                           detail::FileTransferTraffic,
                           detail::ConnectionTotals {
    static constexpr auto Fields() {
        return JoinFields(HostInfoHead::Fields(), FileTransferTraffic::Fields(),
                          ConnectionTotals::Fields());
    }
};

// PaceFromServer reads the flood commands and flood time from here. When instanceinfo is refused,
// both keep -1.
struct TInstanceInfoResponse {
    std::int64_t serverinstance_database_version = -1;
    std::int64_t serverinstance_filetransfer_port = -1;
    std::int64_t serverinstance_max_download_total_bandwidth = -1;
    std::int64_t serverinstance_max_upload_total_bandwidth = -1;
    std::int64_t serverinstance_guest_serverquery_group = -1;
    // Copied unclamped into TServerFloodLimit. Only FFloodCommands is capped at the int32 maximum.
    std::int64_t serverinstance_serverquery_flood_commands = -1;
    // In seconds. When used, PaceFromServer multiplies it by 1000 for FFloodWindowMs.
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
        return FieldTable{QV_FIELD(R, serverinstance_database_version),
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

// What PaceFromServer read from instanceinfo: the server's limit on query commands, -1 for a
// value it did not send (or when the query user may not read them), and whether the limit paces
// the commands; if not, a server's default does (10 commands within 3 seconds).
struct TServerFloodLimit {
    // The raw value as received, so a count above the int32 maximum shows here even though pacing
    // uses the capped count.
    std::int64_t serverinstance_serverquery_flood_commands = -1;
    std::int64_t serverinstance_serverquery_flood_time = -1;  // seconds
    // Set from IsUsableFloodLimit, and so also false when the reply never arrived and both values
    // are still -1.
    bool used = false;

    // The server named a limit, but not one a client can keep to.
    bool OutOfBounds() const {
        // For example, with used false and commands 20 this returns true whatever the time value
        // is. With both values at -1 it returns false, since nothing was named.
        return !used && (serverinstance_serverquery_flood_commands != -1 ||
                         serverinstance_serverquery_flood_time != -1);
    }
};

// Filled by BindingList, with one ip entry per row of the reply.
struct TBindingListResponse {
    std::vector<std::string> ip;
    static constexpr auto Fields() {
        using R = TBindingListResponse;
        return FieldTable{QV_FIELD(R, ip)};
    }
};

static_assert(
    FieldTablesComplete<THostInfoResponse, TInstanceInfoResponse, TBindingListResponse>());

}  // namespace quorvell
