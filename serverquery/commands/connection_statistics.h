/*
 * Declares two reusable groups of connection statistics. Each is a plain struct with -1 defaults
 * and a constexpr Fields() table in member order. A record that carries one of these runs derives
 * from the struct and joins its Fields() into its own table with JoinFields, as
 * TClientInfoResponse does with ConnectionTotals. Each run's keys are therefore declared in one
 * place only.
 */
#pragma once

#include <cstdint>

#include "../fields.h"

// Runs of connection-statistics fields that several replies carry alike, each declared once; the
// records of "hostinfo", "serverinfo", "serverrequestconnectioninfo" and "clientinfo" are joined
// from them.
namespace quorvell::detail {

// Holds both bandwidth values and both byte totals. ClientInfoHead declares only the two bandwidth
// fields itself and does not derive from this struct.
struct FileTransferTraffic {
    std::int64_t connection_filetransfer_bandwidth_sent = -1;
    std::int64_t connection_filetransfer_bandwidth_received = -1;
    std::int64_t connection_filetransfer_bytes_sent_total = -1;
    std::int64_t connection_filetransfer_bytes_received_total = -1;
    static constexpr auto Fields() {
        using R = FileTransferTraffic;
        return FieldTable{QV_FIELD(R, connection_filetransfer_bandwidth_sent),
                          QV_FIELD(R, connection_filetransfer_bandwidth_received),
                          QV_FIELD(R, connection_filetransfer_bytes_sent_total),
                          QV_FIELD(R, connection_filetransfer_bytes_received_total)};
    }
};

// Holds eight totals: packets and bytes, sent before received, then bandwidth per second and per
// minute for each direction. The table keeps this member order.
struct ConnectionTotals {
    std::int64_t connection_packets_sent_total = -1;
    std::int64_t connection_bytes_sent_total = -1;
    std::int64_t connection_packets_received_total = -1;
    std::int64_t connection_bytes_received_total = -1;
    std::int64_t connection_bandwidth_sent_last_second_total = -1;
    std::int64_t connection_bandwidth_sent_last_minute_total = -1;
    std::int64_t connection_bandwidth_received_last_second_total = -1;
    std::int64_t connection_bandwidth_received_last_minute_total = -1;
    static constexpr auto Fields() {
        using R = ConnectionTotals;
        return FieldTable{QV_FIELD(R, connection_packets_sent_total),
                          QV_FIELD(R, connection_bytes_sent_total),
                          QV_FIELD(R, connection_packets_received_total),
                          QV_FIELD(R, connection_bytes_received_total),
                          QV_FIELD(R, connection_bandwidth_sent_last_second_total),
                          QV_FIELD(R, connection_bandwidth_sent_last_minute_total),
                          QV_FIELD(R, connection_bandwidth_received_last_second_total),
                          QV_FIELD(R, connection_bandwidth_received_last_minute_total)};
    }
};

}  // namespace quorvell::detail
