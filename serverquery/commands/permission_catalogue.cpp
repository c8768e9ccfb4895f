#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::PermGet(std::int64_t permid, TPermGetResponse& response) {
    Execute(CommandText("permget").Param("permid", permid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::PermGet(const std::string& permsid, TPermGetResponse& response) {
    Execute(CommandText("permget").Param("permsid", permsid));
    ReadRecord(LastDataLine(), response);
}

}  // namespace quorvell
