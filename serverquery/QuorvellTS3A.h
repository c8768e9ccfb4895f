#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/login.h"
#include "commands/permission_catalogue.h"
#include "commands/permissions.h"
#include "commands/server_groups.h"
#include "commands/server_instance.h"
#include "commands/server_properties.h"
#include "commands/temporary_passwords.h"
#include "commands/virtual_servers.h"
#include "errors.h"

namespace quorvell {

class TcpClient;
class ProtocolLog;
class CommandText;

// A client of a TeamSpeak 3 server's ServerQuery interface: one object is one connection,
// made by the constructor and closed by the destructor. Every command method sends its line,
// waits for the complete reply, raises TTS3Error on an error reply (before touching the
// caller's record) and then reads the reply into the record the caller passed.
class TQuorvellTS3 {
public:
    // Connects at once (5000 ms connect time-out); a host beginning with "[" is IPv6. With
    // WriteLog the protocol log "QuorvellTS3.log" beside the executable is created afresh.
    TQuorvellTS3(const std::string& Host, std::uint16_t Port, bool WriteLog);
    virtual ~TQuorvellTS3();
    TQuorvellTS3(const TQuorvellTS3&) = delete;
    TQuorvellTS3& operator=(const TQuorvellTS3&) = delete;

    // Settings, free to change after construction.
    std::int32_t FLongTimeout = 0;  // milliseconds for the snapshot commands; <= 0: no limit
    bool FResolvePermNames = true;
    bool FIgnoreEmptyResult = false;
    std::int16_t FWaitCursor = 0;
    // Called with FWaitCursor before a reply is awaited and with 0 after every send that
    // reached the write, when FWaitCursor is not 0.
    std::function<void(std::int16_t)> OnWaitCursor;

    const std::vector<std::string>& Reply() const { return FReply; }
    const std::string& LastCommand() const { return FLastCommand; }
    bool Busy() const { return FBusy; }

    // Deletes the client and sets the pointer to null; a null pointer is left alone.
    static void Dispose(TQuorvellTS3*& client);

    // Shared machinery
    virtual std::string LastDataLine() const;
    // A command while the connection is gone raises TTimeoutError without sending; any failure
    // while the reply is awaited raises TTimeoutError and drops the connection, whose reply
    // stream can no longer be matched to commands.
    virtual void SendCommand(const std::string& Command, bool WaitForReply, bool AppendLineEnd);
    virtual std::string Unescape(std::string_view Text) const;
    virtual std::string DecodeUTF8(std::string Text) const;
    virtual std::string FormatParam(std::string_view Key, std::string_view Value) const;
    virtual std::string ValueOf(std::string_view Key, std::string_view Line) const;
    virtual std::string ValueOf(std::string_view Key) const;
    virtual std::int64_t Int64Of(std::string_view Key, std::string_view Line) const;
    virtual std::int64_t Int64Of(std::string_view Key) const;
    virtual std::uint64_t UInt64Of(std::string_view Key, std::string_view Line) const;
    virtual std::uint64_t UInt64Of(std::string_view Key) const;
    virtual double FloatOf(std::string_view Key, std::string_view Line) const;
    virtual double FloatOf(std::string_view Key) const;
    // An empty reply (none read yet) counts as success.
    virtual void CheckError(TError& E);
    virtual void CheckFtInitError(TFtInitError& E);
    virtual void SetTimeout(std::int32_t Milliseconds);
    // Reads the last reply's permission list: the names (usePermsid) or the ids of the
    // permissions are filled, the other of the two arrays is left as it was.
    virtual void ParsePermList(bool usePermsid, TGenericPermListResponse& response);
    virtual void ExecuteParam(const std::string& Command, const std::string& Key,
                              const std::string& Value);
    // Values shorter than Keys are refused before sending; surplus values are ignored.
    virtual void ExecuteParams(const std::string& Command, const std::vector<std::string>& Keys,
                               const std::vector<std::string>& Values);
    virtual void SendKeepAlive();
    virtual std::string Escape(std::string_view Text) const;
    virtual void Quit();
    virtual void Login(const std::string& username, const std::string& password);
    virtual void Logout();

