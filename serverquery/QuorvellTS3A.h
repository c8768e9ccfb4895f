#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/custom_properties.h"
#include "commands/file_transfer.h"
#include "commands/login.h"
#include "commands/messages_complaints_bans.h"
#include "commands/notifications.h"
#include "commands/permission_catalogue.h"
#include "commands/permissions.h"
#include "commands/server_groups.h"
#include "commands/server_instance.h"
#include "commands/server_properties.h"
#include "commands/temporary_passwords.h"
#include "commands/virtual_servers.h"
#include "commands/privilege_keys.h"
#include "commands/text_messages.h"
#include "commands/channel_groups.h"
#include "commands/channels.h"
#include "commands/client_database.h"
#include "commands/clients.h"
#include "connect_options.h"
#include "errors.h"
#include "events.h"
#include "file_transfer.h"

namespace quorvell {

class CommandText;
class Exchange;

// A client of a TeamSpeak 3 server's ServerQuery interface: one object is one connection,
// made by the constructor and closed by the destructor. Every command method sends its line,
// waits for the complete reply, raises TTS3Error on an error reply (before touching the
// caller's record) and then reads the reply into the record the caller passed.
// The declarations keep the interface's slot order; each run of them is headed by the file that
// defines it, QuorvellTS3A.cpp for the connection and the shared machinery.
class TQuorvellTS3 {
public:
    // Connects at once (5000 ms connect time-out, 5000 ms read time-out); a host beginning with
    // "[" is IPv6. With WriteLog the protocol log "QuorvellTS3.log" beside the executable is
    // created afresh.
    TQuorvellTS3(const std::string& Host, std::uint16_t Port, bool WriteLog);
    // The same over the transport the options name. Over SSH it connects, exchanges keys and
    // checks the host key: a key not accepted ends the connection with TConnectionError naming
    // host, port and the key's fingerprint, before any login is attempted. Login then logs in;
    // every other method behaves as over raw. What an SSH server writes to the channel's stderr
    // is read as it comes, written to the protocol log and dropped; more of it than
    // FMaxReplyBytes before a reply is complete ends the connection with TReplyTooLargeError.
    // A ConnectTimeoutMs not above 0 is refused with std::invalid_argument.
    explicit TQuorvellTS3(const TConnectOptions& options);
    virtual ~TQuorvellTS3();
    TQuorvellTS3(const TQuorvellTS3&) = delete;
    TQuorvellTS3& operator=(const TQuorvellTS3&) = delete;

