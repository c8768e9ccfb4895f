/*
 * Wraps the message, complaint and ban commands. Each method builds a CommandText and runs it with
 * Execute. Those that return data then read the reply of that same command, either into a record
 * with ReadRecord or into per-entry vectors with ReadList, both from LastDataLine. BanClient
 * instead scans the whole Reply through BanIdsOf, and BanAdd reads its single banid with Int64Of.
 */
#include "../QuorvellTS3A.h"
#include "../codec.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// The server answers "banclient" with one "banid" line per ban it made (by address and by
// identity), in order; the greeting that may head the first reply carries none.
TBanClientResponse BanIdsOf(const std::vector<std::string>& reply) {
    // Slots for up to two ids; a slot the loop never reaches keeps -1.
    std::int64_t ids[2] = {-1, -1};
    std::size_t found = 0;
    // The bound i + 1 < reply.size() leaves the final line of the reply out of the search, and the
    // loop stops once two ids are found. For example, lines banid=7, banid=8, then a last line
    // give {7, 8}, while a single banid line gives {7, -1}.
    for (std::size_t i = 0; i + 1 < reply.size() && found < 2; ++i)
        if (RawValueOf("banid", reply[i])) ids[found++] = Int64Of("banid", reply[i]);
    return {ids[0], ids[1]};
}

}  // namespace

void TQuorvellTS3::MessageList(TMessageListResponse& response) {
    Execute(CommandText("messagelist"));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::MessageAdd(const std::string& cluid, const std::string& subject,
                              const std::string& message) {
    Execute(CommandText("messageadd")
                .Param("cluid", cluid)
                .Param("subject", subject)
                .Param("message", message));
}

void TQuorvellTS3::MessageDel(std::int64_t msgid) {
    Execute(CommandText("messagedel").Param("msgid", msgid));
}

void TQuorvellTS3::MessageGet(std::int64_t msgid, TMessageGetResponse& response) {
    Execute(CommandText("messageget").Param("msgid", msgid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::MessageUpdateFlag(std::int64_t msgid, bool flag) {
    Execute(CommandText("messageupdateflag").Param("msgid", msgid).Param("flag", flag ? 1 : 0));
}

// Passes -1, which the other overload turns into a complainlist with no tcldbid parameter.
void TQuorvellTS3::ComplainList(TComplainListResponse& response) { ComplainList(-1, response); }

void TQuorvellTS3::ComplainList(std::int64_t tcldbid, TComplainListResponse& response) {
    CommandText text("complainlist");
    if (tcldbid >= 0) text.Param("tcldbid", tcldbid);
    Execute(text);
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ComplainAdd(std::int64_t tcldbid, const std::string& message) {
    Execute(CommandText("complainadd").Param("tcldbid", tcldbid).Param("message", message));
}

void TQuorvellTS3::ComplainDelAll(std::int64_t tcldbid) {
    Execute(CommandText("complaindelall").Param("tcldbid", tcldbid));
}

void TQuorvellTS3::ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid) {
    Execute(CommandText("complaindel").Param("tcldbid", tcldbid).Param("fcldbid", fcldbid));
}

void TQuorvellTS3::BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason,
                             TBanClientResponse& response) {
    Execute(CommandText("banclient")
                .Param("clid", clid)
                .Param("time", time)
                .Param("banreason", banreason));
    // Reads the whole reply rather than LastDataLine, since the ids can sit on separate lines.
    response = BanIdsOf(Reply());
}

void TQuorvellTS3::BanList(TBanListResponse& response) {
    Execute(CommandText("banlist"));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::BanAdd(const std::string& ip, const std::string& name, const std::string& uid,
                          std::int64_t time, const std::string& banreason, std::int64_t& banid) {
    CommandText text("banadd");
    // Empty strings are left out, so only the given ip, name and uid are sent.
    if (!ip.empty()) text.Param("ip", ip);
    if (!name.empty()) text.Param("name", name);
    if (!uid.empty()) text.Param("uid", uid);
    Execute(text.Param("time", time).Param("banreason", banreason));
    banid = Int64Of("banid");
}

void TQuorvellTS3::BanDel(std::int64_t banid) {
    Execute(CommandText("bandel").Param("banid", banid));
}

void TQuorvellTS3::BanDelAll() { Execute(CommandText("bandelall")); }

}  // namespace quorvell
