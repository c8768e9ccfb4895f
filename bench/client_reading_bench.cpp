// Reading the two largest list replies of the client family: a client list with every option
// and a page of the client database. Each benchmark reports "per_entry", the time per entry of
// the reply; it has to stay flat as the number of entries grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "QuorvellTS3A.h"
#include "fake_server.h"

namespace quorvell {
namespace {

using testing::FakeServer;
using testing::WithOk;

// One client list entry that depends on `i`: the channel cycles 1 to 40, every seventh client is
// away, and the nickname carries escaped spaces and a pipe. This way decoding works on varied,
// escape-heavy text.
std::string ClientEntry(std::int64_t i) {
    const std::string n = std::to_string(i);
    return "clid=" + n + " cid=" + std::to_string(i % 40 + 1) + " client_database_id=" +
           std::to_string(i + 100) + " client_nickname=Player\\s" + n +
           "\\s\\p\\sTeam client_type=0 client_away=" + (i % 7 == 0 ? "1" : "0") +
           " client_away_message=brb\\scoffee client_flag_talking=0 client_input_muted=0"
           " client_output_muted=0 client_input_hardware=1 client_output_hardware=1"
           " client_talk_power=75 client_is_talker=0 client_is_priority_speaker=0"
           " client_is_recording=0 client_is_channel_commander=0"
           " client_unique_identifier=b7Xy0Q9Kp\\/Jd2EhqA3nT+cMq1" + n +
           "= client_servergroups=6,8,9,12 client_channel_group_id=8"
           " client_channel_group_inherited_channel_id=1"
           " client_version=3.6.2\\s[Build:\\s1695203293] client_platform=Windows"
           " client_idle_time=1520 client_created=1600000000 client_lastconnected=1700000000"
           " client_icon_id=3141592653 client_country=DE connection_client_ip=203.0.113." +
           std::to_string(i % 250) +
           " client_badges=overwolf=0:badges=c2368518-3728-4260-bcd1-8b85e9f8984c";
}

// One client database entry. The nickname, identifier and address all vary with `i`.
std::string DatabaseEntry(std::int64_t i) {
    const std::string n = std::to_string(i);
    return "cldbid=" + n + " client_unique_identifier=b7Xy0Q9Kp\\/Jd2EhqA3nT+cMq1" + n +
           "= client_nickname=Player\\s" + n +
           " client_created=1600000000 client_lastconnected=1700000000"
           " client_totalconnections=" + std::to_string(i % 500) +
           " client_description=Regular\\splayer client_lastip=198.51.100." +
           std::to_string(i % 250);
}

// Joins the entries with '|', numbering them from 1, after an optional prefix. The database list
// passes "count=n " as that prefix.
template <class MakeEntry>
std::string DataLine(std::int64_t entries, MakeEntry makeEntry, std::string line = "") {
    for (std::int64_t i = 0; i < entries; ++i) {
        if (i > 0) line += '|';
        line += makeEntry(i + 1);
    }
    return line;
}

// Sets the rate per entry and then inverts it, so the counter shows the time per entry. With 1000
// entries and 2 ms per iteration, for example, it reads 2 µs.
void PerEntry(benchmark::State& state, std::int64_t entries) {
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(entries),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every bit set, so ReadList is given a mask with every bit on.
constexpr unsigned kEveryClientColumn = ~0u;

// The record readers alone, on a data line already in memory.
void BM_ReadClientListLine(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string line = DataLine(n, ClientEntry);
    for (auto _ : state) {
        TClientListResponse r;
        ReadList(line, r, kEveryClientColumn);
        // Uses the result so the read cannot be optimized away.
        benchmark::DoNotOptimize(r.clid.data());
    }
    PerEntry(state, n);
}
BENCHMARK(BM_ReadClientListLine)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ReadClientDBListLine(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string line = DataLine(n, DatabaseEntry);
    for (auto _ : state) {
        TClientDBListResponse r;
        ReadList(line, r);
        benchmark::DoNotOptimize(r.cldbid.data());
    }
    PerEntry(state, n);
}
BENCHMARK(BM_ReadClientDBListLine)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// The whole command over loopback: send, receive, decode, check, read. The fake server plays a
// fixed script, so these run a fixed number of iterations.
constexpr int kExchanges = 30;

void BM_ClientListExchange(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string reply = WithOk(DataLine(n, ClientEntry));
    FakeServer server;
    // The server plays its script in order: the greeting, then exactly kExchanges replies.
    // Iterations(kExchanges) must not exceed that, or the client would wait for a reply that never
    // comes.
    server.Send(FakeServer::kGreeting);
    for (int i = 0; i < kExchanges; ++i) server.Reply(reply);
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) {
        TClientListResponse r;
        // Every flag is set, matching the full entries in the scripted reply.
        client.ClientList(true, true, true, true, true, true, true, true, true, true, r);
        benchmark::DoNotOptimize(r.clid.data());
    }
    PerEntry(state, n);
}
BENCHMARK(BM_ClientListExchange)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(kExchanges)
    ->Unit(benchmark::kMicrosecond);

void BM_ClientDBListExchange(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    // The reply starts with "count=n " ahead of the entries, as this page-reading benchmark
    // expects.
    const std::string reply =
        WithOk(DataLine(n, DatabaseEntry, "count=" + std::to_string(n) + " "));
    FakeServer server;
    server.Send(FakeServer::kGreeting);
    for (int i = 0; i < kExchanges; ++i) server.Reply(reply);
    TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) {
        TClientDBListResponse r;
        // Asks for a page of `n` entries starting at 0.
        client.ClientDBList(0, n, true, r);
        benchmark::DoNotOptimize(r.cldbid.data());
    }
    PerEntry(state, n);
}
// The two sizes show whether the time per entry stays flat as the page grows tenfold.
BENCHMARK(BM_ClientDBListExchange)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kExchanges)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvell
