#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TServerListResponse {
    static constexpr unsigned kLong = 2u;  // every column but the first three; not with -short
    static constexpr unsigned kUid = 4u;   // the unique id; with -uid, not with -short
    // The flags of "serverlist", in the order the command carries them.
    static constexpr ListOption kOptions[] = {
        {"-uid", kUid}, {"-all"}, {"-short", 0, kLong | kUid}, {"-onlyoffline"}};

    std::vector<std::int64_t> virtualserver_id;
    std::vector<std::int64_t> virtualserver_port;
    std::vector<std::string> virtualserver_status;
    std::vector<std::int64_t> virtualserver_clientsonline;
    std::vector<std::int64_t> virtualserver_queryclientsonline;
    std::vector<std::int64_t> virtualserver_maxclients;
    std::vector<std::int64_t> virtualserver_uptime;
    std::vector<std::string> virtualserver_name;
    std::vector<bool> virtualserver_autostart;
    std::vector<std::string> virtualserver_machine_id;
    std::vector<std::string> virtualserver_unique_identifier;
    static constexpr auto Fields() {
        using R = TServerListResponse;
        return FieldTable{QV_FIELD(R, virtualserver_id),
                          QV_FIELD(R, virtualserver_port),
                          QV_FIELD(R, virtualserver_status),
                          QV_FIELD(R, virtualserver_clientsonline).When(kLong),
                          QV_FIELD(R, virtualserver_queryclientsonline).When(kLong),
                          QV_FIELD(R, virtualserver_maxclients).When(kLong),
                          QV_FIELD(R, virtualserver_uptime).When(kLong),
                          QV_FIELD(R, virtualserver_name).When(kLong),
                          QV_FIELD(R, virtualserver_autostart).When(kLong),
                          QV_FIELD(R, virtualserver_machine_id).When(kLong),
                          QV_FIELD(R, virtualserver_unique_identifier).When(kUid)};
    }
};

struct TServerIDGetByPortResponse {
    std::vector<std::string> server_id;
    static constexpr auto Fields() {
        return FieldTable{QV_FIELD(TServerIDGetByPortResponse, server_id)};
    }
};

struct TServerCreateResponse {
    std::int32_t sid = -1;
    std::int32_t virtualserver_port = -1;
    std::string token;
    static constexpr auto Fields() {
        using R = TServerCreateResponse;
        return FieldTable{QV_FIELD(R, sid), QV_FIELD(R, virtualserver_port), QV_FIELD(R, token)};
    }
};

// What a deploy with "-mapping" answers: each channel of the snapshot, by the id it had there
// (ocid) and the id the server gave it (ncid).
struct TServerSnapshotDeployMappingResponse {
    std::vector<std::int64_t> ocid;
    std::vector<std::int64_t> ncid;
    static constexpr auto Fields() {
        using R = TServerSnapshotDeployMappingResponse;
        return FieldTable{QV_FIELD(R, ocid), QV_FIELD(R, ncid)};
    }
};

static_assert(FieldTablesComplete<TServerListResponse, TServerIDGetByPortResponse,
                                  TServerCreateResponse, TServerSnapshotDeployMappingResponse>());

}  // namespace quorvell
