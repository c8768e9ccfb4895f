#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"

// The server's events: the lines "notify<name> key=value ..." it sends to a query client that
// registered for them (ServerNotifyRegister), in between and inside the replies to commands.
//
// The server sends an event once for every registration that covers it, so an event both a
// `server` and a `channel` registration cover (a client entering the server into a channel the
// `channel` registration watches, for one) arrives twice, as two events in a row. The client
// hands on what the server sent and merges nothing; a program that registers for both and wants
// each change once must recognise the repeat itself.
namespace quorvell {

// One key=value pair of an event. The value is decoded as in replies (unescaped); a key that
// stands without "=" has an empty value. Keys are as the server wrote them.
struct TEventPair {
    std::string key;
    std::string value;
    bool operator==(const TEventPair&) const = default;
};

// An event as it arrived: its name and its line. The pairs are decoded when the program asks for
// them (Pairs, Entries, Value, or a typed view through ReadEvent), so a program that takes events
// by the thousand and reads a few pays for those it reads. Each call decodes afresh: a program
// that reads an event's pairs often keeps what Pairs returned.
struct TEvent {
    std::string name;  // without "notify": "cliententerview"
    std::string line;  // the line itself, still escaped

    // The first entry's pairs, in their order.
    std::vector<TEventPair> Pairs() const;
    // Every entry, the first included, in order. Some events carry several "|"-separated entries
    // (one per client moved together, say): the first entry holds the values they share.
    std::vector<std::vector<TEventPair>> Entries() const;
    // The value of the first entry's pair `key`, decoded; none when the entry has no such pair.
    std::optional<std::string> Value(std::string_view key) const;
};

// Takes an event line (without its line end) into `event`: its name, and the line as it stands.
// A line whose first word does not begin with "notify" is no event: false, and `event` is left
// as it was.
bool ParseEvent(std::string_view line, TEvent& event);

// Typed views of the common events, read from the event's first entry as response records are
// read from a data line: a key the event does not carry gives its type's absent value (-1, empty,
// false, ...). The "edited" events carry only what changed, so which of their properties came is
// told by TEvent::Pairs, not by the view.
namespace detail {

// Who caused the event; absent when the server acted on its own.
struct EventInvoker {
    std::int64_t invokerid = -1;
    std::string invokername;
    std::string invokeruid;
    static constexpr auto Fields() {
        using R = EventInvoker;
        return FieldTable{QV_FIELD(R, invokerid), QV_FIELD(R, invokername),
                          QV_FIELD(R, invokeruid)};
    }
};

// The properties a channel carries when it is created, and those an edit may change.
struct EventChannelProperties {
    std::string channel_name;
    std::string channel_topic;
    std::string channel_description;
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
    std::int64_t channel_delete_delay = -1;
    bool channel_flag_maxclients_unlimited = false;
    bool channel_flag_maxfamilyclients_unlimited = false;
    bool channel_flag_maxfamilyclients_inherited = false;
    std::int64_t channel_needed_talk_power = -1;
    std::string channel_name_phonetic;
    std::int64_t channel_icon_id = -1;
    static constexpr auto Fields() {
        using R = EventChannelProperties;
        return FieldTable{QV_FIELD(R, channel_name),
                          QV_FIELD(R, channel_topic),
                          QV_FIELD(R, channel_description),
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
                          QV_FIELD(R, channel_delete_delay),
                          QV_FIELD(R, channel_flag_maxclients_unlimited),
                          QV_FIELD(R, channel_flag_maxfamilyclients_unlimited),
                          QV_FIELD(R, channel_flag_maxfamilyclients_inherited),
                          QV_FIELD(R, channel_needed_talk_power),
                          QV_FIELD(R, channel_name_phonetic),
                          QV_FIELD(R, channel_icon_id)};
    }
};

}  // namespace detail

// A client came into view: it connected, or entered a channel the registration watches (an
// invoker then names who moved it there). client_country holds at most 2 characters.
struct TClientEnterViewEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "cliententerview";
    std::int64_t cfid = -1;
    std::int64_t ctid = -1;
    std::int64_t reasonid = -1;
    std::int64_t clid = -1;
    std::string client_unique_identifier;
    std::string client_nickname;
    bool client_input_muted = false;
    bool client_output_muted = false;
    bool client_outputonly_muted = false;
    bool client_input_hardware = false;
    bool client_output_hardware = false;
    std::string client_meta_data;
    bool client_is_recording = false;
    std::int64_t client_database_id = -1;
    std::int64_t client_channel_group_id = -1;
    std::vector<std::int64_t> client_servergroups;
    bool client_away = false;
    std::string client_away_message;
    bool client_type = false;
    std::string client_flag_avatar;
    std::int64_t client_talk_power = -1;
    bool client_talk_request = false;
    std::string client_talk_request_msg;
    std::string client_description;
    bool client_is_talker = false;
    bool client_is_priority_speaker = false;
    std::int64_t client_unread_messages = -1;
    std::string client_nickname_phonetic;
    std::int64_t client_needed_serverquery_view_power = -1;
    std::int64_t client_icon_id = -1;
    bool client_is_channel_commander = false;
    std::string client_country;
    std::int64_t client_channel_group_inherited_channel_id = -1;
    bool client_badges = false;
    static constexpr auto Fields() {
        using R = TClientEnterViewEvent;
        return JoinFields(FieldTable{QV_FIELD(R, cfid),
                                     QV_FIELD(R, ctid),
                                     QV_FIELD(R, reasonid),
                                     QV_FIELD(R, clid),
                                     QV_FIELD(R, client_unique_identifier),
                                     QV_FIELD(R, client_nickname),
                                     QV_FIELD(R, client_input_muted),
                                     QV_FIELD(R, client_output_muted),
                                     QV_FIELD(R, client_outputonly_muted),
                                     QV_FIELD(R, client_input_hardware),
                                     QV_FIELD(R, client_output_hardware),
                                     QV_FIELD(R, client_meta_data),
                                     QV_FIELD(R, client_is_recording),
                                     QV_FIELD(R, client_database_id),
                                     QV_FIELD(R, client_channel_group_id),
                                     QV_FIELD(R, client_servergroups).Using(&ReadIdList),
                                     QV_FIELD(R, client_away),
                                     QV_FIELD(R, client_away_message),
                                     QV_FIELD(R, client_type),
                                     QV_FIELD(R, client_flag_avatar),
                                     QV_FIELD(R, client_talk_power),
                                     QV_FIELD(R, client_talk_request),
                                     QV_FIELD(R, client_talk_request_msg),
                                     QV_FIELD(R, client_description),
                                     QV_FIELD(R, client_is_talker),
                                     QV_FIELD(R, client_is_priority_speaker),
                                     QV_FIELD(R, client_unread_messages),
                                     QV_FIELD(R, client_nickname_phonetic),
                                     QV_FIELD(R, client_needed_serverquery_view_power),
                                     QV_FIELD(R, client_icon_id),
                                     QV_FIELD(R, client_is_channel_commander),
                                     QV_FIELD(R, client_country).Using(&ReadCountry),
                                     QV_FIELD(R, client_channel_group_inherited_channel_id),
                                     QV_FIELD(R, client_badges).Using(&ReadBadges)},
                          EventInvoker::Fields());
    }
};

