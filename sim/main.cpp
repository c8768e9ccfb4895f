// quorvell-sim: a ServerQuery simulator on 127.0.0.1 for demos and end-to-end tests.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "session.h"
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
    "  --max-connections N    exit once N connections have ended\n"
    "  --help                 show this text\n"
    "\n"
    "Faults (CMD is a command word; CMD#N means only its Nth occurrence, counted over all\n"
    "connections; every option may be given more than once):\n"
    "  --delay MS             wait MS milliseconds before every reply\n"
    "  --stall CMD[#N]        never answer CMD; keep the connection until the client goes\n"
    "  --close-mid-reply CMD[#N]  send half of CMD's reply, then close the connection\n"
    "  --close-after CMD[#N]  answer CMD, then close the connection\n"
    "  --byte-by-byte         send everything one byte per write\n"
    "  --fail CMD[#N]=ID      answer CMD with the error ID (2568 names a missing permission)\n";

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
    ConnectionSettings connection;
    std::vector<FaultRule> faults;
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
        else if (option == "--delay")
            options.connection.delay =
                std::chrono::milliseconds(NumberOption<long>(option, value(), 0, 3'600'000));
        else if (option == "--byte-by-byte")
            options.connection.byteByByte = true;
        else if (option == "--stall")
            fault(FaultKind::kStall);
        else if (option == "--close-mid-reply")
            fault(FaultKind::kCloseMidReply);
        else if (option == "--close-after")
            fault(FaultKind::kCloseAfter);
        else if (option == "--fail")
            fault(FaultKind::kFail);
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

// Accepts connections and serves each on a thread of its own until a signal, or until the
// allowed number of connections has ended.
class Listener {
public:
    Listener(const Options& options, World world)
        : FOptions(options),
          FFaults(options.faults),
          FAcceptor(FIo),
          FSignals(FIo, SIGINT, SIGTERM) {
        FWorld.world = std::move(world);
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
        asio::error_code ec;
        FAcceptor.open(endpoint.protocol(), ec);
        if (!ec) FAcceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) FAcceptor.bind(endpoint, ec);
        if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                                     ": " + ec.message());
    }

    std::uint16_t Port() const { return FAcceptor.local_endpoint().port(); }

    void Run() {
        FSignals.async_wait([this](const asio::error_code& ec, int) {
            if (!ec) Stop();
        });
        Accept();
        FIo.run();
        // Stop() has shut every socket down, so the remaining threads end promptly.
        for (Connection& c : FConnections) c.thread.join();
    }

private:
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::thread thread;
    };

    void Accept() {
        auto& connection = FConnections.emplace_back(FIo);
        const auto it = std::prev(FConnections.end());
        FAcceptor.async_accept(connection.socket, [this, it](const asio::error_code& ec) {
            if (ec) {
                FConnections.erase(it);
                return;
            }
            it->thread = std::thread([this, it, clientId = ++FClientIds] {
                Session session(FWorld, clientId);
                ServeConnection(it->socket, session, FFaults, FOptions.connection, FStop);
                asio::post(FIo, [this, it] { Ended(it); });
            });
            Accept();
        });
    }

    void Ended(std::list<Connection>::iterator it) {
        it->thread.join();
        FConnections.erase(it);  // closes the socket
        if (FOptions.maxConnections > 0 && ++FEnded >= FOptions.maxConnections) Stop();
    }

    void Stop() {
        if (FStopping) return;
        FStopping = true;
        FStop.Stop();
        asio::error_code ec;
        FAcceptor.close(ec);
        FSignals.cancel(ec);
        // Wakes the threads blocked in a read; their sockets stay open until they are joined.
        for (Connection& c : FConnections)
            if (c.thread.joinable()) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
    }

    const Options& FOptions;
    SharedWorld FWorld;
    Faults FFaults;
    StopSignal FStop;
    asio::io_context FIo;
    asio::ip::tcp::acceptor FAcceptor;
    asio::signal_set FSignals;
    std::list<Connection> FConnections;  // touched on the main thread only
    std::int64_t FClientIds = 0;
    long FEnded = 0;
    bool FStopping = false;
};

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
    } catch (const WorldError& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n";
        return 2;
    }
    // A peer that has gone must not kill the simulator while it writes a reply.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Listener listener(options, std::move(world));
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
