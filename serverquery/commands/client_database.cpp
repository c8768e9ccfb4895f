/*
 * Wraps the client database commands and the lookups between unique ids, database ids and names.
 * Each method builds a line with CommandText and runs it with Execute. Replies with many entries
 * go through ReadList and single answers through ReadRecord. The database list goes through
 * ReadHeadedList, so its one-off count lands apart from the columns.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::ClientDBList(std::int64_t start, std::int64_t duration, bool count,
                                TClientDBListResponse& response) {
    // start and duration are always sent, while -count is appended only when count is true.
    Execute(CommandText("clientdblist")
                .Param("start", start)
                .Param("duration", duration)
                .Flag("-count", count));
    // ReadHeadedList is used here so that count from HeadFields is read alongside the columns.
    ReadHeadedList(LastDataLine(), response);
}

void TQuorvellTS3::ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response) {
    Execute(CommandText("clientdbinfo").Param("cldbid", cldbid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ClientDBFind(const std::string& pattern, bool uid,
                                TClientDBFindResponse& response) {
    Execute(CommandText("clientdbfind").Param("pattern", pattern).Flag("-uid", uid));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ClientDBEdit(std::int64_t cldbid, const std::string& key,
                                const std::string& value) {
    // The single pair is wrapped in one-element vectors, so it takes the same ExecuteParams path
    // as a batch of edits.
    ClientDBEdit(cldbid, std::vector<std::string>{key}, std::vector<std::string>{value});
}

void TQuorvellTS3::ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& keys,
                                const std::vector<std::string>& values) {
    ExecuteParams(CommandText("clientdbedit").Param("cldbid", cldbid).Text(), keys, values);
}

void TQuorvellTS3::ClientDBDelete(std::int64_t cldbid) {
    Execute(CommandText("clientdbdelete").Param("cldbid", cldbid));
}

void TQuorvellTS3::ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response) {
    Execute(CommandText("clientgetids").Param("cluid", cluid));
    // Unlike the two lookups below, this reply is read as a list into vectors.
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ClientGetDBIDFromUID(const std::string& cluid,
                                        TClientGetDBIDFromUIDResponse& response) {
    Execute(CommandText("clientgetdbidfromuid").Param("cluid", cluid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ClientGetNameFromUID(const std::string& cluid,
                                        TClientGetNameFromUIDResponse& response) {
    Execute(CommandText("clientgetnamefromuid").Param("cluid", cluid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ClientGetNameFromDBID(std::int64_t cldbid,
                                         TClientGetNameFromDBIDResponse& response) {
    Execute(CommandText("clientgetnamefromdbid").Param("cldbid", cldbid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ClientSetServerQueryLogin(const std::string& loginName, std::string& password) {
    Execute(CommandText("clientsetserverquerylogin").Param("client_login_name", loginName));
    // The reply carries the generated password, which is copied into the caller's password,
    // replacing what it held.
    password = ValueOf("client_login_password");
}

}  // namespace quorvell