    // Settings, free to change after construction.
    std::int32_t FLongTimeout = 0;  // milliseconds for the snapshot commands; <= 0: no limit
    bool FResolvePermNames = true;
    bool FIgnoreEmptyResult = false;
    std::int16_t FWaitCursor = 0;
    // A reply that grows past this many bytes (its own, and the room each of its lines takes in
    // the reply) ends the connection with TReplyTooLargeError; 0: no limit. FMaxSnapshotBytes
    // holds for the reply to "serversnapshotcreate", streamed or whole, FMaxReplyBytes for every
    // other: a list that never ends stops long before a snapshot would.
    std::uint64_t FMaxReplyBytes = std::uint64_t{64} << 20;
    std::uint64_t FMaxSnapshotBytes = std::uint64_t{2} << 30;
    // Flood control, off by default. With FFloodCommands above 0, no more than that many commands
    // go out within any FFloodWindowMs milliseconds: a command waits (sleeping) until the oldest
    // of the last FFloodCommands is a window old. A command counts from the moment its reply is
    // complete, which is no earlier than when the server counted it. Commands are counted with
    // pacing off too, so pacing set up after the login counts the login.
    std::int32_t FFloodCommands = 0;
    std::int32_t FFloodWindowMs = 3000;
    // With FResendOnFlood, a command refused with error 524 (which the server did not run) is
    // sent again after the wait the server names, or one window when it names none (but never
    // sooner than 100 ms), and again while 524 comes; once the waits would reach past
    // FFloodRetryLimitMs in total, or the command was sent 20 times, the 524 is
    // left in the reply and raised as usual. A snapshot deployed from a stream is sent again
    // only when the stream can be wound back to where it began.
    bool FResendOnFlood = false;
    std::int32_t FFloodRetryLimitMs = 60000;
    // Called with FWaitCursor before a reply is awaited and with 0 after every send that
    // reached the write, when FWaitCursor is not 0.
    std::function<void(std::int16_t)> OnWaitCursor;
    // Events read and not yet taken are kept up to this many; past it the oldest are dropped
    // and counted (DroppedEvents). 0 keeps none.
    std::size_t FMaxQueuedEvents = 10000;
    // A server drops a query connection that sent no command for its query_timeout (300 s by
    // default). When no command has been sent for this many milliseconds, WaitForEvent and
    // KeepAliveIfIdle send "version" and read its reply like any other; it counts for flood
    // pacing. 0: never.
    std::int32_t FKeepAliveMs = 240000;
    // Reconnect, off by default. With FReconnect, a connection lost during a command (or found
    // lost when one is to be sent, or while WaitForEvent or KeepAliveIfIdle read) is made again
    // over the same transport (over SSH with the host key checked again); then the client logs
    // in as Login last did, selects the virtual server Use or UsePort last selected, by its id,
    // sets the nickname ClientUpdate last set there, and registers for the events
    // NotifyRegistrations() holds, in that order. A command that
    // went out and got no reply then raises TReconnectedError: it may have run, so it is never
    // sent again. One that had not gone out is sent on the new connection. An event named
    // "reconnected" is queued, since events may have been lost in between. The server may
    // refuse the nickname (still held by the lost connection's ghost, say) or a registration (a
    // channel gone with a restart, a permission taken away); that alone does not fail the
    // reconnect. The event then carries one `|` entry per refusal: the nickname's first, with
    // client_nickname (the one wanted), then one per registration, in the order registered, with
    // event (its kind) and, for "channel", cid; each with the refusal's id and msg, and
    // failed_permid when the server named the permission it lacked. A refused nickname is
    // tried again by the next reconnect (a ghost goes); a refused registration is dropped from
    // NotifyRegistrations(), which tells what the server holds: the server has answered, and a
    // program that still wants it registers again (for a channel's new id, say). The commands
    // that change what is restored (Login, Logout, Use, UsePort, ClientUpdate,
    // ServerNotifyRegister, -Unregister) may come from another thread while one reconnects:
    // each waits for the other, so the session restored is the one before such a command or the
    // one after it. Up to
    // FReconnectAttempts connections are tried, the first at once, then after waits of 1 s,
    // 2 s, 4 s ... up to FReconnectMaxBackoffMs; when all fail, or the server refuses the login
    // or the virtual server, TTimeoutError names the attempts and the last failure.
    bool FReconnect = false;
    std::int32_t FReconnectAttempts = 10;
    std::int32_t FReconnectMaxBackoffMs = 60000;

    const std::vector<std::string>& Reply() const { return FReply; }
    // The read time-out the options set, which a snapshot command puts back when it ends.
    std::int32_t StandardTimeout() const { return FStandardTimeout; }
    const std::string& LastCommand() const;
    bool Busy() const;

    // Deletes the client and sets the pointer to null; a null pointer is left alone.
    static void Dispose(TQuorvellTS3*& client);

