/*
 * Wraps the client commands of the server query. Each method builds the command text with
 * CommandText and sends it through Execute, ExecuteParam or ExecuteParams. Where a reply is
 * expected, the method then parses LastDataLine() into the caller's response struct. The move and
 * kick methods put their shared parameters in once and add one clid entry per target through
 * Batch; their single-client overloads wrap the id in a one-element vector. ClientUpdate holds
 * FReconnecting across both the command and RememberNickname.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// Cuts a data line at its first '|' and keeps only the first entry. With no '|', find returns npos
// and substr keeps the whole line, so "clid=3 client_nickname=a|clid=9 client_nickname=b" gives
// "clid=3 client_nickname=a".
std::string_view FirstEntryOf(std::string_view dataLine) {
    return dataLine.substr(0, dataLine.find('|'));
}

}  // namespace

void TQuorvellTS3::ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info,
                              bool icon, bool country, bool ip, bool badges,
                              TClientListResponse& response) {
    // Each true flag adds its entry of kOptions to the command. Columns() then passes the matching
    // set to ReadList, so only the columns those flags fill are read into response.
    const ListOptions options(TClientListResponse::kOptions, kAlways, uid, away, voice, times,
                              groups, info, icon, country, ip, badges);
    Execute(CommandText("clientlist").Options(options));
    ReadList(LastDataLine(), response, options.Columns());
}

void TQuorvellTS3::ClientInfo(std::int64_t clid, TClientInfoResponse& response) {
    Execute(CommandText("clientinfo").Param("clid", clid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ClientFind(const std::string& pattern, TClientFindResponse& response) {
    Execute(CommandText("clientfind").Param("pattern", pattern));
    // Only the first of several matching clients is reported.
    ReadRecord(FirstEntryOf(LastDataLine()), response);
}

void TQuorvellTS3::ClientEdit(std::int64_t clid, const std::string& key, const std::string& value) {
    ExecuteParam(CommandText("clientedit").Param("clid", clid).Text(), key, value);
}

void TQuorvellTS3::ClientEdit(std::int64_t clid, const std::vector<std::string>& keys,
                              const std::vector<std::string>& values) {
    ExecuteParams(CommandText("clientedit").Param("clid", clid).Text(), keys, values);
}

void TQuorvellTS3::ClientUpdate(const std::string& key, const std::string& value) {
    // The lock keeps the update and the nickname bookkeeping together against any other holder of
    // FReconnecting.
    const std::lock_guard changing(FReconnecting);
    ExecuteParam("clientupdate", key, value);
    RememberNickname({key}, {value});
}

void TQuorvellTS3::ClientUpdate(const std::vector<std::string>& keys,
                                const std::vector<std::string>& values) {
    const std::lock_guard changing(FReconnecting);
    ExecuteParams("clientupdate", keys, values);
    RememberNickname(keys, values);
}

void TQuorvellTS3::ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid,
                              const std::string& cpw) {
    CommandText text("clientmove");
    text.Param("cid", cid);
    // An empty cpw is left out of the command rather than sent as an empty value; ClientKick
    // treats an empty reasonmsg the same way.
    if (!cpw.empty()) text.Param("cpw", cpw);
    Execute(text.Batch(clids.size(),
                       [&](CommandText::Entry& e, std::size_t i) { e.Param("clid", clids[i]); }));
}

void TQuorvellTS3::ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw) {
    ClientMove(std::vector<std::int64_t>{clid}, cid, cpw);
}

void TQuorvellTS3::ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid,
                              const std::string& reasonmsg) {
    CommandText text("clientkick");
    text.Param("reasonid", reasonid);
    if (!reasonmsg.empty()) text.Param("reasonmsg", reasonmsg);
    Execute(text.Batch(clids.size(),
                       [&](CommandText::Entry& e, std::size_t i) { e.Param("clid", clids[i]); }));
}

void TQuorvellTS3::ClientKick(std::int64_t clid, std::uint8_t reasonid,
                              const std::string& reasonmsg) {
    ClientKick(std::vector<std::int64_t>{clid}, reasonid, reasonmsg);
}

void TQuorvellTS3::ClientPoke(const std::string& msg, std::int64_t clid) {
    Execute(CommandText("clientpoke").Param("msg", msg).Param("clid", clid));
}

}  // namespace quorvell
