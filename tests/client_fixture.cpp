/*
 * Holds helpers shared by the client tests. ReadLog reads the protocol log written beside the test
 * executable; RoutingClient's overrides record the operation name, then forward to the base
 * client; ExpectLinesSent runs each case on a new fake server that greets and answers once with
 * ok, then checks the one line received.
 */
#include "client_fixture.h"

#include <fstream>
#include <sstream>

#include "executable_dir.h"

namespace quorvell::testing {

std::string ReadLog() {
    // Binary mode keeps the CRLF line ends the log may contain.
    std::ifstream in(ExecutableDirectory() / "QuorvellTS3.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void RoutingClient::ExecuteParam(const std::string& Command, const std::string& Key,
                                 const std::string& Value) {
    // The name is recorded before forwarding, so it is kept even if the base call throws.
    served.push_back("ExecuteParam " + Command);
    TQuorvellTS3::ExecuteParam(Command, Key, Value);
}

void RoutingClient::ExecuteParams(const std::string& Command, const std::vector<std::string>& Keys,
                                  const std::vector<std::string>& Values) {
    served.push_back("ExecuteParams " + Command);
    TQuorvellTS3::ExecuteParams(Command, Keys, Values);
}

void ExpectLinesSent(const std::vector<CommandCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.Send(FakeServer::kGreeting).Reply(FakeServer::kOk);
        TQuorvellTS3 client("127.0.0.1", server.Port(), false);
        c.call(client);
        const auto received = server.Received();
        // ASSERT_EQ returns from the whole function, so a case that sends more or fewer than one
        // line also ends the remaining cases.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], c.line);
    }
}

}  // namespace quorvell::testing
