#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "event_hub.h"
#include "faults.h"
#include "instance.h"
#include "session.h"
#include "sim_test_worlds.h"
#include "world.h"

// Events served through links that a test scripts: the world's script, events other connections
// raise, events inside replies, and the query time-out.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kOk = "error id=0 msg=ok\n\r";
constexpr std::string_view kLogin = "login serveradmin quorvell-demo\n";
constexpr std::string_view kVersionLine = "version=3.13.7 build=1655727713 platform=Linux\n\r";
constexpr auto kGiveUp = 20s;  // a test that waits longer has failed

// A peer in conversation: it sends each step's bytes once the simulator has written the step's
// awaited text (after where the previous step found its own) and `after` more has passed, and
// waits for it as a socket does, up to the time-out of each read. It goes after the last step.
// Every write is kept with the time it came.
class ConversationLink : public sim::Link {
public:
    struct Step {
        std::string awaited;
        std::string send;
        std::chrono::milliseconds after{0};
    };

    explicit ConversationLink(std::vector<Step> steps) : FSteps(std::move(steps)) {}

    // For a connection that waits for nothing: no write can come while it reads, so the text
    // awaited must be there already.
    std::size_t Read(std::span<char> into) override {
        if (FStep < FSteps.size() && FSending.empty() && !FFoundAt) {
            std::lock_guard lock(FMutex);
            if (FWritten.find(FSteps[FStep].awaited, FSearchFrom) == std::string::npos) {
                ADD_FAILURE() << "a read without a time limit, while the peer waits for \""
                              << FSteps[FStep].awaited << "\"";
                return 0;
            }
        }
        return ReadFor(into, kGiveUp).value_or(0);
    }

    std::optional<std::size_t> ReadFor(std::span<char> into, Clock::duration timeout) override {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            if (const auto n = Give(into)) return n;
            if (Clock::now() >= deadline) return std::nullopt;
            if (Clock::now() - FStarted > kGiveUp) {
                ADD_FAILURE() << "still waiting for \"" << FSteps[FStep].awaited << "\"";
                return 0;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(deadline - Clock::now(), 1ms));
        }
    }

    void Write(std::string_view bytes) override {
        std::lock_guard lock(FMutex);
        FWritten.append(bytes);
        FWrites.push_back({std::string(bytes), Clock::now()});
    }

    void EndSending() override {
        std::lock_guard lock(FMutex);
        FEnded = true;
    }

    std::string Written() const {
        std::lock_guard lock(FMutex);
        return FWritten;
    }
    bool Ended() const {
        std::lock_guard lock(FMutex);
        return FEnded;
    }
    // When the write that holds `text` came.
    Clock::time_point WhenWritten(std::string_view text) const {
        std::lock_guard lock(FMutex);
        for (const auto& w : FWrites)
            if (w.bytes.find(text) != std::string::npos) return w.at;
        ADD_FAILURE() << "never written: " << text;
        return Clock::time_point::max();
    }
    std::size_t WriteCount() const {
        std::lock_guard lock(FMutex);
        return FWrites.size();
    }
    struct Piece {
        std::string bytes;
        Clock::time_point at;
    };
    std::vector<Piece> Writes() const {
        std::lock_guard lock(FMutex);
        return FWrites;
    }

