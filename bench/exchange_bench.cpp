// Codec throughput, small commands in a row, and one large single-line reply read through
// SendCommand beside a plain socket read of the same bytes over loopback.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvellTS3A.h"
#include "codec.h"

namespace {

constexpr std::size_t kReplyBytes = 100u * 1024 * 1024;

// One channel section of a snapshot: mostly ASCII keys and numbers, a few escapes and a name
// with non-ASCII letters.
constexpr std::string_view kPiece =
    "channel_id=12 channel_pid=3 channel_order=11 channel_name=Zwölf\\sBoxkämpfer\\s🎧 "
    "channel_topic=Default\\sChannel\\/Lobby channel_description=[b]Willkommen[\\/b] "
    "channel_codec=4 channel_codec_quality=10 channel_maxclients=-1 channel_maxfamilyclients=-1 "
    "channel_flag_permanent=1 channel_flag_default=0 channel_needed_talk_power=0|";

// Whole pieces only, so the text stays valid UTF-8.
std::size_t SnapshotLikeSize(std::size_t bytes) { return bytes / kPiece.size() * kPiece.size(); }

std::string SnapshotLikeText(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + kPiece.size() <= bytes) text += kPiece;
    return text;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Answers every command line with the same large data line and an error line. It runs in a
// child process, so the benchmark's peak memory is the client's alone.
class BulkServer {
public:
    explicit BulkServer(std::size_t dataBytes) : FReplySize(SnapshotLikeSize(dataBytes) + kErrorLine.size() + 2) {
        FChild = fork();
        if (FChild == 0) {
            Serve(SnapshotLikeText(dataBytes) + "\n\r" + std::string(kErrorLine));
            _exit(0);
        }
        FAcceptor.close();
    }
    ~BulkServer() {
        kill(FChild, SIGKILL);
        waitpid(FChild, nullptr, 0);
    }
    std::uint16_t Port() const { return FPort; }
    std::size_t ReplySize() const { return FReplySize; }

private:
    static constexpr std::string_view kErrorLine = "error id=0 msg=ok\n\r";

    void Serve(const std::string& reply) {
        asio::ip::tcp::socket socket(FIo);
        FAcceptor.accept(socket);
        asio::write(socket, asio::buffer(std::string_view("TS3\n\r")));
        std::string line;
        char chunk[4096];
        asio::error_code ec;
        // Until the client goes.
        for (;;) {
            line.append(chunk, socket.read_some(asio::buffer(chunk), ec));
            if (ec) return;
            for (std::size_t end; (end = line.find('\n')) != std::string::npos;) {
                line.erase(0, end + 1);
                asio::write(socket, asio::buffer(reply), ec);
            }
        }
    }
    std::size_t FReplySize;
    asio::io_context FIo;
    asio::ip::tcp::acceptor FAcceptor{FIo, {asio::ip::make_address("127.0.0.1"), 0}};
    std::uint16_t FPort = FAcceptor.local_endpoint().port();
    pid_t FChild;
};

void BM_Escape(benchmark::State& state) {
    const std::string text = quorvell::Unescape(SnapshotLikeText(1 << 20));
    for (auto _ : state) benchmark::DoNotOptimize(quorvell::Escape(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Escape);

void BM_Unescape(benchmark::State& state) {
    const std::string text = SnapshotLikeText(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(quorvell::Unescape(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Unescape);

void BM_DecodeUtf8Valid(benchmark::State& state) {
    const std::string text = SnapshotLikeText(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(quorvell::DecodeUtf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeUtf8Valid);

void BM_DecodeUtf8Repairing(benchmark::State& state) {
    std::string text = SnapshotLikeText(1 << 20);
    for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = '\xC0';
    for (auto _ : state) benchmark::DoNotOptimize(quorvell::DecodeUtf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeUtf8Repairing);

void BM_LargeReplyThroughSendCommand(benchmark::State& state) {
    BulkServer server(kReplyBytes);
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.SendCommand("serversnapshotcreate", true, true);  // the first reply sizes the buffer
    for (auto _ : state) {
        client.SendCommand("serversnapshotcreate", true, true);
        benchmark::DoNotOptimize(client.Reply().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.ReplySize()));
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
    state.counters["reply_MB"] = static_cast<double>(server.ReplySize()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LargeReplyThroughSendCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// Small commands one after another, the common case of every command method: the cost of the
// exchange itself, with flood pacing off.
void BM_SmallCommandRoundTrip(benchmark::State& state) {
    BulkServer server(kPiece.size());
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) client.ExecuteParam("use", "sid", "1");
    state.counters["commands_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallCommandRoundTrip)->UseRealTime();

// The same with pacing on at a limit no run here reaches (1000 within 1 ms): the bookkeeping of
// the send times alone, never a wait.
void BM_SmallCommandRoundTripPacedBelowTheLimit(benchmark::State& state) {
    BulkServer server(kPiece.size());
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    client.FFloodCommands = 1000;
    client.FFloodWindowMs = 1;
    for (auto _ : state) client.ExecuteParam("use", "sid", "1");
    state.counters["commands_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallCommandRoundTripPacedBelowTheLimit)->UseRealTime();

// The snapshot as a string of the caller's own, beside the same handed to a sink in pieces.
void BM_LargeSnapshotWhole(benchmark::State& state) {
    BulkServer server(kReplyBytes);
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) benchmark::DoNotOptimize(client.ServerSnapshotCreate(false).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.ReplySize()));
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_LargeSnapshotWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeSnapshotStreamed(benchmark::State& state) {
    BulkServer server(kReplyBytes);
    quorvell::TQuorvellTS3 client("127.0.0.1", server.Port(), false);
    for (auto _ : state) {
        std::size_t bytes = 0;
        client.ServerSnapshotCreate(false, [&](std::string_view piece) { bytes += piece.size(); });
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.ReplySize()));
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_LargeSnapshotStreamed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeReplyPlainSocketRead(benchmark::State& state) {
    BulkServer server(kReplyBytes);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    std::string greeting(5, '\0');
    asio::read(socket, asio::buffer(greeting));
    std::string reply(server.ReplySize(), '\0');  // one buffer for every round: the best case
    for (auto _ : state) {
        asio::write(socket, asio::buffer(std::string_view("serversnapshotcreate\n\r")));
        asio::read(socket, asio::buffer(reply));
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.ReplySize()));
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_LargeReplyPlainSocketRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The same read into a buffer made for each reply, as a client that hands out a fresh string
// per reply must.
void BM_LargeReplyPlainSocketReadFreshBuffer(benchmark::State& state) {
    BulkServer server(kReplyBytes);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    std::string greeting(5, '\0');
    asio::read(socket, asio::buffer(greeting));
    for (auto _ : state) {
        asio::write(socket, asio::buffer(std::string_view("serversnapshotcreate\n\r")));
        std::string reply(server.ReplySize(), '\0');
        asio::read(socket, asio::buffer(reply));
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.ReplySize()));
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_LargeReplyPlainSocketReadFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