    // Shared machinery: QuorvellTS3A.cpp
    virtual std::string LastDataLine() const;
    // A command while the connection is gone raises TTimeoutError without sending; any failure
    // while the reply is awaited raises TTimeoutError and drops the connection, whose reply
    // stream can no longer be matched to commands (a reply past its cap does the same with
    // TReplyTooLargeError). A command holding a raw CR or LF is refused with
    // std::invalid_argument before anything is sent; without AppendLineEnd, the line end the
    // caller puts at the very end is allowed.
    virtual void SendCommand(const std::string& Command, bool WaitForReply, bool AppendLineEnd);
    virtual std::string Unescape(std::string_view Text) const;
    // Replies are repaired to the same result while their bytes arrive, without calling this.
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
    // An error line whose id reads as 0 or less is success; an id that is missing or no whole
    // number raises TQuorvellError naming it. An empty reply (none read yet) counts as success.
    virtual void CheckError(TError& E);
    virtual void CheckFtInitError(TFtInitError& E);
    virtual void SetTimeout(std::int32_t Milliseconds);

    // Permission lists: commands/permissions.cpp
    // Reads the last reply's permission list: the names (usePermsid) or the ids of the
    // permissions are filled, the other of the two arrays is left as it was.
    virtual void ParsePermList(bool usePermsid, TGenericPermListResponse& response);

    // Shared machinery: QuorvellTS3A.cpp
    virtual void ExecuteParam(const std::string& Command, const std::string& Key,
                              const std::string& Value);
    // Values shorter than Keys are refused before sending; surplus values are ignored.
    virtual void ExecuteParams(const std::string& Command, const std::vector<std::string>& Keys,
                               const std::vector<std::string>& Values);
    virtual void SendKeepAlive();
    virtual std::string Escape(std::string_view Text) const;
    virtual void Quit();

    // Login and server selection: commands/login.cpp
    // Over SSH the SSH authentication is the login, and no "login" command is sent: the password
    // goes by SSH's password method (or keyboard-interactive, when the server offers only that),
    // then the shell opens. A refusal raises TSshAuthError; a failure while the server is awaited
    // raises TTimeoutError. The reply stays empty. The client keeps the login (password
    // included, in memory only) to log in again after a reconnect (FReconnect); Logout forgets
    // it, the virtual server selected, the nickname and the event registrations, which the
    // server ends with the login.
    virtual void Login(const std::string& username, const std::string& password);
    virtual void Logout();
    // Reads its fields before the error check, so an error reply still writes them.
    virtual void Version(TVersionResponse& response);

    // Server instance: commands/server_instance.cpp
    virtual void HostInfo(THostInfoResponse& response);
    virtual void InstanceInfo(TInstanceInfoResponse& response);
    virtual void InstanceEdit(const std::string& key, const std::string& value);
    // Values shorter than keys are refused before sending; surplus values are ignored.
    virtual void InstanceEdit(const std::vector<std::string>& keys,
                              const std::vector<std::string>& values);
    virtual void BindingList(TBindingListResponse& response);

    // Login and server selection: commands/login.cpp
    // The client keeps the server selected for a reconnect. With FReconnect, UsePort then asks
    // "whoami" for the server's id, which a reconnect selects. The server keeps event
    // registrations and the nickname per virtual server selected: once another is selected, the
    // client forgets them too (NotifyRegistrations() is empty), so a reconnect restores none of
    // them. Without FReconnect a port names no id, and a selection by port counts as another
    // server unless the last one was by the same port.
    virtual void Use(std::int64_t sid, bool virtual_);
    virtual void UsePort(std::uint16_t port, bool virtual_);

    // Virtual servers: commands/virtual_servers.cpp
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

    // Virtual server properties: commands/server_properties.cpp
    // The record chosen decides which flood-protection thresholds are read.
    virtual void ServerInfo(TServerInfoResponse& response);
    virtual void ServerInfo(TServerInfoKickBanResponse& response);
    virtual void ServerInfo(TServerInfoCommandStopResponse& response);
    virtual void ServerInfo(TServerInfoCommandBlockResponse& response);
    virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);

