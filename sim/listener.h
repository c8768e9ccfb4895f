#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvell::sim {

// Accepts connections on 127.0.0.1 and serves each on a thread of its own. What a connection
// gets is the front end's business (`Serve`: the plain TCP one, or SSH); the listener owns the
// sockets, so that a stop can wake every thread that waits on one. It runs on the io_context of
// the caller, beside other listeners and the signal handling.
class Listener {
public:
    // Runs on the connection's thread; the socket stays open until the listener has joined it.
    using Serve = std::function<void(asio::ip::tcp::socket& socket, const std::string& peer)>;

    struct Options {
        int receiveBufferBytes = 0;  // 0: the system's default
        bool noDelay = false;        // send small writes at once (TCP_NODELAY)
    };

    // Throws std::runtime_error when it cannot listen. `ended` runs on the io_context's thread
    // after each connection.
    Listener(asio::io_context& io, std::uint16_t port, const Options& options, Serve serve,
             std::function<void()> ended);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const;
    // Stops accepting and shuts every connection's socket down, which ends its blocked reads
    // and writes. Call it on the io_context's thread.
    void Stop();
    // Waits for the connection threads still running; call it once the io_context has run out.
    void Join();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell::sim
