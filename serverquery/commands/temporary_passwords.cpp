/*
 * Adds, deletes and lists temporary server passwords. Add and delete send one command with their
 * parameters; for the list, the last data line is read into the caller's record with ReadList.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

// Always sends pw, desc, duration and tcid, in that order; tcpw follows only when it is not empty.
void TQuorvellTS3::ServerTempPasswordAdd(const std::string& pw, const std::string& desc,
                                         std::int64_t duration, std::int64_t tcid,
                                         const std::string& tcpw) {
    CommandText text("servertemppasswordadd");
    text.Param("pw", pw).Param("desc", desc).Param("duration", duration).Param("tcid", tcid);
    // An empty channel password means "none": the parameter is left out, not sent empty.
    if (!tcpw.empty()) text.Param("tcpw", tcpw);
    Execute(text);
}

void TQuorvellTS3::ServerTempPasswordDel(const std::string& pw) {
    Execute(CommandText("servertemppassworddel").Param("pw", pw));
}

void TQuorvellTS3::ServerTempPasswordList(TServerTempPasswordListResponse& response) {
    Execute(CommandText("servertemppasswordlist"));
    ReadList(LastDataLine(), response);
}

}  // namespace quorvell