    // Temporary server passwords: commands/temporary_passwords.cpp
    // An empty tcpw leaves the channel password out of the command.
    virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc,
                                       std::int64_t duration, std::int64_t tcid,
                                       const std::string& tcpw);
    virtual void ServerTempPasswordDel(const std::string& pw);
    virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);

    // Virtual server properties: commands/server_properties.cpp
    virtual void ServerEdit(const std::string& key, const std::string& value);
    // Values shorter than keys are refused before sending; surplus values are ignored.
    virtual void ServerEdit(const std::vector<std::string>& keys,
                            const std::vector<std::string>& values);

    // Server groups: commands/server_groups.cpp
    virtual void ServerGroupList(TServerGroupListResponse& response);
    // sgid is the new group's id, -1 when the reply names none.
    virtual void ServerGroupAdd(const std::string& name, std::uint8_t groupType,
                                std::int64_t& sgid);
    virtual void ServerGroupDel(std::int64_t sgid, bool force);
    virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name,
                                 std::uint8_t groupType, std::int64_t& sgid);
    virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);

    // Server-group permissions: commands/permissions.cpp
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

    // Server groups: commands/server_groups.cpp
    virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
    virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
    // Without names, client_nickname and client_unique_identifier are left as they were.
    virtual void ServerGroupClientList(std::int64_t sgid, bool names,
                                       TServerGroupClientListResponse& response);
    virtual void ServerGroupsByClientID(std::int64_t cldbid,
                                        TServerGroupsByClientIDResponse& response);

    // Server-group-type permissions: commands/permissions.cpp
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

    // Snapshots: commands/virtual_servers.cpp
    // With useLongTimeout each wait for more of the reply runs under FLongTimeout; afterwards the
    // read time-out is StandardTimeout(), however the command ended. The snapshot comes back
    // escaped.
    virtual std::string ServerSnapshotCreate(bool useLongTimeout);
    // A snapshot holding a raw CR or LF is refused before sending.
    virtual void ServerSnapshotDeploy(const std::string& snapshot, bool useLongTimeout);
    // The same snapshot, handed to `sink` in pieces as it arrives and never held whole: the pieces
    // together are what the form above returns. On an error reply (TTS3Error) the sink may have
    // had part of a data line, which the caller discards; so too when the reply turns out to hold
    // more than one long line (TQuorvellError).
    virtual void ServerSnapshotCreate(bool useLongTimeout,
                                      const std::function<void(std::string_view)>& sink);
    // The snapshot is read from `source` and sent in pieces as it is read. A CR or LF in it ends
    // the connection before the command's line end is sent, so the server runs nothing, and raises
    // std::invalid_argument; nothing of the piece that holds it is sent.
    virtual void ServerSnapshotDeploy(std::istream& source, bool useLongTimeout);
    // The same, sent with "-mapping": the server gives the snapshot's channels new ids and names
    // each old id with its new one, so that what belongs to a channel (its files) can follow it.
    // A snapshot without channels gives an empty mapping.
    virtual void ServerSnapshotDeploy(std::istream& source, bool useLongTimeout,
                                      TServerSnapshotDeployMappingResponse& response);

    // Text messages and server log: commands/text_messages.cpp
    virtual void SendTextMessage(std::uint8_t targetmode, std::int64_t target,
                                 const std::string& msg);
    virtual void LogView(std::uint16_t limitcount, TLogViewResponse& response);
    // A negative timestamp leaves out both comparator and timestamp.
    virtual void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp,
                         TLogViewResponse& response);
    virtual void LogView(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                         TLogView301Response& response);
    virtual void LogAdd(std::uint8_t loglevel, const std::string& logmsg);
    virtual void GM(const std::string& msg);

    // Channels: commands/channels.cpp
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

    // Channel groups: commands/channel_groups.cpp
    virtual void ChannelGroupList(TChannelGroupListResponse& response);
    virtual void ChannelGroupAdd(const std::string& name, std::uint8_t groupType,
                                 std::int64_t& cgid);
    virtual void ChannelGroupDel(std::int64_t cgid, bool force);
    virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name,
                                  std::uint8_t groupType, std::int64_t& cgid);
    virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);

    // Channel-group permissions: commands/permissions.cpp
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

    // Channel groups: commands/channel_groups.cpp
    // A negative id filters nothing and is not sent.
    virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cldbid,
                                        TChannelGroupClientListResponse& response);
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);

    // Channel permissions: commands/permissions.cpp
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

    // Online clients: commands/clients.cpp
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

    // Client database: commands/client_database.cpp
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

    // Online clients: commands/clients.cpp
    // A client_nickname the server accepts is kept, for the virtual server selected, and set
    // again after a reconnect (FReconnect).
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

    // Client and channel-client permissions: commands/permissions.cpp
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

    // Permission catalogue: commands/permission_catalogue.cpp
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

    // Privilege keys: commands/privilege_keys.cpp
    virtual void PrivilegeKeyList(TPrivelegeKeyListResponse& response);
    // Sends tokenid2=0 for tokentype 0, whatever tokenid2 holds; an empty description or custom
    // set is left out.
    virtual void PrivilegeKeyAdd(std::uint8_t tokentype, std::int64_t tokenid1,
                                 std::int64_t tokenid2, const std::string& tokendescription,
                                 const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    virtual void PrivilegeKeyAdd(std::int64_t sgid, const std::string& tokendescription,
                                 const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    virtual void PrivilegeKeyDelete(const std::string& token);
    virtual void PrivilegeKeyUse(const std::string& token);

    // Offline messages, complaints and bans: commands/messages_complaints_bans.cpp
    virtual void MessageList(TMessageListResponse& response);
    virtual void MessageAdd(const std::string& cluid, const std::string& subject,
                            const std::string& message);
    virtual void MessageDel(std::int64_t msgid);
    virtual void MessageGet(std::int64_t msgid, TMessageGetResponse& response);
    virtual void MessageUpdateFlag(std::int64_t msgid, bool flag);
    virtual void ComplainList(TComplainListResponse& response);
    // A negative tcldbid lists the complaints against every client.
    virtual void ComplainList(std::int64_t tcldbid, TComplainListResponse& response);
    virtual void ComplainAdd(std::int64_t tcldbid, const std::string& message);
    virtual void ComplainDelAll(std::int64_t tcldbid);
    virtual void ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid);
    virtual void BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason,
                           TBanClientResponse& response);
    virtual void BanList(TBanListResponse& response);
    // Empty ip, name and uid are left out.
    virtual void BanAdd(const std::string& ip, const std::string& name, const std::string& uid,
                        std::int64_t time, const std::string& banreason, std::int64_t& banid);
    virtual void BanDel(std::int64_t banid);
    virtual void BanDelAll();

    // File transfer: commands/file_transfer.cpp
    // A form without password sends an empty one. The init methods raise
    // TTS3FtInitError, without touching the record, when the reply reports a failed set-up.
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              const std::string& cpw, std::int64_t size, bool overwrite,
                              bool resume, TFtInitUploadResponse& response);
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              std::int64_t size, bool overwrite, bool resume,
                              TFtInitUploadResponse& response);
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name,
                                std::int64_t cid, const std::string& cpw, std::int64_t seekpos,
                                TFtInitDownloadResponse& response);
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name,
                                std::int64_t cid, std::int64_t seekpos,
                                TFtInitDownloadResponse& response);
    virtual void FtList(TFtListResponse& response);
    virtual void FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                               TFtGetFileListResponse& response);
    virtual void FtGetFileList(std::int64_t cid, const std::string& path,
                               TFtGetFileListResponse& response);
    // One entry per cid; cpws or names shorter than cids are refused before sending.
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids,
                               const std::vector<std::string>& cpws,
                               const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids,
                               const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw,
                               const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    virtual void FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                               TFtGetFileInfoResponse& response);
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& name,
                               TFtGetFileInfoResponse& response);
    virtual void FtStop(std::int64_t serverftfid, bool delete_);
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw,
                              const std::vector<std::string>& names);
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name);
    virtual void FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names);
    virtual void FtDeleteFile(std::int64_t cid, const std::string& name);
    virtual void FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname);
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname,
                              const std::string& newname);
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid,
                              const std::string& tcpw, const std::string& oldname,
                              const std::string& newname);
    virtual void FtRenameFile(std::int64_t cid, const std::string& oldname,
                              const std::string& newname);
    virtual void FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname,
                              const std::string& newname);
    // The transfer itself: a set-up command, then a plain TCP connection to the transfer port
    // the reply names (even when the query goes over SSH: the file's bytes are not encrypted).
    // Each moves exactly the file's size in pieces, holding none of it whole, and fails with
    // TFileTransferError naming channel, file and cause when the connection cannot be made,
    // carries fewer or more bytes, or no byte moves within the read time-out (SetTimeout). A
    // refused set-up raises the set-up command's own error (TTS3Error, TTS3FtInitError); an
    // exception from the sink or the source passes unchanged.
    // Returns the bytes the sink got: the file's size less options.seekpos.
    virtual std::uint64_t FileDownload(std::int64_t cid, const std::string& channelPassword,
                                       const std::string& path,
                                       const std::function<void(std::string_view)>& sink,
                                       const TFileTransferOptions& options = {});
    virtual std::uint64_t FileDownload(std::int64_t cid, const std::string& channelPassword,
                                       const std::string& path, std::ostream& sink,
                                       const TFileTransferOptions& options = {});
    // Source: fills the span from the start and returns the bytes put there; 0 before `size`
    // bytes came is an error. An upload is done when the server has taken all bytes and
    // closed the connection, and lists the file at its size.
    virtual void FileUpload(std::int64_t cid, const std::string& channelPassword,
                            const std::string& path,
                            const std::function<std::size_t(std::span<char>)>& source,
                            std::uint64_t size, bool overwrite,
                            const TFileTransferOptions& options = {});
    virtual void FileUpload(std::int64_t cid, const std::string& channelPassword,
                            const std::string& path, std::istream& source, std::uint64_t size,
                            bool overwrite, const TFileTransferOptions& options = {});
    // The files and folders below path ("/" for the channel's root), folder by folder when
    // recursive: a folder's entries follow it. An empty folder gives no entries.
    virtual std::vector<TFileEntry> FileList(std::int64_t cid, const std::string& channelPassword,
                                             const std::string& path, bool recursive);

    // Custom properties: commands/custom_properties.cpp
    virtual void CustomSearch(const std::string& ident, const std::string& pattern,
                              TCustomSearchResponse& response);
    virtual void CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response);

    // Login and server selection: commands/login.cpp
    virtual void WhoAmI(TWhoAmIResponse& response);

    // Privilege keys, second set: commands/privilege_keys.cpp
    // Each works as its namesake without the 2, except that the server-group form of
    // PrivilegeKeyAdd2 goes through the first set's full PrivilegeKeyAdd.
    virtual void PrivilegeKeyList2(TPrivelegeKeyListResponse& response);
    virtual void PrivilegeKeyAdd2(std::uint8_t tokentype, std::int64_t tokenid1,
                                  std::int64_t tokenid2, const std::string& tokendescription,
                                  const std::string& tokencustomset,
                                  TPrivilegeKeyAddResponse& response);
    virtual void PrivilegeKeyAdd2(std::int64_t sgid, const std::string& tokendescription,
                                  const std::string& tokencustomset,
                                  TPrivilegeKeyAddResponse& response);
    virtual void PrivilegeKeyDelete2(const std::string& token);
    virtual void PrivilegeKeyUse2(const std::string& token);

    // Plugin commands and client-side commands: commands/custom_properties.cpp
    virtual void PluginCmd(const std::string& name, const std::string& data,
                           std::uint8_t targetmode);
    // The line carries targetmode before target.
    virtual void PluginCmd(const std::string& name, const std::string& data, std::int64_t target,
                           std::uint8_t targetmode);
    virtual void DummyConnectFailed();
    virtual void DummyConnectionLost();
    virtual void DummyNewIP();
    virtual void ConnectionInfoAutoUpdate();
    virtual void SetConnectionInfo();
    virtual void ClientSiteReport();
    virtual void VerifyServerPassword();
    virtual void VerifyChannelPassword();

    // Flood control: commands/server_instance.cpp
    // Paces the commands as the server limits this host: FFloodCommands and FFloodWindowMs
    // become instanceinfo's serverinstance_serverquery_flood_commands and _flood_time. When the
    // query user may not read them (an error reply), or they lie outside the bounds a client can
    // keep to (at least 1 command within at most 60 seconds), 10 commands per 3 seconds, a
    // server's default. Tells what it read and whether it used it. A time-out or lost connection
    // is raised.
    virtual TServerFloodLimit PaceFromServer();

    // Server events: commands/notifications.cpp
    // Event is one of "server", "channel" (Id: the channel, 0 for all), "textserver",
    // "textchannel", "textprivate", "tokenused"; any other raises std::invalid_argument before
    // anything is sent. Id is sent for "channel" only. The client remembers what it registered
    // (and forgets what a reconnect finds refused: see FReconnect).
    // Events arrive with the replies to any command and are kept in the order they came (see
    // events.h: an event two registrations cover comes twice).
    virtual void ServerNotifyRegister(const std::string& Event, std::int64_t Id = 0);
    // The server drops every registration of this connection; so does the client's memory.
    virtual void ServerNotifyUnregister();
    // A copy: another thread may register meanwhile, or a reconnect drop what the server refused.
    std::vector<TNotifyRegistration> NotifyRegistrations() const;
    // Hands every event read so far to Callback, oldest first, and returns how many. An event
    // is taken before its callback runs: an exception from the callback ends the call and
    // leaves the later events waiting. Events that the callback's own commands read wait for
    // the next call. An empty Callback raises std::invalid_argument and takes nothing.
    virtual std::size_t PollEvents(const std::function<void(const TEvent&)>& Callback);
    // Events dropped unread since the connection was made, because more than FMaxQueuedEvents
    // were waiting.
    virtual std::uint64_t DroppedEvents() const;
    // Long-lived sessions: QuorvellTS3A.cpp
    // Takes the oldest event into Event: at once when one was read already, else reading what
    // the server sends for at most TimeoutMs milliseconds (below 0: no limit). false when none
    // came in time, Event left as it was. What comes meanwhile is sorted as between commands:
    // events are queued in order, anything else waits for the next command. Another thread may
    // send commands meanwhile: each gets its own reply after a wait of at most 50 ms, and the
    // events its reply brings are returned here. A lost connection raises TTimeoutError, as
    // during a command.
    // While it waits, it keeps the connection alive (FKeepAliveMs).
    virtual bool WaitForEvent(TEvent& Event, std::int32_t TimeoutMs);
    // Sends "version" when no command has been sent for FKeepAliveMs (and none is under way),
    // for a program that stays connected without waiting in WaitForEvent. The reply's events are
    // queued; Reply() keeps the last command's reply. A lost connection raises TTimeoutError.
    virtual void KeepAliveIfIdle();

