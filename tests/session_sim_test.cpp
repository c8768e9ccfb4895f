#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "sim_process.h"
#include "ssh_key_files.h"

// Long-lived sessions against the simulator, over raw TCP and over SSH: waiting for events and
// keeping the connection alive.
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
SimProcess Sim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--host-key", KeyFiles::Get().OpenSsh().string()});
    return SimProcess(args, SimFronts::kPlainAndSsh);
}

TConnectOptions Options(const SimProcess& sim, TTransportKind transport) {
    TConnectOptions options;
    options.Transport = transport;
    options.Host = "127.0.0.1";
    options.Port = transport == TTransportKind::Ssh ? sim.SshPort() : sim.Port();
    options.HostKey = {sim.Fingerprint()};
    return options;
}

std::string Message(const TEvent& event) {
    for (const auto& pair : event.fields)
        if (pair.key == "msg") return pair.value;
    return "(none)";
}

class OverEachTransport : public ::testing::TestWithParam<TTransportKind> {};

INSTANTIATE_TEST_SUITE_P(Session, OverEachTransport,
                         ::testing::Values(TTransportKind::Raw, TTransportKind::Ssh),
                         [](const auto& info) {
                             return info.param == TTransportKind::Ssh ? "Ssh" : "Raw";
                         });

TEST_P(OverEachTransport, WaitForEventGetsTheEventsAnotherConnectionRaisesAndTimesOutQuietly) {
    SimProcess sim = Sim();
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
    SimProcess sim = Sim({"--query-timeout", "3"});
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

}  // namespace
}  // namespace quorvell::testing