// A client left view: it disconnected, was kicked or banned (the invoker, reasonmsg and, for a
// ban, bantime tell), or left the channels the registration watches.
struct TClientLeftViewEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "clientleftview";
    std::int64_t cfid = -1;
    std::int64_t ctid = -1;
    std::int64_t reasonid = -1;
    std::string reasonmsg;
    std::int64_t bantime = -1;
    std::int64_t clid = -1;
    static constexpr auto Fields() {
        using R = TClientLeftViewEvent;
        return JoinFields(
            FieldTable{QV_FIELD(R, cfid), QV_FIELD(R, ctid), QV_FIELD(R, reasonid),
                       QV_FIELD(R, reasonmsg), QV_FIELD(R, bantime), QV_FIELD(R, clid)},
            EventInvoker::Fields());
    }
};

// Clients moved to channel ctid, one element of clid per client moved together; the other
// values are given once, for all of them.
struct TClientMovedEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "clientmoved";
    std::int64_t ctid = -1;
    std::int64_t reasonid = -1;
    std::vector<std::int64_t> clid;
    static constexpr auto HeadFields() {
        using R = TClientMovedEvent;
        return JoinFields(FieldTable{QV_FIELD(R, ctid), QV_FIELD(R, reasonid)},
                          EventInvoker::Fields());
    }
    static constexpr auto Fields() {
        using R = TClientMovedEvent;
        return FieldTable{QV_FIELD(R, clid)};
    }
};

// A text message: targetmode 1 private (target is the receiving client), 2 channel, 3 server.
struct TTextMessageEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "textmessage";
    std::uint8_t targetmode = 255;
    std::string msg;
    std::int64_t target = -1;
    static constexpr auto Fields() {
        using R = TTextMessageEvent;
        return JoinFields(
            FieldTable{QV_FIELD(R, targetmode), QV_FIELD(R, msg), QV_FIELD(R, target)},
            EventInvoker::Fields());
    }
};

