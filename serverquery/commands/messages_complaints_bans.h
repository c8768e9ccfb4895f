/*
 * Result records for the message, complaint and ban commands. TMessageGetResponse is a single
 * record of scalar fields. The list types hold one vector per field, with element i belonging to
 * entry i, and each Fields() table names the members the readers fill. TBanClientResponse has no
 * Fields table and is left out of the static_assert, because BanIdsOf fills its two members
 * directly.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TMessageListResponse {
    std::vector<std::int64_t> msgid;
    std::vector<std::string> cluid;
    std::vector<std::string> subject;
    std::vector<std::int64_t> timestamp;
    // vector<bool> packs its elements, so element access yields proxies, not bool references.
    std::vector<bool> flag_read;
    static constexpr auto Fields() {
        using R = TMessageListResponse;
        return FieldTable{QV_FIELD(R, msgid), QV_FIELD(R, cluid), QV_FIELD(R, subject),
                          QV_FIELD(R, timestamp), QV_FIELD(R, flag_read)};
    }
};

// Filled by MessageGet from the data line of one messageget reply.
struct TMessageGetResponse {
    std::int64_t msgid = -1;
    std::string cluid;
    std::string subject;
    std::string message;
    std::int64_t timestamp = -1;
    static constexpr auto Fields() {
        using R = TMessageGetResponse;
        return FieldTable{QV_FIELD(R, msgid), QV_FIELD(R, cluid), QV_FIELD(R, subject),
                          QV_FIELD(R, message), QV_FIELD(R, timestamp)};
    }
};

// Filled by ComplainList, either unfiltered or for one tcldbid.
struct TComplainListResponse {
    std::vector<std::int64_t> tcldbid;
    std::vector<std::string> tname;
    std::vector<std::int64_t> fcldbid;
    std::vector<std::string> fname;
    std::vector<std::string> message;
    std::vector<std::int64_t> timestamp;
    static constexpr auto Fields() {
        using R = TComplainListResponse;
        return FieldTable{QV_FIELD(R, tcldbid), QV_FIELD(R, tname),   QV_FIELD(R, fcldbid),
                          QV_FIELD(R, fname),   QV_FIELD(R, message), QV_FIELD(R, timestamp)};
    }
};

// Filled by BanList, with one element per ban in each vector.
struct TBanListResponse {
    std::vector<std::int64_t> banid;
    std::vector<std::string> ip;
    std::vector<std::string> name;
    std::vector<std::string> uid;
    std::vector<std::int64_t> created;
    std::vector<std::int64_t> duration;
    std::vector<std::string> invokername;
    std::vector<std::int64_t> invokercldbid;
    std::vector<std::string> invokeruid;
    std::vector<std::string> reason;
    std::vector<std::int64_t> enforcements;
    static constexpr auto Fields() {
        using R = TBanListResponse;
        return FieldTable{QV_FIELD(R, banid),       QV_FIELD(R, ip),
                          QV_FIELD(R, name),        QV_FIELD(R, uid),
                          QV_FIELD(R, created),     QV_FIELD(R, duration),
                          QV_FIELD(R, invokername), QV_FIELD(R, invokercldbid),
                          QV_FIELD(R, invokeruid),  QV_FIELD(R, reason),
                          QV_FIELD(R, enforcements)};
    }
};

// The ids of the bans one "banclient" made, one per data line of the reply in order; -1 where
// the reply reports fewer.
struct TBanClientResponse {
    std::int64_t banid1 = -1;
    std::int64_t banid2 = -1;
};

// Fails the build unless FieldTablesComplete accepts all four record types that have a Fields
// table.
static_assert(FieldTablesComplete<TMessageListResponse, TMessageGetResponse, TComplainListResponse,
                                  TBanListResponse>());

}  // namespace quorvell
