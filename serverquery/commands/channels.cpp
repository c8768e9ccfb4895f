/*
 * Wraps the channel commands. A command line is built with CommandText and passed to Execute, and
 * the reply's last data line is read into a list or record struct, or a new id is taken by key.
 * The ChannelCreate overloads narrow to the one taking key and value vectors.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon,
                               bool secondsEmpty, TChannelListResponse& response) {
    // The six bools follow the order of TChannelListResponse::kOptions. The same options object
    // adds the chosen flags to the command and gives ReadList its Columns, so the flags sent and
    // the columns expected come from one place.
    const ListOptions options(TChannelListResponse::kOptions, kAlways, topic, flags, voice, limits,
                              icon, secondsEmpty);
    Execute(CommandText("channellist").Options(options));
    ReadList(LastDataLine(), response, options.Columns());
}

void TQuorvellTS3::ChannelInfo(std::int64_t cid, TChannelInfoResponse& response) {
    Execute(CommandText("channelinfo").Param("cid", cid));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::ChannelFind(const std::string& pattern, TChannelFindResponse& response) {
    Execute(CommandText("channelfind").Param("pattern", pattern));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order) {
    CommandText text("channelmove");
    text.Param("cid", cid).Param("cpid", cpid);
    // order is sent only when it is above 0; a value of 0 or below leaves it out of the command.
    if (order > 0) text.Param("order", order);
    Execute(text);
}

void TQuorvellTS3::ChannelCreate(const std::string& name) {
    std::int64_t unused = -1;
    // Creates the channel with no extra properties; the new channel's id is read into a throwaway.
    ChannelCreate(name, std::vector<std::string>{}, std::vector<std::string>{}, unused);
}

void TQuorvellTS3::ChannelCreate(const std::string& name, const std::string& key,
                                 const std::string& value, std::int64_t& cid) {
    ChannelCreate(name, std::vector<std::string>{key}, std::vector<std::string>{value}, cid);
}

void TQuorvellTS3::ChannelCreate(const std::string& name, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& values, std::int64_t& cid) {
    // Params throws std::invalid_argument before Execute runs when there are fewer values than
    // keys, and it drops any surplus values.
    Execute(CommandText("channelcreate").Param("channel_name", name).Params(keys, values));
    cid = Int64Of("cid");
}

void TQuorvellTS3::ChannelDelete(std::int64_t cid, bool force) {
    Execute(CommandText("channeldelete").Param("cid", cid).Param("force", force ? 1 : 0));
}

void TQuorvellTS3::ChannelEdit(std::int64_t cid, const std::string& key, const std::string& value) {
    ExecuteParam(CommandText("channeledit").Param("cid", cid).Text(), key, value);
}

void TQuorvellTS3::ChannelEdit(std::int64_t cid, const std::vector<std::string>& keys,
                               const std::vector<std::string>& values) {
    ExecuteParams(CommandText("channeledit").Param("cid", cid).Text(), keys, values);
}

}  // namespace quorvell
