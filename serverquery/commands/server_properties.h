/*
 * Declares the records that a serverinfo reply and a connection-info reply are read into, each
 * with a constexpr Fields() table built from QV_FIELD entries. The detail structs hold runs of
 * reply keys. Each public response inherits the runs it carries and joins their tables with
 * JoinFields in the same order as its base list, so one declaration of a field serves several
 * forms. Members start at -1, -1.0, 0, false or empty. The static_assert at the end checks all
 * five public records at compile time.
 */
#pragma once

#include <cstdint>
#include <string>

#include "../fields.h"
#include "connection_statistics.h"

namespace quorvell {

// The "serverinfo" records differ only in the flood-protection thresholds they hold, so they are
// assembled from these runs of fields, each declared once, in the reply table's order.
namespace detail {

// Everything up to the flood-protection tick reduction, which every form holds.
struct ServerInfoHead {
    std::string virtualserver_unique_identifier;
    std::string virtualserver_name;
    std::string virtualserver_welcomemessage;
    std::string virtualserver_platform;
    std::string virtualserver_version;
    // Signed counts and ids start at -1, so after a read a member still at -1 marks a key the
    // reply left out, as long as the server never sends -1 for it.
    std::int64_t virtualserver_maxclients = -1;
    // Strings start empty, so a missing key and a key sent with an empty value read the same.
    std::string virtualserver_password;
    std::int64_t virtualserver_clientsonline = -1;
    std::int64_t virtualserver_channelsonline = -1;
    std::int64_t virtualserver_created = -1;
    std::int64_t virtualserver_uptime = -1;
    std::int64_t virtualserver_codec_encryption_mode = -1;
    std::string virtualserver_hostmessage;
    std::int64_t virtualserver_hostmessage_mode = -1;
    std::string virtualserver_filebase;
    std::int64_t virtualserver_default_server_group = -1;
    std::int64_t virtualserver_default_channel_group = -1;
    std::int64_t virtualserver_flag_password = -1;
    std::int64_t virtualserver_default_channel_admin_group = -1;
    // Unsigned members cannot hold -1, so they start at 0; a bandwidth of 0 after reading may come
    // from a sent 0 or from no key at all.
    std::uint64_t virtualserver_max_download_total_bandwidth = 0;
    std::uint64_t virtualserver_max_upload_total_bandwidth = 0;
    std::string virtualserver_hostbanner_url;
    std::string virtualserver_hostbanner_gfx_url;
    std::int64_t virtualserver_hostbanner_gfx_interval = -1;
    std::int64_t virtualserver_complain_autoban_count = -1;
    std::int64_t virtualserver_complain_autoban_time = -1;
    std::int64_t virtualserver_complain_remove_time = -1;
    std::int64_t virtualserver_min_clients_in_channel_before_forced_silence = -1;
    // Floating-point members start at -1.0, in the same way as the signed integers.
    double virtualserver_priority_speaker_dimm_modificator = -1.0;
    std::int64_t virtualserver_id = -1;
    // Last member of the head; in each response's JoinFields call, the flood-threshold run the
    // response inherits comes right after it.
    std::int64_t virtualserver_antiflood_points_tick_reduce = -1;
    // Returns one QV_FIELD entry per member, in declaration order; since every serverinfo form
    // joins this table, moving an entry here moves it in all four.
    static constexpr auto Fields() {
        using R = ServerInfoHead;
        // R names this struct, so each entry refers to a member of the run where it is declared.
        return FieldTable{QV_FIELD(R, virtualserver_unique_identifier),
                          QV_FIELD(R, virtualserver_name),
                          QV_FIELD(R, virtualserver_welcomemessage),
                          QV_FIELD(R, virtualserver_platform),
                          QV_FIELD(R, virtualserver_version),
                          QV_FIELD(R, virtualserver_maxclients),
                          QV_FIELD(R, virtualserver_password),
                          QV_FIELD(R, virtualserver_clientsonline),
                          QV_FIELD(R, virtualserver_channelsonline),
                          QV_FIELD(R, virtualserver_created),
                          QV_FIELD(R, virtualserver_uptime),
                          QV_FIELD(R, virtualserver_codec_encryption_mode),
                          QV_FIELD(R, virtualserver_hostmessage),
                          QV_FIELD(R, virtualserver_hostmessage_mode),
                          QV_FIELD(R, virtualserver_filebase),
                          QV_FIELD(R, virtualserver_default_server_group),
                          QV_FIELD(R, virtualserver_default_channel_group),
                          QV_FIELD(R, virtualserver_flag_password),
                          QV_FIELD(R, virtualserver_default_channel_admin_group),
                          QV_FIELD(R, virtualserver_max_download_total_bandwidth),
                          QV_FIELD(R, virtualserver_max_upload_total_bandwidth),
                          QV_FIELD(R, virtualserver_hostbanner_url),
                          QV_FIELD(R, virtualserver_hostbanner_gfx_url),
                          QV_FIELD(R, virtualserver_hostbanner_gfx_interval),
                          QV_FIELD(R, virtualserver_complain_autoban_count),
                          QV_FIELD(R, virtualserver_complain_autoban_time),
                          QV_FIELD(R, virtualserver_complain_remove_time),
                          QV_FIELD(R, virtualserver_min_clients_in_channel_before_forced_silence),
                          QV_FIELD(R, virtualserver_priority_speaker_dimm_modificator),
                          QV_FIELD(R, virtualserver_id),
                          QV_FIELD(R, virtualserver_antiflood_points_tick_reduce)};
    }
};

// Joined by TServerInfoResponse and TServerInfoKickBanResponse, right after the head in both.
struct ServerInfoKickBanFlood {
    std::int64_t virtualserver_antiflood_points_needed_warning = -1;
    std::int64_t virtualserver_antiflood_points_needed_kick = -1;
    std::int64_t virtualserver_antiflood_points_needed_ban = -1;
    std::int64_t virtualserver_antiflood_ban_time = -1;
    static constexpr auto Fields() {
        using R = ServerInfoKickBanFlood;
        return FieldTable{QV_FIELD(R, virtualserver_antiflood_points_needed_warning),
                          QV_FIELD(R, virtualserver_antiflood_points_needed_kick),
                          QV_FIELD(R, virtualserver_antiflood_points_needed_ban),
                          QV_FIELD(R, virtualserver_antiflood_ban_time)};
    }
};

// Joined by the full response after the kick/ban run, and by TServerInfoCommandStopResponse
// directly after the head.
struct ServerInfoCommandStopFlood {
    std::int64_t virtualserver_antiflood_points_needed_command_stop = -1;
    std::int64_t virtualserver_antiflood_points_needed_ip_ban = -1;
    static constexpr auto Fields() {
        using R = ServerInfoCommandStopFlood;
        return FieldTable{QV_FIELD(R, virtualserver_antiflood_points_needed_command_stop),
                          QV_FIELD(R, virtualserver_antiflood_points_needed_ip_ban)};
    }
};

// Last of the three flood runs in the full response; directly after the head in
// TServerInfoCommandBlockResponse.
struct ServerInfoCommandBlockFlood {
    std::int64_t virtualserver_antiflood_points_needed_command_block = -1;
    std::int64_t virtualserver_antiflood_points_needed_ip_block = -1;
    static constexpr auto Fields() {
        using R = ServerInfoCommandBlockFlood;
        return FieldTable{QV_FIELD(R, virtualserver_antiflood_points_needed_command_block),
                          QV_FIELD(R, virtualserver_antiflood_points_needed_ip_block)};
    }
};

// Shared by all four serverinfo forms, right after their flood-threshold runs; its 35 fields make
// up the largest run of each record.
struct ServerInfoBody {
    std::int64_t virtualserver_client_connections = -1;
    std::int64_t virtualserver_query_client_connections = -1;
    std::string virtualserver_hostbutton_tooltip;
    std::string virtualserver_hostbutton_url;
    std::string virtualserver_hostbutton_gfx_url;
    std::int64_t virtualserver_queryclientsonline = -1;
    // Unsigned like the bandwidth limits, so an absent quota reads as 0, while the byte counters
    // below are signed and stay at -1 when absent.
    std::uint64_t virtualserver_download_quota = 0;
    std::uint64_t virtualserver_upload_quota = 0;
    std::int64_t virtualserver_month_bytes_downloaded = -1;
    std::int64_t virtualserver_month_bytes_uploaded = -1;
    std::int64_t virtualserver_total_bytes_downloaded = -1;
    std::int64_t virtualserver_total_bytes_uploaded = -1;
    std::int64_t virtualserver_port = -1;
    // Booleans start false, so after reading, false may stand for a missing key as well as for a
    // sent false value.
    bool virtualserver_autostart = false;
    std::string virtualserver_machine_id;
    std::int64_t virtualserver_needed_identity_security_level = -1;
    std::int64_t virtualserver_log_client = -1;
    std::int64_t virtualserver_log_query = -1;
    std::int64_t virtualserver_log_channel = -1;
    std::int64_t virtualserver_log_permissions = -1;
    std::int64_t virtualserver_log_server = -1;
    std::int64_t virtualserver_log_filetransfer = -1;
    std::int64_t virtualserver_min_client_version = -1;
    std::string virtualserver_name_phonetic;
    std::int64_t virtualserver_icon_id = -1;
    std::int64_t virtualserver_reserved_slots = -1;
    // The packet-loss and ping figures are doubles and start at -1.0, like the priority-speaker
    // value in the head.
    double virtualserver_total_packetloss_speech = -1.0;
    double virtualserver_total_packetloss_keepalive = -1.0;
    double virtualserver_total_packetloss_control = -1.0;
    double virtualserver_total_packetloss_total = -1.0;
    double virtualserver_total_ping = -1.0;
    std::string virtualserver_ip;
    bool virtualserver_weblist_enabled = false;
    bool virtualserver_ask_for_privilegekey = false;
    std::int64_t virtualserver_hostbanner_mode = -1;
    // Lists all 35 members in declared order; after them comes either the delete-delay run (full
    // form only) or the tail.
    static constexpr auto Fields() {
        using R = ServerInfoBody;
        return FieldTable{QV_FIELD(R, virtualserver_client_connections),
                          QV_FIELD(R, virtualserver_query_client_connections),
                          QV_FIELD(R, virtualserver_hostbutton_tooltip),
                          QV_FIELD(R, virtualserver_hostbutton_url),
                          QV_FIELD(R, virtualserver_hostbutton_gfx_url),
                          QV_FIELD(R, virtualserver_queryclientsonline),
                          QV_FIELD(R, virtualserver_download_quota),
                          QV_FIELD(R, virtualserver_upload_quota),
                          QV_FIELD(R, virtualserver_month_bytes_downloaded),
                          QV_FIELD(R, virtualserver_month_bytes_uploaded),
                          QV_FIELD(R, virtualserver_total_bytes_downloaded),
                          QV_FIELD(R, virtualserver_total_bytes_uploaded),
                          QV_FIELD(R, virtualserver_port),
                          QV_FIELD(R, virtualserver_autostart),
                          QV_FIELD(R, virtualserver_machine_id),
                          QV_FIELD(R, virtualserver_needed_identity_security_level),
                          QV_FIELD(R, virtualserver_log_client),
                          QV_FIELD(R, virtualserver_log_query),
                          QV_FIELD(R, virtualserver_log_channel),
                          QV_FIELD(R, virtualserver_log_permissions),
                          QV_FIELD(R, virtualserver_log_server),
                          QV_FIELD(R, virtualserver_log_filetransfer),
                          QV_FIELD(R, virtualserver_min_client_version),
                          QV_FIELD(R, virtualserver_name_phonetic),
                          QV_FIELD(R, virtualserver_icon_id),
                          QV_FIELD(R, virtualserver_reserved_slots),
                          QV_FIELD(R, virtualserver_total_packetloss_speech),
                          QV_FIELD(R, virtualserver_total_packetloss_keepalive),
                          QV_FIELD(R, virtualserver_total_packetloss_control),
                          QV_FIELD(R, virtualserver_total_packetloss_total),
                          QV_FIELD(R, virtualserver_total_ping),
                          QV_FIELD(R, virtualserver_ip),
                          QV_FIELD(R, virtualserver_weblist_enabled),
                          QV_FIELD(R, virtualserver_ask_for_privilegekey),
                          QV_FIELD(R, virtualserver_hostbanner_mode)};
    }
};

// Only TServerInfoResponse joins this run, between the body and the tail; the three narrower forms
// leave it out, so their tables lack this key.
struct ServerInfoTempDeleteDelay {
    std::int64_t virtualserver_channel_temp_delete_delay_default = -1;
    static constexpr auto Fields() {
        using R = ServerInfoTempDeleteDelay;
        return FieldTable{QV_FIELD(R, virtualserver_channel_temp_delete_delay_default)};
    }
};

// Opens the tail; with a single entry, the table names the type directly instead of through an
// alias.
struct ServerInfoStatus {
    std::string virtualserver_status;
    static constexpr auto Fields() {
        return FieldTable{QV_FIELD(ServerInfoStatus, virtualserver_status)};
    }
};

// Twelve counters: three kinds (speech, keepalive, control), each with packets and bytes, both
// sent and received, giving 3 x 2 x 2 = 12, listed kind by kind.
struct ServerInfoTrafficByKind {
    std::int64_t connection_packets_sent_speech = -1;
    std::int64_t connection_bytes_sent_speech = -1;
    std::int64_t connection_packets_received_speech = -1;
    std::int64_t connection_bytes_received_speech = -1;
    std::int64_t connection_packets_sent_keepalive = -1;
    std::int64_t connection_bytes_sent_keepalive = -1;
    std::int64_t connection_packets_received_keepalive = -1;
    std::int64_t connection_bytes_received_keepalive = -1;
    std::int64_t connection_packets_sent_control = -1;
    std::int64_t connection_bytes_sent_control = -1;
    std::int64_t connection_packets_received_control = -1;
    std::int64_t connection_bytes_received_control = -1;
    static constexpr auto Fields() {
        using R = ServerInfoTrafficByKind;
        return FieldTable{QV_FIELD(R, connection_packets_sent_speech),
                          QV_FIELD(R, connection_bytes_sent_speech),
                          QV_FIELD(R, connection_packets_received_speech),
                          QV_FIELD(R, connection_bytes_received_speech),
                          QV_FIELD(R, connection_packets_sent_keepalive),
                          QV_FIELD(R, connection_bytes_sent_keepalive),
                          QV_FIELD(R, connection_packets_received_keepalive),
                          QV_FIELD(R, connection_bytes_received_keepalive),
                          QV_FIELD(R, connection_packets_sent_control),
                          QV_FIELD(R, connection_bytes_sent_control),
                          QV_FIELD(R, connection_packets_received_control),
                          QV_FIELD(R, connection_bytes_received_control)};
    }
};

// The file-transfer traffic and the connection totals, which other replies carry too, stand on
// either side of the traffic by kind.
struct ServerInfoTail : ServerInfoStatus,
                        FileTransferTraffic,
                        ServerInfoTrafficByKind,
                        ConnectionTotals {
    // Yields the status, then the file-transfer traffic, then traffic by kind, then the connection
    // totals; the file-transfer and totals runs are the same ones the connection-info record
    // reuses.
    static constexpr auto Fields() {
        return JoinFields(ServerInfoStatus::Fields(), FileTransferTraffic::Fields(),
                          ServerInfoTrafficByKind::Fields(), ConnectionTotals::Fields());
    }
};
}  // namespace detail

// Every key "serverinfo" can carry; keys a server does not send keep their absent values.
struct TServerInfoResponse : detail::ServerInfoHead,
                             detail::ServerInfoKickBanFlood,
                             detail::ServerInfoCommandStopFlood,
                             detail::ServerInfoCommandBlockFlood,
                             detail::ServerInfoBody,
                             detail::ServerInfoTempDeleteDelay,
                             detail::ServerInfoTail {
    // Joins every run in base-class order: 31 head fields, 4 + 2 + 2 flood fields, 35 body fields
    // and the one delete-delay field put the tail after 75 entries.
    static constexpr auto Fields() {
        return JoinFields(ServerInfoHead::Fields(), ServerInfoKickBanFlood::Fields(),
                          ServerInfoCommandStopFlood::Fields(),
                          ServerInfoCommandBlockFlood::Fields(), ServerInfoBody::Fields(),
                          ServerInfoTempDeleteDelay::Fields(), ServerInfoTail::Fields());
    }
};

// Flood protection by points needed for a warning, a kick and a ban.
struct TServerInfoKickBanResponse : detail::ServerInfoHead,
                                    detail::ServerInfoKickBanFlood,
                                    detail::ServerInfoBody,
                                    detail::ServerInfoTail {
    // Head, kick/ban run, body and tail: 31 + 4 + 35 = 70 entries come before the tail.
    static constexpr auto Fields() {
        return JoinFields(ServerInfoHead::Fields(), ServerInfoKickBanFlood::Fields(),
                          ServerInfoBody::Fields(), ServerInfoTail::Fields());
    }
};

// Flood protection by points needed to stop a command and to ban an IP.
struct TServerInfoCommandStopResponse : detail::ServerInfoHead,
                                        detail::ServerInfoCommandStopFlood,
                                        detail::ServerInfoBody,
                                        detail::ServerInfoTail {
    // Same layout with the two command-stop fields: 31 + 2 + 35 = 68 entries before the tail.
    static constexpr auto Fields() {
        return JoinFields(ServerInfoHead::Fields(), ServerInfoCommandStopFlood::Fields(),
                          ServerInfoBody::Fields(), ServerInfoTail::Fields());
    }
};

// Flood protection by points needed to block a command and to block an IP.
struct TServerInfoCommandBlockResponse : detail::ServerInfoHead,
                                         detail::ServerInfoCommandBlockFlood,
                                         detail::ServerInfoBody,
                                         detail::ServerInfoTail {
    // As the command-stop form, but with the command-block pair in its place: again 68 entries
    // before the tail.
    static constexpr auto Fields() {
        return JoinFields(ServerInfoHead::Fields(), ServerInfoCommandBlockFlood::Fields(),
                          ServerInfoBody::Fields(), ServerInfoTail::Fields());
    }
};

// Reuses only the file-transfer and totals runs of the serverinfo tail, without its status and
// per-kind traffic, and adds three fields of its own.
struct TServerRequestConnectionInfoResponse : detail::FileTransferTraffic,
                                              detail::ConnectionTotals {
    std::int64_t connection_connected_time = -1;
    double connection_packetloss_total = -1.0;
    double connection_ping = -1.0;
    static constexpr auto Fields() {
        using R = TServerRequestConnectionInfoResponse;
        // The inline FieldTable puts the three own fields after both inherited runs, so they come
        // last in the joined table.
        return JoinFields(
            FileTransferTraffic::Fields(), ConnectionTotals::Fields(),
            FieldTable{QV_FIELD(R, connection_connected_time),
                       QV_FIELD(R, connection_packetloss_total), QV_FIELD(R, connection_ping)});
    }
};

// Fails the build when FieldTablesComplete yields false for any of the five responses, so a change
// to a member or to a Fields() table is checked whenever this header compiles.
static_assert(FieldTablesComplete<TServerInfoResponse, TServerInfoKickBanResponse,
                                  TServerInfoCommandStopResponse, TServerInfoCommandBlockResponse,
                                  TServerRequestConnectionInfoResponse>());

}  // namespace quorvell