private:
    // The bytes due now, or nothing; 0 once every step is sent.
    std::optional<std::size_t> Give(std::span<char> into) {
        if (FSending.empty()) {
            if (FStep == FSteps.size()) return 0;
            const Step& step = FSteps[FStep];
            if (!FFoundAt) {
                std::lock_guard lock(FMutex);
                const std::size_t at = FWritten.find(step.awaited, FSearchFrom);
                if (at == std::string::npos) return std::nullopt;
                FSearchFrom = at + step.awaited.size();
                FFoundAt = Clock::now();
            }
            if (Clock::now() - *FFoundAt < step.after) return std::nullopt;
            FSending = step.send;
            FFoundAt.reset();
            ++FStep;
            if (FSending.empty()) return Give(into);
        }
        const std::size_t n = std::min(into.size(), FSending.size());
        std::memcpy(into.data(), FSending.data(), n);
        FSending.erase(0, n);
        return n;
    }

    const std::vector<Step> FSteps;
    const Clock::time_point FStarted = Clock::now();
    std::size_t FStep = 0;
    std::size_t FSearchFrom = 0;
    std::optional<Clock::time_point> FFoundAt;
    std::string FSending;
    mutable std::mutex FMutex;
    std::string FWritten;
    std::vector<Piece> FWrites;
    bool FEnded = false;
};

sim::World WorldWith(std::string_view lines) {
    return sim::ParseWorld(std::string(kSmallWorld) + std::string(lines), "events.txt");
}

constexpr std::string_view kSmallLogin = "login tester geheim\\sWort\nuse sid=7\n";

std::string Times(std::string_view text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
}

TEST(SimEventScript, PlaysAfterTheFirstRegistrationAndBetweenCommands) {
    sim::Instance instance(
        WorldWith("event 40 notifyclientleftview cfid=1 ctid=0 reasonid=8 "
                  "reasonmsg=Tschüss\\s👋 clid=9\n"
                  "event 0 notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 "
                  "client_nickname=Zoë\\sWeiß\\s\\p\\s🎧\n"
                  "events 3 0 notifytokenused clid=9 token=abc\\/d\n"),
        {}, {});
    const std::string enter =
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 "
        "client_nickname=Zoë\\sWeiß\\s\\p\\s🎧\n\r";
    const std::string left =
        "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=Tschüss\\s👋 clid=9\n\r";
    ConversationLink link({{"", std::string(kSmallLogin)},
                           {"", "servernotifyregister event=tokenused\n", 30ms},
                           {std::string(left), "quit\n"}});
    const Clock::time_point start = Clock::now();
    instance.Serve(link, "127.0.0.1");
    EXPECT_EQ(link.Written(), std::string(sim::kGreeting) + Times(kOk, 3) + enter +
                                  Times("notifytokenused clid=9 token=abc\\/d\n\r", 3) + left +
                                  std::string(kOk));
    // Timed from the registration, never from the connection's start.
    EXPECT_GE(link.WhenWritten(enter) - start, 30ms);
    EXPECT_GE(link.WhenWritten(left) - link.WhenWritten(enter), 40ms - 1ms);

    // A connection that never registers gets none of it.
    ConversationLink silent({{"", std::string(kSmallLogin) + "version\nquit\n"}});
    instance.Serve(silent, "127.0.0.1");
    EXPECT_EQ(silent.Written(), std::string(sim::kGreeting) + Times(kOk, 2) +
                                    std::string(kVersionLine) + Times(kOk, 2));
}

TEST(SimEventScript, EventsDueAfterAnUnregisterAreNotSent) {
    sim::Instance instance(WorldWith("event 0 notifytokenused token=eins\n"
                                     "event 60 notifytokenused token=zwei\n"
                                     "event 90 notifytokenused token=drei\n"),
                           {}, {});
    ConversationLink link({{"", std::string(kSmallLogin) + "servernotifyregister event=server\n"},
                           {"token=eins", "servernotifyunregister\n"},
                           {std::string(kOk), "servernotifyregister event=server\n", 70ms},
                           {"token=drei", "quit\n"}});
    instance.Serve(link, "127.0.0.1");
    EXPECT_THAT(link.Written(), HasSubstr("token=eins"));
    EXPECT_THAT(link.Written(), Not(HasSubstr("token=zwei")));
    EXPECT_THAT(link.Written(), HasSubstr("token=drei"));
}