    // Login and server selection
    // Reads its fields before the error check, so an error reply still writes them.
    virtual void Version(TVersionResponse& response);
    // Server instance
    virtual void HostInfo(THostInfoResponse& response);
    virtual void InstanceInfo(TInstanceInfoResponse& response);
    virtual void InstanceEdit(const std::string& key, const std::string& value);
    // Values shorter than keys are refused before sending; surplus values are ignored.
    virtual void InstanceEdit(const std::vector<std::string>& keys,
                              const std::vector<std::string>& values);
    virtual void BindingList(TBindingListResponse& response);
    virtual void Use(std::int64_t sid, bool virtual_);
    virtual void UsePort(std::uint16_t port, bool virtual_);
    // Virtual servers
    // Without short_ every column but the unique id is filled, which needs uid too; with short_
    // only the first three: the columns not filled keep what the caller put in them.
    virtual void ServerList(bool uid, bool all, bool short_, bool onlyoffline,
                            TServerListResponse& response);
    virtual void ServerIDGetByPort(std::int32_t port, TServerIDGetByPortResponse& response);
    virtual void ServerDelete(std::int32_t sid);
    // Values shorter than keys are refused before sending.
    virtual void ServerCreate(const std::vector<std::string>& keys,
                              const std::vector<std::string>& values,
                              TServerCreateResponse& response);
    virtual void ServerStart(std::int32_t sid);
    virtual void ServerStop(std::int32_t sid);
    virtual void ServerProcessStop();
    // Virtual server properties
    // The record chosen decides which flood-protection thresholds are read.
    virtual void ServerInfo(TServerInfoResponse& response);
    virtual void ServerInfo(TServerInfoKickBanResponse& response);
    virtual void ServerInfo(TServerInfoCommandStopResponse& response);
    virtual void ServerInfo(TServerInfoCommandBlockResponse& response);
    virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);
    // Temporary server passwords
    // An empty tcpw leaves the channel password out of the command.
    virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc,
                                       std::int64_t duration, std::int64_t tcid,
                                       const std::string& tcpw);
    virtual void ServerTempPasswordDel(const std::string& pw);
    virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);
    // Virtual server properties
    virtual void ServerEdit(const std::string& key, const std::string& value);
    // Values shorter than keys are refused before sending; surplus values are ignored.
    virtual void ServerEdit(const std::vector<std::string>& keys,
                            const std::vector<std::string>& values);
    // Server groups
    virtual void ServerGroupList(TServerGroupListResponse& response);
    // sgid is the new group's id, -1 when the reply names none.
    virtual void ServerGroupAdd(const std::string& name, std::uint8_t groupType,
                                std::int64_t& sgid);
    virtual void ServerGroupDel(std::int64_t sgid, bool force);
    virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name,
                                 std::uint8_t groupType, std::int64_t& sgid);
    virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);
    // Server-group permissions
    // The arrays accompanying permids or permsids must be at least as long (else nothing is
    // sent); a single permission goes through the batch form.
    virtual void ServerGroupPermList(std::int64_t sgid, bool usePermsid,
                                     TGenericPermListResponse& response);
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids,
                                    const std::vector<std::int64_t>& permvalues,
                                    const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::string>& permsids,
                                    const std::vector<std::int64_t>& permvalues,
                                    const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    virtual void ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue,
                                    bool permnegated, bool permskip);
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::string& permsid,
                                    std::int64_t permvalue, bool permnegated, bool permskip);
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids);
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::string>& permsids);
    virtual void ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid);
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::string& permsid);
    // Server groups
    virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
    virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
    // Without names, client_nickname and client_unique_identifier are left as they were.
    virtual void ServerGroupClientList(std::int64_t sgid, bool names,
                                       TServerGroupClientListResponse& response);
    virtual void ServerGroupsByClientID(std::int64_t cldbid,
                                        TServerGroupsByClientIDResponse& response);
    // Server-group-type permissions
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype,
                                        const std::vector<std::int64_t>& permids,
                                        const std::vector<std::int64_t>& permvalues,
                                        const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype,
                                        const std::vector<std::string>& permsids,
                                        const std::vector<std::int64_t>& permvalues,
                                        const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid,
                                        std::int64_t permvalue, bool permnegated, bool permskip);
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::string& permsid,
                                        std::int64_t permvalue, bool permnegated, bool permskip);
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype,
                                        const std::vector<std::int64_t>& permids);
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype,
                                        const std::vector<std::string>& permsids);
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid);
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::string& permsid);
    // Snapshots
    // With useLongTimeout each wait for more of the reply runs under FLongTimeout; afterwards the
    // read time-out is 5000 ms, however the command ended. The snapshot comes back escaped.
    virtual std::string ServerSnapshotCreate(bool useLongTimeout);
    // A snapshot holding a raw CR or LF is refused before sending.
    virtual void ServerSnapshotDeploy(const std::string& snapshot, bool useLongTimeout);
    // [text messages and server log]
    // [channels]
    // [channel groups: up to ChannelGroupRename]
    // Channel-group permissions
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids,
                                     const std::vector<std::int64_t>& permvalues);
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::string>& permsids,
                                     const std::vector<std::int64_t>& permvalues);
    virtual void ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid,
                                     std::int64_t permvalue);
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::string& permsid,
                                     std::int64_t permvalue);
    virtual void ChannelGroupPermList(std::int64_t cgid, bool usePermsid,
                                      TGenericPermListResponse& response);
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids);
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::string>& permsids);
    virtual void ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid);
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::string& permsid);
    // [channel groups: from the first ChannelGroupClientList]
    // Channel permissions
    virtual void ChannelPermList(std::int64_t cid, bool usePermsid,
                                 TGenericPermListResponse& response);
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permids,
                                const std::vector<std::int64_t>& permvalues);
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::string>& permsids,
                                const std::vector<std::int64_t>& permvalues);
    virtual void ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue);
    virtual void ChannelAddPerm(std::int64_t cid, const std::string& permsid,
                                std::int64_t permvalue);
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permids);
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::string>& permsids);
    virtual void ChannelDelPerm(std::int64_t cid, std::int64_t permid);
    virtual void ChannelDelPerm(std::int64_t cid, const std::string& permsid);
    // [online clients: ClientList to ClientEdit]
    // [client database]
    // [online clients: ClientUpdate to ClientPoke]
    // Client and channel-client permissions
    virtual void ClientPermList(std::int64_t cldbid, bool usePermsid,
                                TGenericPermListResponse& response);
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                               const std::vector<std::int64_t>& permvalues,
                               const std::vector<bool>& permskip);
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::string>& permsids,
                               const std::vector<std::int64_t>& permvalues,
                               const std::vector<bool>& permskip);
    virtual void ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue,
                               bool permskip);
    virtual void ClientAddPerm(std::int64_t cldbid, const std::string& permsid,
                               std::int64_t permvalue, bool permskip);
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids);
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::string>& permsids);
    virtual void ClientDelPerm(std::int64_t cldbid, std::int64_t permid);
    virtual void ClientDelPerm(std::int64_t cldbid, const std::string& permsid);
    virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool usePermsid,
                                       TGenericPermListResponse& response);
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::vector<std::int64_t>& permids,
                                      const std::vector<std::int64_t>& permvalues);
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::vector<std::string>& permsids,
                                      const std::vector<std::int64_t>& permvalues);
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                                      std::int64_t permvalue);
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::string& permsid, std::int64_t permvalue);
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::vector<std::int64_t>& permids);
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::vector<std::string>& permsids);
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid);
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                      const std::string& permsid);

    // Permission catalogue
    virtual void PermissionList(bool newList, TPermissionListResponse& response);
    virtual void PermIDGetByName(const std::vector<std::string>& permsids,
                                 TPermIDGetByNameResponse& response);
    virtual void PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response);
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid,
                              const std::vector<std::int64_t>& permids,
                              TPermOverviewResponse& response);
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid,
                              const std::vector<std::string>& permsids,
                              TPermOverviewResponse& response);
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                              TPermOverviewResponse& response);
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                              TPermOverviewResponse& response);
    // Every permission: the id form with permission 0.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid,
                              TPermOverviewResponse& response);
    virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
    virtual void PermGet(const std::string& permsid, TPermGetResponse& response);
    virtual void PermFind(const std::vector<std::int64_t>& permids, TPermFindResponse& response);
    virtual void PermFind(const std::vector<std::string>& permsids, TPermFindResponse& response);
    virtual void PermFind(std::int64_t permid, TPermFindResponse& response);
    virtual void PermFind(const std::string& permsid, TPermFindResponse& response);
    virtual void PermReset(std::string& token);
    // [privilege keys]
    // [offline messages, complaints and bans]
    // [file transfer]
    // [custom properties: CustomSearch, CustomInfo]

    // Login and server selection
    virtual void WhoAmI(TWhoAmIResponse& response);
    // [privilege keys, second set]
    // [plugin commands and client-side commands]

protected:
    // Sends the command, waits for the complete reply and runs the error check.
    void Execute(const CommandText& command);

private:
    void ReadReply();

    std::unique_ptr<TcpClient> FClient;
    std::string FBuffer;   // bytes of the reply being read
    std::string FPending;  // bytes that arrived after the last complete reply
    std::vector<std::string> FReply;
    std::string FLastCommand;
    std::atomic<bool> FBusy{false};
    std::unique_ptr<ProtocolLog> FLog;
};

// " (name?)" for a permission id of the built-in table, else empty: what an error text names
// when the server cannot be asked for the permission's name.
std::string PermissionNameGuess(std::int64_t id);

}  // namespace quorvell
