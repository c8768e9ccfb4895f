/*
 * Declares the reply shapes of the channel group list commands. Each member is a vector holding
 * one column of the list, and the static Fields table names those columns for the readers through
 * QV_FIELD.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TChannelGroupListResponse {
    std::vector<std::int64_t> cgid;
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
        using R = TChannelGroupListResponse;
        return FieldTable{QV_FIELD(R, cgid),          QV_FIELD(R, name),
                          QV_FIELD(R, type),          QV_FIELD(R, iconid),
                          QV_FIELD(R, savedb),        QV_FIELD(R, sortid),
                          QV_FIELD(R, namemode),      QV_FIELD(R, n_modifyp),
                          QV_FIELD(R, n_member_addp), QV_FIELD(R, n_member_removep)};
    }
};

struct TChannelGroupClientListResponse {
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::int64_t> cgid;
    static constexpr auto Fields() {
        using R = TChannelGroupClientListResponse;
        return FieldTable{QV_FIELD(R, cid), QV_FIELD(R, cldbid), QV_FIELD(R, cgid)};
    }
};

// This is evaluated while compiling, and the build stops when FieldTablesComplete returns false
// for these two structs. Any change to a member or its Fields entry is therefore tested here
// first.
static_assert(FieldTablesComplete<TChannelGroupListResponse, TChannelGroupClientListResponse>());

}  // namespace quorvell
