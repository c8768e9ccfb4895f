#include <istream>
#include <stdexcept>

#include "../QuorvellTS3A.h"
#include "../codec.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// Switches a snapshot command to the long time-out when asked, and puts the standard one back
// however the command ends.
class SnapshotTimeout {
public:
    SnapshotTimeout(TQuorvellTS3& query, bool useLongTimeout) : FQuery(query) {
        if (useLongTimeout) FQuery.SetTimeout(FQuery.FLongTimeout);
    }
    ~SnapshotTimeout() { FQuery.SetTimeout(FQuery.StandardTimeout()); }
    SnapshotTimeout(const SnapshotTimeout&) = delete;
    SnapshotTimeout& operator=(const SnapshotTimeout&) = delete;

private:
    TQuorvellTS3& FQuery;
};

}  // namespace

void TQuorvellTS3::ServerList(bool uid, bool all, bool short_, bool onlyoffline,
                              TServerListResponse& response) {
    using R = TServerListResponse;
    const ListOptions options(R::kOptions, kAlways | R::kLong, uid, all, short_, onlyoffline);
    Execute(CommandText("serverlist").Options(options));
    ReadList(LastDataLine(), response, options.Columns());
}

void TQuorvellTS3::ServerIDGetByPort(std::int32_t port, TServerIDGetByPortResponse& response) {
    Execute(CommandText("serveridgetbyport").Param("virtualserver_port", port));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ServerDelete(std::int32_t sid) {
    Execute(CommandText("serverdelete").Param("sid", sid));
}

void TQuorvellTS3::ServerCreate(const std::vector<std::string>& keys,
                                const std::vector<std::string>& values,
                                TServerCreateResponse& response) {
    Execute(CommandText("servercreate").Params(keys, values));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ServerStart(std::int32_t sid) {
    Execute(CommandText("serverstart").Param("sid", sid));
}

void TQuorvellTS3::ServerStop(std::int32_t sid) {
    Execute(CommandText("serverstop").Param("sid", sid));
}

void TQuorvellTS3::ServerProcessStop() { Execute(CommandText("serverprocessstop")); }

std::string TQuorvellTS3::ServerSnapshotCreate(bool useLongTimeout) {
    SnapshotTimeout timeout(*this, useLongTimeout);
    Execute(CommandText("serversnapshotcreate"));
    // The snapshot stays in its escaped wire form: it is meant to be deployed again as it is. It
    // is handed over, not copied: the reply keeps an empty data line.
    return FReply.size() >= 2 ? std::move(FReply[FReply.size() - 2]) : std::string();
}

void TQuorvellTS3::ServerSnapshotDeploy(const std::string& snapshot, bool useLongTimeout) {
    SnapshotTimeout timeout(*this, useLongTimeout);
    // The snapshot goes out unescaped, so a raw line break would start a second command.
    if (ContainsLineBreak(snapshot))
        throw std::invalid_argument("serversnapshotdeploy: the snapshot holds a raw line break");
    Execute(CommandText("serversnapshotdeploy ").Raw(snapshot));
}

void TQuorvellTS3::ServerSnapshotCreate(bool useLongTimeout,
                                        const std::function<void(std::string_view)>& sink) {
    SnapshotTimeout timeout(*this, useLongTimeout);
    ExecuteStreaming(CommandText("serversnapshotcreate"), sink);
}

void TQuorvellTS3::ServerSnapshotDeploy(std::istream& source, bool useLongTimeout) {
    SnapshotTimeout timeout(*this, useLongTimeout);
    ExecuteFrom(CommandText("serversnapshotdeploy "), source);
}

void TQuorvellTS3::ServerSnapshotDeploy(std::istream& source, bool useLongTimeout,
                                        TServerSnapshotDeployMappingResponse& response) {
    SnapshotTimeout timeout(*this, useLongTimeout);
    ExecuteFrom(CommandText("serversnapshotdeploy -mapping "), source);
    const std::string line = LastDataLine();
    if (line.empty())
        response = {};
    else
        ReadList(line, response);
}

}  // namespace quorvell
