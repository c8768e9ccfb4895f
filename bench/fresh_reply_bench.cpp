// A 100 MiB single-line reply read by a fresh process, as a scheduled backup reads it: no warm
// buffers, every page touched for the first time. Each run is a process of its own (this program
// started again with "--one"), the modes alternate, and the table gives the median wall time and
// peak memory of each mode. The mode "capped" reads it as a list reply (not a snapshot) under a
// cap of half its size.
//
//   fresh_reply_bench [ROUNDS [MIB]]     every mode, ROUNDS rounds (default 5, 100 MiB)
//   fresh_reply_bench --one MODE [MIB]   one run; prints "MODE seconds peak_rss_kib minor_faults"
//
// The server is a child process that writes the reply from memory, so only the client is
// measured.
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvellTS3A.h"
#include "fresh_process.h"

namespace {

using quorvell::bench::Median;

// One channel section of a snapshot: mostly ASCII, a few escapes and non-ASCII letters.
constexpr std::string_view kPiece =
    "channel_id=12 channel_pid=3 channel_order=11 channel_name=Zwölf\\sBoxkämpfer\\s🎧 "
    "channel_topic=Default\\sChannel\\/Lobby channel_description=[b]Willkommen[\\/b] "
    "channel_codec=4 channel_codec_quality=10 channel_maxclients=-1 channel_maxfamilyclients=-1 "
    "channel_flag_permanent=1 channel_flag_default=0 channel_needed_talk_power=0|";

// The reply's size in this run, for the mode that reads it under a smaller cap.
std::size_t gReplyBytes = 0;

struct Mode {
    std::string_view name;
    // Reads one reply of `expected` data bytes through the client; returns the bytes it got.
    std::size_t (*read)(quorvell::TQuorvellTS3& client);
};

const Mode kModes[] = {
    {"sendcommand",
     [](quorvell::TQuorvellTS3& client) {
         client.SendCommand("serversnapshotcreate", true, true);
         return client.Reply()[client.Reply().size() - 2].size();
     }},
    {"snapshot",
     [](quorvell::TQuorvellTS3& client) { return client.ServerSnapshotCreate(false).size(); }},
    {"streamed",
     [](quorvell::TQuorvellTS3& client) {
         std::size_t bytes = 0;
         client.ServerSnapshotCreate(false, [&](std::string_view piece) { bytes += piece.size(); });
         return bytes;
     }},
    {"capped",
     // A list reply twice the cap for replies other than snapshots, as a server that never ends
     // its reply sends: it ends with the cap's error, and the peak memory shows what the cap lets
     // the client hold.
     [](quorvell::TQuorvellTS3& client) {
         client.FMaxReplyBytes = gReplyBytes / 2;
         try {
             client.SendCommand("serverlist", true, true);
         } catch (const quorvell::TReplyTooLargeError&) {
             return gReplyBytes;
         }
         return std::size_t{0};
     }},
};

// Serves one connection: the greeting, then the reply to every command line.
[[noreturn]] void Serve(asio::ip::tcp::acceptor& acceptor, std::size_t dataBytes, int ready) {
    std::string reply;
    reply.reserve(dataBytes + 64);
    while (reply.size() + kPiece.size() <= dataBytes) reply += kPiece;
    reply += "\n\rerror id=0 msg=ok\n\r";
    const char go = 1;
    if (write(ready, &go, 1) != 1) _exit(1);
    asio::ip::tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    asio::write(socket, asio::buffer(std::string_view("TS3\n\r")));
    std::string line;
    char chunk[4096];
    asio::error_code ec;
    for (;;) {
        line.append(chunk, socket.read_some(asio::buffer(chunk), ec));
        if (ec) _exit(0);
        for (std::size_t end; (end = line.find('\n')) != std::string::npos;) {
            line.erase(0, end + 1);
            asio::write(socket, asio::buffer(reply), ec);
        }
    }
}

int RunOne(std::string_view modeName, std::size_t mib) {
    const auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                                   [&](const Mode& m) { return m.name == modeName; });
    if (mode == std::end(kModes)) {
        std::fprintf(stderr, "unknown mode %.*s\n", static_cast<int>(modeName.size()),
                     modeName.data());
        return 2;
    }
    gReplyBytes = mib << 20;
    int ready[2];
    if (pipe(ready) != 0) return 1;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const pid_t server = fork();
    if (server == 0) Serve(acceptor, mib << 20, ready[1]);
    char go;
    if (read(ready[0], &go, 1) != 1) return 1;

    std::size_t got = 0;
    double seconds = 0;
    {
        quorvell::TQuorvellTS3 client("127.0.0.1", acceptor.local_endpoint().port(), false);
        const auto start = std::chrono::steady_clock::now();
        got = mode->read(client);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (got + kPiece.size() <= (mib << 20)) return 1;
    std::printf("%.*s %.4f %ld %ld\n", static_cast<int>(modeName.size()), modeName.data(), seconds,
                usage.ru_maxrss, usage.ru_minflt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--one")
        return RunOne(argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 100);

    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 5;
    const std::string mib = argc >= 3 ? argv[2] : "100";
    std::map<std::string, std::vector<double>> seconds, peakMib;
    for (int round = 0; round < rounds; ++round) {
        for (const Mode& mode : kModes) {
            std::string command(1, '\'');
            command.append(argv[0]).append("' --one ").append(mode.name).append(" ").append(mib);
            FILE* run = popen(command.c_str(), "r");
            char name[64];
            double s = 0;
            long rss = 0, faults = 0;
            const bool read = run && std::fscanf(run, "%63s %lf %ld %ld", name, &s, &rss, &faults) == 4;
            if (!run || pclose(run) != 0 || !read) {
                std::fprintf(stderr, "run of %s failed\n", std::string(mode.name).c_str());
                return 1;
            }
            seconds[name].push_back(s);
            peakMib[name].push_back(static_cast<double>(rss) / 1024.0);
        }
    }
    std::printf("%-12s %10s %14s   (median of %d fresh processes, %s MiB reply)\n", "mode",
                "seconds", "peak_rss_MiB", rounds, mib.c_str());
    for (const Mode& mode : kModes) {
        const std::string name(mode.name);
        std::printf("%-12s %10.3f %14.1f\n", name.c_str(), Median(seconds[name]),
                    Median(peakMib[name]));
    }
    return 0;
}
