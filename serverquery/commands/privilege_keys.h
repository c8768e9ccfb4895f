/*
 * Declares the two records that the privilege-key calls fill. The list record keeps one vector per
 * reply column. The add record keeps the single token string the server returns. Both expose their
 * columns through Fields() for the shared readers.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

// "Privelege" is the record's established name.
struct TPrivelegeKeyListResponse {
    // Filled by ReadList in PrivilegeKeyList and PrivilegeKeyList2, one vector per column named in
    // Fields().
    std::vector<std::string> token;
    std::vector<bool> token_type;
    std::vector<std::int64_t> token_id1;
    std::vector<std::int64_t> token_id2;
    std::vector<std::int64_t> token_created;
    std::vector<std::string> token_description;
    static constexpr auto Fields() {
        using R = TPrivelegeKeyListResponse;
        return FieldTable{QV_FIELD(R, token),         QV_FIELD(R, token_type),
                          QV_FIELD(R, token_id1),     QV_FIELD(R, token_id2),
                          QV_FIELD(R, token_created), QV_FIELD(R, token_description)};
    }
};

// Filled by ReadRecord in both add methods.
struct TPrivilegeKeyAddResponse {
    std::string token;
    static constexpr auto Fields() {
        using R = TPrivilegeKeyAddResponse;
        return FieldTable{QV_FIELD(R, token)};
    }
};

static_assert(FieldTablesComplete<TPrivelegeKeyListResponse, TPrivilegeKeyAddResponse>());

}  // namespace quorvell
