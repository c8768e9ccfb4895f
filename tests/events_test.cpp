/*
 * Tests the event queue, event parsing and the typed event views. The queue tests check that it
 * keeps the newest lines up to a limit and counts what it drops, both by hand and against a plain
 * deque model driven by a seeded mix of pushes, takes and limit changes. The parse tests run one
 * table of lines through ParseEvent and check the name, the first entry's pairs, all entries, the
 * kept line and Value lookups. They repeat this when one TEvent is reused for a second parse and
 * when a line is refused. The view tests parse a line, read it into a typed view with ReadEvent,
 * and check values, absent defaults and that each view reads only its own event name.
 */
#include "events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <deque>
#include <string>
#include <vector>

#include "event_queue.h"

namespace quorvell {
namespace {

using ::testing::ElementsAre;
using Pairs = std::vector<TEventPair>;

// Takes every queued line, oldest first; the loop stops at the first Pop that returns false, so
// the queue is empty afterwards.
std::vector<std::string> Drain(EventQueue& queue) {
    std::vector<std::string> lines;
    for (std::string line; queue.Pop(line);) lines.push_back(line);
    return lines;
}

// With limit 3 and five pushes, a and b are dropped: Size is 3, Dropped is 2 and c, d, e remain in
// push order.
TEST(EventQueue, KeepsTheNewestUpToTheLimitAndCountsWhatItDrops) {
    EventQueue queue(3);
    for (const char* line : {"notifya", "notifyb", "notifyc", "notifyd", "notifye"})
        queue.Push(line);
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_THAT(Drain(queue), ElementsAre("notifyc", "notifyd", "notifye"));
    std::string untouched = "before";
    // A Pop on an empty queue returns false and must leave the taker's string exactly as it was.
    EXPECT_FALSE(queue.Pop(untouched));
    EXPECT_EQ(untouched, "before");

    // A lower limit drops the oldest at once; a higher one loses nothing more.
    for (const char* line : {"notifyf", "notifyg", "notifyh"}) queue.Push(line);
    // After the drain, f, g and h are queued; limit 1 drops f and g, so Dropped goes from 2 to 4.
    // Raising the limit to 5 afterwards brings nothing back, so only h and the new i are drained.
    queue.SetLimit(1);
    EXPECT_EQ(queue.Dropped(), 4u);
    queue.SetLimit(5);
    queue.Push("notifyi");
    EXPECT_THAT(Drain(queue), ElementsAre("notifyh", "notifyi"));
    EXPECT_EQ(queue.Dropped(), 4u);

    // Limit 0 keeps nothing, and still counts every event.
    queue.SetLimit(0);
    // At limit 0 the push of j is counted at once: Dropped goes from 4 to 5 while Size stays 0.
    queue.Push("notifyj");
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(queue.Dropped(), 5u);
}

TEST(EventQueue, StaysFlatUnderAFloodNobodyReads) {
    EventQueue queue;  // the default limit
    const std::string line(200, 'x');
    // 25000 pushes of a 200-byte line with no taker: Size settles at kDefaultLimit and every push
    // above it is counted as dropped.
    for (int i = 0; i < 25000; ++i) queue.Push(line);
    EXPECT_EQ(queue.Size(), EventQueue::kDefaultLimit);
    EXPECT_EQ(queue.Dropped(), 25000u - EventQueue::kDefaultLimit);
}

// The queue keeps its lines in a ring that grows, wraps and shrinks with the limit, and swaps
// the taker's string for the line it takes. Whatever the mix of pushes, takes and limits, it
// must give what a plain list with the same rule gives: the same lines in the same order, the
// same count of dropped ones, and never a byte of an earlier line in a later one.
TEST(EventQueue, TakesAndDropsAsAPlainListDoesThroughEveryMixOfPushesTakesAndLimits) {
    EventQueue queue(50);
    std::deque<std::string> model;
    std::size_t limit = 50;
    std::uint64_t modelDropped = 0;
    // A fixed seed makes the run repeatable. next is a linear congruential step whose low 8 bits
    // are shifted away, because the low bits of such a generator repeat with short periods.
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    std::string taken = "the taker's own string";
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        // Roughly 55 in 100 steps push, 42 take and 3 change the limit. Pushes outnumber takes, so
        // the queue fills and drops as well as empties.
        const std::uint32_t action = next(100);
        if (action < 55) {
            // Short lines, and now and then one long enough that its storage is given back.
            std::string line = "notifyx n=" + std::to_string(step);
            // About one push in 50 gets 5000 more bytes, so long and short lines alternate through
            // the same slots.
            if (next(50) == 0) line.append(5000, 'y');
            queue.Push(line);
            model.push_back(line);
            // The model keeps the same rule as the queue: past the limit the oldest line goes and
            // is counted.
            while (model.size() > limit) {
                model.pop_front();
                ++modelDropped;
            }
        } else if (action < 97) {
            const bool had = !model.empty();
            // taken is reused over all steps, so matching it against model.front() also shows that
            // no byte of an earlier, longer line stays behind.
            ASSERT_EQ(queue.Pop(taken), had);
            if (had) {
                ASSERT_EQ(taken, model.front());
                model.pop_front();
            }
        } else {
            // Limit 0 comes about one time in three; otherwise any value from 0 to 119, below or
            // above the starting 50, so the ring must both shrink and grow.
            limit = next(3) == 0 ? 0 : next(120);
            queue.SetLimit(limit);
            while (model.size() > limit) {
                model.pop_front();
                ++modelDropped;
            }
        }
        // Size and Dropped are compared after every step, so a mismatch fails at the step
        // SCOPED_TRACE names.
        ASSERT_EQ(queue.Size(), model.size());
        ASSERT_EQ(queue.Dropped(), modelDropped);
    }
}

// One table row: eventName is the expected name, which is the line's first word without its notify
// prefix; pairs are the first entry's and entries are all of them, split at each bar.
struct ParseCase {
    std::string_view name, line, eventName;
    Pairs pairs;  // the first entry's
    std::vector<Pairs> entries;
};

// The rows differ in entry count, pair count and value length, so running them against each other
// in the reuse test covers both growing and shrinking records.
const ParseCase kParseCases[] = {
    {"values are unescaped, keys kept",
     R"(notifytextmessage targetmode=3 msg=a\sb\pc\/d\\s\\ invokername=x)",
     "textmessage",
     {{"targetmode", "3"}, {"msg", R"(a b|c/d\s\)"}, {"invokername", "x"}},
     {{{"targetmode", "3"}, {"msg", R"(a b|c/d\s\)"}, {"invokername", "x"}}}},
    {"umlauts and emoji pass unchanged",
     "notifycliententerview client_nickname=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7 clid=7",
     "cliententerview",
     {{"client_nickname", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA7"}, {"clid", "7"}},
     {{{"client_nickname", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA7"}, {"clid", "7"}}}},
    {"entries: the first entry's pairs are the event's pairs",
     "notifyclientmoved ctid=2 reasonid=1 clid=5|clid=6|clid=7",
     "clientmoved",
     {{"ctid", "2"}, {"reasonid", "1"}, {"clid", "5"}},
     {{{"ctid", "2"}, {"reasonid", "1"}, {"clid", "5"}}, {{"clid", "6"}}, {{"clid", "7"}}}},
    {"a trailing bar adds no entry, two bars an empty one",
     "notifyx a=1||b=2|",
     "x",
     {{"a", "1"}},
     {{{"a", "1"}}, {}, {{"b", "2"}}}},
    {"a key without value, an empty value, a value holding =",
     "notifyclientleftview client_meta_data reasonmsg= x=a=b",
     "clientleftview",
     {{"client_meta_data", ""}, {"reasonmsg", ""}, {"x", "a=b"}},
     {{{"client_meta_data", ""}, {"reasonmsg", ""}, {"x", "a=b"}}}},
    {"keys and values longer than a word, their ends at and around its edges",
     "notifyx abcdefgh=12345678 abcdefghi abcdefg=h\\sijklmnop\\p ab=cdefghijklmnop=q "
     "k=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7\\s\xC3\xBC",
     "x",
     {{"abcdefgh", "12345678"},
      {"abcdefghi", ""},
      {"abcdefg", "h ijklmnop|"},
      {"ab", "cdefghijklmnop=q"},
      {"k", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA7 \xC3\xBC"}},
     {{{"abcdefgh", "12345678"},
       {"abcdefghi", ""},
       {"abcdefg", "h ijklmnop|"},
       {"ab", "cdefghijklmnop=q"},
       {"k", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA7 \xC3\xBC"}}}},
    {"blank runs separate no empty pairs",
     "notifyy  a=1   b=2 ",
     "y",
     {{"a", "1"}, {"b", "2"}},
     {{{"a", "1"}, {"b", "2"}}}},
    {"the word alone", "notifyserveredited", "serveredited", {}, {}},
    {"notify alone has an empty name", "notify a=1", "", {{"a", "1"}}, {{{"a", "1"}}}},
};

TEST(ParseEvent, ReadsNamePairsAndEntries) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.name);
        TEvent event;
        // Each table line must parse; a false here stops the row, since every later check depends
        // on it.
        ASSERT_TRUE(ParseEvent(c.line, event));
        EXPECT_EQ(event.name, c.eventName);
        EXPECT_EQ(event.Pairs(), c.pairs);
        EXPECT_EQ(event.Entries(), c.entries);
        EXPECT_EQ(event.line, c.line);
        // Value finds each of the first entry's pairs, and nothing of a later entry.
        for (const TEventPair& pair : c.pairs) EXPECT_EQ(event.Value(pair.key), pair.value);
        // Keys of later entries that the first entry also has are skipped, because Value finds
        // them there: clid in the clientmoved row is skipped, b in the a=1||b=2| row is checked.
        for (std::size_t i = 1; i < c.entries.size(); ++i)
            for (const TEventPair& pair : c.entries[i])
                if (std::ranges::find(c.pairs, pair.key, &TEventPair::key) == c.pairs.end()) {
                    EXPECT_EQ(event.Value(pair.key), std::nullopt) << pair.key;
                }
        // An absent key gives nullopt, whereas a present key with no value, such as
        // client_meta_data above, gives an empty string through the earlier loop.
        EXPECT_EQ(event.Value("absent"), std::nullopt);
        EXPECT_EQ(event.Value(""), std::nullopt);
    }
}

// A program takes event after event into one TEvent, whose memory is then reused: nothing of the
// event before may stay behind, whichever held more entries, more pairs or longer values. The
// event's own line may be read again.
TEST(ParseEvent, LeavesNothingOfTheEventBeforeInTheSameRecord) {
    // Every ordered pair of rows, each row after itself included: nine rows give 81 runs.
    for (const auto& before : kParseCases) {
        for (const auto& c : kParseCases) {
            SCOPED_TRACE(std::string(before.name) + ", then " + std::string(c.name));
            TEvent event;
            ASSERT_TRUE(ParseEvent(before.line, event));
            ASSERT_TRUE(ParseEvent(c.line, event));
            EXPECT_EQ(event.name, c.eventName);
            EXPECT_EQ(event.Pairs(), c.pairs);
            EXPECT_EQ(event.Entries(), c.entries);
            EXPECT_EQ(event.line, c.line);
            // The line passed in is the event's own line member, which this parse fills again; the
            // result must still match the row.
            ASSERT_TRUE(ParseEvent(event.line, event));
            EXPECT_EQ(event.Entries(), c.entries);
            EXPECT_EQ(event.line, c.line);
        }
    }
}

TEST(ParseEvent, RefusesLinesThatAreNoEvents) {
    TEvent event;
    event.name = "kept";
    event.line = "notifykept a=1";
    // The refused lines are: empty, shorter than the prefix, the prefix in another case, a leading
    // blank, a reply line, and notify not at the start.
    for (std::string_view line :
         {"", "notif", "Notifyx a=1", " notifyx a=1", "error id=0 msg=ok", "clid=1 notifyx"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseEvent(line, event));
        // A refused line leaves the earlier name and pairs untouched.
        EXPECT_EQ(event.name, "kept");
        EXPECT_EQ(event.Pairs(), (Pairs{{"a", "1"}}));
    }
    // A fresh parse leaves nothing of the last event behind.
    ASSERT_TRUE(ParseEvent("notifyz", event));
    EXPECT_TRUE(event.Pairs().empty());
}

// Parses a line that must be an event; a refusal records a test failure and still returns the
// event as it stands.
TEvent Parsed(std::string_view line) {
    TEvent event;
    EXPECT_TRUE(ParseEvent(line, event));
    return event;
}

TEST(EventViews, ClientEnterViewReadsAsClientRecordsDo) {
    const TEvent event = Parsed(
        "notifycliententerview cfid=0 ctid=5 reasonid=0 clid=12 "
        "client_unique_identifier=abc\\/def= client_nickname=J\xC3\xBCrgen\\s\xF0\x9F\x8E\xA7 "
        "client_input_muted=1 client_output_muted=0 client_meta_data client_database_id=40 "
        "client_channel_group_id=8 client_servergroups=6,9 client_type=0 "
        "client_away_message=bin\\sweg client_country=DEU client_badges=overwolf=1 "
        "client_icon_id=4294967295|clid=13");
    TClientEnterViewEvent view;
    ASSERT_TRUE(ReadEvent(event, view));
    EXPECT_EQ(view.cfid, 0);
    EXPECT_EQ(view.ctid, 5);
    // The line has a second entry, clid=13; scalar fields take the first entry's value.
    EXPECT_EQ(view.clid, 12);  // the first entry's, not a later one's
    EXPECT_EQ(view.client_unique_identifier, "abc/def=");
    EXPECT_EQ(view.client_nickname, "J\xC3\xBCrgen \xF0\x9F\x8E\xA7");
    EXPECT_TRUE(view.client_input_muted);
    EXPECT_FALSE(view.client_output_muted);
    EXPECT_EQ(view.client_meta_data, "");
    EXPECT_EQ(view.client_database_id, 40);
    EXPECT_THAT(view.client_servergroups, ElementsAre(6, 9));
    EXPECT_FALSE(view.client_type);
    EXPECT_EQ(view.client_away_message, "bin weg");
    // The three-letter value DEU is expected to read as its first two characters.
    EXPECT_EQ(view.client_country, "DE");
    // The value overwolf=1 is expected to read as true.
    EXPECT_TRUE(view.client_badges);
    // 4294967295 is above the 32-bit signed range and must come through whole.
    EXPECT_EQ(view.client_icon_id, 4294967295);
    // Keys the event does not carry give their absent values.
    EXPECT_EQ(view.invokerid, -1);
    EXPECT_EQ(view.invokername, "");
    EXPECT_EQ(view.client_talk_power, -1);
    EXPECT_FALSE(view.client_away);
}

TEST(EventViews, ReadTheirOwnKindOnly) {
    const TEvent moved = Parsed("notifyclientmoved ctid=2 reasonid=0 clid=5");
    TTextMessageEvent text;
    text.msg = "kept";
    // A view of another kind refuses the event and leaves its fields as they were.
    EXPECT_FALSE(ReadEvent(moved, text));
    EXPECT_EQ(text.msg, "kept");
    // The name must match whole: no view reads an event whose name only begins like its own.
    TChannelEditedEvent edited;
    // The name notifychanneleditedx only begins like notifychanneledited; cid stays at its absent
    // value of -1 after the refusal.
    EXPECT_FALSE(ReadEvent(Parsed("notifychanneleditedx cid=1"), edited));
    EXPECT_EQ(edited.cid, -1);
}

TEST(EventViews, ClientsMovedTogetherShareTheirValues) {
    const TEvent event = Parsed(
        "notifyclientmoved ctid=7 reasonid=1 invokerid=3 invokername=Se\xC3\xB1or\\sAdmin "
        "invokeruid=xyz\\/= clid=5|clid=6|clid=9");
    TClientMovedEvent view;
    // clid is filled with four values beforehand. After reading, only the three from the entries
    // remain, so the list is replaced, not appended to.
    view.clid = {1, 2, 3, 4};
    ASSERT_TRUE(ReadEvent(event, view));
    EXPECT_EQ(view.ctid, 7);
    EXPECT_EQ(view.reasonid, 1);
    EXPECT_EQ(view.invokerid, 3);
    EXPECT_EQ(view.invokername, "Se\xC3\xB1or Admin");
    EXPECT_EQ(view.invokeruid, "xyz/=");
    EXPECT_THAT(view.clid, ElementsAre(5, 6, 9));
}

// One event of each kind, with the values a view must get right: escapes, non-ASCII text, the
// low byte of a small type, absent keys.
TEST(EventViews, ReadEachCommonEvent) {
    {
        TClientLeftViewEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifyclientleftview cfid=1 ctid=0 reasonid=6 "
                                     "reasonmsg=Tsch\xC3\xBCss\\s\\p\\s\xF0\x9F\x91\x8B "
                                     "bantime=600 invokerid=2 invokername=a clid=44"),
                              v));
        EXPECT_EQ(v.reasonid, 6);
        EXPECT_EQ(v.reasonmsg, "Tsch\xC3\xBCss | \xF0\x9F\x91\x8B");
        EXPECT_EQ(v.bantime, 600);
        EXPECT_EQ(v.clid, 44);
        EXPECT_EQ(v.invokeruid, "");
    }
    {
        TTextMessageEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifytextmessage targetmode=1 "
                                     "msg=Hallo\\s\xC3\x84rger\\n2.\\sZeile\\t\\\\s target=12 "
                                     "invokerid=5 invokername=Bob invokeruid=u1"),
                              v));
        EXPECT_EQ(v.targetmode, 1);
        EXPECT_EQ(v.msg, "Hallo \xC3\x84rger\n2. Zeile\t\\s");
        EXPECT_EQ(v.target, 12);
        EXPECT_EQ(v.invokername, "Bob");
    }
    {
        TServerEditedEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifyserveredited reasonid=10 invokerid=1 "
                                     "virtualserver_name=Caf\xC3\xA9\\s\xE2\x98\x95 "
                                     "virtualserver_priority_speaker_dimm_modificator=-18.5"),
                              v));
        EXPECT_EQ(v.reasonid, 10);
        EXPECT_EQ(v.virtualserver_name, "Caf\xC3\xA9 \xE2\x98\x95");
        // A negative fractional value must read into the double field.
        EXPECT_DOUBLE_EQ(v.virtualserver_priority_speaker_dimm_modificator, -18.5);
        // virtualserver_default_server_group is absent from the line, so it keeps -1.
        EXPECT_EQ(v.virtualserver_default_server_group, -1);
    }
    {
        TChannelEditedEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifychanneledited cid=4 reasonid=10 invokerid=2 "
                                     "channel_name=Gr\xC3\xBCn\\s\\/\\sBlau channel_codec=260 "
                                     "channel_flag_permanent=1"),
                              v));
        EXPECT_EQ(v.cid, 4);
        EXPECT_EQ(v.channel_name, "Gr\xC3\xBCn / Blau");
        // 260 is 0x104, so its low byte is 4.
        EXPECT_EQ(v.channel_codec, 4);  // the low byte, as channelinfo reads it
        EXPECT_TRUE(v.channel_flag_permanent);
        EXPECT_EQ(v.channel_maxclients, -1);
    }
    {
        TChannelCreatedEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifychannelcreated cid=9 cpid=4 "
                                     "channel_name=\xF0\x9F\x8E\xAE\\sGames channel_order=3 "
                                     "channel_codec_quality=10 invokerid=1 invokername=x"),
                              v));
        EXPECT_EQ(v.cid, 9);
        EXPECT_EQ(v.cpid, 4);
        EXPECT_EQ(v.channel_name, "\xF0\x9F\x8E\xAE Games");
        EXPECT_EQ(v.channel_order, 3);
        EXPECT_EQ(v.channel_codec_quality, 10);
        // channel_codec is absent from this line; the expected value 255 is that field's absent
        // value.
        EXPECT_EQ(v.channel_codec, 255);
    }
    {
        TChannelDeletedEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifychanneldeleted invokerid=1 invokername=S\\server "
                                     "invokeruid=serveradmin cid=9"),
                              v));
        EXPECT_EQ(v.cid, 9);
        EXPECT_EQ(v.cpid, -1);
        // The \s in S\server unescapes to a space, so the name reads "S erver".
        EXPECT_EQ(v.invokername, "S erver");
    }
    {
        TChannelMovedEvent v;
        ASSERT_TRUE(
            ReadEvent(Parsed("notifychannelmoved cid=9 cpid=0 order=4 reasonid=1 invokerid=1"), v));
        EXPECT_EQ(v.cid, 9);
        EXPECT_EQ(v.cpid, 0);
        EXPECT_EQ(v.order, 4);
        EXPECT_EQ(v.reasonid, 1);
    }
    {
        TTokenUsedEvent v;
        ASSERT_TRUE(ReadEvent(Parsed("notifytokenused clid=5 cldbid=20 cluid=q\\/w= "
                                     "token=AbC\\p+x tokencustomset=ident=forum\\svalue=\xC3\xB6 "
                                     "token1=7 token2=0"),
                              v));
        EXPECT_EQ(v.cldbid, 20);
        EXPECT_EQ(v.cluid, "q/w=");
        EXPECT_EQ(v.token, "AbC|+x");
        // A value holding = signs and escaped spaces is read whole into one field.
        EXPECT_EQ(v.tokencustomset, "ident=forum value=\xC3\xB6");
        EXPECT_EQ(v.token1, 7);
        EXPECT_EQ(v.token2, 0);
    }
}

}  // namespace
}  // namespace quorvell
