#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

// A permission list fills either the ids or the names of its permissions, never both.
inline constexpr unsigned kPermIds = 2u;
inline constexpr unsigned kPermNames = 4u;

// The record of every permission list.
struct TGenericPermListResponse {
    std::vector<std::int64_t> permid;
    std::vector<std::string> permsid;
    std::vector<std::int64_t> permvalue;
    std::vector<bool> permnegated;
    std::vector<bool> permskip;
    static constexpr auto Fields() {
        using R = TGenericPermListResponse;
        return FieldTable{QV_FIELD(R, permid).When(kPermIds), QV_FIELD(R, permsid).When(kPermNames),
                          QV_FIELD(R, permvalue), QV_FIELD(R, permnegated), QV_FIELD(R, permskip)};
    }
};

static_assert(FieldTablesComplete<TGenericPermListResponse>());

}  // namespace quorvell
