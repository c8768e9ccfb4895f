/*
 * Declares the records for the server-group replies, each with one vector per reply column listed
 * in its Fields() table. The client-list record also carries the option table that links -names to
 * the mask bit its two name columns are filtered by. ServerGroupClientList derives both the
 * request and the parsed columns from that table.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TServerGroupListResponse {
    std::vector<std::int64_t> sgid;
    std::vector<std::string> name;
    std::vector<std::uint8_t> type;
    std::vector<std::int64_t> iconid;
    std::vector<bool> savedb;
    std::vector<std::int64_t> sortid;
    std::vector<std::int64_t> namemode;
    std::vector<std::int64_t> n_modifyp;
    std::vector<std::int64_t> n_member_addp;
    std::vector<std::int64_t> n_member_removep;
    static constexpr auto Fields() {
        using R = TServerGroupListResponse;
        return FieldTable{QV_FIELD(R, sgid),          QV_FIELD(R, name),
                          QV_FIELD(R, type),          QV_FIELD(R, iconid),
                          QV_FIELD(R, savedb),        QV_FIELD(R, sortid),
                          QV_FIELD(R, namemode),      QV_FIELD(R, n_modifyp),
                          QV_FIELD(R, n_member_addp), QV_FIELD(R, n_member_removep)};
    }
};

// The columns filled only when the members' names were asked for.
inline constexpr unsigned kServerGroupClientNames = 2u;

// cldbid has no When mask, so it is read whatever the option. The two name columns need
// kServerGroupClientNames.
struct TServerGroupClientListResponse {
    // This bit must match the one passed to When below, or asking for names would not read them.
    static constexpr ListOption kOptions[] = {{"-names", kServerGroupClientNames}};

    std::vector<std::int64_t> cldbid;
    std::vector<std::string> client_nickname;
    std::vector<std::string> client_unique_identifier;
    static constexpr auto Fields() {
        using R = TServerGroupClientListResponse;
        return FieldTable{QV_FIELD(R, cldbid),
                          QV_FIELD(R, client_nickname).When(kServerGroupClientNames),
                          QV_FIELD(R, client_unique_identifier).When(kServerGroupClientNames)};
    }
};

// Filled by ServerGroupsByClientID, one entry per row of the reply.
struct TServerGroupsByClientIDResponse {
    std::vector<std::string> name;
    std::vector<std::int64_t> sgid;
    std::vector<std::int64_t> cldbid;
    static constexpr auto Fields() {
        using R = TServerGroupsByClientIDResponse;
        return FieldTable{QV_FIELD(R, name), QV_FIELD(R, sgid), QV_FIELD(R, cldbid)};
    }
};

static_assert(FieldTablesComplete<TServerGroupListResponse, TServerGroupClientListResponse,
                                  TServerGroupsByClientIDResponse>());

}  // namespace quorvell
