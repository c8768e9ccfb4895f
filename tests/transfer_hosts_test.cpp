// Where a transfer connection goes, from the set-up reply's ip and the query's host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_port.h"

namespace quorvell {
namespace {

// One table row: the ip field from the set-up reply, the host the query connection used, and the
// host list expected, in order.
struct HostsCase {
    const char* name;
    const char* ip;
    const char* queryHost;
    std::vector<std::string> hosts;
};

TEST(TransferHosts, FollowTheReplysAddressesAndFallBackToTheQueryHost) {
    const HostsCase cases[] = {
        {"absent or empty", "", "ts.example.org", {"ts.example.org"}},
        {"only blanks and commas", " , ,", "ts.example.org", {"ts.example.org"}},
        {"any IPv4 address", "0.0.0.0", "ts.example.org", {"ts.example.org"}},
        {"any IPv6 address", "::", "[2001:db8::5]", {"[2001:db8::5]"}},
        {"one address", "192.0.2.7", "ts.example.org", {"192.0.2.7"}},
        {"a host name", "files.example.org", "ts.example.org", {"files.example.org"}},
        {"IPv6 gets brackets", "2001:db8::7", "ts.example.org", {"[2001:db8::7]"}},
        {"IPv6 in brackets already", "[2001:db8::7]", "ts.example.org", {"[2001:db8::7]"}},
        {"IPv6 with a zone", "fe80::1%eth0", "h", {"[fe80::1%eth0]"}},
        {"several in order, blanks trimmed",
         "192.0.2.7, 2001:db8::7 ,198.51.100.1",
         "h",
         {"192.0.2.7", "[2001:db8::7]", "198.51.100.1"}},
        {"a server's default binding", "0.0.0.0, ::", "ts.example.org", {"ts.example.org"}},
        {"any beside an address keeps its place", "0.0.0.0,192.0.2.7", "h", {"h", "192.0.2.7"}},
        {"repeats tried once", "192.0.2.7,192.0.2.7,0.0.0.0,h", "h", {"192.0.2.7", "h"}},
    };
    for (const auto& c : cases) {
        // Each failure is tagged with the row's name. EXPECT_EQ lets the remaining rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransferHosts(c.ip, c.queryHost), c.hosts);
    }
}

}  // namespace
}  // namespace quorvell
