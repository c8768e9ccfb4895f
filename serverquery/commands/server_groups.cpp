/*
 * Sends the server-group commands and reads their replies. The list calls parse the last data line
 * into column vectors. The add and copy calls return the new group's id through an out parameter
 * read with Int64Of. The remaining calls send their command and read nothing back.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::ServerGroupList(TServerGroupListResponse& response) {
    Execute(CommandText("servergrouplist"));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ServerGroupAdd(const std::string& name, std::uint8_t groupType,
                                  std::int64_t& sgid) {
    Execute(CommandText("servergroupadd").Param("name", name).Param("type", groupType));
    // Read from the reply of the command just executed. If Execute throws, sgid is left
    // unassigned.
    sgid = Int64Of("sgid");
}

void TQuorvellTS3::ServerGroupDel(std::int64_t sgid, bool force) {
    // The force flag goes out as the number 1 or 0.
    Execute(CommandText("servergroupdel").Param("sgid", sgid).Param("force", force ? 1 : 0));
}

// Like ServerGroupAdd, the resulting group id comes back through sgid.
void TQuorvellTS3::ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name,
                                   std::uint8_t groupType, std::int64_t& sgid) {
    Execute(CommandText("servergroupcopy")
                .Param("ssgid", ssgid)
                .Param("tsgid", tsgid)
                .Param("name", name)
                .Param("type", groupType));
    sgid = Int64Of("sgid");
}

void TQuorvellTS3::ServerGroupRename(std::int64_t sgid, const std::string& name) {
    Execute(CommandText("servergrouprename").Param("sgid", sgid).Param("name", name));
}

void TQuorvellTS3::ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid) {
    Execute(CommandText("servergroupaddclient").Param("sgid", sgid).Param("cldbid", cldbid));
}

void TQuorvellTS3::ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid) {
    Execute(CommandText("servergroupdelclient").Param("sgid", sgid).Param("cldbid", cldbid));
}

void TQuorvellTS3::ServerGroupClientList(std::int64_t sgid, bool names,
                                         TServerGroupClientListResponse& response) {
    // One ListOptions object adds the -names option to the command and also gives ReadList its
    // column mask. With names false only cldbid is read, and both name columns are skipped.
    const ListOptions options(TServerGroupClientListResponse::kOptions, kAlways, names);
    Execute(CommandText("servergroupclientlist").Param("sgid", sgid).Options(options));
    ReadList(LastDataLine(), response, options.Columns());
}

void TQuorvellTS3::ServerGroupsByClientID(std::int64_t cldbid,
                                          TServerGroupsByClientIDResponse& response) {
    Execute(CommandText("servergroupsbyclientid").Param("cldbid", cldbid));
    ReadList(LastDataLine(), response);
}

}  // namespace quorvell
