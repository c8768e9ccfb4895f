/*
 * Declares the reply shapes of the client database commands. List replies keep one vector per
 * column, and single lookups keep plain members with -1 or empty defaults. Every struct gives its
 * readers a static Fields table, and the database list adds a HeadFields table for the value that
 * is not a column.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

// `count` is no column: the reply gives it once, in one of its entries; -1 when it holds none.
struct TClientDBListResponse {
    // Listed in HeadFields rather than Fields, so it is read as a head value, not as a column.
    std::int64_t count = -1;
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> client_unique_identifier;
    std::vector<std::string> client_nickname;
    std::vector<std::int64_t> client_created;
    std::vector<std::int64_t> client_lastconnected;
    std::vector<std::int64_t> client_totalconnections;
    std::vector<std::string> client_description;
    std::vector<std::string> client_lastip;
    // Holds only count, which ReadHeadedList reads apart from the column table below.
    static constexpr auto HeadFields() {
        using R = TClientDBListResponse;
        return FieldTable{QV_FIELD(R, count)};
    }
    static constexpr auto Fields() {
        using R = TClientDBListResponse;
        // Eight columns, one for each vector member; count is left out because it is listed in
        // HeadFields.
        return FieldTable{QV_FIELD(R, cldbid),
                          QV_FIELD(R, client_unique_identifier),
                          QV_FIELD(R, client_nickname),
                          QV_FIELD(R, client_created),
                          QV_FIELD(R, client_lastconnected),
                          QV_FIELD(R, client_totalconnections),
                          QV_FIELD(R, client_description),
                          QV_FIELD(R, client_lastip)};
    }
};

// client_base64HashClientUID is a string of any length here.
struct TClientDBInfoResponse {
    std::string client_unique_identifier;
    std::string client_nickname;
    std::int64_t client_database_id = -1;
    std::int64_t client_created = -1;
    std::int64_t client_lastconnected = -1;
    std::int64_t client_totalconnections = -1;
    std::string client_description;
    std::int64_t client_month_bytes_uploaded = -1;
    std::int64_t client_month_bytes_downloaded = -1;
    std::int64_t client_total_bytes_uploaded = -1;
    std::int64_t client_total_bytes_downloaded = -1;
    std::int64_t client_icon_id = -1;
    // Its table entry has no .Using(ReadClientHash), so the value is kept whole rather than cut to
    // 40 characters.
    std::string client_base64HashClientUID;
    std::string client_lastip;
    static constexpr auto Fields() {
        using R = TClientDBInfoResponse;
        return FieldTable{QV_FIELD(R, client_unique_identifier),
                          QV_FIELD(R, client_nickname),
                          QV_FIELD(R, client_database_id),
                          QV_FIELD(R, client_created),
                          QV_FIELD(R, client_lastconnected),
                          QV_FIELD(R, client_totalconnections),
                          QV_FIELD(R, client_description),
                          QV_FIELD(R, client_month_bytes_uploaded),
                          QV_FIELD(R, client_month_bytes_downloaded),
                          QV_FIELD(R, client_total_bytes_uploaded),
                          QV_FIELD(R, client_total_bytes_downloaded),
                          QV_FIELD(R, client_icon_id),
                          QV_FIELD(R, client_base64HashClientUID),
                          QV_FIELD(R, client_lastip)};
    }
};

// Holds only the database ids of the matches.
struct TClientDBFindResponse {
    std::vector<std::int64_t> cldbid;
    static constexpr auto Fields() {
        using R = TClientDBFindResponse;
        return FieldTable{QV_FIELD(R, cldbid)};
    }
};

// Holds the same three columns as the two name lookups below, but as vectors, because ClientGetIDs
// reads this reply as a list.
struct TClientGetIDsResponse {
    std::vector<std::string> cluid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> name;
    static constexpr auto Fields() {
        using R = TClientGetIDsResponse;
        return FieldTable{QV_FIELD(R, cluid), QV_FIELD(R, cldbid), QV_FIELD(R, name)};
    }
};

// A single record; cldbid in a freshly made response stays -1 until ReadRecord sets it.
struct TClientGetDBIDFromUIDResponse {
    std::string cluid;
    std::int64_t cldbid = -1;
    static constexpr auto Fields() {
        using R = TClientGetDBIDFromUIDResponse;
        return FieldTable{QV_FIELD(R, cluid), QV_FIELD(R, cldbid)};
    }
};

// Shares its members and table with TClientGetNameFromDBIDResponse. The two differ only in which
// id the command is given, cluid or cldbid.
struct TClientGetNameFromUIDResponse {
    std::string cluid;
    std::int64_t cldbid = -1;
    std::string name;
    static constexpr auto Fields() {
        using R = TClientGetNameFromUIDResponse;
        return FieldTable{QV_FIELD(R, cluid), QV_FIELD(R, cldbid), QV_FIELD(R, name)};
    }
};

struct TClientGetNameFromDBIDResponse {
    std::string cluid;
    std::int64_t cldbid = -1;
    std::string name;
    static constexpr auto Fields() {
        using R = TClientGetNameFromDBIDResponse;
        return FieldTable{QV_FIELD(R, cluid), QV_FIELD(R, cldbid), QV_FIELD(R, name)};
    }
};

// Stops the build when FieldTablesComplete returns false for any of the seven client database
// structs.
static_assert(
    FieldTablesComplete<TClientDBListResponse, TClientDBInfoResponse, TClientDBFindResponse,
                        TClientGetIDsResponse, TClientGetDBIDFromUIDResponse,
                        TClientGetNameFromUIDResponse, TClientGetNameFromDBIDResponse>());

}  // namespace quorvell
