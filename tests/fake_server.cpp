/*
 * Runs a scripted TCP peer on the loopback interface. Each builder call appends a step closure to
 * a list, and Port() starts one thread that accepts a connection and runs the steps in order.
 * Reading steps collect bytes into a shared buffer and record every text ending in LF then CR as a
 * line; Received() and Unread() read these on the test thread after waiting for the script to
 * finish. The destructor sets a stop flag that the long steps poll, wakes a pending accept, shuts
 * the socket down so blocked I/O returns, then joins the thread.
 */
#include "fake_server.h"

#include <asio.hpp>
#include <stdexcept>
#include <system_error>

namespace quorvell::testing {

struct FakeServer::Impl {
    asio::io_context io;
    // Port 0 lets the operating system pick a free port when the acceptor is built; Port() reports
    // it through local_endpoint().
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    asio::ip::tcp::socket socket{io};
    // Run() reads this list without a lock, so every step must be added before Port() starts the
    // thread.
    std::vector<std::function<void()>> steps;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Tells the destructor whether the thread may still be blocked in accept and needs a waking
    // connection; AcceptNext clears it before accepting again.
    std::atomic<bool> accepted{false};
    // Guards the socket's replacement (accepting, closing) against the shutdown that ends a
    // script from the test's thread.
    std::mutex socketMutex;

    std::mutex mutex;
    std::condition_variable changed;
    bool scriptDone = false;
    std::vector<std::string> lines;
    std::string unread;  // bytes received after the last complete line

    // Accepts the next connection into `socket`.
    void Accept(asio::error_code& ec) {
        asio::ip::tcp::socket next(io);
        acceptor.accept(next, ec);
        std::lock_guard lock(socketMutex);
        socket = std::move(next);
        accepted = true;
    }

    void Run() {
        asio::error_code ec;
        // A failed accept skips the script but still marks it done, so Received() need not wait
        // out its time-out.
        Accept(ec);
        // A script's writes go out as it makes them: a piece is not held back until the one before
        // it is acknowledged, which a client acknowledges only after a delay.
        asio::error_code ignored;
        if (!ec) socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        if (!ec && !stopping) {
            try {
                for (auto& step : steps) {
                    if (stopping) break;
                    // A failed read or write throws, for example at end of stream after the client
                    // closes; the catch below ends the script there.
                    step();
                }
            } catch (const std::exception&) {
                // The client went away mid-script; whatever it sent is recorded already.
            }
        }
        {
            std::lock_guard lock(mutex);
            scriptDone = true;
        }
        // Received() and Unread() recheck scriptDone in their wait predicate, so a notify that
        // comes before they wait is not lost.
        changed.notify_all();
    }

