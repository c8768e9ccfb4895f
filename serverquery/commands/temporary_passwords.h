/*
 * Declares the record a temporary-password list is read into, and checks its field table at
 * compile time.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

// Holds one vector per key of the list reply, seven in all; start, end and tcid are read as 64-bit
// integers.
struct TServerTempPasswordListResponse {
    std::vector<std::string> nickname;
    std::vector<std::string> uid;
    std::vector<std::string> desc;
    std::vector<std::string> pw_clear;
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> end;
    std::vector<std::int64_t> tcid;
    static constexpr auto Fields() {
        using R = TServerTempPasswordListResponse;
        return FieldTable{QV_FIELD(R, nickname), QV_FIELD(R, uid),   QV_FIELD(R, desc),
                          QV_FIELD(R, pw_clear), QV_FIELD(R, start), QV_FIELD(R, end),
                          QV_FIELD(R, tcid)};
    }
};

static_assert(FieldTablesComplete<TServerTempPasswordListResponse>());

}  // namespace quorvell
