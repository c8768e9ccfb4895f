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
    ClientTest() { server.Send(std::string(FakeServer::kGreeting)); }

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

// The protocol log the clients of this test program wrote beside it.
std::string ReadLog();

// Runs every case against a fresh connection and compares the line the server received.
void ExpectLinesSent(const std::vector<CommandCase>& cases);

}  // namespace quorvell::testing
