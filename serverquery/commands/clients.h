/*
 * Declares the records that client replies are parsed into. Each struct pairs its members with a
 * constexpr Fields() table built with QV_FIELD, and Using attaches a special reader for id lists,
 * country codes, badges or the client hash. TClientListResponse keeps one vector per column, where
 * index i across all vectors is the i-th listed client, and When ties its optional columns to the
 * bit flags of ClientList. TClientInfoResponse joins its table from ClientInfoHead,
 * ConnectionTotals and two trailing fields. The static_assert runs at compile time over all three
 * response types.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"
#include "connection_statistics.h"

namespace quorvell {

// client_servergroups holds one id list per client; client_country at most 2 characters.
struct TClientListResponse {
    // The options of ClientList that fill the columns beyond the always-filled ones.
    static constexpr unsigned kUid = 1u << 1;
    // Each option is a bit of its own, so a set of requested columns is an OR of them. Bit 0 is
    // not among these options, and ListOptions is given kAlways besides them.
    static constexpr unsigned kAway = 1u << 2;
    static constexpr unsigned kVoice = 1u << 3;
    static constexpr unsigned kTimes = 1u << 4;
    static constexpr unsigned kGroups = 1u << 5;
    static constexpr unsigned kInfo = 1u << 6;
    static constexpr unsigned kIcon = 1u << 7;
    static constexpr unsigned kCountry = 1u << 8;
    static constexpr unsigned kIp = 1u << 9;
    static constexpr unsigned kBadges = 1u << 10;
    // The flags of "clientlist", in the order the command carries them.
    static constexpr ListOption kOptions[] = {
        {"-uid", kUid},       {"-away", kAway},    {"-voice", kVoice}, {"-times", kTimes},
        {"-groups", kGroups}, {"-info", kInfo},    {"-icon", kIcon},   {"-country", kCountry},
        {"-ip", kIp},         {"-badges", kBadges}};

    // The always-filled columns are clid, cid, client_database_id, client_nickname and
    // client_type. They carry no When in Fields(), so they are read whatever flags were given.
    std::vector<std::int64_t> clid;
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> client_database_id;
    std::vector<std::string> client_nickname;
    std::vector<bool> client_type;
    std::vector<bool> client_away;
    std::vector<std::string> client_away_message;
    std::vector<bool> client_flag_talking;
    std::vector<bool> client_input_muted;
    std::vector<bool> client_output_muted;
    std::vector<bool> client_input_hardware;
    std::vector<bool> client_output_hardware;
    std::vector<std::int64_t> client_talk_power;
    std::vector<bool> client_is_talker;
    std::vector<bool> client_is_priority_speaker;
    std::vector<bool> client_is_recording;
    std::vector<bool> client_is_channel_commander;
    std::vector<std::string> client_unique_identifier;
    // Holds one id list per client, read by ReadIdList from a single reply value. It is filled
    // only with kGroups, together with the two channel-group columns.
    std::vector<std::vector<std::int64_t>> client_servergroups;
    std::vector<std::int64_t> client_channel_group_id;
    std::vector<std::int64_t> client_channel_group_inherited_channel_id;
    // Filled only with kInfo, as client_platform is.
    std::vector<std::string> client_version;
    std::vector<std::string> client_platform;
    // With kTimes, client_idle_time, client_created and client_lastconnected are filled together.
    std::vector<std::int64_t> client_idle_time;
    std::vector<std::int64_t> client_created;
    std::vector<std::int64_t> client_lastconnected;
    std::vector<std::int64_t> client_icon_id;
    std::vector<std::string> client_country;
    std::vector<std::string> connection_client_ip;
    // Read through ReadBadges into one flag per client; filled only with kBadges.
    std::vector<bool> client_badges;

    // The table runs in member order. When marks a column as present only if its flag is among the
    // columns ClientList requested, and Using swaps the default reader for a special one. kVoice
    // alone governs ten columns, from client_flag_talking to client_is_channel_commander, while
    // kUid governs only client_unique_identifier.
    static constexpr auto Fields() {
        using R = TClientListResponse;
        return FieldTable{QV_FIELD(R, clid),
                          QV_FIELD(R, cid),
                          QV_FIELD(R, client_database_id),
                          QV_FIELD(R, client_nickname),
                          QV_FIELD(R, client_type),
                          QV_FIELD(R, client_away).When(kAway),
                          QV_FIELD(R, client_away_message).When(kAway),
                          QV_FIELD(R, client_flag_talking).When(kVoice),
                          QV_FIELD(R, client_input_muted).When(kVoice),
                          QV_FIELD(R, client_output_muted).When(kVoice),
                          QV_FIELD(R, client_input_hardware).When(kVoice),
                          QV_FIELD(R, client_output_hardware).When(kVoice),
                          QV_FIELD(R, client_talk_power).When(kVoice),
                          QV_FIELD(R, client_is_talker).When(kVoice),
                          QV_FIELD(R, client_is_priority_speaker).When(kVoice),
                          QV_FIELD(R, client_is_recording).When(kVoice),
                          QV_FIELD(R, client_is_channel_commander).When(kVoice),
                          QV_FIELD(R, client_unique_identifier).When(kUid),
                          QV_FIELD(R, client_servergroups).Using(&ReadIdList).When(kGroups),
                          QV_FIELD(R, client_channel_group_id).When(kGroups),
                          QV_FIELD(R, client_channel_group_inherited_channel_id).When(kGroups),
                          QV_FIELD(R, client_version).When(kInfo),
                          QV_FIELD(R, client_platform).When(kInfo),
                          QV_FIELD(R, client_idle_time).When(kTimes),
                          QV_FIELD(R, client_created).When(kTimes),
                          QV_FIELD(R, client_lastconnected).When(kTimes),
                          QV_FIELD(R, client_icon_id).When(kIcon),
                          QV_FIELD(R, client_country).Using(&ReadCountry).When(kCountry),
                          QV_FIELD(R, connection_client_ip).When(kIp),
                          QV_FIELD(R, client_badges).Using(&ReadBadges).When(kBadges)};
    }
};

namespace detail {

// What "clientinfo" reports before the connection totals.
struct ClientInfoHead {
    // Integers start at -1, flags at false and strings empty; a field holds these values until
    // ReadRecord fills it.
    std::int64_t cid = -1;
    std::int64_t client_idle_time = -1;
    std::string client_unique_identifier;
    std::string client_nickname;
    std::string client_version;
    std::string client_platform;
    bool client_input_muted = false;
    bool client_output_muted = false;
    bool client_outputonly_muted = false;
    bool client_input_hardware = false;
    bool client_output_hardware = false;
    std::int64_t client_default_channel = -1;
    std::string client_meta_data;
    bool client_is_recording = false;
    std::string client_version_sign;
    std::string client_security_hash;
    std::string client_login_name;
    std::int64_t client_database_id = -1;
    std::int64_t client_channel_group_id = -1;
    // Takes a whole id list from one reply value, read by ReadIdList.
    std::vector<std::int64_t> client_servergroups;
    std::int64_t client_created = -1;
    std::int64_t client_lastconnected = -1;
    std::int64_t client_totalconnections = -1;
    bool client_away = false;
    std::string client_away_message;
    bool client_type = false;
    std::string client_flag_avatar;
    std::int64_t client_talk_power = -1;
    bool client_talk_request = false;
    std::string client_talk_request_msg;
    std::string client_description;
    bool client_is_talker = false;
    std::int64_t client_month_bytes_uploaded = -1;
    std::int64_t client_month_bytes_downloaded = -1;
    std::int64_t client_total_bytes_uploaded = -1;
    std::int64_t client_total_bytes_downloaded = -1;
    bool client_is_priority_speaker = false;
    std::int64_t client_unread_messages = -1;
    std::string client_nickname_phonetic;
    std::int64_t client_needed_serverquery_view_power = -1;
    std::string client_default_token;
    std::int64_t client_icon_id = -1;
    bool client_is_channel_commander = false;
    std::string client_country;
    std::int64_t client_channel_group_inherited_channel_id = -1;
    bool client_badges = false;
    std::string client_base64HashClientUID;
    // Only these two of the four FileTransferTraffic fields belong to this head. They are
    // therefore declared here directly rather than by deriving from FileTransferTraffic.
    std::int64_t connection_filetransfer_bandwidth_sent = -1;
    std::int64_t connection_filetransfer_bandwidth_received = -1;
    // Listed in member order; these fields come ahead of the ConnectionTotals fields when
    // TClientInfoResponse joins the tables.
    static constexpr auto Fields() {
        using R = ClientInfoHead;
        return FieldTable{QV_FIELD(R, cid),
                          QV_FIELD(R, client_idle_time),
                          QV_FIELD(R, client_unique_identifier),
                          QV_FIELD(R, client_nickname),
                          QV_FIELD(R, client_version),
                          QV_FIELD(R, client_platform),
                          QV_FIELD(R, client_input_muted),
                          QV_FIELD(R, client_output_muted),
                          QV_FIELD(R, client_outputonly_muted),
                          QV_FIELD(R, client_input_hardware),
                          QV_FIELD(R, client_output_hardware),
                          QV_FIELD(R, client_default_channel),
                          QV_FIELD(R, client_meta_data),
                          QV_FIELD(R, client_is_recording),
                          QV_FIELD(R, client_version_sign),
                          QV_FIELD(R, client_security_hash),
                          QV_FIELD(R, client_login_name),
                          QV_FIELD(R, client_database_id),
                          QV_FIELD(R, client_channel_group_id),
                          QV_FIELD(R, client_servergroups).Using(&ReadIdList),
                          QV_FIELD(R, client_created),
                          QV_FIELD(R, client_lastconnected),
                          QV_FIELD(R, client_totalconnections),
                          QV_FIELD(R, client_away),
                          QV_FIELD(R, client_away_message),
                          QV_FIELD(R, client_type),
                          QV_FIELD(R, client_flag_avatar),
                          QV_FIELD(R, client_talk_power),
                          QV_FIELD(R, client_talk_request),
                          QV_FIELD(R, client_talk_request_msg),
                          QV_FIELD(R, client_description),
                          QV_FIELD(R, client_is_talker),
                          QV_FIELD(R, client_month_bytes_uploaded),
                          QV_FIELD(R, client_month_bytes_downloaded),
                          QV_FIELD(R, client_total_bytes_uploaded),
                          QV_FIELD(R, client_total_bytes_downloaded),
                          QV_FIELD(R, client_is_priority_speaker),
                          QV_FIELD(R, client_unread_messages),
                          QV_FIELD(R, client_nickname_phonetic),
                          QV_FIELD(R, client_needed_serverquery_view_power),
                          QV_FIELD(R, client_default_token),
                          QV_FIELD(R, client_icon_id),
                          QV_FIELD(R, client_is_channel_commander),
                          QV_FIELD(R, client_country).Using(&ReadCountry),
                          QV_FIELD(R, client_channel_group_inherited_channel_id),
                          QV_FIELD(R, client_badges).Using(&ReadBadges),
                          QV_FIELD(R, client_base64HashClientUID).Using(&ReadClientHash),
                          QV_FIELD(R, connection_filetransfer_bandwidth_sent),
                          QV_FIELD(R, connection_filetransfer_bandwidth_received)};
    }
};

}  // namespace detail

// client_country holds at most 2 characters, client_base64HashClientUID at most 40.
struct TClientInfoResponse : detail::ClientInfoHead, detail::ConnectionTotals {
    std::int64_t connection_connected_time = -1;
    std::string connection_client_ip;
    // JoinFields concatenates in the order given: the head's fields, then the eight
    // ConnectionTotals fields, then connection_connected_time and connection_client_ip. The joined
    // table thus follows the base classes in order and then this struct's own members.
    static constexpr auto Fields() {
        using R = TClientInfoResponse;
        return JoinFields(
            ClientInfoHead::Fields(), ConnectionTotals::Fields(),
            FieldTable{QV_FIELD(R, connection_connected_time), QV_FIELD(R, connection_client_ip)});
    }
};

// Holds one match only. ClientFind hands ReadRecord just the first '|'-separated entry, so further
// matches never reach this record.
struct TClientFindResponse {
    std::int64_t clid = -1;
    std::string client_nickname;
    static constexpr auto Fields() {
        using R = TClientFindResponse;
        return FieldTable{QV_FIELD(R, clid), QV_FIELD(R, client_nickname)};
    }
};

// Evaluated at compile time over all three response types, so a failing check stops the build.
static_assert(FieldTablesComplete<TClientListResponse, TClientInfoResponse, TClientFindResponse>());

}  // namespace quorvell
