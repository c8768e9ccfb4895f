// A million server events received by a fresh process, as a bot receives them, beside socat
// reading the same bytes into /dev/null. The simulator sends the events (`--events COUNT`: a
// text message with escapes, umlauts and an emoji, as fast as the client reads) once a
// connection has registered. Every run is a process of its own, the two alternate within one
// go, and each row gives the median wall time of ROUNDS runs (process start to end, connecting
// and logging in included), the events per second that makes, the median processor time and
// the peak memory of the process (wait4's rusage). Where the wall time beyond the processor
// time goes shows in two more medians of the same rusage: "waits", the times the process gave
// up the processor itself (it waited for bytes or a timer), and "preempted", the times it was
// taken off a processor it still wanted (on a busy machine, the time it stood in line to run).
//
//   events_fresh_bench [--rounds N] [--events COUNT] [--memory-events COUNT]
//
//   quorvell  logs in, selects server 1, registers for "textserver" and takes COUNT events with
//             WaitForEvent, each into a TEvent, checking every name, and reads the last one's
//             text through its typed view (a bot decodes what it reads).
//   socat     `socat -b 262144` sends the same three commands and reads exactly the bytes the
//             simulator sends for them (greeting, replies, events; counted once beforehand
//             through a plain socket) into /dev/null.
//
// The same is measured for MEMORY-EVENTS events (default 100 000; 0 leaves it out): the peak
// memory of both counts side by side shows whether it grows with the number of events.
//
// Example: build/bench/events_fresh_bench --rounds 5
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvellTS3A.h"
#include "fresh_process.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using quorvell::bench::RunFresh;

constexpr const char* kUser = "serveradmin";
constexpr const char* kPassword = "pw";
constexpr std::string_view kCommands =
    "login client_login_name=serveradmin client_login_password=pw\n\r"
    "use sid=1\n\r"
    "servernotifyregister event=textserver\n\r";
// The text of the simulator's burst event, decoded.
constexpr std::string_view kEventText = "Grüße aus München 🎧 – 50%|100% / \\o/";

// One run of the receiver, in the child process.
int Receive(std::uint16_t port, std::uint64_t count) {
    quorvell::TQuorvellTS3 client("127.0.0.1", port, false);
    client.Login(kUser, kPassword);
    client.Use(1, false);
    client.ServerNotifyRegister("textserver");
    quorvell::TEvent event;
    for (std::uint64_t got = 0; got < count; ++got) {
        if (!client.WaitForEvent(event, 10000) || event.name != "textmessage") {
            std::fprintf(stderr, "event %llu did not come as expected\n",
                         static_cast<unsigned long long>(got));
            return 1;
        }
    }
    quorvell::TTextMessageEvent message;
    if (!quorvell::ReadEvent(event, message) || message.msg != kEventText ||
        client.DroppedEvents() != 0) {
        std::fprintf(stderr, "the last event was read wrongly, or events were dropped\n");
        return 1;
    }
    return 0;
}

// The bytes the simulator sends for kCommands and `count` events: read once through a plain
// socket, up to the first event.
std::uint64_t BytesSentFor(std::uint16_t port, std::uint64_t count) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        write(fd, kCommands.data(), kCommands.size()) != static_cast<ssize_t>(kCommands.size()))
        throw std::runtime_error("cannot talk to the simulator");
    // Greeting and replies end with the third error line; the first event follows.
    std::string got;
    for (;;) {
        std::size_t repliesEnd = 0;
        for (int i = 0; i < 3 && repliesEnd != std::string::npos; ++i) {
            repliesEnd = got.find("error id=0 msg=ok\n\r", repliesEnd);
            if (repliesEnd != std::string::npos) repliesEnd += 19;
        }
        if (repliesEnd != std::string::npos) {
            if (const std::size_t eventEnd = got.find("\n\r", repliesEnd);
                eventEnd != std::string::npos) {
                close(fd);
                if (got.compare(repliesEnd, 6, "notify") != 0)
                    throw std::runtime_error("the simulator sent no event after the replies");
                return repliesEnd + count * (eventEnd + 2 - repliesEnd);
            }
        }
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("the simulator ended the connection");
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

struct Options {
    int rounds = 5;
    std::uint64_t events = 1'000'000;
    std::uint64_t memoryEvents = 100'000;
};

void Measure(const char* self, const fs::path& dir, const Options& options, std::uint64_t count) {
    std::ofstream(dir / "world.txt") << "login " << kUser << " " << kPassword << "\n"
                                     << "server virtualserver_id=1 virtualserver_port=9987 "
                                        "virtualserver_status=online virtualserver_name=Bench\n";
    std::ofstream(dir / "commands", std::ios::binary) << kCommands;
    quorvell::testing::SimProcess sim(
        {"--world", (dir / "world.txt").string(), "--events", std::to_string(count)});
    const std::string port = std::to_string(sim.Port());
    const std::uint64_t bytes = BytesSentFor(sim.Port(), count);
    const std::vector<std::string> quorvell = {self, "--receive", port, std::to_string(count)};
    // -t: stdin's end must not end the run; shut-none: nor tell the simulator, which would end
    // the connection; readbytes: the run ends with the last event.
    const std::vector<std::string> socat = {
        "socat", "-b", "262144", "-t", "600", "-",
        "TCP:127.0.0.1:" + port + ",shut-none,readbytes=" + std::to_string(bytes)};

    quorvell::bench::Table table({.rowWidth = 10,
                                  .rateName = "events/s",
                                  .rateCount = static_cast<double>(count),
                                  .switches = true});
    quorvell::bench::Alternate(
        options.rounds, {[&] { table.Add("quorvell", RunFresh(quorvell)); },
                         [&] { table.Add("socat", RunFresh(socat, dir / "commands")); }});

    char title[128];
    std::snprintf(title, sizeof title,
                  "%llu events (%.1f MiB on the wire), %d fresh runs each, alternating",
                  static_cast<unsigned long long>(count), static_cast<double>(bytes) / (1 << 20),
                  options.rounds);
    table.Print(title);
    std::printf("quorvell / socat: %.2fx\n",
                table.MedianSeconds("quorvell") / table.MedianSeconds("socat"));
    std::fflush(stdout);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (const auto& [option, value] : quorvell::bench::OptionPairs(argc, argv)) {
        if (option == "--rounds")
            options.rounds = std::stoi(value);
        else if (option == "--events")
            options.events = std::stoull(value);
        else if (option == "--memory-events")
            options.memoryEvents = std::stoull(value);
        else
            throw std::invalid_argument("unknown option " + option);
    }
    if (options.rounds < 1 || options.events < 1)
        throw std::invalid_argument("--rounds and --events need at least 1");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string_view(argv[1]) == "--receive")
            return Receive(static_cast<std::uint16_t>(std::stoul(argv[2])), std::stoull(argv[3]));
        const Options options = Parse(argc, argv);
        const quorvell::bench::ScratchFolder scratch(
            fs::temp_directory_path() / ("events-fresh-bench-" + std::to_string(getpid())));
        const fs::path& dir = scratch.Path();
        quorvell::bench::PrintLoad("before");
        if (options.memoryEvents > 0) Measure(argv[0], dir, options, options.memoryEvents);
        Measure(argv[0], dir, options, options.events);
        quorvell::bench::PrintLoad("after");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "events_fresh_bench: %s\n", error.what());
        return 1;
    }
}
