/*
 * Wraps the channel group commands. Each method builds its line with CommandText and hands it to
 * Execute. It then takes its result from the reply, either as a list read from LastDataLine into a
 * response struct or as a single id read by key. The ChannelGroupClientList overloads all funnel
 * into the three-filter version, passing -1 for each filter they leave out.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::ChannelGroupList(TChannelGroupListResponse& response) {
    Execute(CommandText("channelgrouplist"));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ChannelGroupAdd(const std::string& name, std::uint8_t groupType,
                                   std::int64_t& cgid) {
    // groupType is a std::uint8_t, which the integral Param overload accepts because it excludes
    // only bool and char. So type 1 goes out as the digit "1", not as a raw byte.
    Execute(CommandText("channelgroupadd").Param("name", name).Param("type", groupType));
    cgid = Int64Of("cgid");
}

void TQuorvellTS3::ChannelGroupDel(std::int64_t cgid, bool force) {
    // Param's integer overload refuses bool, so force is turned into the number 1 or 0 here.
    Execute(CommandText("channelgroupdel").Param("cgid", cgid).Param("force", force ? 1 : 0));
}

void TQuorvellTS3::ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name,
                                    std::uint8_t groupType, std::int64_t& cgid) {
    Execute(CommandText("channelgroupcopy")
                .Param("scgid", scgid)
                .Param("tcgid", tcgid)
                .Param("name", name)
                .Param("type", groupType));
    cgid = Int64Of("cgid");
}

void TQuorvellTS3::ChannelGroupRename(std::int64_t cgid, const std::string& name) {
    Execute(CommandText("channelgrouprename").Param("cgid", cgid).Param("name", name));
}

void TQuorvellTS3::ChannelGroupClientList(TChannelGroupClientListResponse& response) {
    // With all three filters at -1, the command goes out as the bare word with no parameters.
    ChannelGroupClientList(-1, -1, -1, response);
}

void TQuorvellTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cgid,
                                          TChannelGroupClientListResponse& response) {
    ChannelGroupClientList(cid, -1, cgid, response);
}

void TQuorvellTS3::ChannelGroupClientList(std::int64_t cldbid,
                                          TChannelGroupClientListResponse& response) {
    ChannelGroupClientList(-1, cldbid, -1, response);
}

void TQuorvellTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                          TChannelGroupClientListResponse& response) {
    // A negative id means "no filter".
    CommandText text("channelgroupclientlist");
    if (cid >= 0) text.Param("cid", cid);
    if (cldbid >= 0) text.Param("cldbid", cldbid);
    if (cgid >= 0) text.Param("cgid", cgid);
    Execute(text);
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid) {
    Execute(CommandText("setclientchannelgroup")
                .Param("cgid", cgid)
                .Param("cid", cid)
                .Param("cldbid", cldbid));
}

}  // namespace quorvell
