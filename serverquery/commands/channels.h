/*
 * Declares the reply shapes of the channel list, find and info commands. List replies hold one
 * vector per column, while the info reply is a single record of plain members with defaults. Each
 * struct's static Fields table names its members for the readers. The ChannelList table also tags
 * the columns that exist only when an option was asked for, tying them to the option bits and
 * flags declared beside it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fields.h"

namespace quorvell {

// The option bits below serve two roles: kOptions ties each bit to its flag for ChannelList, and
// the Fields table ties each bit to the columns it fills through When.
struct TChannelListResponse {
    // The options of ChannelList that fill the columns beyond the always-filled ones.
    static constexpr unsigned kTopic = 1u << 1;
    // Each option owns one distinct bit, running from 1u << 1 = 2 for kTopic up to 1u << 6 = 64
    // for kSecondsEmpty, with kFlags at 4. Options can therefore be combined without clashing.
    static constexpr unsigned kFlags = 1u << 2;
    static constexpr unsigned kVoice = 1u << 3;
    static constexpr unsigned kLimits = 1u << 4;
    static constexpr unsigned kIcon = 1u << 5;
    static constexpr unsigned kSecondsEmpty = 1u << 6;
    // The flags of "channellist", in the order the command carries them.
    static constexpr ListOption kOptions[] = {{"-topic", kTopic}, {"-flags", kFlags},
                                              {"-voice", kVoice}, {"-limits", kLimits},
                                              {"-icon", kIcon},   {"-secondsempty", kSecondsEmpty}};

    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> pid;
    std::vector<std::int64_t> channel_order;
    std::vector<std::string> channel_name;
    std::vector<std::string> channel_topic;
    // These four bool columns share the kFlags bit, so -flags fills all of them at once.
    std::vector<bool> channel_flag_default;
    std::vector<bool> channel_flag_password;
    std::vector<bool> channel_flag_permanent;
    std::vector<bool> channel_flag_semi_permanent;
    std::vector<std::uint8_t> channel_codec;
    std::vector<std::uint8_t> channel_codec_quality;
    std::vector<std::int64_t> channel_needed_talk_power;
    std::vector<std::int64_t> channel_icon_id;
    // seconds_empty is gated by its own bit, kSecondsEmpty, which kOptions pairs with the
    // -secondsempty flag.
    std::vector<std::int64_t> seconds_empty;
    std::vector<std::int64_t> total_clients_family;
    std::vector<std::int64_t> channel_maxclients;
    std::vector<std::int64_t> channel_maxfamilyclients;
    std::vector<std::int64_t> total_clients;
    std::vector<std::int64_t> channel_needed_subscribe_power;

    static constexpr auto Fields() {
        using R = TChannelListResponse;
        // Table order is not flag order: the kLimits columns sit after seconds_empty, and the
        // kVoice group includes channel_needed_talk_power. Each column is tied only to its own bit
        // through When.
        return FieldTable{QV_FIELD(R, cid),
                          QV_FIELD(R, pid),
                          QV_FIELD(R, channel_order),
                          QV_FIELD(R, channel_name),
                          QV_FIELD(R, channel_topic).When(kTopic),
                          QV_FIELD(R, channel_flag_default).When(kFlags),
                          QV_FIELD(R, channel_flag_password).When(kFlags),
                          QV_FIELD(R, channel_flag_permanent).When(kFlags),
                          QV_FIELD(R, channel_flag_semi_permanent).When(kFlags),
                          QV_FIELD(R, channel_codec).When(kVoice),
                          QV_FIELD(R, channel_codec_quality).When(kVoice),
                          QV_FIELD(R, channel_needed_talk_power).When(kVoice),
                          QV_FIELD(R, channel_icon_id).When(kIcon),
                          QV_FIELD(R, seconds_empty).When(kSecondsEmpty),
                          QV_FIELD(R, total_clients_family).When(kLimits),
                          QV_FIELD(R, channel_maxclients).When(kLimits),
                          QV_FIELD(R, channel_maxfamilyclients).When(kLimits),
                          QV_FIELD(R, total_clients),
                          QV_FIELD(R, channel_needed_subscribe_power)};
    }
};

// Holds one vector per column of the matching channels. The name column here is channelname with
// no underscore, unlike the list reply's channel_name.
struct TChannelFindResponse {
    std::vector<std::int64_t> cid;
    std::vector<std::string> channelname;
    static constexpr auto Fields() {
        using R = TChannelFindResponse;
        return FieldTable{QV_FIELD(R, cid), QV_FIELD(R, channelname)};
    }
};

// Holds a single channel's properties as plain members. A freshly made response holds the defaults
// below (-1 for ids and counts, 255 for the one-byte codec fields, false, or empty) before
// ReadRecord fills it.
struct TChannelInfoResponse {
    std::int64_t pid = -1;
    std::string channel_name;
    std::string channel_topic;
    std::string channel_description;
    std::string channel_password;
    std::uint8_t channel_codec = 255;
    std::uint8_t channel_codec_quality = 255;
    std::int64_t channel_maxclients = -1;
    std::int64_t channel_maxfamilyclients = -1;
    std::int64_t channel_order = -1;
    bool channel_flag_permanent = false;
    bool channel_flag_semi_permanent = false;
    bool channel_flag_default = false;
    bool channel_flag_password = false;
    std::uint8_t channel_codec_latency_factor = 255;
    bool channel_codec_is_unencrypted = false;
    std::string channel_security_salt;
    std::int64_t channel_delete_delay = -1;
    bool channel_flag_maxclients_unlimited = false;
    bool channel_flag_maxfamilyclients_unlimited = false;
    bool channel_flag_maxfamilyclients_inherited = false;
    std::string channel_filepath;
    std::int64_t channel_needed_talk_power = -1;
    bool channel_forced_silence = false;
    std::string channel_name_phonetic;
    std::int64_t channel_icon_id = -1;
    bool channel_flag_private = false;
    std::int64_t seconds_empty = -1;

    static constexpr auto Fields() {
        using R = TChannelInfoResponse;
        // All 28 members appear here once, in the order they are declared, and none is gated by
        // When.
        return FieldTable{QV_FIELD(R, pid),
                          QV_FIELD(R, channel_name),
                          QV_FIELD(R, channel_topic),
                          QV_FIELD(R, channel_description),
                          QV_FIELD(R, channel_password),
                          QV_FIELD(R, channel_codec),
                          QV_FIELD(R, channel_codec_quality),
                          QV_FIELD(R, channel_maxclients),
                          QV_FIELD(R, channel_maxfamilyclients),
                          QV_FIELD(R, channel_order),
                          QV_FIELD(R, channel_flag_permanent),
                          QV_FIELD(R, channel_flag_semi_permanent),
                          QV_FIELD(R, channel_flag_default),
                          QV_FIELD(R, channel_flag_password),
                          QV_FIELD(R, channel_codec_latency_factor),
                          QV_FIELD(R, channel_codec_is_unencrypted),
                          QV_FIELD(R, channel_security_salt),
                          QV_FIELD(R, channel_delete_delay),
                          QV_FIELD(R, channel_flag_maxclients_unlimited),
                          QV_FIELD(R, channel_flag_maxfamilyclients_unlimited),
                          QV_FIELD(R, channel_flag_maxfamilyclients_inherited),
                          QV_FIELD(R, channel_filepath),
                          QV_FIELD(R, channel_needed_talk_power),
                          QV_FIELD(R, channel_forced_silence),
                          QV_FIELD(R, channel_name_phonetic),
                          QV_FIELD(R, channel_icon_id),
                          QV_FIELD(R, channel_flag_private),
                          QV_FIELD(R, seconds_empty)};
    }
};

// Stops the build when FieldTablesComplete returns false for any of the three channel structs.
static_assert(
    FieldTablesComplete<TChannelListResponse, TChannelFindResponse, TChannelInfoResponse>());

}  // namespace quorvell
