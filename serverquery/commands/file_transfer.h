/*
 * Result records for the file-transfer commands. Upload and download setup each give one record of
 * scalar fields. The transfer list, file list and file info replies give one vector per field.
 * Each type's Fields() table names the members the readers fill. TFtGetFileListResponse splits its
 * members into HeadFields, read once, and Fields, read per entry. The static_assert at the end
 * fails the build unless FieldTablesComplete accepts all five types.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

struct TFtInitUploadResponse {
    std::int64_t clientftfid = -1;
    std::int64_t serverftfid = -1;
    std::string ftkey;
    // Held in std::uint16_t, so its default is the largest value the type holds, where the other
    // numeric fields default to -1.
    std::uint16_t port = 65535;
    std::string ip;
    // The upload record carries a seek position here, where the download record carries a size;
    // the two types are otherwise alike member for member.
    std::int64_t seekpos = -1;
    static constexpr auto Fields() {
        using R = TFtInitUploadResponse;
        return FieldTable{QV_FIELD(R, clientftfid), QV_FIELD(R, serverftfid), QV_FIELD(R, ftkey),
                          QV_FIELD(R, port),        QV_FIELD(R, ip),          QV_FIELD(R, seekpos)};
    }
};

struct TFtInitDownloadResponse {
    std::int64_t clientftfid = -1;
    std::int64_t serverftfid = -1;
    std::string ftkey;
    std::uint16_t port = 65535;
    std::string ip;
    std::int64_t size = -1;
    static constexpr auto Fields() {
        using R = TFtInitDownloadResponse;
        return FieldTable{QV_FIELD(R, clientftfid), QV_FIELD(R, serverftfid), QV_FIELD(R, ftkey),
                          QV_FIELD(R, port),        QV_FIELD(R, ip),          QV_FIELD(R, size)};
    }
};

// One vector per field, where element i of every vector describes the same entry of the list.
struct TFtListResponse {
    std::vector<std::int64_t> clid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> path;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> sizedone;
    std::vector<std::int64_t> clientftfid;
    std::vector<std::int64_t> serverftfid;
    // std::vector<bool> packs its elements, so element access yields proxy objects rather than
    // bool references.
    std::vector<bool> sender;
    std::vector<std::uint8_t> status;
    std::vector<double> current_speed;
    std::vector<double> average_speed;
    std::vector<std::int64_t> runtime;
    static constexpr auto Fields() {
        using R = TFtListResponse;
        return FieldTable{
            QV_FIELD(R, clid),        QV_FIELD(R, cldbid),        QV_FIELD(R, path),
            QV_FIELD(R, name),        QV_FIELD(R, size),          QV_FIELD(R, sizedone),
            QV_FIELD(R, clientftfid), QV_FIELD(R, serverftfid),   QV_FIELD(R, sender),
            QV_FIELD(R, status),      QV_FIELD(R, current_speed), QV_FIELD(R, average_speed),
            QV_FIELD(R, runtime)};
    }
};

// The channel and folder are given once, then one entry per file or folder.
struct TFtGetFileListResponse {
    std::int64_t cid = -1;
    std::string path;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> datetime;
    std::vector<bool> type;
    std::vector<std::int64_t> incompletesize;
    // Names only cid and path, the members read once, kept apart from the per-entry table that
    // Fields returns.
    static constexpr auto HeadFields() {
        using R = TFtGetFileListResponse;
        return FieldTable{QV_FIELD(R, cid), QV_FIELD(R, path)};
    }
    static constexpr auto Fields() {
        using R = TFtGetFileListResponse;
        return FieldTable{QV_FIELD(R, name), QV_FIELD(R, size), QV_FIELD(R, datetime),
                          QV_FIELD(R, type), QV_FIELD(R, incompletesize)};
    }
};

struct TFtGetFileInfoResponse {
    std::vector<std::int64_t> cid;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> datetime;
    static constexpr auto Fields() {
        using R = TFtGetFileInfoResponse;
        return FieldTable{QV_FIELD(R, cid), QV_FIELD(R, name), QV_FIELD(R, size),
                          QV_FIELD(R, datetime)};
    }
};

static_assert(FieldTablesComplete<TFtInitUploadResponse, TFtInitDownloadResponse, TFtListResponse,
                                  TFtGetFileListResponse, TFtGetFileInfoResponse>());

}  // namespace quorvell