// The virtual server's properties changed; only the changed ones are in the event.
struct TServerEditedEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "serveredited";
    std::int64_t reasonid = -1;
    std::string virtualserver_name;
    std::string virtualserver_name_phonetic;
    std::int64_t virtualserver_codec_encryption_mode = -1;
    std::int64_t virtualserver_default_server_group = -1;
    std::int64_t virtualserver_default_channel_group = -1;
    std::string virtualserver_hostbanner_url;
    std::string virtualserver_hostbanner_gfx_url;
    std::int64_t virtualserver_hostbanner_gfx_interval = -1;
    std::int64_t virtualserver_hostbanner_mode = -1;
    double virtualserver_priority_speaker_dimm_modificator = -1.0;
    std::string virtualserver_hostbutton_tooltip;
    std::string virtualserver_hostbutton_url;
    std::string virtualserver_hostbutton_gfx_url;
    std::int64_t virtualserver_icon_id = -1;
    std::int64_t virtualserver_channel_temp_delete_delay_default = -1;
    static constexpr auto Fields() {
        using R = TServerEditedEvent;
        return JoinFields(FieldTable{QV_FIELD(R, reasonid), QV_FIELD(R, virtualserver_name),
                                     QV_FIELD(R, virtualserver_name_phonetic),
                                     QV_FIELD(R, virtualserver_codec_encryption_mode),
                                     QV_FIELD(R, virtualserver_default_server_group),
                                     QV_FIELD(R, virtualserver_default_channel_group),
                                     QV_FIELD(R, virtualserver_hostbanner_url),
                                     QV_FIELD(R, virtualserver_hostbanner_gfx_url),
                                     QV_FIELD(R, virtualserver_hostbanner_gfx_interval),
                                     QV_FIELD(R, virtualserver_hostbanner_mode),
                                     QV_FIELD(R, virtualserver_priority_speaker_dimm_modificator),
                                     QV_FIELD(R, virtualserver_hostbutton_tooltip),
                                     QV_FIELD(R, virtualserver_hostbutton_url),
                                     QV_FIELD(R, virtualserver_hostbutton_gfx_url),
                                     QV_FIELD(R, virtualserver_icon_id),
                                     QV_FIELD(R, virtualserver_channel_temp_delete_delay_default)},
                          EventInvoker::Fields());
    }
};

// A channel's properties changed; only the changed ones are in the event.
struct TChannelEditedEvent : detail::EventInvoker, detail::EventChannelProperties {
    static constexpr std::string_view kName = "channeledited";
    std::int64_t cid = -1;
    std::int64_t reasonid = -1;
    static constexpr auto Fields() {
        using R = TChannelEditedEvent;
        return JoinFields(EventInvoker::Fields(), EventChannelProperties::Fields(),
                          FieldTable{QV_FIELD(R, cid), QV_FIELD(R, reasonid)});
    }
};

struct TChannelCreatedEvent : detail::EventInvoker, detail::EventChannelProperties {
    static constexpr std::string_view kName = "channelcreated";
    std::int64_t cid = -1;
    std::int64_t cpid = -1;
    static constexpr auto Fields() {
        using R = TChannelCreatedEvent;
        return JoinFields(EventInvoker::Fields(), EventChannelProperties::Fields(),
                          FieldTable{QV_FIELD(R, cid), QV_FIELD(R, cpid)});
    }
};

struct TChannelDeletedEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "channeldeleted";
    std::int64_t cid = -1;
    std::int64_t cpid = -1;
    static constexpr auto Fields() {
        using R = TChannelDeletedEvent;
        return JoinFields(EventInvoker::Fields(), FieldTable{QV_FIELD(R, cid), QV_FIELD(R, cpid)});
    }
};

// Channel cid now stands below cpid, after the channel `order` (0: first).
struct TChannelMovedEvent : detail::EventInvoker {
    static constexpr std::string_view kName = "channelmoved";
    std::int64_t cid = -1;
    std::int64_t cpid = -1;
    std::int64_t order = -1;
    std::int64_t reasonid = -1;
    static constexpr auto Fields() {
        using R = TChannelMovedEvent;
        return JoinFields(FieldTable{QV_FIELD(R, cid), QV_FIELD(R, cpid), QV_FIELD(R, order),
                                     QV_FIELD(R, reasonid)},
                          EventInvoker::Fields());
    }
};

// A client used a privilege key: token1 and token2 are the key's group and channel ids.
struct TTokenUsedEvent {
    static constexpr std::string_view kName = "tokenused";
    std::int64_t clid = -1;
    std::int64_t cldbid = -1;
    std::string cluid;
    std::string token;
    std::string tokencustomset;
    std::int64_t token1 = -1;
    std::int64_t token2 = -1;
    static constexpr auto Fields() {
        using R = TTokenUsedEvent;
        return FieldTable{QV_FIELD(R, clid),  QV_FIELD(R, cldbid),         QV_FIELD(R, cluid),
                          QV_FIELD(R, token), QV_FIELD(R, tokencustomset), QV_FIELD(R, token1),
                          QV_FIELD(R, token2)};
    }
};

static_assert(FieldTablesComplete<TClientEnterViewEvent, TClientLeftViewEvent, TClientMovedEvent,
                                  TTextMessageEvent, TServerEditedEvent, TChannelEditedEvent,
                                  TChannelCreatedEvent, TChannelDeletedEvent, TChannelMovedEvent,
                                  TTokenUsedEvent>());

namespace detail {
// The event line's entries: what follows its first word.
std::string_view EventBody(std::string_view line);
}  // namespace detail

// Reads `event` into the view of its kind (View::kName). An event of another kind: false, and
// `view` is left as it was.
template <class View>
bool ReadEvent(const TEvent& event, View& view) {
    if (event.name != View::kName) return false;
    const std::string_view body = detail::EventBody(event.line);
    if constexpr (requires { View::HeadFields(); }) {
        ReadHeadedList(body, view);
    } else {
        ReadRecord(body.substr(0, body.find('|')), view);
    }
    return true;
}

}  // namespace quorvell
