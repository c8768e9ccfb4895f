/*
 * Accepts TCP connections on the loopback address and runs the given serve callback for each one
 * on a thread of its own. Accept keeps one pending Connection at the end of a list and re-arms
 * itself after every accept. When a serving thread finishes, it posts Ended to the io_context,
 * which joins the thread, erases the entry and reports the end. Stop closes the acceptor and shuts
 * down live sockets to wake blocked threads, and Join then waits for them.
 */
#include "listener.h"

#include <sys/socket.h>

#include <asio/post.hpp>
#include <list>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quorvell::sim {

struct Listener::Impl {
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::thread thread;
    };

    Impl(asio::io_context& io, std::uint16_t port, const Options& options, Serve serve,
         std::function<void()> ended)
        : io(io), options(options), serve(std::move(serve)), ended(std::move(ended)), acceptor(io) {
        // Port 0 lets the system choose a free port, which boundPort then reports.
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        asio::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        // Accepted sockets take the listener's buffer size, before their first window is sent.
        if (!ec && options.receiveBufferBytes > 0)
            acceptor.set_option(asio::socket_base::receive_buffer_size(options.receiveBufferBytes),
                                ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                     ec.message());
        boundPort = acceptor.local_endpoint().port();
        Accept();
    }

    ~Impl() {
        Stop();
        Join();
    }

    void Accept() {
        // The entry exists before the accept completes, so the socket has a stable home. List
        // iterators stay valid while other entries are added or erased.
        auto& connection = connections.emplace_back(io);
        const auto it = std::prev(connections.end());
        acceptor.async_accept(connection.socket, [this, it](const asio::error_code& ec) {
            if (ec) {
                // This also runs when Stop closes the acceptor and the pending accept is
                // cancelled, so the unused entry is dropped and no new accept is armed.
                connections.erase(it);
                return;
            }
            asio::error_code ignored;
            if (options.noDelay) it->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            const std::string peer = it->socket.remote_endpoint(ignored).address().to_string();
            it->thread = std::thread([this, it, peer] {
                serve(it->socket, peer);
                // The erase is handed to the io_context's thread because only that thread touches
                // the list. By then the serving thread has left serve, so the join in Ended waits
                // only for its exit.
                asio::post(io, [this, it] { Ended(it); });
            });
            Accept();
        });
    }

    void Ended(std::list<Connection>::iterator it) {
        it->thread.join();
        connections.erase(it);  // closes the socket
        ended();
    }

    void Stop() {
        // Lets the destructor call Stop again after an explicit Stop without closing or shutting
        // down anything twice.
        if (stopping) return;
        stopping = true;
        asio::error_code ec;
        acceptor.close(ec);
        // Wakes the threads blocked in a read or a write; their sockets stay open until they
        // are joined, so no descriptor is reused under a thread that still serves.
        for (Connection& c : connections)
            if (c.thread.joinable()) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
    }

    void Join() {
        // Threads that have no Ended run yet are joined here instead, and clearing the list closes
        // their sockets.
        for (Connection& c : connections)
            if (c.thread.joinable()) c.thread.join();
        connections.clear();
    }

    asio::io_context& io;
    const Options options;
    const Serve serve;
    const std::function<void()> ended;
    asio::ip::tcp::acceptor acceptor;
    std::list<Connection> connections;  // touched on the io_context's thread only
    std::uint16_t boundPort = 0;
    bool stopping = false;
};

Listener::Listener(asio::io_context& io, std::uint16_t port, const Options& options, Serve serve,
                   std::function<void()> ended)
    : FImpl(std::make_unique<Impl>(io, port, options, std::move(serve), std::move(ended))) {}

Listener::~Listener() = default;

std::uint16_t Listener::Port() const { return FImpl->boundPort; }

void Listener::Stop() { FImpl->Stop(); }

void Listener::Join() { FImpl->Join(); }

}  // namespace quorvell::sim
