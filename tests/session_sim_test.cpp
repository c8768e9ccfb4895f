#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "event_entries.h"
#include "sim_process.h"
#include "ssh_key_files.h"

// Long-lived sessions against the simulator, over raw TCP and over SSH: waiting for events,
// keeping the connection alive and connecting again.
namespace quorvell::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kUser = "serveradmin";
constexpr const char* kPassword = "quorvell-demo";
constexpr std::int64_t kServer = 1;
constexpr std::uint8_t kToServer = 3;  // sendtextmessage's targetmode for the whole server
constexpr auto kLongWait = 10000;      // ms: a wait that must end long before this, by an event

// A simulator with both front ends and the host key from a file.
std::vector<std::string> SimArgs(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--host-key", KeyFiles::Get().OpenSsh().string()});
    return args;
}

TConnectOptions Options(const SimProcess& sim, TTransportKind transport) {
    TConnectOptions options;
    options.Transport = transport;
    options.Host = "127.0.0.1";
    options.Port = transport == TTransportKind::Ssh ? sim.SshPort() : sim.Port();
    options.HostKey = {sim.Fingerprint()};
    return options;
}

std::string Message(const TEvent& event) { return event.Value("msg").value_or("(none)"); }

// Kills the simulator and starts it again on the same ports with the same world and host key,
// and with `faults` (the simulator's --fail options).
void RestartOnTheSamePorts(std::unique_ptr<SimProcess>& sim, std::vector<std::string> faults = {}) {
    const std::string port = std::to_string(sim->Port()), sshPort = std::to_string(sim->SshPort());
    ASSERT_TRUE(sim->Signal(SIGKILL).has_value());
    faults.insert(faults.begin(), {"--port", port, "--ssh-port", sshPort});
    sim = std::make_unique<SimProcess>(SimArgs(std::move(faults)), SimFronts::kPlainAndSsh);
}

class OverEachTransport : public ::testing::TestWithParam<TTransportKind> {};

INSTANTIATE_TEST_SUITE_P(Session, OverEachTransport,
                         ::testing::Values(TTransportKind::Raw, TTransportKind::Ssh),
                         [](const auto& info) {
                             return info.param == TTransportKind::Ssh ? "Ssh" : "Raw";
                         });

TEST_P(OverEachTransport, WaitForEventGetsTheEventsAnotherConnectionRaisesAndTimesOutQuietly) {
    SimProcess sim(SimArgs(), SimFronts::kPlainAndSsh);
    TQuorvellTS3 client(Options(sim, GetParam()));
    client.Login(kUser, kPassword);
    client.Use(kServer, false);
    client.ServerNotifyRegister("textserver", 0);

    TEvent event;
    EXPECT_FALSE(client.WaitForEvent(event, 200));
    // Sent by another connection: the events reach the waiting one between its commands.
    TQuorvellTS3 sender(Options(sim, TTransportKind::Raw));
    sender.Login(kUser, kPassword);
    sender.Use(kServer, false);
    sender.SendTextMessage(kToServer, kServer, "Grüße 🎧 eins");
    sender.SendTextMessage(kToServer, kServer, "zwei");
    std::vector<std::string> messages;
    while (messages.size() < 2 && client.WaitForEvent(event, kLongWait))
        messages.push_back(Message(event));
    EXPECT_THAT(messages, ElementsAre("Grüße 🎧 eins", "zwei"));
    EXPECT_FALSE(client.WaitForEvent(event, 200));
    TWhoAmIResponse me;
    client.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, kServer);
}

