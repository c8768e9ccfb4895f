#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/channel_groups.h"
#include "commands/channels.h"
#include "commands/client_database.h"
#include "commands/clients.h"
#include "commands/login.h"
#include "commands/permission_catalogue.h"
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
    // [permission lists: ParsePermList]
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
    // [server instance]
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
    // [virtual server properties: ServerInfo, ServerRequestConnectionInfo]
    // [temporary server passwords]
    // [virtual server properties: ServerEdit]
    // [server groups: up to ServerGroupRename]
    // [server-group permissions]
    // [server groups: from ServerGroupAddClient]
    // [server-group-type permissions]
    // Snapshots
    // With useLongTimeout each wait for more of the reply runs under FLongTimeout; afterwards the
    // read time-out is 5000 ms, however the command ended. The snapshot comes back escaped.
    virtual std::string ServerSnapshotCreate(bool useLongTimeout);
    // A snapshot holding a raw CR or LF is refused before sending.
    virtual void ServerSnapshotDeploy(const std::string& snapshot, bool useLongTimeout);
    // [text messages and server log]
    // Channels
    // Fills the always-filled columns and those of the options asked for; the other columns keep
    // what the record held.
    virtual void ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon,
                             bool secondsEmpty, TChannelListResponse& response);
    virtual void ChannelInfo(std::int64_t cid, TChannelInfoResponse& response);
    virtual void ChannelFind(const std::string& pattern, TChannelFindResponse& response);
    // An order of 0 or less is not sent.
    virtual void ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order);
    virtual void ChannelCreate(const std::string& name);
    virtual void ChannelCreate(const std::string& name, const std::string& key,
                               const std::string& value, std::int64_t& cid);
    // Values shorter than keys are refused before sending; surplus values are ignored.
    virtual void ChannelCreate(const std::string& name, const std::vector<std::string>& keys,
                               const std::vector<std::string>& values, std::int64_t& cid);
    virtual void ChannelDelete(std::int64_t cid, bool force);
    virtual void ChannelEdit(std::int64_t cid, const std::string& key, const std::string& value);
    virtual void ChannelEdit(std::int64_t cid, const std::vector<std::string>& keys,
                             const std::vector<std::string>& values);
    // Channel groups
    virtual void ChannelGroupList(TChannelGroupListResponse& response);
    virtual void ChannelGroupAdd(const std::string& name, std::uint8_t groupType,
                                 std::int64_t& cgid);
    virtual void ChannelGroupDel(std::int64_t cgid, bool force);
    virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name,
                                  std::uint8_t groupType, std::int64_t& cgid);
    virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);
    // [channel-group permissions]
    // Channel groups
    // A negative id filters nothing and is not sent.
    virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cldbid,
                                        TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);
    // [channel permissions]
    // Online clients
    // Fills the always-filled columns and those of the options asked for; the other columns keep
    // what the record held. A group id that is no decimal 32-bit number throws
    // TConversionError, with the record read up to that entry.
    virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info,
                            bool icon, bool country, bool ip, bool badges,
                            TClientListResponse& response);
    // A group id that is no decimal 32-bit number throws TConversionError, with the fields before
    // it already read.
    virtual void ClientInfo(std::int64_t clid, TClientInfoResponse& response);
    // Reports the first of several matching clients.
    virtual void ClientFind(const std::string& pattern, TClientFindResponse& response);
    virtual void ClientEdit(std::int64_t clid, const std::string& key, const std::string& value);
    virtual void ClientEdit(std::int64_t clid, const std::vector<std::string>& keys,
                            const std::vector<std::string>& values);
    // Client database
    // count is -1 unless the reply carries it (asked for with count).
    virtual void ClientDBList(std::int64_t start, std::int64_t duration, bool count,
                              TClientDBListResponse& response);
    virtual void ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response);
    virtual void ClientDBFind(const std::string& pattern, bool uid,
                              TClientDBFindResponse& response);
    virtual void ClientDBEdit(std::int64_t cldbid, const std::string& key,
                              const std::string& value);
    virtual void ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& keys,
                              const std::vector<std::string>& values);
    virtual void ClientDBDelete(std::int64_t cldbid);
    virtual void ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response);
    virtual void ClientGetDBIDFromUID(const std::string& cluid,
                                      TClientGetDBIDFromUIDResponse& response);
    virtual void ClientGetNameFromUID(const std::string& cluid,
                                      TClientGetNameFromUIDResponse& response);
    virtual void ClientGetNameFromDBID(std::int64_t cldbid,
                                       TClientGetNameFromDBIDResponse& response);
    // The password is the one the server sends back for the login name.
    virtual void ClientSetServerQueryLogin(const std::string& loginName, std::string& password);
    // Online clients
    virtual void ClientUpdate(const std::string& key, const std::string& value);
    virtual void ClientUpdate(const std::vector<std::string>& keys,
                              const std::vector<std::string>& values);
    // cpw is sent only when not empty.
    virtual void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid,
                            const std::string& cpw);
    virtual void ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw);
    // reasonmsg is sent only when not empty.
    virtual void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid,
                            const std::string& reasonmsg);
    virtual void ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg);
    virtual void ClientPoke(const std::string& msg, std::int64_t clid);
    // [client and channel-client permissions]

    // Permission catalogue
    // [permission catalogue: up to the PermOverview forms]
    virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
    virtual void PermGet(const std::string& permsid, TPermGetResponse& response);
    // [permission catalogue: from the PermFind forms]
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
