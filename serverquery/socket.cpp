#include "socket.h"

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvell {
namespace {

using Clock = std::chrono::steady_clock;
using Endpoints = std::vector<asio::ip::tcp::endpoint>;

constexpr const char* kConnectFailed = "Keine Verbindung zu";
constexpr const char* kWriteFailed = "Senden fehlgeschlagen an";
constexpr const char* kTimedOut = "Zeitüberschreitung";
// A write that must wait for room waits for at most this much, so that its completion shows
// progress on every platform (an overlapped send on Windows completes only when all is taken).
constexpr std::size_t kWritePiece = 64 * 1024;

bool WouldBlock(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The text of a socket error, as UTF-8. Windows words its own errors in the process's ANSI code
// page, which would garble the umlauts of a German system's messages: ask for them as wide text.
std::string Describe(const asio::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == asio::error::get_system_category()) {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(ec.value()), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring wide(text ? text : L"", length);
        LocalFree(text);
        while (!wide.empty() &&
               (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
            wide.pop_back();
        if (!wide.empty()) {
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                                size, nullptr, nullptr);
            return utf8;
        }
    }
#endif
    return ec.message();
}

}  // namespace

struct Socket::Impl {
    std::string host;
    std::uint16_t port;
    bool ipv6;
    // On Windows the io_context starts Winsock (WSAStartup) and stops it again when it goes.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    bool connected = false;
    bool peerEnded = false;

    std::string ResolverHost() const {
        if (!ipv6) return host;
        std::string inner = host.substr(1);
        if (!inner.empty() && inner.back() == ']') inner.pop_back();
        return inner;
    }

    // The resolver cannot be cancelled (getaddrinfo), and Asio's own asynchronous resolver joins
    // its thread when the io_context goes. So the name is resolved on a thread that nobody waits
    // for past the deadline: a name server that does not answer costs the connect time-out, no
    // more, and the thread ends on its own later.
    Endpoints ResolveBefore(Clock::time_point deadline) {
        const std::string name = ResolverHost();
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(name, ec);
        if (!ec && address.is_v6() == ipv6) return {asio::ip::tcp::endpoint(address, port)};

        struct Resolution {
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false;
            asio::error_code error;
            Endpoints endpoints;
        };
        auto shared = std::make_shared<Resolution>();
        std::thread([shared, name, port = port, v6 = ipv6] {
            asio::io_context io;
            asio::ip::tcp::resolver resolver(io);
            asio::error_code error;
            const auto results = resolver.resolve(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                                                  name, std::to_string(port),
                                                  asio::ip::resolver_base::numeric_service, error);
            Endpoints endpoints;
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
            {
                std::lock_guard lock(shared->mutex);
                shared->error = error;
                shared->endpoints = std::move(endpoints);
                shared->done = true;
            }
            shared->finished.notify_all();
        }).detach();
        std::unique_lock lock(shared->mutex);
        if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; }))
            Fail(kConnectFailed, kTimedOut);
        if (shared->error) Fail(kConnectFailed, Describe(shared->error));
        return std::move(shared->endpoints);
    }

    // Runs the io_context until `done` or until the deadline; then the pending operation is
    // cancelled and allowed to finish. Returns false when the deadline came first.
    bool RunUntil(const bool& done, Clock::time_point deadline) {
        io.restart();
        while (!done && io.run_one_until(deadline) > 0) {
        }
        if (done) return true;
        asio::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        while (!done && io.run_one() > 0) {
        }
        return false;
    }

    // The same for a time-out; <= 0 means no limit.
    bool RunFor(const bool& done, std::chrono::milliseconds timeout) {
        if (timeout.count() > 0) return RunUntil(done, Clock::now() + timeout);
        io.restart();
        while (!done && io.run_one() > 0) {
        }
        return done;
    }

    [[noreturn]] void Fail(const char* action, const std::string& reason) {
        throw TConnectionError(action, host, port, reason);
    }
};

Socket::Socket(std::string host, std::uint16_t port) : FImpl(std::make_unique<Impl>()) {
    FImpl->ipv6 = !host.empty() && host.front() == '[';
    FImpl->host = std::move(host);
    FImpl->port = port;
}

Socket::~Socket() { Close(); }

void Socket::Connect(std::chrono::milliseconds timeout) {
    Impl& d = *FImpl;
    const auto deadline = Clock::now() + timeout;
    const Endpoints endpoints = d.ResolveBefore(deadline);

    asio::error_code ec;
    bool done = false;
    asio::async_connect(d.socket, endpoints, [&](const asio::error_code& e, const auto&) {
        ec = e;
        done = true;
    });
    const bool inTime = d.RunUntil(done, deadline);
    if (!inTime || ec) {
        asio::error_code ignored;
        d.socket.close(ignored);
        d.Fail(kConnectFailed,
               !inTime || ec == asio::error::operation_aborted ? kTimedOut : Describe(ec));
    }
    d.socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // Reads and writes try the socket first and wait through the io_context only when it has
    // nothing for them.
    d.socket.non_blocking(true, ec);
    d.connected = true;
}

bool Socket::Connected() const { return FImpl->connected && FImpl->socket.is_open(); }

