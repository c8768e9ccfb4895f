/*
 * Declares the two records a log view is read into, one for each reply layout, and checks both
 * field tables at compile time.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TLogViewResponse {
    std::vector<std::int64_t> timestamp;
    std::vector<std::uint8_t> level;
    std::vector<std::string> channel;
    std::vector<std::string> msg;
    static constexpr auto Fields() {
        using R = TLogViewResponse;
        return FieldTable{QV_FIELD(R, timestamp), QV_FIELD(R, level), QV_FIELD(R, channel),
                          QV_FIELD(R, msg)};
    }
};

// The position layout of "logview": two values given once, then one log line per entry.
struct TLogView301Response {
    std::int64_t last_pos = -1;
    std::int64_t file_size = -1;
    std::vector<std::string> l;
    // Kept apart from Fields(), so the two values given once are not read as list columns; both
    // stay at -1 until read.
    static constexpr auto HeadFields() {
        using R = TLogView301Response;
        return FieldTable{QV_FIELD(R, last_pos), QV_FIELD(R, file_size)};
    }
    static constexpr auto Fields() {
        using R = TLogView301Response;
        return FieldTable{QV_FIELD(R, l)};
    }
};

static_assert(FieldTablesComplete<TLogViewResponse, TLogView301Response>());

}  // namespace quorvell
