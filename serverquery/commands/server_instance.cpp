#include <algorithm>
#include <limits>
#include <utility>

#include "../QuorvellTS3A.h"
#include "../command_text.h"
#include "../flood_control.h"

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

TServerFloodLimit TQuorvellTS3::PaceFromServer() {
    TInstanceInfoResponse info;  // -1 throughout unless the server answers
    // A refusal only means the defaults: asking the server for the missing permission's name
    // would cost one more command on a link whose commands are counted.
    const bool resolvePermNames = std::exchange(FResolvePermNames, false);
    try {
        InstanceInfo(info);
    } catch (const TTS3Error&) {
        // The query user may not read the values: the defaults below.
    } catch (...) {
        FResolvePermNames = resolvePermNames;
        throw;
    }
    FResolvePermNames = resolvePermNames;
    const std::int64_t commands = info.serverinstance_serverquery_flood_commands;
    const std::int64_t seconds = info.serverinstance_serverquery_flood_time;
    const bool used = IsUsableFloodLimit(commands, seconds);
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    FFloodCommands =
        used ? static_cast<std::int32_t>(std::min(commands, kMost)) : kDefaultFloodCommands;
    // At most 60 seconds: the milliseconds fit.
    FFloodWindowMs = used ? static_cast<std::int32_t>(seconds * 1000) : kDefaultFloodWindowMs;
    return TServerFloodLimit{commands, seconds, used};
}

}  // namespace quorvell
