#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "../fields.h"

namespace quorvell {

struct TPermGetResponse {
    std::string permsid;
    std::int64_t permid = -1;
    std::int64_t permvalue = -1;
    static constexpr auto Fields() {
        using R = TPermGetResponse;
        return std::tuple{QV_FIELD(R, permsid), QV_FIELD(R, permid), QV_FIELD(R, permvalue)};
    }
};

}  // namespace quorvell
