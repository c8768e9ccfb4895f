#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "codec.h"
#include "reply_reader.h"

// Event lines among replies: wherever they stand and however the bytes are cut, they leave every
// reply as it would be without them, and reach the event queue whole and in order.
namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

Lines Drain(ReplyReader& reader) {
    Lines events;
    for (std::string line; reader.Events().Pop(line);) events.push_back(line);
    return events;
}

// Feeds `stream` in pieces of `pieceSize` bytes to `reader`, which awaits a reply; the reply's
// lines, once the stream has completed it.
Lines ReplyInPieces(ReplyReader& reader, std::string_view stream, std::size_t pieceSize) {
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        reader.Feed(stream.substr(at, pieceSize));
    Lines lines;
    EXPECT_TRUE(reader.Complete());
    if (reader.Complete()) reader.TakeLines(lines);
    return lines;
}

// The replies a client would get, each as its lines, line ends included; framed by the rules a
// reader must keep with events around them (a greeting, an error line alone, an empty data line,
// a first line that begins like an error line).
const std::vector<Lines> kReplies = {
    {"TS3\n\r", "Welcome to the TeamSpeak 3 ServerQuery interface.\n\r",
     "version=3.13.7 build=1655727713 platform=Linux\n\r", "error id=0 msg=ok\n\r"},
    {"error id=0 msg=ok\n\r"},
    {"clid=1 client_nickname=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7|clid=2 "
     "client_nickname=notifyx\n\r",
     "error id=0 msg=ok\n\r"},
    {"\n\r", "error id=1281 msg=database\\sempty\\sresult\\sset\n\r"},
    {"errorx=1\n\r", "error id=0 msg=ok\n\r"},
    {"notif=1 xnotify=2\n\r", "error id=0 msg=ok\n\r"},
};

// The same replies as the reader gives them.
const std::vector<Lines> kExpectedReplies = {
    {"TS3", "Welcome to the TeamSpeak 3 ServerQuery interface.",
     "version=3.13.7 build=1655727713 platform=Linux", "error id=0 msg=ok"},
    {"error id=0 msg=ok"},
    {"clid=1 client_nickname=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7|clid=2 "
     "client_nickname=notifyx",
     "error id=0 msg=ok"},
    {"", "error id=1281 msg=database\\sempty\\sresult\\sset"},
    {"errorx=1", "error id=0 msg=ok"},
    {"notif=1 xnotify=2", "error id=0 msg=ok"},
};

// The event put at line position `at`: escapes, umlauts and emoji, each one telling its place.
std::string EventAt(std::size_t at) {
    return "notifytextmessage targetmode=1 msg=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7\\s" +
           std::to_string(at) + " target=1 invokerid=5";
}

// The replies with an event at each position in `positions` (counted in lines, over all
// replies; position p stands before line p, the last after every line). Notes where each event
// ends in the stream.
struct Stream {
    std::string bytes;
    Lines events;
    std::vector<std::size_t> eventEnds;
};

Stream WithEvents(const std::vector<std::size_t>& positions) {
    Stream s;
    std::size_t line = 0;
    auto eventsAt = [&](std::size_t at) {
        for (std::size_t p : positions) {
            if (p != at) continue;
            s.events.push_back(EventAt(p));
            s.bytes += s.events.back() + "\n\r";
            s.eventEnds.push_back(s.bytes.size());
        }
    };
    for (const Lines& reply : kReplies) {
        for (const std::string& text : reply) {
            eventsAt(line++);
            s.bytes += text;
        }
    }
    eventsAt(line);
    return s;
}

std::size_t LineCount() {
    std::size_t count = 0;
    for (const Lines& reply : kReplies) count += reply.size();
    return count;
}

std::vector<std::size_t> EveryPosition() {
    std::vector<std::size_t> all;
    for (std::size_t p = 0; p <= LineCount(); ++p) all.push_back(p);
    return all;
}

// Reads as a client does: a command awaits each reply, and each one is taken as soon as it is
// complete. With `firstIdle` the first piece arrives before any command is sent.
class Client {
public:
    explicit Client(std::size_t streamAfter = ReplyReader::kStreamAfter)
        : reader(nullptr, streamAfter) {}