// A burst goes out whole, in order, many copies to a write, also when its count is no multiple
// of what one write holds.
TEST(SimEventScript, ABurstArrivesWholeInLargeWrites) {
    for (const std::uint64_t count : {1ull, 2ull, 5003ull, 20011ull}) {
        SCOPED_TRACE(count);
        sim::World world = WorldWith("event 0 notifytokenused token=ende\n");
        world.script.insert(world.script.begin(), {0ms, count, std::string(sim::kSampleEvent)});
        sim::Instance instance(std::move(world), {}, {});
        ConversationLink link(
            {{"", std::string(kSmallLogin) + "servernotifyregister event=server\n"},
             {"token=ende\n\r", "quit\n"}});
        instance.Serve(link, "127.0.0.1");
        EXPECT_EQ(link.Written(), std::string(sim::kGreeting) + Times(kOk, 3) +
                                      Times(sim::kSampleEvent, count) +
                                      "notifytokenused token=ende\n\r" + std::string(kOk));
        EXPECT_LT(link.WriteCount(), 10 + count / 100);
    }
}

TEST(SimEventScript, CommandsAreAnsweredWhileABurstRuns) {
    sim::World world = WorldWith("event 0 notifytokenused token=ende\n");
    // Several slices of a burst: the version below is answered before its end.
    world.script.insert(world.script.begin(), {0ms, 20'000, std::string(sim::kSampleEvent)});
    sim::Instance instance(std::move(world), {}, {});
    ConversationLink link({{"", std::string(kSmallLogin) + "servernotifyregister event=server\n"},
                           {std::string(sim::kSampleEvent), "version\n"},
                           {"token=ende\n\r", "quit\n"}});
    instance.Serve(link, "127.0.0.1");
    const std::string written = link.Written();
    const std::size_t version = written.find(kVersionLine);
    ASSERT_NE(version, std::string::npos);
    EXPECT_LT(version, written.find("token=ende"));
    // Events and the reply stay whole lines.
    const std::string events = written.substr(sim::kGreeting.size() + 3 * kOk.size());
    std::string rest = events;
    rest.erase(rest.find(std::string(kVersionLine) + std::string(kOk)),
               kVersionLine.size() + kOk.size());
    EXPECT_EQ(rest, Times(sim::kSampleEvent, 20'000) + "notifytokenused token=ende\n\r" +
                        std::string(kOk));
}

// Another connection's message reaches a registered connection that sends nothing meanwhile.
TEST(SimEventsBetweenConnections, ArriveWithoutACommand) {
    sim::Instance instance(sim::ParseWorld(kSmallWorld, "small.txt"), {}, {});
    ConversationLink listener(
        {{"", std::string(kSmallLogin) + "servernotifyregister event=textserver\n"},
         {"notifytextmessage", "quit\n"}});
    std::thread serving([&] { instance.Serve(listener, "127.0.0.1"); });
    const Clock::time_point start = Clock::now();
    while (listener.Written() != std::string(sim::kGreeting) + Times(kOk, 3) &&
           Clock::now() - start < kGiveUp)
        std::this_thread::sleep_for(1ms);
    ConversationLink sender(
        {{"",
          std::string(kSmallLogin) + "sendtextmessage targetmode=3 msg=Hallo\\sWelt\\s🎧\nquit\n"}});
    instance.Serve(sender, "127.0.0.1");
    serving.join();
    const std::string event =
        "notifytextmessage targetmode=3 msg=Hallo\\sWelt\\s🎧 invokerid=2 invokername=tester "
        "invokeruid=tester\n\r";
    EXPECT_EQ(listener.Written(),
              std::string(sim::kGreeting) + Times(kOk, 3) + event + std::string(kOk));
    EXPECT_EQ(sender.Written(), std::string(sim::kGreeting) + Times(kOk, 4));
}

// An event the command raises for its own connection comes before the command's error line.
TEST(SimEventsBetweenConnections, TheSendersOwnEventPrecedesItsReply) {
    sim::Instance instance(sim::ParseWorld(kSmallWorld, "small.txt"), {}, {});
    ConversationLink link(
        {{"", std::string(kSmallLogin) + "servernotifyregister event=server\n"
                                         "serveredit virtualserver_name=Neu\\s✓\nquit\n"}});
    instance.Serve(link, "127.0.0.1");
    EXPECT_EQ(link.Written(), std::string(sim::kGreeting) + Times(kOk, 3) +
                                  "notifyserveredited reasonid=10 invokerid=1 invokername=tester "
                                  "invokeruid=tester virtualserver_name=Neu\\s✓\n\r" +
                                  Times(kOk, 2));
}

// Registrations hold for the virtual server selected: selecting it again keeps them, selecting
// another (by id or port) or logging out ends them, and coming back does not bring them back. The
// connection's own server edit shows whether it is still registered.
TEST(SimRegistrations, EndWithTheServerSelected) {
    struct Case {
        std::string name;
        std::string between;  // after the registration on server 7, before the edit there
        bool registered;
    };
    const std::vector<Case> cases = {
        {"the same server again", "use sid=7\nuse port=4000\n", true},
        {"another server and back", "use sid=9\nuse sid=7\n", false},
        {"another server by port and back", "use port=4002\nuse sid=7\n", false},
        {"logout, login and back", "logout\nlogin tester geheim\\sWort\nuse sid=7\n", false},
        {"a failed use of another server", "use sid=8\n", true},
    };
    const std::string event =
        "notifyserveredited reasonid=10 invokerid=1 invokername=tester invokeruid=tester "
        "virtualserver_name=Neu\n\r";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Instance instance(sim::ParseWorld(kSmallWorld, "small.txt"), {}, {});
        ConversationLink link({{"", std::string(kSmallLogin) +
                                        "servernotifyregister event=server\n" + c.between +
                                        "serveredit virtualserver_name=Neu\nquit\n"}});
        instance.Serve(link, "127.0.0.1");
        const std::string written = link.Written();
        EXPECT_EQ(written.find(event) != std::string::npos, c.registered) << written;
        EXPECT_THAT(written, Not(HasSubstr("error id=1024")));
    }
}

TEST(SimQueryTimeout, ClosesAConnectionThatSendsNoCommand) {
    struct Case {
        std::string name;
        std::vector<ConversationLink::Step> steps;
        std::string written;               // all the connection got
        std::chrono::milliseconds lasted;  // at least
    };
    const std::string greeted = std::string(sim::kGreeting) + std::string(kOk);
    const std::string version = std::string(kVersionLine) + std::string(kOk);
    const std::vector<Case> cases = {
        {"silent after login", {{"", std::string(kLogin)}}, greeted, 300ms},
        {"silent from the start", {{"", ""}}, std::string(sim::kGreeting), 300ms},
        {"every command starts the time again",
         {{"", std::string(kLogin)},
          {std::string(kOk), "version\n", 200ms},
          {std::string(kVersionLine), "version\n", 200ms}},
         greeted + version + version,
         700ms},
        {"registered, waiting for events",
         {{"", std::string(kLogin) + "use sid=1\nservernotifyregister event=server\n"}},
         greeted + Times(kOk, 2),
         300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ServeSettings settings;
        settings.queryTimeout = 300ms;
        sim::Instance instance(sim::DefaultWorld(), {}, settings);
        // The peer never goes by itself: it waits for a text that never comes.
        std::vector<ConversationLink::Step> steps = c.steps;
        steps.push_back({"never written", ""});
        ConversationLink link(steps);
        const Clock::time_point start = Clock::now();
        instance.Serve(link, "127.0.0.1");
        EXPECT_GE(Clock::now() - start, c.lasted);
        EXPECT_TRUE(link.Ended());
        EXPECT_EQ(link.Written(), c.written);
    }
}

// Events inside replies: the reply's bytes stay as they are, with the event's line between two
// of its lines.
TEST(SimEventFaults, PutTheEventBetweenTheRepliesLines) {
    const std::string event(sim::kSampleEvent);
    const std::string versionReply = std::string(kVersionLine) + std::string(kOk);
    const std::string snapshot = std::string(kSnapshot3) + "\n\r";
    struct Case {
        std::string name;
        sim::FaultKind kind;
        std::string rule;
        std::string commands;  // after login and "use sid=3"
        std::string reply;     // as the client gets it
    };
    const std::vector<Case> cases = {
        {"before the data line", sim::FaultKind::kEventBeforeData, "version", "version",
         event + versionReply},
        {"before the error line", sim::FaultKind::kEventBeforeError, "version", "version",
         std::string(kVersionLine) + event + std::string(kOk)},
        {"before a lone error line", sim::FaultKind::kEventBeforeError, "use#2", "use sid=3",
         event + std::string(kOk)},
        {"before a failed command's line", sim::FaultKind::kEventBeforeError, "use#2", "use sid=99",
         event + "error id=1024 msg=invalid\\sserverID\n\r"},
        {"before a snapshot's error line", sim::FaultKind::kEventBeforeError,
         "serversnapshotcreate", "serversnapshotcreate", snapshot + event + std::string(kOk)},
        {"mid-reply", sim::FaultKind::kEventMidReply, "version", "version",
         std::string(kVersionLine) + event + std::string(kOk)},
        {"mid-reply of a lone error line", sim::FaultKind::kEventMidReply, "use#2", "use sid=3",
         event + std::string(kOk)},
        {"mid-reply of a snapshot", sim::FaultKind::kEventMidReply, "serversnapshotcreate",
         "serversnapshotcreate", snapshot + event + std::string(kOk)},
        {"only the second occurrence", sim::FaultKind::kEventBeforeData, "version#2",
         "version\nversion", versionReply + event + versionReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Instance instance(sim::DefaultWorld(), {sim::ParseFaultRule(c.kind, c.rule)}, {});
        ConversationLink link(
            {{"", std::string(kLogin) + "use sid=3\n" + c.commands + "\nquit\n"}});
        instance.Serve(link, "127.0.0.1");
        const std::string head = std::string(sim::kGreeting) + Times(kOk, 2);
        const std::string written = link.Written();
        ASSERT_TRUE(written.starts_with(head) && written.ends_with(kOk));
        const std::string reply =
            written.substr(head.size(), written.size() - head.size() - kOk.size());
        EXPECT_EQ(reply, c.reply);
    }
}

// Mid-reply, the reply comes in three writes a pause apart, and neither of the first two ends at
// a line's end: a reader meets the event amid pieces of the reply's lines.
TEST(SimEventFaults, MidReplySplitsTheReplyInsideItsLines) {
    for (const std::string command : {"version", "use sid=1"}) {
        SCOPED_TRACE(command);
        const std::string word = command.substr(0, command.find(' '));
        sim::Instance instance(sim::DefaultWorld(),
                               {sim::ParseFaultRule(sim::FaultKind::kEventMidReply, word)}, {});
        ConversationLink link({{"", std::string(kLogin) + command + "\n"}});
        instance.Serve(link, "127.0.0.1");
        const auto writes = link.Writes();
        ASSERT_EQ(writes.size(), 2u + 3u);  // the greeting, login's reply, the three pieces
        for (std::size_t i = 2; i < 4; ++i) {
            EXPECT_FALSE(writes[i].bytes.ends_with("\n\r")) << writes[i].bytes;
            EXPECT_FALSE(writes[i].bytes.ends_with("\n")) << writes[i].bytes;
            EXPECT_GE(writes[i + 1].at - writes[i].at, 20ms);
        }
        EXPECT_EQ(writes[4].bytes, kOk.substr(kOk.size() - kOk.size() / 2));
    }
}

}  // namespace
}  // namespace quorvell::testing