protected:
    using Sink = std::function<void(std::string_view)>;

    // Sends the command, waits for the complete reply and runs the error check.
    void Execute(const CommandText& command);
    // The same, with the reply's data line handed to `sink` instead of kept in the reply.
    void ExecuteStreaming(const CommandText& command, const Sink& sink);
    // The same, with the command's text followed by what `source` holds.
    void ExecuteFrom(const CommandText& command, std::istream& source);

private:
    // The transport's own login (SSH's), when it has one: true once logged in, the reply left
    // empty; false, with nothing sent, when the query's "login" command is to log in.
    bool TransportLogIn(const std::string& username, const std::string& password);
    // File transfer: commands/file_transfer.cpp
    std::uint16_t NextClientFtfId();
    // `seekable`: the stream behind `source`, wound forward past what the server kept.
    void UploadFrom(std::int64_t cid, const std::string& channelPassword, const std::string& path,
                    const std::function<std::size_t(std::span<char>)>& source, std::uint64_t size,
                    bool overwrite, const TFileTransferOptions& options, std::istream* seekable);
    void ListFolder(std::int64_t cid, const std::string& channelPassword,
                    const std::string& folder, int depthLeft, std::vector<TFileEntry>& entries);

    // Runs one exchange with the server. With FReconnect, a connection found lost is made again
    // first, and one lost during the exchange is made again before TReconnectedError is raised.
    void Exchanged(const std::function<void()>& exchange);
    // Runs `exchange`; with FReconnect, a connection lost meanwhile is made again: true then.
    bool ReconnectedAfter(const std::function<void()>& exchange);
    void Reconnect();
    // Restores the session on the new connection: the server's refusals of the nickname and of
    // registrations, as the "reconnected" event's entries (" key=value" pairs); the refused
    // registrations go into `refused`. A refusal of the login or the virtual server is raised.
    std::vector<std::string> RestoreSession(std::vector<TNotifyRegistration>& refused);
    bool ReconnectsHere() const;
    // What reconnecting restores: the login, and the virtual server selected.
    void RememberLogin(const std::string& username, const std::string& password);
    void RememberServer(std::optional<std::int64_t> sid, std::optional<std::uint16_t> port,
                        bool virtual_);
    void ForgetSession();
    // What the server ends with the virtual server selected: registrations and nickname.
    void ForgetServerSession();
    void RememberNickname(const std::vector<std::string>& keys,
                          const std::vector<std::string>& values);
    void RememberRegistration(const TNotifyRegistration& registration);
    void ForgetRegistrations(const std::vector<TNotifyRegistration>& refused);

    std::unique_ptr<Exchange> FExchange;
    std::int32_t FStandardTimeout = kStandardReadTimeout;
    // What a transfer connection needs: the query's host (the transfer port's host when the
    // server names none), the time-outs, and the next transfer id of this connection.
    std::string FHost;
    std::int32_t FConnectTimeoutMs = 5000;
    std::int32_t FReadTimeoutMs = kStandardReadTimeout;
    std::atomic<std::uint16_t> FNextClientFtfId{1};
    std::vector<std::string> FReply;
    std::vector<std::string> FKeepAliveReply;
    // Reconnecting is one thread's at a time; that thread's own commands (the login, use and
    // registrations) and a quit never reconnect. The commands that change what a reconnect
    // restores (Login, Logout, Use, UsePort, ClientUpdate, ServerNotifyRegister and
    // -Unregister) hold it too, from before they are sent until the client has noted their
    // outcome: a reconnect restores what held before such a command or after it, never a change
    // the server made and the client had not yet noted. Taken before the exchange's busy guard,
    // never while holding it.
    std::recursive_mutex FReconnecting;
    std::atomic<std::thread::id> FRestoringThread;
    std::atomic<bool> FQuitting{false};
    // What a reconnect restores, as the program's commands left it.
    struct SessionMemory {
        bool loggedIn = false;
        std::string loginName;
        std::string loginPassword;
        std::optional<std::int64_t> usedSid;
        std::optional<std::uint16_t> usedPort;
        bool usedVirtual = false;
        std::vector<TNotifyRegistration> registrations;
        std::optional<std::string> nickname;
    };
    // Guards FSession only, for a few reads or writes at a time: no command is sent and no other
    // lock taken while it is held, so it is in no deadlock.
    mutable std::mutex FSessionGuard;
    SessionMemory FSession;
};

// " (name?)" for a permission id of the built-in table, else empty: what an error text names
// when the server cannot be asked for the permission's name.
std::string PermissionNameGuess(std::int64_t id);

}  // namespace quorvell