    void Arrive(std::string_view piece, bool idle) {
        if (idle) {
            reader.FeedIdle(piece, 0);
        } else {
            Await();
            reader.Feed(piece);
        }
        for (Await(); reader.Complete(); Await()) {
            replies.emplace_back();
            reader.TakeLines(replies.back());
            awaiting = false;
        }
    }

    void Await() {
        if (!awaiting) reader.Begin(0);
        awaiting = true;
    }

    ReplyReader reader;
    bool awaiting = false;
    std::vector<Lines> replies;
};

TEST(EventSorting, EventsAtEveryPositionLeaveTheRepliesWholeWhereverTheBytesAreCut) {
    const Stream s = WithEvents(EveryPosition());
    for (bool firstIdle : {false, true}) {
        for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
            SCOPED_TRACE((firstIdle ? "idle, cut at " : "awaited, cut at ") + std::to_string(cut));
            Client client;
            client.Arrive(std::string_view(s.bytes).substr(0, cut), firstIdle);
            // An event is handed on as soon as its line end is in, not later.
            std::size_t complete = 0;
            while (complete < s.eventEnds.size() && s.eventEnds[complete] <= cut) ++complete;
            const Lines early = Drain(client.reader);
            ASSERT_EQ(early.size(), complete);
            client.Arrive(std::string_view(s.bytes).substr(cut), false);
            Lines events = early;
            for (std::string& e : Drain(client.reader)) events.push_back(std::move(e));
            ASSERT_EQ(client.replies, kExpectedReplies);
            ASSERT_EQ(events, s.events);
            EXPECT_EQ(client.reader.Events().Dropped(), 0u);
        }
    }
}

TEST(EventSorting, EachPositionAloneByteByByte) {
    for (std::size_t position = 0; position <= LineCount(); ++position) {
        SCOPED_TRACE("event at line " + std::to_string(position));
        const Stream s = WithEvents({position});
        Client client;
        for (char c : s.bytes) client.Arrive(std::string_view(&c, 1), false);
        EXPECT_EQ(client.replies, kExpectedReplies);
        EXPECT_EQ(Drain(client.reader), s.events);
    }
}

TEST(EventSorting, EventsBetweenRepliesWaitInTheQueueWhileLinesWaitForTheNextReply) {
    Client client;
    // Before any command: a greeting, an event, the answer to a command sent without waiting,
    // another event, and the start of the next reply.
    client.Arrive(
        "TS3\n\rWelcome\n\rnotifyclientmoved ctid=1 clid=5\n\rerror id=0 msg=ok\n\r"
        "notifyclientmoved ctid=2 clid=5\n\rvers",
        true);
    EXPECT_THAT(Drain(client.reader),
                ElementsAre("notifyclientmoved ctid=1 clid=5", "notifyclientmoved ctid=2 clid=5"));
    // The next command gets the answer nobody took, greeting ahead of it, as it always did.
    ASSERT_EQ(client.replies.size(), 1u);
    EXPECT_THAT(client.replies[0], ElementsAre("TS3", "Welcome", "error id=0 msg=ok"));
    client.Arrive("ion=1\n\rnotifyx\n\rerror id=0 msg=ok\n\r", false);
    ASSERT_EQ(client.replies.size(), 2u);
    EXPECT_THAT(client.replies[1], ElementsAre("version=1", "error id=0 msg=ok"));
    EXPECT_THAT(Drain(client.reader), ElementsAre("notifyx"));

    // A lost connection takes its unread bytes along, but not the events already read.
    client.reader.FeedIdle("notifyy\n\rpartial", 0);
    client.reader.Reset();
    EXPECT_THAT(Drain(client.reader), ElementsAre("notifyy"));
    client.reader.Begin(0);
    client.reader.Feed("error id=0\n\r");
    Lines lines;
    client.reader.TakeLines(lines);
    EXPECT_THAT(lines, ElementsAre("error id=0"));
}

