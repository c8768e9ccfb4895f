#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::HostInfo(THostInfoResponse& response) {
    Execute(CommandText("hostinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::InstanceInfo(TInstanceInfoResponse& response) {
    Execute(CommandText("instanceinfo"));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::InstanceEdit(const std::string& key, const std::string& value) {
    ExecuteParam("instanceedit", key, value);
}

void TQuorvellTS3::InstanceEdit(const std::vector<std::string>& keys,
                                const std::vector<std::string>& values) {
    ExecuteParams("instanceedit", keys, values);
}

void TQuorvellTS3::BindingList(TBindingListResponse& response) {
    Execute(CommandText("bindinglist"));
    ReadList(LastDataLine(), response);
}

}  // namespace quorvell
