#include "tcp_listener.h"

#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvell::sim {
namespace {

// With a slow reader the receive buffer must be small, so that a client's large write really
// waits for the simulator instead of landing in kernel memory at once.
constexpr int kSlowReadBufferBytes = 4096;

// Adapts an accepted socket to the instance's Link. A read error and the end of the stream both
// come back as 0 bytes, while a failed write throws from asio::write.
class TcpLink : public Link {
public:
    explicit TcpLink(asio::ip::tcp::socket& socket) : FSocket(socket) {}

    std::size_t Read(std::span<char> into) override {
        asio::error_code ec;
        const std::size_t n = FSocket.read_some(asio::buffer(into.data(), into.size()), ec);
        return ec ? 0 : n;
    }

    void Write(std::string_view bytes) override {
        asio::write(FSocket, asio::buffer(bytes.data(), bytes.size()));
    }

    // Any error from the half-close is dropped.
    void EndSending() override {
        asio::error_code ec;
        FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    }

private:
    asio::ip::tcp::socket& FSocket;
};

}  // namespace

struct TcpListener::Impl {
    // The node owns both the socket and its thread. The socket stays open until Ended or Run has
    // joined the thread.
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::thread thread;
    };

    Impl(Instance& instance, std::uint16_t port, long maxConnections)
        : instance(instance),
          maxConnections(maxConnections),
          acceptor(io),
          signals(io, SIGINT, SIGTERM) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        asio::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        // Each failed step leaves ec set and skips the steps after it, so the error thrown names
        // the first failure.
        if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        // Accepted sockets take the listener's buffer size, before their first window is sent.
        if (!ec && instance.Settings().readBytesPerSecond > 0)
            acceptor.set_option(asio::socket_base::receive_buffer_size(kSlowReadBufferBytes), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                     ec.message());
    }

    // io.run only returns once no accept, signal wait or posted handler is left. Before Stop an
    // accept is always pending, so that takes a Stop.
    void Run() {
        signals.async_wait([this](const asio::error_code& ec, int) {
            if (!ec) Stop();
        });
        Accept();
        io.run();
        // Stop() has shut every socket down, so the remaining threads end promptly.
        for (Connection& c : connections) c.thread.join();
    }

    // The node is added before the accept so the socket has a stable home. On error, including the
    // acceptor being closed by Stop, the empty node is erased and no new accept starts.
    void Accept() {
        auto& connection = connections.emplace_back(io);
        const auto it = std::prev(connections.end());
        acceptor.async_accept(connection.socket, [this, it](const asio::error_code& ec) {
            if (ec) {
                connections.erase(it);
                return;
            }
            asio::error_code ignored;
            if (instance.Settings().byteByByte)
                it->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            const std::string peer = it->socket.remote_endpoint(ignored).address().to_string();
            // The thread touches only its own node. The list is changed only on the io_context's
            // thread, so the thread hands its iterator back through post instead of erasing the
            // node itself.
            it->thread = std::thread([this, it, peer] {
                TcpLink link(it->socket);
                instance.Serve(link, peer);
                asio::post(io, [this, it] { Ended(it); });
            });
            // The next accept starts at once, so new connections are taken while others are
            // served.
            Accept();
        });
    }

    // Runs on the io thread after the serving thread's last act, the post, so the join returns
    // promptly. With maxConnections 2, the second end makes ended 2 and calls Stop.
    void Ended(std::list<Connection>::iterator it) {
        it->thread.join();
        connections.erase(it);  // closes the socket
        if (maxConnections > 0 && ++ended >= maxConnections) Stop();
    }

    void Stop() {
        // Both a signal and the connection limit may call Stop; only the first call acts.
        if (stopping) return;
        stopping = true;
        instance.Stop();
        asio::error_code ec;
        acceptor.close(ec);
        signals.cancel(ec);
        // Wakes the threads blocked in a read or a write; their sockets stay open until they
        // are joined.
        for (Connection& c : connections)
            if (c.thread.joinable()) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
    }

    Instance& instance;
    const long maxConnections;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::signal_set signals;
    std::list<Connection> connections;  // touched on the main thread only
    long ended = 0;
    bool stopping = false;
};

TcpListener::TcpListener(Instance& instance, std::uint16_t port, long maxConnections)
    : FImpl(std::make_unique<Impl>(instance, port, maxConnections)) {}

TcpListener::~TcpListener() = default;

// Reads the bound port back, so a listener made with port 0 reports the port the system chose.
std::uint16_t TcpListener::Port() const { return FImpl->acceptor.local_endpoint().port(); }

void TcpListener::Run() { FImpl->Run(); }

}  // namespace quorvell::sim