TEST(EventSorting, NoEventReachesTheSinkOfAStreamedDataLine) {
    constexpr std::size_t kStreamAfter = 64;
    std::string data;
    for (int i = 0; i < 20; ++i) data += "name=Gr\xC3\xBC\xC3\x9F\x65\\s\xF0\x9F\x8E\xA7|";
    const std::string longEvent =
        "notifychanneledited cid=1 channel_description=" + std::string(3 * kStreamAfter, 'd');
    const std::string stream = "TS3\n\rWelcome\n\rnotifya\n\r" + longEvent + "\n\r" + data +
                               "\n\rnotifyb\n\r" + longEvent +
                               "\n\rerror id=0 msg=ok\n\rnotifyc\n\r";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string sunk;
        const ReplyReader::Sink sink = [&](std::string_view piece) { sunk += piece; };
        ReplyReader reader(nullptr, kStreamAfter);
        reader.Begin(0, &sink);
        reader.Feed(std::string_view(stream).substr(0, cut));
        reader.Feed(std::string_view(stream).substr(cut));
        ASSERT_TRUE(reader.Complete());
        Lines lines;
        reader.TakeLines(lines);
        reader.TakeEventsAhead();  // the event behind the reply, as PollEvents takes it
        ASSERT_TRUE(sunk == data);
        EXPECT_EQ(reader.StreamedLine(), ReplyReader::Streamed::kDataLine);
        EXPECT_THAT(lines, ElementsAre("TS3", "Welcome", "", "error id=0 msg=ok"));
        ASSERT_THAT(Drain(reader),
                    ElementsAre("notifya", longEvent, "notifyb", longEvent, "notifyc"));
    }
}

// A reply's limit is its own: events that came complete in between do not use it up, but an
// event line that never ends stops at the limit like any other line.
TEST(EventSorting, AReplysLimitCountsNoFinishedEventButStopsAnEndlessOne) {
    const std::string event = "notifytextmessage msg=" + std::string(80, 'm');
    const std::string reply = "a=1\n\rerror id=0\n\r";
    std::string stream = "a=1\n\r";
    for (int i = 0; i < 50; ++i) stream += event + "\n\r";
    stream += "error id=0\n\r";
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        ReplyReader reader(nullptr);
        reader.Begin(reply.size() + 2 * sizeof(std::string) + 2 * 50 + event.size());
        EXPECT_THAT(ReplyInPieces(reader, stream, pieceSize), ElementsAre("a=1", "error id=0"));
        EXPECT_EQ(reader.Events().Size(), 50u);
    }

    ReplyReader awaited(nullptr);
    awaited.Begin(1000);
    EXPECT_THROW(
        {
            awaited.Feed("a=1\n\rnotifyx ");
            for (;;) awaited.Feed(std::string(100, 'x'));
        },
        ReplyReader::TooLarge);
    EXPECT_EQ(awaited.Events().Size(), 0u);

    // With no command outstanding the same limit holds for every line that waits.
    ReplyReader idle(nullptr);
    for (int i = 0; i < 100; ++i) idle.FeedIdle(event + "\n\r", 1000);
    EXPECT_EQ(idle.Events().Size(), 100u);
    EXPECT_THROW(
        {
            for (;;) idle.FeedIdle(std::string(100, 'x'), 1000);
        },
        ReplyReader::TooLarge);
}

// An event line is decoded as a reply's lines are, whether its bytes come together or one by
// one: an ill-formed sequence, or one its line end cuts short, becomes U+FFFD.
TEST(EventSorting, EventLinesAreDecodedAsReplyLinesWhateverThePieces) {
    const Lines raw = {"notifyx a=Gr\xC3\xBC\xC3\x9F\x65", "notifyx a=\xFF" "b",
                       "notifyx a=\xE4\xB8\x28", "notifyx a=\xC3",
                       "notifyx a=\xF0\x9F\x8E", "notifyx a=\xED\xA0\x80"};
    std::string stream = "a=1\n\r";
    Lines expected;
    for (const std::string& line : raw) {
        stream += line + "\n\r";
        // Decoded with its line end, which ends a sequence cut short as any other byte does.
        std::string decoded = DecodeUtf8(line + "\n\r");
        decoded.resize(decoded.size() - 2);
        expected.push_back(decoded);
    }
    stream += "error id=0\n\r";
    ASSERT_NE(expected[1], raw[1]);  // the table does hold bad bytes
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        ReplyReader reader(nullptr);
        reader.Begin(0);
        EXPECT_THAT(ReplyInPieces(reader, stream, pieceSize), ElementsAre("a=1", "error id=0"));
        EXPECT_EQ(Drain(reader), expected);
    }
}

