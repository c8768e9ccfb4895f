/*
 * Declares the records filled by customsearch and custominfo, each with a constexpr Fields()
 * table. TCustomInfoResponse also has HeadFields() for the value given once before its list.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TCustomSearchResponse {
    // These are parallel columns: index i of cldbid, ident and value belongs to the same match.
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> ident;
    std::vector<std::string> value;
    static constexpr auto Fields() {
        using R = TCustomSearchResponse;
        return FieldTable{QV_FIELD(R, cldbid), QV_FIELD(R, ident), QV_FIELD(R, value)};
    }
};

// The client's database id is given once, then one entry per custom property.
struct TCustomInfoResponse {
    std::int64_t cldbid = -1;
    std::vector<std::string> ident;
    std::vector<std::string> value;
    static constexpr auto HeadFields() {
        using R = TCustomInfoResponse;
        return FieldTable{QV_FIELD(R, cldbid)};
    }
    static constexpr auto Fields() {
        using R = TCustomInfoResponse;
        return FieldTable{QV_FIELD(R, ident), QV_FIELD(R, value)};
    }
};

static_assert(FieldTablesComplete<TCustomSearchResponse, TCustomInfoResponse>());

}  // namespace quorvell
