/*
 * Tests notification registration. The table checks the line each event name sends and when an id
 * goes with it. The fixture tests check that unknown names are refused before anything is sent,
 * that the client remembers only registrations the server accepted, and that it forgets them only
 * when an unregister succeeds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "client_fixture.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;

// Only the channel event carries an id, and it is sent as 0 when none is given; the server and
// text events drop any id passed in.
TEST(NotificationCommands, SendExactLines) {
    ExpectLinesSent({
        {"server", [](TQuorvellTS3& c) { c.ServerNotifyRegister("server"); },
         "servernotifyregister event=server"},
        {"server ignores an id", [](TQuorvellTS3& c) { c.ServerNotifyRegister("server", 7); },
         "servernotifyregister event=server"},
        {"one channel", [](TQuorvellTS3& c) { c.ServerNotifyRegister("channel", 42); },
         "servernotifyregister event=channel id=42"},
        {"every channel", [](TQuorvellTS3& c) { c.ServerNotifyRegister("channel"); },
         "servernotifyregister event=channel id=0"},
        {"text on the server", [](TQuorvellTS3& c) { c.ServerNotifyRegister("textserver"); },
         "servernotifyregister event=textserver"},
        {"text in the channel", [](TQuorvellTS3& c) { c.ServerNotifyRegister("textchannel"); },
         "servernotifyregister event=textchannel"},
        {"private text", [](TQuorvellTS3& c) { c.ServerNotifyRegister("textprivate"); },
         "servernotifyregister event=textprivate"},
        {"token used", [](TQuorvellTS3& c) { c.ServerNotifyRegister("tokenused"); },
         "servernotifyregister event=tokenused"},
        {"unregister", [](TQuorvellTS3& c) { c.ServerNotifyUnregister(); },
         "servernotifyunregister"},
    });
}

using Registrations = ClientTest;

// Names must match exactly, so wrong case, a trailing blank, an added parameter or a line break
// each throws std::invalid_argument before any line is written. The one queued reply is therefore
// used by Logout, the only line the server receives.
TEST_F(Registrations, AnUnknownEventSendsNothing) {
    server.Reply(FakeServer::kOk);
    auto& c = Connect();
    for (const char* event :
         {"", "Server", "channel ", "server id=1", "textserver\n\rserverstop sid=1", "notify"}) {
        SCOPED_TRACE(event);
        EXPECT_THROW(c.ServerNotifyRegister(event), std::invalid_argument);
    }
    EXPECT_TRUE(c.NotifyRegistrations().empty());
    c.Logout();
    EXPECT_THAT(server.Received(), ElementsAre("logout"));
}

TEST_F(Registrations, TheClientRemembersWhatTheServerAccepted) {
    // Seven replies for the seven commands in order; the third and the sixth are errors.
    server.Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply("error id=768 msg=invalid\\schannelID\n\r")
        .Reply(FakeServer::kOk)
        .Reply(FakeServer::kOk)
        .Reply("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=0\n\r")
        .Reply(FakeServer::kOk);
    auto& c = Connect();
    // Recorded as server with id 0, because that event keeps no id.
    c.ServerNotifyRegister("server", 3);
    c.ServerNotifyRegister("channel", 5);
    EXPECT_THROW(c.ServerNotifyRegister("channel", 99), TTS3Error);
    // Registering an accepted pair again does not add a second entry.
    c.ServerNotifyRegister("channel", 5);  // again: remembered once
    c.ServerNotifyRegister("textprivate");
    EXPECT_THAT(c.NotifyRegistrations(),
                ElementsAre(TNotifyRegistration{"server", 0}, TNotifyRegistration{"channel", 5},
                            TNotifyRegistration{"textprivate", 0}));
    // A refused unregister leaves the server's registrations, so the client keeps its memory.
    EXPECT_THROW(c.ServerNotifyUnregister(), TTS3Error);
    EXPECT_EQ(c.NotifyRegistrations().size(), 3u);
    c.ServerNotifyUnregister();
    EXPECT_TRUE(c.NotifyRegistrations().empty());
}

}  // namespace
}  // namespace quorvell::testing
