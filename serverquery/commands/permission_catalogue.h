#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TPermGetResponse {
    std::string permsid;
    std::int64_t permid = -1;
    std::int64_t permvalue = -1;
    static constexpr auto Fields() {
        using R = TPermGetResponse;
        return FieldTable{QV_FIELD(R, permsid), QV_FIELD(R, permid), QV_FIELD(R, permvalue)};
    }
};

// Filled from the group lines that lead a "permissionlist" reply, not from its permission lines.
inline constexpr unsigned kPermissionGroupLines = 2u;

// `group_id_end` has one element per group line, the other three one per permission line.
struct TPermissionListResponse {
    std::vector<std::int64_t> group_id_end;
    std::vector<std::int64_t> permid;
    std::vector<std::string> permname;
    std::vector<std::string> permdesc;
    static constexpr auto Fields() {
        using R = TPermissionListResponse;
        return FieldTable{QV_FIELD(R, group_id_end).When(kPermissionGroupLines),
                          QV_FIELD(R, permid), QV_FIELD(R, permname), QV_FIELD(R, permdesc)};
    }
};

// Reads a "permissionlist" data line: the leading run of entries that begin with "group_id_end"
// are group lines, every entry after that run is a permission line.
void ReadPermissionList(std::string_view dataLine, TPermissionListResponse& response);

struct TPermIDGetByNameResponse {
    std::vector<std::string> permsid;
    std::vector<std::int64_t> permid;
    static constexpr auto Fields() {
        using R = TPermIDGetByNameResponse;
        return FieldTable{QV_FIELD(R, permsid), QV_FIELD(R, permid)};
    }
};

// The two records share the type, the two ids and the permission of each entry.
namespace detail {
template <class R>
constexpr auto PermEntryFields() {
    return FieldTable{QV_FIELD(R, t), QV_FIELD(R, id1), QV_FIELD(R, id2), QV_FIELD(R, p)};
}
}  // namespace detail

struct TPermOverviewResponse {
    std::vector<std::int64_t> t;
    std::vector<std::int64_t> id1;
    std::vector<std::int64_t> id2;
    std::vector<std::int64_t> p;
    std::vector<std::int64_t> v;
    std::vector<bool> n;
    std::vector<bool> s;
    static constexpr auto Fields() {
        using R = TPermOverviewResponse;
        return JoinFields(detail::PermEntryFields<R>(),
                          FieldTable{QV_FIELD(R, v), QV_FIELD(R, n), QV_FIELD(R, s)});
    }
};

struct TPermFindResponse {
    std::vector<std::int64_t> t;
    std::vector<std::int64_t> id1;
    std::vector<std::int64_t> id2;
    std::vector<std::int64_t> p;
    static constexpr auto Fields() { return detail::PermEntryFields<TPermFindResponse>(); }
};

static_assert(
    FieldTablesComplete<TPermGetResponse, TPermissionListResponse, TPermIDGetByNameResponse,
                        TPermOverviewResponse, TPermFindResponse>());

}  // namespace quorvell
