/*
 * Implements the permission commands of TQuorvellTS3 for server groups, server-group types,
 * channel groups, channels, clients and channel clients. The list methods send a command and then
 * parse its reply into TGenericPermListResponse through ParsePermList. The add and delete methods
 * build a single command whose permission entries AppendPermBatch appends. Each add and delete
 * comes in four forms: numeric ids or string names, and for each of those either parallel vectors
 * or one entry that wraps its arguments in one-element vectors and forwards to the vector form.
 * The add forms differ only in which value columns they hand over.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"
#include "permission_batch.h"

namespace quorvell {

using detail::AppendPermBatch;

// Reads the reply of the list command executed just before it, so it must be called straight after
// that Execute, with the same usePermsid the command was built with.
void TQuorvellTS3::ParsePermList(bool usePermsid, TGenericPermListResponse& response) {
    // The mask is kAlways plus exactly one of kPermNames or kPermIds. Per permissions.h,
    // usePermsid true reads the permsid column and skips permid, and false does the reverse;
    // value, negated and skip carry no mask and are read either way.
    ReadList(LastDataLine(), response, kAlways | (usePermsid ? kPermNames : kPermIds));
}

// Lists the permissions set on one server group, keyed by id or, with usePermsid, by name.
void TQuorvellTS3::ServerGroupPermList(std::int64_t sgid, bool usePermsid,
                                       TGenericPermListResponse& response) {
    // The one usePermsid flag both asks the server for names and, in ParsePermList, chooses the
    // column to read, so the request and the parse cannot drift apart.
    Execute(CommandText("servergrouppermlist").Param("sgid", sgid).Flag("-permsid", usePermsid));
    ParsePermList(usePermsid, response);
}

// Server groups take the full set of value columns: permvalues, permnegated and permskip are the
// parallel columns for the entries keyed by permids.
void TQuorvellTS3::ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids,
                                      const std::vector<std::int64_t>& permvalues,
                                      const std::vector<bool>& permnegated,
                                      const std::vector<bool>& permskip) {
    // AppendPermBatch gets pointers to the caller's vectors, not copies. They stay valid because
    // the command is built and executed within this one expression. Designated initializers must
    // follow declaration order, and any column left unnamed keeps its default.
    Execute(AppendPermBatch(
        CommandText("servergroupaddperm").Param("sgid", sgid), "permid", permids,
        {.permvalue = &permvalues, .permnegated = &permnegated, .permskip = &permskip}));
}

// The same command as the id form, but each entry is keyed under permsid instead of permid.
void TQuorvellTS3::ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::string>& permsids,
                                      const std::vector<std::int64_t>& permvalues,
                                      const std::vector<bool>& permnegated,
                                      const std::vector<bool>& permskip) {
    Execute(AppendPermBatch(
        CommandText("servergroupaddperm").Param("sgid", sgid), "permsid", permsids,
        {.permvalue = &permvalues, .permnegated = &permnegated, .permskip = &permskip}));
}

// Single-entry form. std::vector{permid} deduces vector<std::int64_t> and std::vector{permnegated}
// deduces vector<bool>, which selects the id batch overload rather than the name one.
void TQuorvellTS3::ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid,
                                      std::int64_t permvalue, bool permnegated, bool permskip) {
    ServerGroupAddPerm(sgid, std::vector{permid}, std::vector{permvalue}, std::vector{permnegated},
                       std::vector{permskip});
}

// std::vector{permsid} deduces vector<std::string> from the string reference, so this forwards to
// the permsid batch form.
void TQuorvellTS3::ServerGroupAddPerm(std::int64_t sgid, const std::string& permsid,
                                      std::int64_t permvalue, bool permnegated, bool permskip) {
    ServerGroupAddPerm(sgid, std::vector{permsid}, std::vector{permvalue}, std::vector{permnegated},
                       std::vector{permskip});
}

// Deletion sends only the keys after the sgid. The column-pointer argument of AppendPermBatch is
// omitted, so no value, negated or skip entries are written.
void TQuorvellTS3::ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids) {
    Execute(
        AppendPermBatch(CommandText("servergroupdelperm").Param("sgid", sgid), "permid", permids));
}

// Name-keyed twin of the id deletion above.
void TQuorvellTS3::ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::string>& permsids) {
    Execute(AppendPermBatch(CommandText("servergroupdelperm").Param("sgid", sgid), "permsid",
                            permsids));
}

// Wraps the id in a one-element vector so there is a single path that builds deletion commands.
void TQuorvellTS3::ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid) {
    ServerGroupDelPerm(sgid, std::vector{permid});
}

void TQuorvellTS3::ServerGroupDelPerm(std::int64_t sgid, const std::string& permsid) {
    ServerGroupDelPerm(sgid, std::vector{permsid});
}

// The same columns as ServerGroupAddPerm, but the target is sent as sgtype, an 8-bit type value,
// instead of one group's sgid.
void TQuorvellTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype,
                                          const std::vector<std::int64_t>& permids,
                                          const std::vector<std::int64_t>& permvalues,
                                          const std::vector<bool>& permnegated,
                                          const std::vector<bool>& permskip) {
    // The keys and all three value columns follow the sgtype parameter.
    Execute(AppendPermBatch(
        CommandText("servergroupautoaddperm").Param("sgtype", sgtype), "permid", permids,
        {.permvalue = &permvalues, .permnegated = &permnegated, .permskip = &permskip}));
}

void TQuorvellTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype,
                                          const std::vector<std::string>& permsids,
                                          const std::vector<std::int64_t>& permvalues,
                                          const std::vector<bool>& permnegated,
                                          const std::vector<bool>& permskip) {
    Execute(AppendPermBatch(
        CommandText("servergroupautoaddperm").Param("sgtype", sgtype), "permsid", permsids,
        {.permvalue = &permvalues, .permnegated = &permnegated, .permskip = &permskip}));
}

// Forwards one entry to the id batch form of ServerGroupAutoAddPerm.
void TQuorvellTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid,
                                          std::int64_t permvalue, bool permnegated, bool permskip) {
    ServerGroupAutoAddPerm(sgtype, std::vector{permid}, std::vector{permvalue},
                           std::vector{permnegated}, std::vector{permskip});
}

void TQuorvellTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::string& permsid,
                                          std::int64_t permvalue, bool permnegated, bool permskip) {
    ServerGroupAutoAddPerm(sgtype, std::vector{permsid}, std::vector{permvalue},
                           std::vector{permnegated}, std::vector{permskip});
}

// Removes the listed ids for the group type. Only keys are sent, with no value columns.
void TQuorvellTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype,
                                          const std::vector<std::int64_t>& permids) {
    Execute(AppendPermBatch(CommandText("servergroupautodelperm").Param("sgtype", sgtype), "permid",
                            permids));
}

void TQuorvellTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype,
                                          const std::vector<std::string>& permsids) {
    Execute(AppendPermBatch(CommandText("servergroupautodelperm").Param("sgtype", sgtype),
                            "permsid", permsids));
}

// One-entry wrapper over the id deletion for a group type.
void TQuorvellTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid) {
    ServerGroupAutoDelPerm(sgtype, std::vector{permid});
}

void TQuorvellTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::string& permsid) {
    ServerGroupAutoDelPerm(sgtype, std::vector{permsid});
}

// Channel groups carry only a value per permission. The negated and skip pointers stay at their
// defaults, so those columns are not sent.
void TQuorvellTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids,
                                       const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(CommandText("channelgroupaddperm").Param("cgid", cgid), "permid",
                            permids, {.permvalue = &permvalues}));
}

// Name-keyed form of the channel-group addition, again with values alone.
void TQuorvellTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::string>& permsids,
                                       const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(CommandText("channelgroupaddperm").Param("cgid", cgid), "permsid",
                            permsids, {.permvalue = &permvalues}));
}

// Two arguments are enough here because channel groups take no negated or skip flags.
void TQuorvellTS3::ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid,
                                       std::int64_t permvalue) {
    ChannelGroupAddPerm(cgid, std::vector{permid}, std::vector{permvalue});
}

void TQuorvellTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::string& permsid,
                                       std::int64_t permvalue) {
    ChannelGroupAddPerm(cgid, std::vector{permsid}, std::vector{permvalue});
}

// Lists the permissions of one channel group, and is parsed the same way as the server-group list.
void TQuorvellTS3::ChannelGroupPermList(std::int64_t cgid, bool usePermsid,
                                        TGenericPermListResponse& response) {
    Execute(CommandText("channelgrouppermlist").Param("cgid", cgid).Flag("-permsid", usePermsid));
    ParsePermList(usePermsid, response);
}

// Keys only: the channel-group deletion passes no value columns.
void TQuorvellTS3::ChannelGroupDelPerm(std::int64_t cgid,
                                       const std::vector<std::int64_t>& permids) {
    Execute(
        AppendPermBatch(CommandText("channelgroupdelperm").Param("cgid", cgid), "permid", permids));
}

void TQuorvellTS3::ChannelGroupDelPerm(std::int64_t cgid,
                                       const std::vector<std::string>& permsids) {
    Execute(AppendPermBatch(CommandText("channelgroupdelperm").Param("cgid", cgid), "permsid",
                            permsids));
}

void TQuorvellTS3::ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid) {
    ChannelGroupDelPerm(cgid, std::vector{permid});
}

void TQuorvellTS3::ChannelGroupDelPerm(std::int64_t cgid, const std::string& permsid) {
    ChannelGroupDelPerm(cgid, std::vector{permsid});
}

// Lists the permissions set on the channel cid, with the same flag and column rule as the group
// lists.
void TQuorvellTS3::ChannelPermList(std::int64_t cid, bool usePermsid,
                                   TGenericPermListResponse& response) {
    Execute(CommandText("channelpermlist").Param("cid", cid).Flag("-permsid", usePermsid));
    ParsePermList(usePermsid, response);
}

// Channels, like channel groups, send permvalues alone as the column beside the keys.
void TQuorvellTS3::ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permids,
                                  const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(CommandText("channeladdperm").Param("cid", cid), "permid", permids,
                            {.permvalue = &permvalues}));
}

void TQuorvellTS3::ChannelAddPerm(std::int64_t cid, const std::vector<std::string>& permsids,
                                  const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(CommandText("channeladdperm").Param("cid", cid), "permsid", permsids,
                            {.permvalue = &permvalues}));
}

// One-entry wrapper over the id batch form of ChannelAddPerm.
void TQuorvellTS3::ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue) {
    ChannelAddPerm(cid, std::vector{permid}, std::vector{permvalue});
}

void TQuorvellTS3::ChannelAddPerm(std::int64_t cid, const std::string& permsid,
                                  std::int64_t permvalue) {
    ChannelAddPerm(cid, std::vector{permsid}, std::vector{permvalue});
}

// Deletes the listed ids from channel cid. Only the keys follow cid.
void TQuorvellTS3::ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permids) {
    Execute(AppendPermBatch(CommandText("channeldelperm").Param("cid", cid), "permid", permids));
}

void TQuorvellTS3::ChannelDelPerm(std::int64_t cid, const std::vector<std::string>& permsids) {
    Execute(AppendPermBatch(CommandText("channeldelperm").Param("cid", cid), "permsid", permsids));
}

void TQuorvellTS3::ChannelDelPerm(std::int64_t cid, std::int64_t permid) {
    ChannelDelPerm(cid, std::vector{permid});
}

void TQuorvellTS3::ChannelDelPerm(std::int64_t cid, const std::string& permsid) {
    ChannelDelPerm(cid, std::vector{permsid});
}

// Lists the permissions of the client with database id cldbid.
void TQuorvellTS3::ClientPermList(std::int64_t cldbid, bool usePermsid,
                                  TGenericPermListResponse& response) {
    Execute(CommandText("clientpermlist").Param("cldbid", cldbid).Flag("-permsid", usePermsid));
    ParsePermList(usePermsid, response);
}

// Clients send value and skip but no negated column, and permskip is passed as the parallel column
// beside permvalues.
void TQuorvellTS3::ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                                 const std::vector<std::int64_t>& permvalues,
                                 const std::vector<bool>& permskip) {
    Execute(AppendPermBatch(CommandText("clientaddperm").Param("cldbid", cldbid), "permid", permids,
                            {.permvalue = &permvalues, .permskip = &permskip}));
}

void TQuorvellTS3::ClientAddPerm(std::int64_t cldbid, const std::vector<std::string>& permsids,
                                 const std::vector<std::int64_t>& permvalues,
                                 const std::vector<bool>& permskip) {
    Execute(AppendPermBatch(CommandText("clientaddperm").Param("cldbid", cldbid), "permsid",
                            permsids, {.permvalue = &permvalues, .permskip = &permskip}));
}

// The single-entry client form has no negated argument, matching the batch form it forwards to.
void TQuorvellTS3::ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue,
                                 bool permskip) {
    ClientAddPerm(cldbid, std::vector{permid}, std::vector{permvalue}, std::vector{permskip});
}

void TQuorvellTS3::ClientAddPerm(std::int64_t cldbid, const std::string& permsid,
                                 std::int64_t permvalue, bool permskip) {
    ClientAddPerm(cldbid, std::vector{permsid}, std::vector{permvalue}, std::vector{permskip});
}

// Removes the listed ids from the client. Only the keys follow cldbid.
void TQuorvellTS3::ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids) {
    Execute(
        AppendPermBatch(CommandText("clientdelperm").Param("cldbid", cldbid), "permid", permids));
}

void TQuorvellTS3::ClientDelPerm(std::int64_t cldbid, const std::vector<std::string>& permsids) {
    Execute(
        AppendPermBatch(CommandText("clientdelperm").Param("cldbid", cldbid), "permsid", permsids));
}

void TQuorvellTS3::ClientDelPerm(std::int64_t cldbid, std::int64_t permid) {
    ClientDelPerm(cldbid, std::vector{permid});
}

void TQuorvellTS3::ClientDelPerm(std::int64_t cldbid, const std::string& permsid) {
    ClientDelPerm(cldbid, std::vector{permsid});
}

// Identifies the target by both a channel and a client database id, which are sent ahead of the
// -permsid flag.
void TQuorvellTS3::ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool usePermsid,
                                         TGenericPermListResponse& response) {
    Execute(CommandText("channelclientpermlist")
                .Param("cid", cid)
                .Param("cldbid", cldbid)
                .Flag("-permsid", usePermsid));
    // Parsed like the other lists, so the same usePermsid must reach both the command and
    // ParsePermList.
    ParsePermList(usePermsid, response);
}

// Channel-client additions pass values only, keyed under both cid and cldbid.
void TQuorvellTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::vector<std::int64_t>& permids,
                                        const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(
        CommandText("channelclientaddperm").Param("cid", cid).Param("cldbid", cldbid), "permid",
        permids, {.permvalue = &permvalues}));
}

void TQuorvellTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::vector<std::string>& permsids,
                                        const std::vector<std::int64_t>& permvalues) {
    Execute(AppendPermBatch(
        CommandText("channelclientaddperm").Param("cid", cid).Param("cldbid", cldbid), "permsid",
        permsids, {.permvalue = &permvalues}));
}

// Forwards one id and value to the batch form for the same channel and client pair.
void TQuorvellTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                                        std::int64_t permvalue) {
    ChannelClientAddPerm(cid, cldbid, std::vector{permid}, std::vector{permvalue});
}

void TQuorvellTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::string& permsid, std::int64_t permvalue) {
    ChannelClientAddPerm(cid, cldbid, std::vector{permsid}, std::vector{permvalue});
}

// Deletes the listed ids for the channel and client pair, sending only the keys.
void TQuorvellTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::vector<std::int64_t>& permids) {
    Execute(AppendPermBatch(
        CommandText("channelclientdelperm").Param("cid", cid).Param("cldbid", cldbid), "permid",
        permids));
}

void TQuorvellTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::vector<std::string>& permsids) {
    Execute(AppendPermBatch(
        CommandText("channelclientdelperm").Param("cid", cid).Param("cldbid", cldbid), "permsid",
        permsids));
}

void TQuorvellTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                        std::int64_t permid) {
    ChannelClientDelPerm(cid, cldbid, std::vector{permid});
}

// One-entry, name-keyed wrapper over the batch channel-client deletion.
void TQuorvellTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::string& permsid) {
    ChannelClientDelPerm(cid, cldbid, std::vector{permsid});
}
}  // namespace quorvell