// The simulator drops a connection after 3 s without a command; the session waits 10 s.
TEST_P(OverEachTransport, AKeepAliveHoldsAWaitingSessionPastTheServersQueryTimeOut) {
    SimProcess sim(SimArgs({"--query-timeout", "3"}), SimFronts::kPlainAndSsh);
    TQuorvellTS3 client(Options(sim, GetParam()));
    client.Login(kUser, kPassword);
    client.FKeepAliveMs = 1000;
    TEvent event;
    EXPECT_FALSE(client.WaitForEvent(event, 10000));
    TWhoAmIResponse me;
    client.WhoAmI(me);
    EXPECT_EQ(me.client_login_name, kUser);

    // Without it, the same wait ends with the connection.
    client.FKeepAliveMs = 0;
    EXPECT_THROW(client.WaitForEvent(event, 10000), TTimeoutError);
}

// The server goes (killed) and comes back on the same ports with the same world and host key.
// The command sent meanwhile is never sent again: its text message would come back as an event
// before the one sent after the reconnect. The simulator sends events only to connections
// registered for them on the server they use: the event that comes proves login, use and
// registration restored.
TEST_P(OverEachTransport, AReconnectToARestartedServerRestoresTheSessionAndResendsNothing) {
    auto sim = std::make_unique<SimProcess>(SimArgs(), SimFronts::kPlainAndSsh);
    TQuorvellTS3 client(Options(*sim, GetParam()));
    client.FReconnect = true;
    client.Login(kUser, kPassword);
    client.Use(kServer, false);
    client.ServerNotifyRegister("textserver", 0);

    RestartOnTheSamePorts(sim);
    if (HasFatalFailure()) return;
    EXPECT_THROW(client.SendTextMessage(kToServer, kServer, "vorher"), TReconnectedError);
    client.SendTextMessage(kToServer, kServer, "nachher");
    std::vector<std::string> seen;
    TEvent event;
    while (seen.size() < 2 && client.WaitForEvent(event, kLongWait))
        seen.push_back(event.name == "textmessage" ? Message(event) : event.name);
    EXPECT_THAT(seen, ElementsAre("reconnected", "nachher"));
    TWhoAmIResponse me;
    client.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, kServer);
    EXPECT_EQ(me.client_login_name, kUser);
}

// The restarted server refuses two of the three registrations restored (its second and third
// "servernotifyregister": the channel gone, the permission taken away). The reconnect stands:
// the event names both refusals, the registration it took still brings its events, and the
// client holds only that one, so the next reconnect asks for nothing it was refused.
TEST_P(OverEachTransport, ARestartedServerRefusingRegistrationsLeavesTheRestAndSaysWhich) {
    auto sim = std::make_unique<SimProcess>(SimArgs(), SimFronts::kPlainAndSsh);
    TQuorvellTS3 client(Options(*sim, GetParam()));
    client.FReconnect = true;
    client.Login(kUser, kPassword);
    client.Use(kServer, false);
    client.ServerNotifyRegister("textserver", 0);
    client.ServerNotifyRegister("channel", 1);
    client.ServerNotifyRegister("textprivate", 0);

    RestartOnTheSamePorts(
        sim, {"--fail", "servernotifyregister#2=768", "--fail", "servernotifyregister#3=2568"});
    if (HasFatalFailure()) return;
    EXPECT_THROW(client.SendTextMessage(kToServer, kServer, "vorher"), TReconnectedError);
    TEvent event;
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(event.name, "reconnected");
    const std::vector<EventEntry> told = {
        {{"event", "channel"}, {"cid", "1"}, {"id", "768"}, {"msg", "invalid channelID"}},
        {{"event", "textprivate"},
         {"id", "2568"},
         {"msg", "insufficient client permissions"},
         {"failed_permid", "30"}}};
    EXPECT_EQ(EventEntries(event), told) << event.line;
    EXPECT_EQ(client.NotifyRegistrations(),
              (std::vector<TNotifyRegistration>{{"textserver", 0}}));
    client.SendTextMessage(kToServer, kServer, "nachher");
    ASSERT_TRUE(client.WaitForEvent(event, kLongWait));
    EXPECT_EQ(Message(event), "nachher");
}

}  // namespace
}  // namespace quorvell::testing
