// quorvell-sim: a ServerQuery simulator on 127.0.0.1 for demos and end-to-end tests.
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "instance.h"
#include "snapshot.h"
#include "tcp_listener.h"
#include "world.h"

namespace quorvell::sim {
namespace {

constexpr const char* kUsage =
    "usage: quorvell-sim [options]\n"
    "Serves a simulated TeamSpeak 3 ServerQuery interface on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N               port to listen on (default 10011; 0 picks a free one)\n"
    "  --port-file PATH       write the port to PATH once listening\n"
    "  --world FILE           serve the world in FILE (format: see sim/demo-world.txt)\n"
    "  --snapshot-bytes SID=N  give server SID a generated snapshot of exactly N bytes\n"
    "                         (N >= 256; the same N gives the same bytes); it is sent in large\n"
    "                         pieces and never held whole (may be given for several servers)\n"
    "  --max-connections N    exit once N connections have ended\n"
    "  --help                 show this text\n"
    "\n"
    "Flood protection, counted per connection; a ban holds for the peer's address (every\n"
    "connection from 127.0.0.1). Off unless --flood is given; instanceinfo reports the values\n"
    "(10 commands per 3 seconds and a ban of 600 seconds by default):\n"
    "  --flood N/S            more than N commands within S seconds: the command is not run and\n"
    "                         gets error 524 \"please wait W seconds\" (W until a slot frees);\n"
    "                         every command line counts, login too; an empty line does not\n"
    "  --flood-warnings K     524 replies a connection may get within S seconds; its next\n"
    "                         command over the limit bans it (default 2; 0 bans at once)\n"
    "  --flood-ban SECONDS    how long a ban holds (default 600): the banning command and every\n"
    "                         new connection meanwhile get error 3329 \"you may retry in B\n"
    "                         seconds\" and are closed\n"
    "\n"
    "Faults (CMD is a command word; CMD#N means only its Nth occurrence, counted over all\n"
    "connections; every option may be given more than once):\n"
    "  --delay MS             wait MS milliseconds before every reply\n"
    "  --slow-read BYTES_PER_S  read what clients send at most this fast, through a small\n"
    "                         receive buffer, so that large writes trickle\n"
    "  --stall CMD[#N]        never answer CMD; keep the connection until the client goes\n"
    "  --close-mid-reply CMD[#N]  send half of CMD's reply, then close the connection\n"
    "  --close-after CMD[#N]  answer CMD, then close the connection\n"
    "  --endless-reply CMD[#N]  answer CMD with a line that never ends, as fast as the client\n"
    "                         reads, until it goes\n"
    "  --byte-by-byte         send everything one byte per write\n"
    "  --fail CMD[#N]=ID      answer CMD with the error ID (2568 names a missing permission)\n"
    "  --fail-text CMD[#N]=ID:FIELDS  answer CMD with \"error id=ID FIELDS\": FIELDS as on the\n"
    "                         wire (msg=... extra_msg=...), where \\xHH stands for the raw\n"
    "                         byte HH (ESC \\x1b, BEL \\x07, C1 \\xc2\\x9b, DEL \\x7f)\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    std::uint16_t port = 10011;
    std::string portFile;
    std::string worldFile;
    long maxConnections = 0;  // 0: no limit
    ServeSettings serve;
    std::vector<FaultRule> faults;
    std::vector<std::pair<std::int64_t, std::uint64_t>> generatedSnapshots;  // sid, size
};

template <class Int>
Int NumberOption(std::string_view option, std::string_view text, Int low, Int high) {
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < low ||
        value > high)
        throw UsageError(std::string(option) + " needs a number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", got \"" + std::string(text) + "\"");
    return value;
}

// "N/S" of --flood.
void ParseFlood(std::string_view text, FloodSettings& flood) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw UsageError("--flood needs N/S (N commands per S seconds), got \"" +
                         std::string(text) + "\"");
    flood.commands = NumberOption<std::int64_t>("--flood N", text.substr(0, slash), 1, 1'000'000);
    flood.seconds = NumberOption<std::int64_t>("--flood S", text.substr(slash + 1), 1, 86'400);
    flood.enforced = true;
}