bool Socket::PeerEnded() const { return FImpl->peerEnded; }

std::size_t Socket::ReadSome(std::span<char> into, std::chrono::milliseconds timeout) {
    Impl& d = *FImpl;
    if (!Connected()) d.Fail(kConnectFailed, "Verbindung geschlossen");
    asio::error_code ec;
    std::size_t received = d.socket.read_some(asio::buffer(into.data(), into.size()), ec);
    if (WouldBlock(ec)) {
        bool done = false;
        d.socket.async_read_some(asio::buffer(into.data(), into.size()),
                                 [&](const asio::error_code& e, std::size_t n) {
                                     ec = e;
                                     received = n;
                                     done = true;
                                 });
        // The bytes of a read that completed while it was being cancelled are kept: on Windows a
        // cancelled overlapped read may still have taken them from the socket. Only a read that
        // got nothing has run out of time, and the socket stays as it was.
        d.RunFor(done, timeout);
        if (!done || ec == asio::error::operation_aborted) d.Fail("Keine Antwort von", kTimedOut);
    }
    if (ec) {
        d.connected = false;
        d.peerEnded = ec == asio::error::eof;
        d.Fail("Verbindung verloren zu", ec == asio::error::eof ? "vom Server geschlossen"
                                                               : Describe(ec));
    }
    return received;
}

void Socket::Write(std::span<const char> bytes, std::chrono::milliseconds timeout) {
    Impl& d = *FImpl;
    while (!bytes.empty()) {
        asio::error_code ec;
        std::size_t written = d.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (WouldBlock(ec)) {
            // The time-out counts from the last progress, not from the start of the write: a
            // large command over a slow link takes long, but its bytes keep moving.
            bool done = false;
            const std::size_t piece = std::min(bytes.size(), kWritePiece);
            d.socket.async_write_some(asio::buffer(bytes.data(), piece),
                                      [&](const asio::error_code& e, std::size_t n) {
                                          ec = e;
                                          written = n;
                                          done = true;
                                      });
            if (!d.RunFor(done, timeout) && written == 0) {
                d.connected = false;
                d.Fail(kWriteFailed, kTimedOut);
            }
        }
        if (ec) {
            d.connected = false;
            d.Fail(kWriteFailed, Describe(ec));
        }
        bytes = bytes.subspan(written);
    }
}

bool Socket::WaitReady(bool readable, bool writable, Clock::time_point deadline) {
    Impl& d = *FImpl;
    if (!d.socket.is_open()) return true;  // the library finds out what is wrong by itself
    bool ready = false;
    int pending = 0;
    const auto handler = [&](const asio::error_code&) {
        --pending;
        ready = true;
    };
    if (readable) {
        d.socket.async_wait(asio::socket_base::wait_read, handler);
        ++pending;
    }
    if (writable) {
        d.socket.async_wait(asio::socket_base::wait_write, handler);
        ++pending;
    }
    d.io.restart();
    if (deadline == Clock::time_point::max()) {
        while (!ready && d.io.run_one() > 0) {
        }
    } else {
        while (!ready && d.io.run_one_until(deadline) > 0) {
        }
    }
    const bool inTime = ready;
    if (pending > 0) {
        // The other wait, or both after the deadline: cancelled and finished before the
        // handlers' state goes.
        asio::error_code ignored;
        d.socket.cancel(ignored);
        d.io.restart();
        while (pending > 0 && d.io.run_one() > 0) {
        }
    }
    return inTime;
}

std::size_t Socket::Available() const {
    asio::error_code ec;
    const std::size_t bytes = FImpl->socket.available(ec);
    return ec ? 0 : bytes;
}

NativeSocket Socket::Duplicate() const {
    Impl& d = *FImpl;
#ifdef _WIN32
    WSAPROTOCOL_INFOW info{};
    SOCKET copy = INVALID_SOCKET;
    if (WSADuplicateSocketW(d.socket.native_handle(), GetCurrentProcessId(), &info) == 0)
        copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET)
        d.Fail(kConnectFailed, Describe(asio::error_code(WSAGetLastError(),
                                                         asio::error::get_system_category())));
    u_long nonBlocking = 1;
    ioctlsocket(copy, FIONBIO, &nonBlocking);
    return static_cast<NativeSocket>(copy);
#else
    // The copy shares the open file and so its non-blocking mode.
    const int copy = fcntl(d.socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        d.Fail(kConnectFailed,
               Describe(asio::error_code(errno, asio::error::get_system_category())));
    return copy;
#endif
}

void Socket::CloseDuplicate(NativeSocket handle) noexcept {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(handle));
#else
    close(handle);
#endif
}

const std::string& Socket::Host() const { return FImpl->host; }

std::uint16_t Socket::Port() const { return FImpl->port; }

void Socket::ShutdownSend() noexcept {
    asio::error_code ignored;
    if (FImpl->socket.is_open()) FImpl->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void Socket::Close() noexcept {
    asio::error_code ignored;
    FImpl->connected = false;
    if (FImpl->socket.is_open()) {
        FImpl->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        FImpl->socket.close(ignored);
    }
}

}  // namespace quorvell
