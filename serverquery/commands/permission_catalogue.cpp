/*
 * Runs the commands that look permissions up by id or by name. Batch commands send their
 * permissions through AppendPermBatch with no accompanying arrays, keyed permid for integers and
 * permsid for strings, and read the reply with ReadList. Single-permission overloads wrap their
 * argument in a one-element vector and forward to the batch form. permget reads one record and
 * permreset one token value. ReadPermissionList splits a permissionlist data line into its leading
 * group lines and the permission lines that follow.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"
#include "permission_batch.h"

namespace quorvell {

using detail::AppendPermBatch;

void ReadPermissionList(std::string_view dataLine, TPermissionListResponse& response) {
    std::size_t groupLinesEnd = 0;  // just past the "|" that ends the last leading group line
    // Each pass needs an entry that starts exactly with group_id_end. The first entry that does
    // not ends the run, and a line that begins with none leaves groupLinesEnd at 0, so the group
    // read below gets an empty view.
    while (groupLinesEnd < dataLine.size() &&
           dataLine.substr(groupLinesEnd).starts_with("group_id_end")) {
        const std::size_t bar = dataLine.find('|', groupLinesEnd);
        // With no further bar, the rest of the line counts as group lines. For example,
        // group_id_end=5|group_id_end=9|permid=1... stops just past the second bar.
        groupLinesEnd = bar == std::string_view::npos ? dataLine.size() : bar + 1;
    }
    // Permission lines are read with kAlways, and the leading run with kPermissionGroupLines, the
    // value that When names on group_id_end in TPermissionListResponse.
    ReadList(dataLine.substr(groupLinesEnd), response, kAlways);
    ReadList(dataLine.substr(0, groupLinesEnd), response, kPermissionGroupLines);
}

void TQuorvellTS3::PermissionList(bool newList, TPermissionListResponse& response) {
    Execute(CommandText("permissionlist").Flag("-new", newList));
    ReadPermissionList(LastDataLine(), response);
}

void TQuorvellTS3::PermIDGetByName(const std::vector<std::string>& permsids,
                                   TPermIDGetByNameResponse& response) {
    // With no PermPieces given, each batch entry carries only its permsid.
    Execute(AppendPermBatch(CommandText("permidgetbyname"), "permsid", permsids));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response) {
    PermIDGetByName(std::vector{permsid}, response);
}

void TQuorvellTS3::PermOverview(std::int64_t cid, std::int64_t cldbid,
                                const std::vector<std::int64_t>& permids,
                                TPermOverviewResponse& response) {
    Execute(AppendPermBatch(CommandText("permoverview").Param("cid", cid).Param("cldbid", cldbid),
                            "permid", permids));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PermOverview(std::int64_t cid, std::int64_t cldbid,
                                const std::vector<std::string>& permsids,
                                TPermOverviewResponse& response) {
    Execute(AppendPermBatch(CommandText("permoverview").Param("cid", cid).Param("cldbid", cldbid),
                            "permsid", permsids));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                                TPermOverviewResponse& response) {
    PermOverview(cid, cldbid, std::vector{permid}, response);
}

void TQuorvellTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                TPermOverviewResponse& response) {
    PermOverview(cid, cldbid, std::vector{permsid}, response);
}

void TQuorvellTS3::PermOverview(std::int64_t cid, std::int64_t cldbid,
                                TPermOverviewResponse& response) {
    // Permission 0 stands for every permission.
    PermOverview(cid, cldbid, std::vector<std::int64_t>{0}, response);
}

void TQuorvellTS3::PermGet(std::int64_t permid, TPermGetResponse& response) {
    Execute(CommandText("permget").Param("permid", permid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::PermGet(const std::string& permsid, TPermGetResponse& response) {
    Execute(CommandText("permget").Param("permsid", permsid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::PermFind(const std::vector<std::int64_t>& permids, TPermFindResponse& response) {
    Execute(AppendPermBatch(CommandText("permfind"), "permid", permids));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PermFind(const std::vector<std::string>& permsids, TPermFindResponse& response) {
    Execute(AppendPermBatch(CommandText("permfind"), "permsid", permsids));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PermFind(std::int64_t permid, TPermFindResponse& response) {
    PermFind(std::vector{permid}, response);
}

void TQuorvellTS3::PermFind(const std::string& permsid, TPermFindResponse& response) {
    PermFind(std::vector{permsid}, response);
}

void TQuorvellTS3::PermReset(std::string& token) {
    Execute(CommandText("permreset"));
    // The token is read from the permreset reply with ValueOf.
    token = ValueOf("token");
}

}  // namespace quorvell
