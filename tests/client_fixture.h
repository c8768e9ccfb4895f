#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "fake_server.h"

namespace quorvell::testing {

// A client connected to a fake server that has sent its greeting. Tests add script steps to
// `server` before calling Connect().
class ClientTest : public ::testing::Test {
protected:
    ClientTest() { server.Send(FakeServer::kGreeting); }

    TQuorvellTS3& Connect(bool writeLog = false) {
        client = std::make_unique<TQuorvellTS3>("127.0.0.1", server.Port(), writeLog);
        return *client;
    }

    FakeServer server;
    std::unique_ptr<TQuorvellTS3> client;
};

// One row of a "call -> exact line sent" table: the call runs against a client whose server
// answers the line with `reply` (default: a data line-free success).
struct CommandCase {
    std::string name;
    std::function<void(TQuorvellTS3&)> call;
    std::string line;
};

// Records which overridable operation served each call, so a test can show that a shorter form
// goes through the operation it is built on (and a subclass's override would serve it). A test
// derives from it to record its family's own operations the same way.
class RoutingClient : public TQuorvellTS3 {
public:
    using TQuorvellTS3::TQuorvellTS3;

    void ExecuteParam(const std::string& Command, const std::string& Key,
                      const std::string& Value) override;
    void ExecuteParams(const std::string& Command, const std::vector<std::string>& Keys,
                       const std::vector<std::string>& Values) override;

    std::vector<std::string> served;
};

template <class Client>
struct RouteCase {
    std::string name;
    std::function<void(Client&)> call;
    std::vector<std::string> served;
};

// Runs every case against a fresh connection whose server answers one command with success, and
// compares the operations that served the call.
template <class Client>
void ExpectRoutes(const std::vector<RouteCase<Client>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(FakeServer::kOk);
        Client client("127.0.0.1", server.Port(), false);
        c.call(client);
        EXPECT_EQ(client.served, c.served);
        EXPECT_EQ(server.Received().size(), 1u);
    }
}

// The protocol log the clients of this test program wrote beside it.
std::string ReadLog();

// Runs every case against a fresh connection and compares the line the server received.
void ExpectLinesSent(const std::vector<CommandCase>& cases);

}  // namespace quorvell::testing