// "SID=N" of --snapshot-bytes.
std::pair<std::int64_t, std::uint64_t> ParseGeneratedSnapshot(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        throw UsageError("--snapshot-bytes needs SID=N, got \"" + std::string(text) + "\"");
    return {
        NumberOption<std::int64_t>("--snapshot-bytes SID", text.substr(0, eq), 1, 1'000'000'000),
        NumberOption<std::uint64_t>("--snapshot-bytes N", text.substr(eq + 1),
                                    SnapshotText::kMinGeneratedSize, std::uint64_t{1} << 40)};
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw UsageError(std::string(option) + " needs a value");
            return argv[++i];
        };
        auto fault = [&](FaultKind kind) {
            try {
                options.faults.push_back(ParseFaultRule(kind, value()));
            } catch (const std::invalid_argument& e) {
                throw UsageError(std::string(option) + ": " + e.what());
            }
        };
        if (option == "--help")
            options.help = true;
        else if (option == "--port")
            options.port = NumberOption<std::uint16_t>(option, value(), 0, 65535);
        else if (option == "--port-file")
            options.portFile = value();
        else if (option == "--world")
            options.worldFile = value();
        else if (option == "--max-connections")
            options.maxConnections = NumberOption<long>(option, value(), 1, 1'000'000'000);
        else if (option == "--snapshot-bytes")
            options.generatedSnapshots.push_back(ParseGeneratedSnapshot(value()));
        else if (option == "--flood")
            ParseFlood(value(), options.serve.flood);
        else if (option == "--flood-warnings")
            options.serve.flood.warnings = NumberOption<std::int64_t>(option, value(), 0, 1000);
        else if (option == "--flood-ban")
            options.serve.flood.banSeconds =
                NumberOption<std::int64_t>(option, value(), 1, 31'536'000);
        else if (option == "--delay")
            options.serve.delay =
                std::chrono::milliseconds(NumberOption<long>(option, value(), 0, 3'600'000));
        else if (option == "--slow-read")
            options.serve.readBytesPerSecond =
                NumberOption<std::uint64_t>(option, value(), 1, 1'000'000'000'000);
        else if (option == "--byte-by-byte")
            options.serve.byteByByte = true;
        else if (option == "--stall")
            fault(FaultKind::kStall);
        else if (option == "--close-mid-reply")
            fault(FaultKind::kCloseMidReply);
        else if (option == "--close-after")
            fault(FaultKind::kCloseAfter);
        else if (option == "--endless-reply")
            fault(FaultKind::kEndlessReply);
        else if (option == "--fail")
            fault(FaultKind::kFail);
        else if (option == "--fail-text")
            fault(FaultKind::kFailText);
        else
            throw UsageError("unknown option \"" + std::string(option) + "\"");
    }
    return options;
}

// Written under a temporary name and renamed, so a reader never sees half a number.
void WritePortFile(const std::string& path, std::uint16_t port) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << port << '\n';
        if (!out.flush()) throw std::runtime_error("cannot write the port file " + path);
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) throw std::runtime_error("cannot write the port file " + path + ": " + ec.message());
}

int Main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    World world;
    try {
        world = options.worldFile.empty() ? DefaultWorld() : LoadWorldFile(options.worldFile);
        for (const auto& [sid, size] : options.generatedSnapshots) {
            VirtualServer* server = world.ServerById(sid);
            if (!server)
                throw WorldError("--snapshot-bytes: the world has no server " +
                                 std::to_string(sid));
            server->snapshot = SnapshotText::Generated(size);
        }
    } catch (const WorldError& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n";
        return 2;
    }
    // A peer that has gone must not kill the simulator while it writes a reply.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Instance instance(std::move(world), std::move(options.faults), options.serve);
        TcpListener listener(instance, options.port, options.maxConnections);
        if (!options.portFile.empty()) WritePortFile(options.portFile, listener.Port());
        std::cout << "quorvell-sim listening on 127.0.0.1:" << listener.Port() << std::endl;
        listener.Run();
    } catch (const std::exception& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace quorvell::sim

int main(int argc, char** argv) { return quorvell::sim::Main(argc, argv); }
