/*
 * Result records for the version and whoami commands, each a single record of scalar fields whose
 * Fields() table names what the reader fills. Version reads its record even when the reply reports
 * an error, and only then runs CheckError. The static_assert fails the build unless
 * FieldTablesComplete accepts both types.
 */
#pragma once

#include <cstdint>
#include <string>

#include "../fields.h"

namespace quorvell {

struct TVersionResponse {
    std::string version;
    std::int64_t build = -1;
    std::string platform;
    static constexpr auto Fields() {
        using R = TVersionResponse;
        return FieldTable{QV_FIELD(R, version), QV_FIELD(R, build), QV_FIELD(R, platform)};
    }
};

// Filled by WhoAmI from the last data line, once Execute has run the whoami command.
struct TWhoAmIResponse {
    std::string virtualserver_status;
    std::string virtualserver_unique_identifier;
    std::int64_t virtualserver_port = -1;
    std::int64_t virtualserver_id = -1;
    std::int64_t client_id = -1;
    std::int64_t client_channel_id = -1;
    std::string client_nickname;
    std::int64_t client_database_id = -1;
    std::string client_login_name;
    std::string client_unique_identifier;
    std::int64_t client_origin_server_id = -1;
    static constexpr auto Fields() {
        using R = TWhoAmIResponse;
        return FieldTable{QV_FIELD(R, virtualserver_status),
                          QV_FIELD(R, virtualserver_unique_identifier),
                          QV_FIELD(R, virtualserver_port),
                          QV_FIELD(R, virtualserver_id),
                          QV_FIELD(R, client_id),
                          QV_FIELD(R, client_channel_id),
                          QV_FIELD(R, client_nickname),
                          QV_FIELD(R, client_database_id),
                          QV_FIELD(R, client_login_name),
                          QV_FIELD(R, client_unique_identifier),
                          QV_FIELD(R, client_origin_server_id)};
    }
};

static_assert(FieldTablesComplete<TVersionResponse, TWhoAmIResponse>());

}  // namespace quorvell