    // Blocks until unread holds a full line, then records its text without the LF CR pair and
    // keeps the bytes after it. Example: "ab\n" has no match from 0, so from becomes 2; reading
    // "\rcd" gives "ab\n\rcd", the search from 2 finds the pair, "ab" is recorded and "cd" stays.
    void ReadLine(std::size_t perRead = 4096,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        // Only the bytes new since the last look are searched, so a long line costs linear time.
        for (std::size_t from = 0;;) {
            {
                std::lock_guard lock(mutex);
                const std::size_t end = unread.find("\n\r", from);
                if (end != std::string::npos) {
                    lines.push_back(unread.substr(0, end));
                    unread.erase(0, end + 2);
                    return;
                }
                // Backing up one byte lets a pair split across two reads still be found.
                from = unread.empty() ? 0 : unread.size() - 1;
            }
            char chunk[64 * 1024];
            const std::size_t n =
                socket.read_some(asio::buffer(chunk, std::min(perRead, sizeof chunk)));
            {
                std::lock_guard lock(mutex);
                unread.append(chunk, n);
            }
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    }
};

FakeServer::FakeServer() : FImpl(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() {
    Impl& d = *FImpl;
    d.stopping = true;
    if (d.thread.joinable()) {
        // A socket shutdown cannot wake a thread blocked in accept, so a connection made here is
        // what lets accept return.
        if (!d.accepted) {
            // Wake the blocking accept with a connection of our own.
            asio::io_context io;
            asio::ip::tcp::socket waker(io);
            asio::error_code ec;
            waker.connect(d.acceptor.local_endpoint(), ec);
        }
        {
            std::lock_guard lock(d.socketMutex);
            asio::error_code ec;
            // Shutting down both directions makes a blocked read_some or write on the script
            // thread fail, which ends the script before the join.
            if (d.socket.is_open()) d.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        }
        // Steps capture this and reach FImpl, so the thread must be joined while both still exist.
        d.thread.join();
    }
}

FakeServer& FakeServer::Send(std::string_view bytes) {
    FImpl->steps.push_back([this, bytes = std::string(bytes)] {
        asio::write(FImpl->socket, asio::buffer(bytes));
    });
    return *this;
}

FakeServer& FakeServer::SendInPieces(std::string_view bytes, std::size_t pieceSize,
                                     std::chrono::milliseconds gap) {
    FImpl->steps.push_back([this, bytes = std::string(bytes), pieceSize, gap] {
        // Example: 10 bytes with pieceSize 4 go out as 4, 4 and 2 bytes, with stopping checked
        // before each piece.
        for (std::size_t at = 0; at < bytes.size() && !FImpl->stopping; at += pieceSize) {
            asio::write(FImpl->socket, asio::buffer(bytes.data() + at,
                                                    std::min(pieceSize, bytes.size() - at)));
            if (gap.count() > 0) std::this_thread::sleep_for(gap);
        }
    });
    return *this;
}

FakeServer& FakeServer::SendEndlessly(std::string_view unit) {
    // Ends only when stopping is set or a write throws because the client has gone; Run() catches
    // that throw.
    FImpl->steps.push_back([this, unit = std::string(unit)] {
        while (!FImpl->stopping) asio::write(FImpl->socket, asio::buffer(unit));
    });
    return *this;
}

FakeServer& FakeServer::Expect() {
    FImpl->steps.push_back([this] { FImpl->ReadLine(); });
    return *this;
}

FakeServer& FakeServer::ExpectSlowly(std::size_t perRead, std::chrono::milliseconds pause) {
    FImpl->steps.push_back([this, perRead, pause] { FImpl->ReadLine(perRead, pause); });
    return *this;
}

FakeServer& FakeServer::Stall(std::chrono::milliseconds duration) {
    FImpl->steps.push_back([this, duration] {
        const auto until = std::chrono::steady_clock::now() + duration;
        // Sleeping in 5 ms slices lets the destructor cut a long stall short.
        while (!FImpl->stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    return *this;
}

FakeServer& FakeServer::Close() {
    FImpl->steps.push_back([this] {
        std::lock_guard lock(FImpl->socketMutex);
        asio::error_code ec;
        FImpl->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        FImpl->socket.close(ec);
    });
    return *this;
}

FakeServer& FakeServer::AcceptNext() {
    FImpl->steps.push_back([this] {
        Impl& d = *FImpl;
        asio::error_code ec;
        {
            std::lock_guard lock(d.socketMutex);
            d.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            d.socket.close(ec);
            // Cleared so that a destructor running while this step waits in accept makes the
            // waking connection.
            d.accepted = false;
        }
        {
            std::lock_guard lock(d.mutex);
            // Bytes of a line left incomplete on the old connection are dropped so they cannot
            // join the new connection's first line.
            d.unread.clear();
        }
        d.Accept(ec);
        if (ec) throw std::system_error(ec);
        // Both throws end the script through Run()'s catch; this one fires when the connection
        // taken was the destructor's waking one.
        if (d.stopping) throw std::runtime_error("stopped");
        d.socket.set_option(asio::ip::tcp::no_delay(true), ec);
    });
    return *this;
}

FakeServer& FakeServer::SmallReceiveBuffer() {
    // Accepted connections take the listening socket's buffer size.
    FImpl->acceptor.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    return *this;
}

std::uint16_t FakeServer::Port() {
    if (!FImpl->thread.joinable()) FImpl->thread = std::thread([this] { FImpl->Run(); });
    return FImpl->acceptor.local_endpoint().port();
}

std::vector<std::string> FakeServer::Received() {
    std::unique_lock lock(FImpl->mutex);
    // After five seconds the lines recorded so far are returned even if the script has not
    // finished.
    FImpl->changed.wait_for(lock, std::chrono::seconds(5), [this] { return FImpl->scriptDone; });
    return FImpl->lines;
}

std::string FakeServer::Unread() {
    std::unique_lock lock(FImpl->mutex);
    FImpl->changed.wait_for(lock, std::chrono::seconds(5), [this] { return FImpl->scriptDone; });
    return FImpl->unread;
}

// Example: WithOk("a=1") gives "a=1\n\rerror id=0 msg=ok\n\r".
std::string WithOk(std::string_view dataLine) {
    std::string reply(dataLine);
    reply += "\n\r";
    reply += FakeServer::kOk;
    return reply;
}

}  // namespace quorvell::testing
