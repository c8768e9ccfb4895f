/*
 * Each method sends one query command and, where the reply carries data, reads the reply's last
 * data line into the caller's record with ReadRecord. All four ServerInfo overloads send the same
 * command; only the record type passed in, and so its field table, differs.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::ServerInfo(TServerInfoResponse& response) {
    Execute(CommandText("serverinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ServerInfo(TServerInfoKickBanResponse& response) {
    Execute(CommandText("serverinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ServerInfo(TServerInfoCommandStopResponse& response) {
    Execute(CommandText("serverinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ServerInfo(TServerInfoCommandBlockResponse& response) {
    Execute(CommandText("serverinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response) {
    Execute(CommandText("serverrequestconnectioninfo"));
    ReadRecord(LastDataLine(), response);
}

// Reads no reply data back; the vector overload below passes its keys and values to ExecuteParams
// unchanged.
void TQuorvellTS3::ServerEdit(const std::string& key, const std::string& value) {
    ExecuteParam("serveredit", key, value);
}

void TQuorvellTS3::ServerEdit(const std::vector<std::string>& keys,
                              const std::vector<std::string>& values) {
    ExecuteParams("serveredit", keys, values);
}

}  // namespace quorvell