TEST(EventSorting, TheQueueKeepsTheNewestAndCountsTheRest) {
    ReplyReader reader(nullptr);
    reader.Events().SetLimit(2);
    reader.Begin(0);
    reader.Feed("notify1\n\rnotify2\n\ra=1\n\rnotify3\n\rerror id=0\n\rnotify4\n\r");
    Lines lines;
    reader.TakeLines(lines);
    EXPECT_THAT(lines, ElementsAre("a=1", "error id=0"));
    reader.TakeEventsAhead();
    EXPECT_THAT(Drain(reader), ElementsAre("notify3", "notify4"));
    EXPECT_EQ(reader.Events().Dropped(), 2u);
}

// Events that come many to a read are queued together: they keep their order among themselves,
// with an ill-formed one (queued apart, repaired) and around a reply's lines, and the limit
// keeps the newest of them.
TEST(EventSorting, ManyEventsInOneReadKeepTheirOrderAndTheLimit) {
    std::string stream;
    Lines events;
    for (std::size_t i = 0; i < 200; ++i) {
        if (i == 100) stream += "a=1\n\r";
        events.push_back(i == 70 ? "notifyx a=\xEF\xBF\xBD" : EventAt(i));
        stream += (i == 70 ? std::string("notifyx a=\xFF") : events.back()) + "\n\r";
    }
    stream += "error id=0\n\r";
    for (const std::size_t limit : {std::size_t{10000}, std::size_t{50}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ReplyReader reader(nullptr);
        reader.Events().SetLimit(limit);
        reader.Begin(0);
        reader.Feed(stream);
        Lines lines;
        reader.TakeLines(lines);
        EXPECT_THAT(lines, ElementsAre("a=1", "error id=0"));
        const std::size_t kept = std::min(limit, events.size());
        EXPECT_EQ(Drain(reader), Lines(events.end() - static_cast<std::ptrdiff_t>(kept), events.end()));
        EXPECT_EQ(reader.Events().Dropped(), events.size() - kept);
    }
}

// Through the client: one command per cut of the same reply, the server writing it in two parts.
using ClientEvents = ClientTest;

TEST_F(ClientEvents, EventsAtEveryPlaceOfARepliesCutAtEveryByteNeverReachTheReply) {
    const auto event = [](std::size_t cut, char place) {
        return "notifytextmessage targetmode=1 msg=\xC3\x84\\s\xF0\x9F\x8E\xA7\\s" +
               std::to_string(cut) + place + " target=1";
    };
    const std::string data =
        "virtualserver_status=online client_id=5 client_nickname=Gr\xC3\xBC\xC3\x9F\x65\\s"
        "\xF0\x9F\x8E\xA7";
    const auto reply = [&](std::size_t cut) {
        return event(cut, 'a') + "\n\r" + data + "\n\r" + event(cut, 'b') + "\n\r" +
               "error id=0 msg=ok\n\r" + event(cut, 'c') + "\n\r";
    };
    const std::size_t size = reply(100).size();
    server.Reply(FakeServer::kOk);  // takes the greeting along
    for (std::size_t cut = 100; cut <= 100 + size; ++cut) {
        const std::string bytes = reply(cut);
        const std::size_t at = cut - 100;
        server.Expect().Send(bytes.substr(0, at)).Stall(1ms).Send(bytes.substr(at));
    }
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    c.Logout();
    Lines expected, events;
    const auto collect = [&](const TEvent& e) { events.push_back(e.line); };
    for (std::size_t cut = 100; cut <= 100 + size; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut - 100));
        TWhoAmIResponse me;
        c.WhoAmI(me);
        ASSERT_THAT(c.Reply(), ElementsAre(data, "error id=0 msg=ok"));
        EXPECT_EQ(me.client_nickname, "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA7");
        for (char place : {'a', 'b', 'c'}) expected.push_back(event(cut, place));
        c.PollEvents(collect);
    }
    c.Logout();
    EXPECT_THAT(c.Reply(), ElementsAre("error id=0 msg=ok"));
    c.PollEvents(collect);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(c.DroppedEvents(), 0u);
}

TEST_F(ClientEvents, ASnapshotStreamedAmongEventsComesWhole) {
    std::string snapshot;
    for (int i = 0; i < 2000; ++i)
        snapshot +=
            "channel_name=K\xC3\xBC"
            "che\\s\xF0\x9F\x8D\xB3|";
    const std::string longEvent =
        "notifychanneledited cid=1 channel_description=" + std::string(10000, 'd');
    const std::string bytes = "notifya\n\r" + longEvent + "\n\r" + snapshot + "\n\rnotifyb\n\r" +
                              "error id=0 msg=ok\n\rnotifyc\n\r";
    server.Expect().SendInPieces(bytes, 1000);
    auto& c = Connect();
    std::string sunk;
    c.ServerSnapshotCreate(false, [&](std::string_view piece) { sunk += piece; });
    EXPECT_TRUE(sunk == snapshot);
    Lines events;
    EXPECT_EQ(c.PollEvents([&](const TEvent& e) { events.push_back(e.line); }), 4u);
    EXPECT_THAT(events, ElementsAre("notifya", longEvent, "notifyb", "notifyc"));
}

TEST_F(ClientEvents, PastTheLimitTheOldestAreDroppedAndCounted) {
    server.Reply("notify1\n\rnotify2\n\rnotify3\n\rerror id=0 msg=ok\n\rnotify4\n\rnotify5\n\r");
    auto& c = Connect();
    c.FMaxQueuedEvents = 2;
    c.Logout();
    EXPECT_THAT(c.Reply(), ElementsAre("TS3", "Welcome to the TeamSpeak 3 ServerQuery interface.",
                                       "error id=0 msg=ok"));
    Lines names;
    EXPECT_EQ(c.PollEvents([&](const TEvent& e) { names.push_back(e.name); }), 2u);
    EXPECT_THAT(names, ElementsAre("4", "5"));
    EXPECT_EQ(c.DroppedEvents(), 3u);
    EXPECT_EQ(c.PollEvents([](const TEvent&) {}), 0u);
}

TEST_F(ClientEvents, ACallbacksOwnCommandsAndFailuresLoseNoEvent) {
    server
        .Reply(
            "notifyclientmoved ctid=1 clid=1\n\rnotifyclientmoved ctid=2 clid=1\n\r"
            "error id=0 msg=ok\n\r")
        .Reply("notifyclientmoved ctid=3 clid=1\n\rerror id=0 msg=ok\n\r")
        .Reply("notifyx\n\rnotifyy\n\rnotifyz\n\rerror id=0 msg=ok\n\r");
    auto& c = Connect();
    c.Logout();
    // The event the callback's own command reads waits for the next call.
    std::vector<std::int64_t> channels;
    const auto moved = [&](const TEvent& e) {
        TClientMovedEvent view;
        ASSERT_TRUE(ReadEvent(e, view));
        channels.push_back(view.ctid);
    };
    bool sent = false;
    const auto movedAndSend = [&](const TEvent& e) {
        moved(e);
        if (!sent) c.Logout();
        sent = true;
    };
    EXPECT_EQ(c.PollEvents(movedAndSend), 2u);
    EXPECT_THAT(channels, ElementsAre(1, 2));
    EXPECT_EQ(c.PollEvents(moved), 1u);
    EXPECT_THAT(channels, ElementsAre(1, 2, 3));

    // A callback that throws ends the call: the event it threw on is taken, the rest wait.
    c.Logout();
    const auto failOnX = [](const TEvent& e) {
        if (e.name == "x") throw std::runtime_error("callback failed");
    };
    EXPECT_THROW(c.PollEvents(failOnX), std::runtime_error);
    Lines names;
    EXPECT_EQ(c.PollEvents([&](const TEvent& e) { names.push_back(e.name); }), 2u);
    EXPECT_THAT(names, ElementsAre("y", "z"));
    EXPECT_THROW(c.PollEvents(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace quorvell::testing
